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
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "nostrel/server/client.h"
#include "nostrel/signin/auth.h"
#include "nostrel/signin/vault_backend.h"
#include "tolvern/files.h"
#include "tolvern/json_format.h"
#include "tolvern/oidc.h"

namespace {

// Items shared by every back end the sessions make.
using Items = std::map<std::string, std::string>;

class MemoryVault : public nostrel::auth::VaultBackend {
public:
    explicit MemoryVault(std::shared_ptr<Items> items) : items_(std::move(items)) {}
    std::optional<std::string> get_password(const std::string& s, const std::string& a) override {
        auto it = items_->find(s + "\n" + a);
        return it == items_->end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void set_password(const std::string& s, const std::string& a, const std::string& t) override {
        (*items_)[s + "\n" + a] = t;
    }
    void delete_password(const std::string& s, const std::string& a) override {
        items_->erase(s + "\n" + a);
    }

private:
    std::shared_ptr<Items> items_;
};

// A line of /proc/self/status in KiB.
long status_kib(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == name) {
            in >> value;
            return value;
        }
        in.ignore(1 << 12, '\n');
    }
    return -1;
}

// Resets the peak resident memory to the current one (Linux).
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s SERVER ISSUER LOGIN SUBJECT TOKENS_JSON FILE [TIMES]\n",
                     argv[0]);
        return 2;
    }
    int times = argc > 7 ? std::atoi(argv[7]) : 1;
    try {
        auto items = std::make_shared<Items>();
        nostrel::auth::set_backend_factory(
            [items] { return std::make_unique<MemoryVault>(items); });
        tolvern::oidc::use_issuer(argv[2]);
        nostrel::Settings settings;
        settings.server = argv[1];
        settings.owner = argv[3];
        settings.subject = argv[4];
        nostrel::auth::remember(settings,
                                tolvern::json_parse(tolvern::read_file(tolvern::u8path(argv[5]))));
        nostrel::client::Client client(settings);
        std::filesystem::path file = tolvern::u8path(argv[6]);

        // Warm up: the first request pays for loading and the token.
        client.history();
        for (int i = 0; i < times; ++i) {
            long before = status_kib("VmRSS:");
            reset_peak();
            auto start = std::chrono::steady_clock::now();
            auto card = client.send(file, "Замер", "letter", "", "", "uploaded", false);
            double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            long peak = status_kib("VmHWM:");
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
