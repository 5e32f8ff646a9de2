// A stand-in for the macOS capture helper, speaking its commands, events and
// stop protocol, with one fault per scenario.
//
//   fake_sonatap record --kind mic|system [--device N] [--file PATH] [--levels]
//   fake_sonatap permissions --request
//   fake_sonatap devices
//
// Environment:
//   FAKE_SONATAP_LOG          file to append "<pid>\t<arg>\t<arg>..." to, one line a run
//   FAKE_SONATAP_FAULT        the fault of a record run (see below)
//   FAKE_SONATAP_DELAY_MS     pause before doing anything
//   FAKE_SONATAP_PERMISSIONS  raw answer of "permissions"
//   FAKE_SONATAP_DEVICES      raw answer of "devices"
//   FAKE_SONATAP_EXIT         exit code of the one-shot commands
//
// Faults of "record": garbage (a line that is not JSON first), early_exit
// (code 3 before anything), silence (prints nothing), zero_rate ("rate": 0),
// bad_level (a level of 1.5 before good ones), error_first (an error event
// with a message first), error_bare (an error event without a message
// first), error_later (an error event after a few chunks), unknown_event (an
// unknown event first), stopped_first ("stopped" first), exit_1 (code 1
// after a stop), ignore_stop (ignores "stop" and the end of input), trap_term
// (also ignores the terminate signal), die (exits with 5 mid-recording),
// orphan_output (leaves a child behind that holds standard output and prints
// levels for 0.8 s after a short pause; its pid is logged as "child <pid>"),
// endless_line (100 000 bytes without a newline after the start).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char* name, const char* otherwise = "") {
    const char* v = std::getenv(name);
    return v ? v : otherwise;
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void log_run(int argc, char** argv) {
    const std::string path = env("FAKE_SONATAP_LOG");
    if (path.empty()) {
        return;
    }
    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += '\n';
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    }
}

std::string wav_header(int rate, int channels, std::uint32_t data_bytes) {
    std::string h = "RIFF";
    put32(h, 36 + data_bytes);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);
    put16(h, static_cast<std::uint16_t>(channels));
    put32(h, static_cast<std::uint32_t>(rate));
    put32(h, static_cast<std::uint32_t>(rate * channels * 2));
    put16(h, static_cast<std::uint16_t>(channels * 2));
    put16(h, 16);
    h += "data";
    put32(h, data_bytes);
    return h;
}

std::atomic<bool> stop_asked{false};

int record(const std::vector<std::string>& args) {
    std::string kind;
    std::string file;
    bool levels = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--kind" && i + 1 < args.size()) {
            kind = args[++i];
        } else if (args[i] == "--device" && i + 1 < args.size()) {
            ++i;
        } else if (args[i] == "--file" && i + 1 < args.size()) {
            file = args[++i];
        } else if (args[i] == "--levels") {
            levels = true;
        }
    }
    const std::string fault = env("FAKE_SONATAP_FAULT");
    const bool hears_stop = fault != "ignore_stop" && fault != "trap_term";
    if (fault == "trap_term") {
        ::signal(SIGTERM, SIG_IGN);
    }
    if (fault == "early_exit") {
        return 3;
    }
    if (fault == "orphan_output") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::usleep(200'000);
            for (int i = 0; i < 40; ++i) {
                const char line[] = "{\"event\":\"level\",\"value\":0.25}\n";
                if (::write(1, line, sizeof line - 1) < 0) {
                    break;
                }
                ::usleep(20'000);
            }
            std::_Exit(0);
        }
        const std::string path = env("FAKE_SONATAP_LOG");
        if (FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "a")) {
            std::fprintf(f, "child %d\n", static_cast<int>(child));
            std::fclose(f);
        }
    }
    std::thread([hears_stop] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "stop" && hears_stop) {
                break;
            }
        }
        if (hears_stop) {
            stop_asked = true;
        }
    }).detach();

    const int rate = kind == "system" ? 48000 : 16000;
    const int channels = kind == "system" ? 2 : 1;
    const int frames_per_chunk = rate / 50;  // 20 ms

    if (fault == "garbage") {
        say("это не JSON");
    } else if (fault == "error_first") {
        say(R"({"event":"error","message":"Микрофон занят другой программой"})");
    } else if (fault == "error_bare") {
        say(R"({"event":"error"})");
    } else if (fault == "unknown_event") {
        say(R"({"event":"hello","rate":48000})");
    } else if (fault == "stopped_first") {
        say(R"({"event":"stopped"})");
    }

    FILE* out = nullptr;
    if (!file.empty() && fault != "silence") {
        out = std::fopen(file.c_str(), "wb");
        if (!out) {
            say(R"({"event":"error","message":"Не открыть файл"})");
            return 2;
        }
        const std::string h = wav_header(rate, channels, 0);
        std::fwrite(h.data(), 1, h.size(), out);
    }

    std::uint32_t data_bytes = 0;
    long chunk_no = 0;
    double phase = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_asked) {
        if (fault == "silence") {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::string chunk;
        for (int f = 0; f < frames_per_chunk; ++f) {
            const auto sample = static_cast<std::int16_t>(std::lround(16384 * std::sin(phase)));
            phase += 2 * M_PI * 440.0 / rate;
            for (int c = 0; c < channels; ++c) {
                put16(chunk, static_cast<std::uint16_t>(sample));
            }
        }
        if (out) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            std::fflush(out);
            data_bytes += static_cast<std::uint32_t>(chunk.size());
        }
        if (chunk_no == 0) {
            const int shown_rate = fault == "zero_rate" ? 0 : rate;
            say(R"({"event":"started","rate":)" + std::to_string(shown_rate) + R"(,"channels":)" +
                std::to_string(channels) + R"(,"source":"fake"})");
        }
        if (levels) {
            if (fault == "bad_level" && chunk_no == 0) {
                say(R"({"event":"level","value":1.5})");
            } else {
                say(R"({"event":"level","value":0.5})");
            }
        }
        if (fault == "endless_line" && chunk_no == 1) {
            const std::string endless(100000, 'x');
            std::fwrite(endless.data(), 1, endless.size(), stdout);
            std::fflush(stdout);
        }
        if (fault == "error_later" && chunk_no == 2) {
            say(R"({"event":"error","message":"Устройство пропало"})");
        }
        if (fault == "die" && chunk_no == 3) {
            std::_Exit(5);
        }
        ++chunk_no;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    if (out) {
        std::fseek(out, 0, SEEK_SET);
        const std::string h = wav_header(rate, channels, data_bytes);
        std::fwrite(h.data(), 1, h.size(), out);
        std::fclose(out);
    }
    say(R"({"event":"stopped"})");
    return fault == "exit_1" ? 1 : 0;
}

int one_shot(const char* variable, const char* otherwise) {
    say(env(variable, otherwise));
    return std::atoi(env("FAKE_SONATAP_EXIT", "0").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    log_run(argc, argv);
    if (const int delay = std::atoi(env("FAKE_SONATAP_DELAY_MS", "0").c_str()); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs("usage: fake_sonatap record|permissions|devices\n", stderr);
        return 64;
    }
    if (args[0] == "record") {
        return record(args);
    }
    if (args[0] == "permissions") {
        return one_shot("FAKE_SONATAP_PERMISSIONS",
                        R"({"microphone":"granted","system":"granted"})");
    }
    if (args[0] == "devices") {
        return one_shot(
            "FAKE_SONATAP_DEVICES",
            R"({"devices":[)"
            R"({"kind":"микрофон","name":"USB-микрофон","index":91,"rate":44100,"channels":2,"default":false},)"
            R"({"kind":"микрофон","name":"Встроенный микрофон","index":73,"rate":48000,"channels":1,"default":true},)"
            R"({"kind":"система","name":"Звук системы","index":1,"rate":48000,"channels":2,"default":true}]})");
    }
    std::fputs("unknown command\n", stderr);
    return 64;
}
