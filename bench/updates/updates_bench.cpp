// The two costly steps of a self-update by changed files, each printed as one
// JSON line per run (run.py sets them beside sha256sum and curl):
//
//   bench_updates check ROOT MANIFEST_JSON [TIMES]
//     `чего_не_хватает` of the installation ROOT against the build manifest
//     in MANIFEST_JSON (the server's answer): wall and CPU time, and how many
//     entries came out needed.
//   bench_updates download SERVER ISSUER LOGIN SUBJECT TOKENS_JSON PARENT [TIMES]
//     `скачать` of every file the published build lists, through the server
//     client, into a new staging folder under PARENT (removed after each
//     run): wall time, bytes, and how far the peak resident memory grew.
//
// TOKENS_JSON: the identity provider's token answer (the stand-in's test
// control gives one).
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "bench/support/bench_session.h"
#include "nostrel/server/client.h"
#include "nostrel/updates/obnovlenie.h"
#include "tolvern/files.h"
#include "tolvern/json_format.h"

namespace fs = std::filesystem;
namespace обновление = nostrel::обновление;

namespace {

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int check(const fs::path& root, const fs::path& manifest, int times) {
    const обновление::Опись опись =
        обновление::Опись::из(tolvern::json_parse(tolvern::read_file(manifest)));
    std::uint64_t bytes = 0;
    for (const обновление::Файл& f : опись.files) {
        bytes += f.size.value_or(0);
    }
    for (int i = 0; i < times; ++i) {
        const double cpu = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const auto needed = обновление::чего_не_хватает(root, опись);
        const double seconds = seconds_since(start);
        std::printf(
            "{\"seconds\": %.4f, \"cpu_seconds\": %.4f, \"files\": %zu, \"bytes\": %llu, "
            "\"needed\": %zu}\n",
            seconds, process_cpu_seconds() - cpu, опись.files.size(),
            static_cast<unsigned long long>(bytes), needed.size());
        std::fflush(stdout);
    }
    return 0;
}

int download(const nostrel::Settings& settings, const fs::path& parent, int times) {
    nostrel::client::Client client(settings);
    // The manifest, and the first request's costs (loading, the token), once.
    const обновление::Опись опись = обновление::Опись::из(client.опись_сборки());
    for (int i = 0; i < times; ++i) {
        const fs::path staging = обновление::новая_папка_загрузки(parent);
        std::uint64_t received = 0, calls = 0;
        const long before = bench::status_kib("VmRSS:");
        bench::reset_peak();
        const double cpu = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        обновление::скачать(
            client, опись.files, staging,
            [&](std::uint64_t got, std::uint64_t, const std::string&) {
                received = got;
                ++calls;
            },
            [] { return false; });
        const double seconds = seconds_since(start);
        const double cpu_seconds = process_cpu_seconds() - cpu;
        const long peak = bench::status_kib("VmHWM:");
        обновление::прибраться(staging);
        std::printf(
            "{\"seconds\": %.4f, \"cpu_seconds\": %.4f, \"bytes\": %llu, \"pieces\": %llu, "
            "\"rss_before_kib\": %ld, \"peak_kib\": %ld, \"growth_kib\": %ld}\n",
            seconds, cpu_seconds, static_cast<unsigned long long>(received),
            static_cast<unsigned long long>(calls), before, peak, peak - before);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "check" && argc >= 4) {
            return check(tolvern::u8path(argv[2]), tolvern::u8path(argv[3]),
                         argc > 4 ? std::atoi(argv[4]) : 1);
        }
        if (mode == "download" && argc >= 8) {
            return download(bench::sign_in(argv[2], argv[3], argv[4], argv[5], argv[6]),
                            tolvern::u8path(argv[7]), argc > 8 ? std::atoi(argv[8]) : 1);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_updates: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: %s check ROOT MANIFEST_JSON [TIMES]\n"
                 "       %s download SERVER ISSUER LOGIN SUBJECT TOKENS_JSON PARENT [TIMES]\n",
                 argv[0], argv[0]);
    return 2;
}
