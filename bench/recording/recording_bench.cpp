// recording_bench record <records folder> <seconds>
//     records the default pair of this system like the widget does
// recording_bench pack <microphone.wav> <system.wav> <target>
//     packs, then prints its own CPU seconds and peak memory (without ffmpeg's)
// recording_bench arguments <microphone.wav> <system.wav> <target>
//     prints the ffmpeg command packing runs, one argument a line
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/pack.h"
#include "nostrel/recording/platforma.h"
#include "nostrel/recording/recorder.h"
#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: recording_bench record <folder> <seconds>\n"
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
