// What the benchmark programs that talk to the stand-in server share: a
// sign-in whose refresh token stays in memory (a benchmark has no business
// with the system's credential store), and the process's resident memory.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "nostrel/signin/auth.h"
#include "nostrel/signin/vault_backend.h"
#include "nostrel/system/settings.h"
#include "tolvern/files.h"
#include "tolvern/json_format.h"
#include "tolvern/oidc.h"

namespace bench {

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

// Settings signed in to SERVER as LOGIN (SUBJECT) with the identity
// provider's token answer in TOKENS_JSON (the stand-in's test control gives
// one).
inline nostrel::Settings sign_in(const char* server, const char* issuer, const char* login,
                                 const char* subject, const char* tokens_json) {
    auto items = std::make_shared<Items>();
    nostrel::auth::set_backend_factory([items] { return std::make_unique<MemoryVault>(items); });
    tolvern::oidc::use_issuer(issuer);
    nostrel::Settings settings;
    settings.server = server;
    settings.owner = login;
    settings.subject = subject;
    nostrel::auth::remember(settings,
                            tolvern::json_parse(tolvern::read_file(tolvern::u8path(tokens_json))));
    return settings;
}

// A line of /proc/self/status in KiB, -1 when absent.
inline long status_kib(const char* name) {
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

// Resets the peak resident memory (VmHWM) to the current one (Linux).
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace bench
