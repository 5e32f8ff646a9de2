/*
 * Opens one SQLite connection, runs SQL on it with bound values and reports failed opens,
 * prepares, binds and steps as DbError. Db::run, query, integer and text all build a Query, which
 * owns one prepared statement, binds its values on construction and then hands over rows through
 * next(). A Query keeps the raw connection pointer, so it has to be destroyed before its Db.
 * Transaction brackets the work done on the same Db between its construction and commit().
 */
#include "devserver/db.h"

#include <sqlite3.h>

#include "tolvern/files.h"

namespace devserver {

namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    DbError e("SQLite: " + std::string(what) + ": " + sqlite3_errmsg(db));
    // The low byte is the primary code, so extended codes count too: 2067, a UNIQUE violation, &
    // 0xff gives 19, SQLITE_CONSTRAINT.
    e.constraint = (sqlite3_errcode(db) & 0xff) == SQLITE_CONSTRAINT;
    throw e;
}

}  // namespace

Query::Query(sqlite3* db, std::string_view sql, const DbParams& params) : db_(db), stmt_(nullptr) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        fail(db, sql);
    }
    int i = 1;
    for (const DbParam& p : params) {
        const DbValue& v = p.value();
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(v)) {
            rc = sqlite3_bind_null(stmt_, i);
        } else if (auto n = std::get_if<std::int64_t>(&v)) {
            rc = sqlite3_bind_int64(stmt_, i, *n);
        } else if (auto d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt_, i, *d);
        } else {
            // The text is bound as SQLITE_TRANSIENT, so SQLite copies it: a Query returned by
            // Db::query() can outlive params.
            const std::string& s = std::get<std::string>(v);
            rc =
                sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            // A constructor that throws gets no destructor call, so the statement is released
            // here.
            sqlite3_finalize(stmt_);
            fail(db, "bind");
        }
        ++i;
    }
}

Query::Query(Query&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
}

Query::~Query() {
    if (stmt_) {
        sqlite3_finalize(stmt_);
    }
}

bool Query::next() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    fail(db_, "step");
}

bool Query::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::int64_t Query::integer(int col) const {
    return sqlite3_column_int64(stmt_, col);
}

double Query::real(int col) const {
    return sqlite3_column_double(stmt_, col);
}

std::optional<double> Query::real_or_null(int col) const {
    if (is_null(col)) {
        return std::nullopt;
    }
    return real(col);
}

std::string Query::text(int col) const {
    // The text is fetched before its length, since fetching may convert the value and change its
    // byte count. The explicit length keeps embedded zero bytes.
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    if (!t) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(t),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Db::Db(const std::filesystem::path& file) {
    if (sqlite3_open_v2(tolvern::path_text(file).c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed.
        sqlite3_close(db_);
        throw DbError("Не открывается база " + tolvern::path_text(file) + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
}

Db::~Db() {
    sqlite3_close(db_);
}

void Db::exec(std::string_view sql) {
    char* error = nullptr;
    std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "?";
        sqlite3_free(error);
        DbError e("SQLite: " + message);
        e.constraint = (sqlite3_errcode(db_) & 0xff) == SQLITE_CONSTRAINT;
        throw e;
    }
}

int Db::run(std::string_view sql, const DbParams& params) {
    Query q(db_, sql, params);
    while (q.next()) {
    }
    return sqlite3_changes(db_);
}

Query Db::query(std::string_view sql, const DbParams& params) {
    return Query(db_, sql, params);
}

std::optional<std::int64_t> Db::integer(std::string_view sql, const DbParams& params) {
    Query q(db_, sql, params);
    // NULL counts as no value, as from MAX() over an empty table, and is not mistaken for 0.
    if (q.next() && !q.is_null(0)) {
        return q.integer(0);
    }
    return std::nullopt;
}

std::optional<std::string> Db::text(std::string_view sql, const DbParams& params) {
    Query q(db_, sql, params);
    if (q.next() && !q.is_null(0)) {
        return q.text(0);
    }
    return std::nullopt;
}

std::int64_t Db::last_id() const {
    return sqlite3_last_insert_rowid(db_);
}

Transaction::Transaction(Db& db) : db_(db) {
    // IMMEDIATE takes the write lock here instead of at the first write, halfway through the work.
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // Still false when COMMIT itself threw, so that case is rolled back too. A failing ROLLBACK is
    // swallowed because a destructor must not throw.
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    done_ = true;
}

}  // namespace devserver
