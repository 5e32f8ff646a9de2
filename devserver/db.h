// A thin layer over SQLite: prepared statements with bound values.
// One connection; callers serialise access (see App::lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace devserver {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    bool constraint = false;  // a UNIQUE or other constraint refused the change
};

using DbValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class DbParam {
public:
    DbParam(std::nullptr_t) : v_(nullptr) {}
    DbParam(int v) : v_(static_cast<std::int64_t>(v)) {}
    DbParam(long v) : v_(static_cast<std::int64_t>(v)) {}
    DbParam(long long v) : v_(static_cast<std::int64_t>(v)) {}
    DbParam(bool v) : v_(static_cast<std::int64_t>(v ? 1 : 0)) {}
    DbParam(double v) : v_(v) {}
    DbParam(const char* v) : v_(std::string(v)) {}
    DbParam(std::string v) : v_(std::move(v)) {}
    DbParam(std::string_view v) : v_(std::string(v)) {}
    DbParam(const std::optional<double>& v) : v_(nullptr) {
        if (v)
            v_ = *v;
    }
    const DbValue& value() const { return v_; }

private:
    DbValue v_;
};

using DbParams = std::vector<DbParam>;

// A running query; read a row after each next() that returned true.
class Query {
public:
    Query(sqlite3* db, std::string_view sql, const DbParams& params);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    Query(Query&& other) noexcept;

    bool next();
    bool is_null(int col) const;
    std::int64_t integer(int col) const;
    double real(int col) const;
    std::optional<double> real_or_null(int col) const;
    std::string text(int col) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Db {
public:
    explicit Db(const std::filesystem::path& file);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(std::string_view sql);  // several statements, no parameters
    // One statement; returns the number of changed rows.
    int run(std::string_view sql, const DbParams& params = {});
    Query query(std::string_view sql, const DbParams& params = {});
    // First column of the first row, or nullopt without a row.
    std::optional<std::int64_t> integer(std::string_view sql, const DbParams& params = {});
    std::optional<std::string> text(std::string_view sql, const DbParams& params = {});
    std::int64_t last_id() const;

private:
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class Transaction {
public:
    explicit Transaction(Db& db);
    ~Transaction();
    void commit();

private:
    Db& db_;
    bool done_ = false;
};

}  // namespace devserver
