// A credential store in memory, for unit tests of the sign-in session.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "nostrel/signin/vault_backend.h"

namespace testing_vault {

// The contents live here and not in the vault, so they outlast each vault made on them and a test
// can inspect them. The flags make the matching operation throw until they are cleared.
struct MemoryStore {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::string> items;
    int reads = 0, writes = 0, deletes = 0;
    bool fail_read = false, fail_write = false, fail_delete = false;

    // For the tests themselves: it neither counts as a read nor obeys `fail_read`, so looking does
    // not disturb what is measured. The service name must equal the one the sign-in code uses, or
    // nothing is found.
    std::optional<std::string> get(const std::string& account) {
        std::lock_guard lock(mutex);
        auto it = items.find({"Orvanta Rec SSO", account});
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    int operations() {
        std::lock_guard lock(mutex);
        return reads + writes + deletes;
    }
};

class MemoryVault : public nostrel::auth::VaultBackend {
public:
    explicit MemoryVault(std::shared_ptr<MemoryStore> store) : store_(std::move(store)) {}
    std::optional<std::string> get_password(const std::string& service,
                                            const std::string& account) override {
        std::lock_guard lock(store_->mutex);
        // Counted before the refusal, so operations() includes attempts that failed.
        ++store_->reads;
        if (store_->fail_read) {
            throw std::runtime_error("read refused");
        }
        auto it = store_->items.find({service, account});
        return it == store_->items.end() ? std::nullopt : std::optional(it->second);
    }
    void set_password(const std::string& service, const std::string& account,
                      const std::string& text) override {
        std::lock_guard lock(store_->mutex);
        ++store_->writes;
        if (store_->fail_write) {
            throw std::runtime_error("write refused");
        }
        // Replaces an existing entry, as a renewed refresh token requires.
        store_->items[{service, account}] = text;
    }
    void delete_password(const std::string& service, const std::string& account) override {
        std::lock_guard lock(store_->mutex);
        ++store_->deletes;
        if (store_->fail_delete) {
            throw std::runtime_error("delete refused");
        }
        // Erasing an absent entry does nothing, so deleting twice is no error.
        store_->items.erase({service, account});
    }

private:
    std::shared_ptr<MemoryStore> store_;
};

}  // namespace testing_vault
