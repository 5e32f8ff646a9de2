// One run of the credential helper: the caller check, the request, the store
// call and the reply, written against two small interfaces. macOS binds them
// to the Security framework (caller_check_mac.cpp, keychain_store_mac.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vessora/request.h"

namespace vessora {

// Who started the helper, and whether it may be served.
class CallerCheck {
public:
    virtual ~CallerCheck() = default;
    // The parent's process number as the system reports it at this moment.
    virtual long parent() = 0;
    // Whether process `pid` carries a valid code signature that satisfies the
    // helper's fixed code requirement.
    virtual bool trusted(long pid) = 0;
};

// The item that every operation addresses: a generic password of the
// helper's fixed service under the request's key. Implementations add the
// attribute that makes an operation fail rather than ask the user.
struct Item {
    std::string service;
    std::string account;
};

// The four item calls of the Keychain, each giving the system's status.
class ItemStore {
public:
    virtual ~ItemStore() = default;
    // Switches user interaction off for this process; no dialog may appear.
    virtual void disallow_interaction() = 0;
    // Reads one item's data. With status 0, `data` holds its bytes, or stays
    // empty when the system gave no data object.
    virtual std::int32_t copy_data(const Item& item, std::optional<std::string>& data) = 0;
    virtual std::int32_t update(const Item& item, std::string_view data) = 0;
    virtual std::int32_t add(const Item& item, std::string_view data) = 0;
    virtual std::int32_t remove(const Item& item) = 0;
};

// Reads all of standard input, at most `limit` bytes and one more (so that an
// oversized request shows); nullopt when reading fails.
using InputReader = std::function<std::optional<std::string>(std::size_t limit)>;

// The whole run: the caller is checked before anything is read, the store is
// not touched unless the parent is still the process that was checked.
Reply serve(CallerCheck& caller, ItemStore& store, const InputReader& read_input);

// The two interfaces of this system, made by the platform's files.
std::unique_ptr<CallerCheck> make_caller_check();
std::unique_ptr<ItemStore> make_item_store();

// Standard input to its end (at most `limit` + 1 bytes) and standard output.
std::optional<std::string> read_standard_input(std::size_t limit);
bool write_standard_output(std::string_view bytes);

}  // namespace vessora
