// The operation journal "operations.db": a small SQLite log of intents that
// keeps a mutating control action from being carried out twice when a client
// repeats a request with the same request identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "tolvern/json_format.h"

namespace nostrel::control {

inline constexpr const char* OPERATIONS_FILE = "operations.db";

// The mutating actions among those the channel accepts; only these are journalled.
const std::set<std::string>& MUTATING();
bool is_mutating(const std::string& action);

// The journal cannot be opened, read or written.
class OperationStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lower-case hexadecimal SHA-256 of the action and the arguments without their
// top-level request_id, serialised with the keys of every object sorted.
std::string fingerprint(const std::string& action, const tolvern::Json& arguments);

// A random version-4 UUID, lower case with hyphens.
std::string new_uuid();

// UTC now as 2026-01-31T09:30:00+00:00.
std::string utc_now();

class OperationStore {
public:
    // Creates the folders and the table when missing and turns every row left
    // "running" into "unknown". Throws OperationStoreError.
    explicit OperationStore(std::filesystem::path path);

    // The answer of begin: a new operation (identifier, nothing), a known one
    // (identifier, its record), or a conflict (nothing, {"state": "conflict",
    // "request_id": ...}).
    using Begun = std::pair<std::optional<std::string>, std::optional<tolvern::Json>>;

    // `arguments` may still hold request_id. Throws OperationStoreError.
    Begun begin(const std::string& request_id, const std::string& action,
                const tolvern::Json& arguments) const;

    // Stores the answer envelope: "succeeded" when its ok is true, "failed"
    // otherwise. Throws OperationStoreError.
    void finish(const std::string& operation_id, const tolvern::Json& answer) const;

    // The record of a request identifier, or nothing.
    std::optional<tolvern::Json> find(const std::string& request_id) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace nostrel::control
