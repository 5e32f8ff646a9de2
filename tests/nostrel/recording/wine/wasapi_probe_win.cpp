// Drives the WASAPI back end for the tests under Wine; the test on the Linux
// side plays the tones, watches the sound server and reads the tracks.
//
//   wasapi_probe devices
//       every device, then the default pair: "list|default <kind> <rate>
//       <channels> <name>", one a line
//   wasapi_probe record <folder> <kind>:<name>...:<name> [<kind>:<name>]
//       records the named devices (kind "микрофон" or "система") into
//       <folder>\1.wav and <folder>\2.wav, writes <folder>\started once
//       all deliver sound (on one clock, as the recorder starts them)
//       and stops when <folder>\stop appears; prints "stopped <n>" or
//       "error <n> <text>" for each track
//   wasapi_probe hear <folder> <kind>:<name>...
//       the same, with each track's levels just before the stop:
//       "hearing <n> <seconds> <heard> <loud> <digital silence 0|1>"
//   wasapi_probe listen microphone|system <milliseconds>
//       listens to a default device; prints "levels <count> <loudest>"
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/platforma_backend.h"
#include "nostrel/wire/wide_text.h"

namespace fs = std::filesystem;
namespace back_end = nostrel::платформа::back_end;
using nostrel::capture::CaptureError;
using nostrel::capture::Device;

namespace {

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string row(const char* list, const Device& d) {
    return std::string(list) + "\t" + d.kind + "\t" + std::to_string(d.rate) + "\t" +
           std::to_string(d.channels) + "\t" + d.name;
}

// The default device of a kind ("microphone" or "system").
Device default_device(const std::string& which) {
    const char* kind = which == "system" ? nostrel::capture::SYSTEM : nostrel::capture::MICROPHONE;
    for (const Device& d : back_end::find_devices()) {
        if (d.kind == kind) {
            return d;
        }
    }
    throw CaptureError("no default device: " + which);
}

int devices() {
    for (const Device& d : back_end::all_devices()) {
        print(row("list", d));
    }
    for (const Device& d : back_end::find_devices()) {
        print(row("default", d));
    }
    return 0;
}

// `levels`: before the stop, each track's hearing as the silent-side rule
// reads it: "hearing <n> <seconds> <heard seconds> <loud seconds> <digital silence 0/1>".
int record(const fs::path& folder, const std::vector<std::string>& wanted, bool levels = false) {
    const std::vector<Device> all = back_end::all_devices();
    std::vector<std::unique_ptr<nostrel::capture::TrackWriter>> writers;
    const nostrel::capture::WriterFactory make = back_end::writers();
    for (const std::string& w : wanted) {
        const std::size_t colon = w.find(':');
        const Device device =
            nostrel::capture::by_name(all, w.substr(colon + 1), w.substr(0, colon));
        writers.push_back(make());
        writers.back()->start(device, folder / (std::to_string(writers.size()) + ".wav"));
    }
    // As the recorder does: once every track delivers sound, the later ones
    // begin with silence for their lag, and only then is the start told.
    using Moment = nostrel::capture::TrackWriter::Moment;
    std::vector<std::optional<Moment>> first;
    std::optional<Moment> earliest;
    for (auto& writer : writers) {
        first.push_back(writer->first_sound());
        if (first.back() && (!earliest || *first.back() < *earliest)) {
            earliest = first.back();
        }
    }
    for (std::size_t i = 0; i < writers.size(); ++i) {
        writers[i]->begin_with_silence(first[i] && earliest ? *first[i] - *earliest
                                                            : std::chrono::nanoseconds(0));
    }
    std::ofstream(folder / "started") << "started";
    while (!fs::exists(folder / "stop")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::size_t i = 0; levels && i < writers.size(); ++i) {
        const nostrel::capture::Hearing h = writers[i]->hearing();
        print("hearing\t" + std::to_string(i + 1) + "\t" + std::to_string(h.seconds) + "\t" +
              std::to_string(h.heard_seconds) + "\t" + std::to_string(h.loud_seconds) + "\t" +
              (h.digital_silence ? "1" : "0"));
    }
    int code = 0;
    for (std::size_t i = 0; i < writers.size(); ++i) {
        try {
            writers[i]->stop();
            print("stopped\t" + std::to_string(i + 1));
        } catch (const CaptureError& e) {
            print("error\t" + std::to_string(i + 1) + "\t" + e.what());
            code = 1;
        }
    }
    return code;
}

int listen(const std::string& which, int milliseconds) {
    auto listener = back_end::listeners()();
    std::atomic<int> count{0};
    std::atomic<double> loudest{0};
    listener->start(default_device(which), [&](double level) {
        ++count;
        if (level > loudest) {
            loudest = level;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    listener->stop();
    print("levels\t" + std::to_string(count.load()) + "\t" + std::to_string(loudest.load()));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Lines end in "\n" alone, as the test reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.push_back(nostrel::control::to_utf8(argv[i], wcslen(argv[i])));
    }
    try {
        if (words.size() == 1 && words[0] == "devices") {
            return devices();
        }
        if (words.size() >= 3 && (words[0] == "record" || words[0] == "hear")) {
            return record(fs::path(argv[2]), {words.begin() + 2, words.end()}, words[0] == "hear");
        }
        if (words.size() == 3 && words[0] == "listen") {
            return listen(words[1], std::stoi(words[2]));
        }
    } catch (const std::exception& e) {
        print(std::string("failed\t") + e.what());
        return 1;
    }
    print("usage: wasapi_probe devices | record <folder> <kind>:<name>... | listen <kind> <ms>");
    return 2;
}
