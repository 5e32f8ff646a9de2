// recording_bench record <records folder> <seconds>
//     records the default pair of this system like the widget does
// recording_bench start <records folder> <runs> <sink>
//     starts recordings of the default pair: the first as on a fresh widget,
//     the next ones after the sound was made ready as the widget does; a beep
//     (the sample "beep" of the sound server) is played into <sink> half a
//     second into each. Prints per run the time from the request to the first
//     frame of each track and to the answer, and how far apart the beep's
//     onsets sit in the two files.
// recording_bench pack <microphone.wav> <system.wav> <target>
//     packs, then prints its own CPU seconds and peak memory (without ffmpeg's)
// recording_bench arguments <microphone.wav> <system.wav> <target>
//     prints the ffmpeg command packing runs, one argument a line
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/pack.h"
#include "nostrel/recording/platforma.h"
#include "nostrel/recording/recorder.h"
#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace {

// Seconds to the first frame above 1/16 of full scale; −1: none.
double onset(const std::filesystem::path& wav) {
    const std::string bytes = tolvern::read_file(wav);
    if (bytes.size() < 44) {
        return -1;
    }
    const auto u8 = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    const unsigned channels = u8(22) | u8(23) << 8;
    const unsigned rate = u8(24) | u8(25) << 8 | u8(26) << 16 | u8(27) << 24;
    const std::size_t frame = static_cast<std::size_t>(channels) * 2;
    for (std::size_t at = 44; at + frame <= bytes.size(); at += 2) {
        const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
        if (std::abs(static_cast<int>(v)) > 2048) {
            return static_cast<double>((at - 44) / frame) / rate;
        }
    }
    return -1;
}

double ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int starts(const std::filesystem::path& folder, int runs, const std::string& sink) {
    using namespace nostrel;
    std::printf(
        "run\tprepared\tmic_first_ms\tsys_first_ms\tanswer_ms\tfirst_gap_ms\tonset_gap_ms\n");
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            платформа::подготовить();
        }
        recorder::Recorder rec(folder, платформа::захват());
        const auto devices = capture::pick_devices(платформа::найти_устройства());
        rec.start(devices);
        const auto answered = std::chrono::steady_clock::now();
        const auto& t = rec.start_timing();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string play = "pactl play-sample beep " + sink;
        if (std::system(play.c_str()) != 0) {
            throw std::runtime_error("pactl play-sample failed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const auto r = rec.stop();
        const double gap = (onset(r.system_path) - onset(r.microphone_path)) * 1000;
        std::printf("%d\t%s\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", run, run > 0 ? "yes" : "no",
                    ms(*t.first_frames.at(0) - t.asked), ms(*t.first_frames.at(1) - t.asked),
                    ms(answered - t.asked), ms(*t.first_frames.at(1) - *t.first_frames.at(0)), gap);
        std::fflush(stdout);
    }
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: recording_bench record <folder> <seconds>\n"
                 "       recording_bench start <folder> <runs> <sink>\n"
                 "       recording_bench pack|arguments <microphone> <system> <target>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nostrel;
    if (argc < 2) {
        return usage();
    }
    const std::string what = argv[1];
    try {
        if (what == "record" && argc == 4) {
            recorder::Recorder rec(tolvern::u8path(argv[2]), платформа::захват());
            rec.start(capture::pick_devices(платформа::найти_устройства()));
            std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[3])));
            const auto r = rec.stop();
            std::printf("%s\n", tolvern::path_text(r.folder).c_str());
            return 0;
        }
        if (what == "start" && argc == 5) {
            return starts(tolvern::u8path(argv[2]), std::atoi(argv[3]), argv[4]);
        }
        if ((what == "pack" || what == "arguments") && argc == 5) {
            const auto mic = tolvern::u8path(argv[2]);
            const auto sys = tolvern::u8path(argv[3]);
            const auto target = tolvern::u8path(argv[4]);
            if (what == "pack") {
                pack::pack(mic, sys, target);
                rusage self{};
                getrusage(RUSAGE_SELF, &self);
                std::printf("own_cpu %.3f\nown_maxrss_kb %ld\n",
                            self.ru_utime.tv_sec + self.ru_utime.tv_usec / 1e6 +
                                self.ru_stime.tv_sec + self.ru_stime.tv_usec / 1e6,
                            self.ru_maxrss);
                return 0;
            }
            const auto a = tolvern::audio::wav_size(mic);
            const auto b = tolvern::audio::wav_size(sys);
            const auto n = std::max(pack::samples_at_rate(a.frames, a.rate),
                                    pack::samples_at_rate(b.frames, b.rate));
            std::printf("%s\n", tolvern::path_text(tolvern::audio::ffmpeg_exe()).c_str());
            for (const char* common : {"-y", "-hide_banner", "-loglevel", "error"}) {
                std::printf("%s\n", common);
            }
            for (const std::string& arg : pack::arguments(mic, sys, target, n)) {
                std::printf("%s\n", arg.c_str());
            }
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
