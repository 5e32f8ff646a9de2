// Uploads one file through the widget's server client (`Client::send`, the
// upload queue's call) and prints, as one JSON line, how long it took and how
// far the process's peak resident memory grew during the upload.
//
//   bench_upload SERVER ISSUER LOGIN SUBJECT TOKENS_JSON FILE [TIMES]
//
// TOKENS_JSON: a file with the identity provider's token answer (the stand-in
// gives one through its test control). The refresh token is kept in memory
// here: a benchmark has no business with the system's credential store.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/bench_session.h"
#include "nostrel/server/client.h"
#include "tolvern/files.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s SERVER ISSUER LOGIN SUBJECT TOKENS_JSON FILE [TIMES]\n",
                     argv[0]);
        return 2;
    }
    // Qt's copy of the arguments: UTF-8 from the wide command line on Windows,
    // where argv holds them in the ANSI code page.
    std::vector<std::string> args;
    for (const QString& a : QCoreApplication::arguments()) {
        args.push_back(a.toStdString());
    }
    int times = argc > 7 ? std::atoi(argv[7]) : 1;
    try {
        nostrel::client::Client client(bench::sign_in(
            args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str(), args[5].c_str()));
        std::filesystem::path file = tolvern::u8path(args[6]);

        // Warm up: the first request pays for loading and the token.
        client.history();
        for (int i = 0; i < times; ++i) {
            long before = bench::status_kib("VmRSS:");
            bench::reset_peak();
            auto start = std::chrono::steady_clock::now();
            auto card = client.send(file, "Замер", "letter", "", "", "uploaded", false);
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            long peak = bench::status_kib("VmHWM:");
            std::printf(
                "{\"seconds\": %.3f, \"rss_before_kib\": %ld, \"peak_kib\": %ld, "
                "\"growth_kib\": %ld, \"meeting\": %lld}\n",
                seconds, before, peak, peak - before, card.id);
            std::fflush(stdout);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_upload: %s\n", e.what());
        return 1;
    }
}
