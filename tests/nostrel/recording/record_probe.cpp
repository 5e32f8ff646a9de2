// Records the default pair of this system into a records folder, the way the
// widget does, for tests that need a separate process (to kill it).
//   record_probe <records folder> <seconds; 0 = until killed>
// Prints "started <folder>" once both tracks run, "stopped <seconds>" at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/platforma.h"
#include "nostrel/recording/recorder.h"
#include "tolvern/files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: record_probe <records folder> <seconds>\n");
        return 2;
    }
    try {
        using namespace nostrel;
        recorder::Recorder recorder(tolvern::u8path(argv[1]), платформа::захват());
        recorder.start(capture::pick_devices(платформа::найти_устройства()));
        std::printf("started %s\n", tolvern::path_text(*recorder.current_folder()).c_str());
        std::fflush(stdout);
        const double seconds = std::atof(argv[2]);
        if (seconds <= 0) {
            while (true) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        auto r = recorder.stop();
        std::printf("stopped %lld\n", static_cast<long long>(r.seconds));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
