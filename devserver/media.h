// ffprobe and ffmpeg, run as programs: the length of a recording and a clip
// cut from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace devserver::media {

struct Run {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program found on PATH with these arguments (no shell) and collects its output.
Run run(const std::vector<std::string>& argv);

// Length in seconds, or nullopt with the reason in `why` when ffprobe cannot read the file.
std::optional<double> duration(const std::filesystem::path& file, std::string& why);

// A WAV clip (mono, 16 kHz): `channel` 0 = left, 1 = right, -1 = both mixed;
// `work` is a temporary file for ffmpeg's output, removed afterwards.
std::string clip(const std::filesystem::path& file, double start, double seconds, int channel,
                 const std::filesystem::path& work);

}  // namespace devserver::media
