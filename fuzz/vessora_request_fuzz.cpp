// The credential helper's request reader and its whole run, with a caller
// that passes and a store in memory.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "vessora/helper.h"
#include "vessora/request.h"

namespace {

class Caller final : public vessora::CallerCheck {
public:
    long parent() override { return 4242; }
    bool trusted(long) override { return true; }
};

class Store final : public vessora::ItemStore {
public:
    std::map<std::string, std::string> items;

    void disallow_interaction() override {}
    std::int32_t copy_data(const vessora::Item& item, std::optional<std::string>& data) override {
        auto it = items.find(item.account);
        if (it == items.end()) {
            return vessora::ITEM_NOT_FOUND;
        }
        data = it->second;
        return 0;
    }
    std::int32_t update(const vessora::Item& item, std::string_view data) override {
        auto it = items.find(item.account);
        if (it == items.end()) {
            return vessora::ITEM_NOT_FOUND;
        }
        it->second = data;
        return 0;
    }
    std::int32_t add(const vessora::Item& item, std::string_view data) override {
        items[item.account] = data;
        return 0;
    }
    std::int32_t remove(const vessora::Item& item) override {
        return items.erase(item.account) ? 0 : vessora::ITEM_NOT_FOUND;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto request = vessora::parse_request(text)) {
        // Everything read is UTF-8, and written back as a reply it reads the same.
        vessora::Reply reply;
        for (const auto& [name, value] : *request) {
            if (!vessora::is_utf8(name) || !vessora::is_utf8(value)) {
                std::abort();
            }
            reply.members.emplace(name, value);
        }
        const auto again = vessora::parse_request(vessora::serialise(reply));
        if (!again || *again != *request) {
            std::abort();
        }
    }

    Caller caller;
    Store store;
    const auto input = [&](std::size_t) { return std::optional<std::string>(text); };
    const vessora::Reply first = vessora::serve(caller, store, input);
    if (first.code < 0 || first.code > 2 || (first.code != 0) != first.members.contains("error")) {
        std::abort();
    }
    // Every operation can be repeated with the same answer: "set" replaces in
    // place, deleting what is gone is no error, "get" changes nothing.
    if (vessora::serve(caller, store, input) != first) {
        std::abort();
    }
    return 0;
}
