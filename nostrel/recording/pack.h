// Packing a recording: the two WAV tracks become one two-channel Opus file,
// the own microphone on the left and the system sound on the right, both
// brought to 16 kHz mono and to exactly the same length. Also reads the
// recording date stored inside a media file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nostrel::pack {

// Opus bit rate of the packed file.
inline constexpr const char* BITRATE = "48k";
// Sample rate of both channels of the packed file.
inline constexpr std::uint32_t RATE = 16000;

// Samples per channel of the packed file for a track of `frames` at `rate`:
// rounded up, so that no sound is cut.
std::uint64_t samples_at_rate(std::uint64_t frames, std::uint32_t rate);

// The ffmpeg arguments (after the common prefix) that pack two tracks into
// `target` with `samples` samples per channel.
std::vector<std::string> arguments(const std::filesystem::path& microphone,
                                   const std::filesystem::path& system,
                                   const std::filesystem::path& target, std::uint64_t samples);

// Told how far packing has come, a fraction from 0 to 1 that only rises; 1
// once the file is made. Called on the packing thread.
using Progress = std::function<void(double fraction)>;

// Packs the tracks into `target` (its folder is created) and returns it.
// Raises tolvern::audio::AudioError: both tracks empty, a track that is no
// readable WAV, ffmpeg missing or failing, no file made.
std::filesystem::path pack(const std::filesystem::path& microphone,
                           const std::filesystem::path& system, const std::filesystem::path& target,
                           const Progress& progress = {});

// The fraction packed that one line of ffmpeg's progress report tells for a
// file of `samples` samples per channel; negative for any other line.
double progress_in(std::string_view line, std::uint64_t samples);

// The creation time ffmpeg reports for a media file as local time
// "YYYY-MM-DDTHH:MM:SS", or empty when it has none or cannot be read.
// Never raises.
std::string creation_time(const std::filesystem::path& file);

// The rule applied to ffmpeg's description of a file (exposed for tests):
// the first "creation_time: <value>", at most 19 characters of it; a value
// marked as UTC ("...Z") is turned into local time.
std::string creation_time_in(std::string_view description);

}  // namespace nostrel::pack
