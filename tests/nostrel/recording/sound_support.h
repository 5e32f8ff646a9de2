// Test helpers for recording: a fake capture back end, WAV files made to
// order, reading what ffmpeg decodes, and tone measurement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nostrel/recording/capture.h"

namespace testing_support {

// The fake back end: every track is a WAV file of a chosen length (a tone per
// device kind, silence for a kind without one); a track can be told to fail
// when it starts or stops.
struct FakePlan {
    double seconds = 1.0;
    std::map<std::string, double> tone;  // Hz per device kind
    std::set<std::string> fail_start;    // device kinds whose start fails
    std::set<std::string> fail_stop;     // device kinds whose stop fails
    std::vector<std::string> log;        // "start микрофон", "stop система", ...
    int running = 0;                     // started and not yet stopped
};

nostrel::capture::WriterFactory fake_writers(std::shared_ptr<FakePlan> plan);

// A 16-bit WAV of `seconds` of a sine tone (0 Hz: silence) at half scale.
void write_tone_wav(const std::filesystem::path& path, int rate, int channels, double seconds,
                    double hz);

// A short sound file of a sine tone made by ffmpeg (the format from the file
// name's extension), with no metadata but `creation_time` when one is given.
void write_tone_file(const std::filesystem::path& path, double hz, double seconds = 0.5,
                     const std::string& creation_time = {});

// The fields of a WAV header.
struct WavHeader {
    std::uint32_t riff_size = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::uint32_t data_size = 0;
    std::uint64_t file_size = 0;
};
WavHeader read_wav_header(const std::filesystem::path& path);

// Runs a program; returns its exit code, standard output in `out`.
int run(const std::string& program, const std::vector<std::string>& args,
        std::string* out = nullptr, std::string* err = nullptr);

// Decodes any audio file with ffmpeg into interleaved 16-bit samples of
// `channels` channels at `rate` (ffmpeg's own conversion).
std::vector<std::int16_t> decode(const std::filesystem::path& file, int channels, int rate);

// A stream's sample count and channels as ffprobe reports them.
struct Probe {
    int channels = 0;
    int rate = 0;
    std::string codec;
};
Probe probe(const std::filesystem::path& file);

// Power of one frequency in one channel of interleaved samples (Goertzel), in dB.
double tone_db(const std::vector<std::int16_t>& samples, int channels, int channel, int rate,
               double hz, std::size_t from = 0, std::size_t to = SIZE_MAX);

// Largest absolute sample of one channel between two frame numbers.
int peak(const std::vector<std::int16_t>& samples, int channels, int channel, std::size_t from,
         std::size_t to);

}  // namespace testing_support
