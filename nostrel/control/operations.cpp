/*
 * Keeps one row per intent, from its start to its stored answer. begin inserts the row as
 * 'running' and lets the UNIQUE constraint on request_id decide whether the request is new; the
 * fingerprint then tells a true repeat from a different request under the same identifier. finish
 * fills in state and result by operation_id. Calls share nothing in memory but the path: each
 * opens its own Db, so SQLite's file locks keep concurrent callers apart. The constructor has to
 * run first, since it alone creates the table.
 */
#include "nostrel/control/operations.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "nostrel/wire/frames.h"
#include "tolvern/crypto.h"
#include "tolvern/files.h"

namespace nostrel::control {

using tolvern::Json;

namespace {

// How long a call waits for another connection's lock before it gives up with OperationStoreError.
constexpr int BUSY_TIMEOUT_MS = 5000;

// One connection, opened for one call and closed at its end.
class Db {
public:
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking of the connection, so one Db must not be
    // used by two threads at once. That holds here because each Db is a local of a single call.
    explicit Db(const std::filesystem::path& path) {
        std::string name = tolvern::path_text(path);
        int rc = sqlite3_open_v2(name.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still leaves a handle, which carries the message and must be
            // closed. The text is copied before the close, and the close happens here because a
            // throwing constructor never reaches the destructor.
            std::string text = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            throw OperationStoreError("Журнал операций не открывается: " + text);
        }
        sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
        sqlite3_extended_result_codes(db_, 1);
    }
    ~Db() {
        // An exception between begin and commit ends here, so a half-done transaction is rolled
        // back before the connection goes.
        if (in_transaction_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The message is allocated by SQLite: copy it first, then free it, then throw.
            std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw OperationStoreError("Ошибка журнала операций: " + text);
        }
    }
    void begin() {
        // IMMEDIATE takes the write lock at once, so no other connection can change the table
        // between the insert and the lookup that follows it. The flag is set only after success,
        // otherwise the destructor would roll back a transaction that was never opened.
        exec("BEGIN IMMEDIATE");
        in_transaction_ = true;
    }
    void commit() {
        exec("COMMIT");
        // Cleared only after COMMIT succeeded; when it throws, the destructor still rolls back.
        in_transaction_ = false;
    }
    [[noreturn]] void fail() const {
        throw OperationStoreError(std::string("Ошибка журнала операций: ") + sqlite3_errmsg(db_));
    }
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    bool in_transaction_ = false;
};

// A prepared statement whose parameters are bound, never formatted in.
class Statement {
public:
    // Must be declared after its Db, so that it is finalized first: sqlite3_close refuses to close
    // a connection that still has statements.
    Statement(Db& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            db.fail();
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, which callers rely
        // on when they bind temporaries such as utc_now().
        if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            db_.fail();
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or a constraint code; anything else throws.
    int step() {
        int rc = sqlite3_step(stmt_);
        // Extended codes keep the basic code in the low byte: a UNIQUE violation is 2067, and 2067
        // & 0xFF is 19, SQLITE_CONSTRAINT. Comparing the whole value would make every repeated
        // request throw.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && (rc & 0xFF) != SQLITE_CONSTRAINT) {
            db_.fail();
        }
        return rc;
    }
    std::string text(int column) const {
        // Columns count from 0. The text is fetched before its size, so that the size is that of
        // the UTF-8 form, and it is copied because the pointer dies with the row. NULL reads as
        // empty.
        const unsigned char* value = sqlite3_column_text(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return value != nullptr ? std::string(reinterpret_cast<const char*>(value),
                                              static_cast<std::size_t>(size))
                                : std::string();
    }

private:
    Db& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Columns: operation_id, request_id, action, state, result, created_at, updated_at, fingerprint.
constexpr const char* SELECT_BY_REQUEST =
    "SELECT operation_id, request_id, action, state, result, created_at, updated_at, fingerprint "
    "FROM operations WHERE request_id = ?1";

// Relies on the column order of SELECT_BY_REQUEST. The result is null both while no answer is
// stored and when the stored text does not parse, so a damaged row can still be reported.
Json record_of(const Statement& row) {
    Json record = Json::object();
    record["operation_id"] = row.text(0);
    record["request_id"] = row.text(1);
    record["action"] = row.text(2);
    record["state"] = row.text(3);
    std::string result = row.text(4);
    record["result"] = nullptr;
    if (!result.empty()) {
        try {
            record["result"] = tolvern::json_parse(result);
        } catch (const std::exception&) {
            record["result"] = nullptr;
        }
    }
    record["created_at"] = row.text(5);
    record["updated_at"] = row.text(6);
    return record;
}

}  // namespace

const std::set<std::string>& MUTATING() {
    static const std::set<std::string> names{
        "app.quit",      "letter.send",  "letter.update", "outbox.retry", "record.finalize",
        "record.import", "record.start", "record.stop",   "speakers.set", "updates.install",
    };
    return names;
}

bool is_mutating(const std::string& action) {
    return MUTATING().count(action) != 0;
}

std::string fingerprint(const std::string& action, const Json& arguments) {
    // nlohmann::json keeps object keys in a sorted map (byte order of UTF-8,
    // which is the order of code points), at every depth.
    nlohmann::json rest = arguments;
    // Erasing by key throws on anything but an object. Only the top level is touched; a request_id
    // nested deeper still counts as part of the request.
    if (rest.is_object()) {
        rest.erase("request_id");
    }
    nlohmann::json canonical = nlohmann::json::object();
    canonical["action"] = action;
    canonical["arguments"] = std::move(rest);
    // Invalid UTF-8 is replaced instead of throwing. The prints are stored, so any change to this
    // serialisation makes repeats of already journalled requests look like conflicts.
    return sha256_hex(canonical.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string new_uuid() {
    try {
        // The crypto error is translated so that callers of the journal have one exception type to
        // handle.
        return tolvern::crypto::uuid_v4();
    } catch (const tolvern::crypto::CryptoError&) {
        throw OperationStoreError("Нет источника случайных чисел");
    }
}

std::string utc_now() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    // The two platform functions take the same arguments in opposite order.
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return out;
}

OperationStore::OperationStore(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ec;
    // A bare file name has no parent, and asking for an empty folder would be an error.
    if (path_.has_parent_path()) {
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) {
            throw OperationStoreError("Журнал операций не открывается: " + ec.message());
        }
    }
    Db db(path_);
    db.exec(
        "CREATE TABLE IF NOT EXISTS operations ("
        " operation_id TEXT PRIMARY KEY,"
        " request_id TEXT NOT NULL UNIQUE,"
        " fingerprint TEXT NOT NULL,"
        " action TEXT NOT NULL,"
        " state TEXT NOT NULL,"
        " result TEXT NOT NULL DEFAULT '',"
        " created_at TEXT NOT NULL,"
        " updated_at TEXT NOT NULL)");
    // Whatever was running when the widget stopped may or may not have happened.
    Statement lost(db,
                   "UPDATE operations SET state = 'unknown', updated_at = ?1 "
                   "WHERE state = 'running'");
    // A second store built on the same file while an action runs would mark that action too,
    // although a later finish still overwrites the state.
    lost.bind(1, utc_now()).step();
}

OperationStore::Begun OperationStore::begin(const std::string& request_id,
                                            const std::string& action,
                                            const Json& arguments) const {
    // Example: "r1" with letter.send is inserted as running; the same request again finds that row
    // and gets its record; "r1" with letter.update gets a conflict.
    std::string print = fingerprint(action, arguments);
    Db db(path_);
    db.begin();
    // Two attempts: a second random identifier if the first one was ever taken.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string operation_id = new_uuid();
        std::string now = utc_now();
        Statement insert(db,
                         "INSERT INTO operations (operation_id, request_id, fingerprint, action, "
                         "state, result, created_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, 'running', '', ?5, ?5)");
        insert.bind(1, operation_id)
            .bind(2, request_id)
            .bind(3, print)
            .bind(4, action)
            .bind(5, now);
        if (insert.step() == SQLITE_DONE) {
            db.commit();
            return {operation_id, std::nullopt};
        }
        // The unique request identifier is taken: a repeat or a conflict.
        Statement known(db, SELECT_BY_REQUEST);
        known.bind(1, request_id);
        // No row for this request_id means the clash was on operation_id, so the loop tries again
        // with a new one.
        if (known.step() != SQLITE_ROW) {
            continue;
        }
        Json record = record_of(known);
        // The fingerprint is compared here because record_of leaves it out of the record.
        bool same = known.text(2) == action && known.text(7) == print;
        db.commit();
        if (!same) {
            Json conflict = Json::object();
            conflict["state"] = "conflict";
            conflict["request_id"] = request_id;
            return {std::nullopt, std::move(conflict)};
        }
        // Copied out before the record is moved into the answer.
        std::string id = record["operation_id"].get<std::string>();
        return {id, std::move(record)};
    }
    db.fail();
}

void OperationStore::finish(const std::string& operation_id, const Json& answer) const {
    // Strict on purpose of the type: {"ok": 1} or a missing ok is stored as failed.
    bool ok = answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean() &&
              answer["ok"].get<bool>();
    Db db(path_);
    Statement update(db,
                     "UPDATE operations SET state = ?1, result = ?2, updated_at = ?3 "
                     "WHERE operation_id = ?4");
    update.bind(1, ok ? "succeeded" : "failed")
        .bind(2, tolvern::json_compact(answer))
        .bind(3, utc_now())
        .bind(4, operation_id);
    update.step();
    // An UPDATE that matches no row is no SQL error, so an unknown identifier shows only in the
    // count of changed rows.
    if (sqlite3_changes(db.handle()) != 1) {
        throw OperationStoreError("Операция " + operation_id + " не найдена в журнале");
    }
}

std::optional<Json> OperationStore::find(const std::string& request_id) const {
    Db db(path_);
    Statement known(db, SELECT_BY_REQUEST);
    known.bind(1, request_id);
    if (known.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return record_of(known);
}

}  // namespace nostrel::control
