// Packs a recording of the given length (default one hour) twice: once with
// the bare ffmpeg command line, once the way the widget does it (off the UI
// thread while the event loop turns). Prints the wall times, their ratio and
// the worst lateness of a 10 ms timer during the widget's pack.
//
//   bench_pack_stall [minutes] [work folder]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nostrel/recording/pack.h"
#include "nostrel/ui/shell/nezamiraya.h"
#include "tolvern/audio.h"

namespace fs = std::filesystem;

namespace {

void put32(std::ofstream& out, std::uint32_t v) {
    out.write(reinterpret_cast<const char*>(&v), 4);
}
void put16(std::ofstream& out, std::uint16_t v) {
    out.write(reinterpret_cast<const char*>(&v), 2);
}

// A 16 kHz mono WAV with a quiet tone.
void write_wav(const fs::path& path, double seconds, double hz) {
    const std::uint32_t rate = 16000;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put32(out, 36 + frames * 2);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, frames * 2);
    std::vector<std::int16_t> chunk(rate);
    for (std::uint32_t done = 0; done < frames; done += rate) {
        const std::uint32_t n = std::min(rate, frames - done);
        for (std::uint32_t i = 0; i < n; ++i) {
            chunk[i] = static_cast<std::int16_t>(
                8000 * std::sin(2 * M_PI * hz * (done + i) / static_cast<double>(rate)));
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), n * 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::stod(argv[1]) : 60;
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "pack-stall";
    fs::create_directories(work);
    const fs::path mic = work / "микрофон.wav";
    const fs::path sys = work / "система.wav";
    write_wav(mic, minutes * 60, 440);
    write_wav(sys, minutes * 60, 660);
    const std::uint64_t samples =
        nostrel::pack::samples_at_rate(static_cast<std::uint64_t>(minutes * 60 * 16000), 16000);

    QElapsedTimer clock;
    clock.start();
    tolvern::audio::run_ffmpeg(nostrel::pack::arguments(mic, sys, work / "bare.opus", samples));
    const double bare = clock.nsecsElapsed() / 1e9;

    // The widget's way: a 10 ms timer measures how late the loop gets.
    qint64 worst_ms = 0;
    QElapsedTimer since;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst_ms = std::max(worst_ms, since.elapsed() - 10);
        since.restart();
    });
    since.start();
    tick.start();
    clock.restart();
    nostrel::ui::не_замирая([&] { return nostrel::pack::pack(mic, sys, work / "запись.opus"); });
    const double widget = clock.nsecsElapsed() / 1e9;
    tick.stop();

    std::printf("recording        %.0f min\n", minutes);
    std::printf("bare ffmpeg      %.2f s\n", bare);
    std::printf("widget pack      %.2f s\n", widget);
    std::printf("ratio            %.3f (goal under 1.1)\n", widget / bare);
    std::printf("worst loop stall %lld ms (goal under 100)\n", static_cast<long long>(worst_ms));
    fs::remove_all(work);
    return 0;
}
