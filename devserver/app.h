// The stand-in's whole state: options, the database, the signing keys, the
// run-time settings the tests may change, faults and the request log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/crypto.h"
#include "devserver/db.h"
#include "devserver/http.h"
#include "tolvern/json_format.h"

namespace devserver {

inline constexpr const char* REALM = "/realms/kavri-ai";
inline constexpr const char* OIDC_PATH = "/realms/kavri-ai/protocol/openid-connect";
inline constexpr const char* AUDIENCE = "oauth-resource-recorder";
inline constexpr const char* DESKTOP_CLIENT = "oauth-client-recorder-desktop";
inline constexpr const char* WEB_CLIENT = "oauth-client-recorder-web";
inline constexpr const char* ADMIN = "admin";

struct Options {
    std::filesystem::path data;
    std::string host = "127.0.0.1";
    int port = 47801;
    std::string idp_host = "127.0.0.1";
    int idp_port = 47802;
    std::string issuer;  // empty: made from the identity provider's address
    std::filesystem::path config;
    bool test = false;
    int process_ms = -1;  // -1: 3000 in demo mode, 0 (by control call only) in test mode
    std::filesystem::path tls_cert;
    std::filesystem::path tls_key;
    std::filesystem::path build;
    std::string build_version;
    int access_lifetime = 300;
    int refresh_lifetime = 30 * 24 * 3600;
    bool strict_rotation = false;
    int model_delay_ms = -1;                            // -1: 3000 in demo mode, 0 in test mode
    std::uint64_t max_upload = std::uint64_t(4) << 30;  // bytes of one uploaded file
};

// Settings the test control may change while running.
struct Settings {
    int access_lifetime = 300;
    int refresh_lifetime = 30 * 24 * 3600;
    int code_lifetime = 60;
    bool strict_rotation = false;
    int model_delay_ms = 0;
    int process_ms = 0;
    int personal_limit = 5;
    std::string web_client_secret;
    tolvern::Json to_json() const;
};

struct Employee {
    std::int64_t id = 0;
    std::string login;
    std::string sub;
    std::string name;
    std::string email;
    std::string role;
    std::string summary_email;
    bool enabled = true;
    bool directory_editor = false;
    bool admin() const { return role == ADMIN; }
    bool can_edit_shared() const { return admin() || directory_editor; }
};

// Who called, after the bearer token was checked.
struct Caller {
    Employee me;
    std::int64_t session = 0;  // the sign-in session (computer) the token belongs to
    std::string client;
};

class App {
public:
    explicit App(Options options);
    ~App();

    const Options& options() const { return options_; }
    const std::string& issuer() const { return issuer_; }
    void set_issuer(std::string issuer) { issuer_ = std::move(issuer); }
    const std::filesystem::path& data() const { return options_.data; }
    std::filesystem::path tmp_folder() const { return options_.data / "tmp"; }
    std::filesystem::path meetings_folder() const { return options_.data / "meetings"; }

    // Guards the database and every other piece of shared state.
    std::unique_lock<std::recursive_mutex> lock() {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }
    Db& db() { return *db_; }

    Settings settings();
    void update_settings(const tolvern::Json& changes);

    // Signing keys: the first one signs, all are published.
    std::shared_ptr<crypto::RsaKey> signing_key();
    std::vector<std::shared_ptr<crypto::RsaKey>> keys();
    std::string rotate_keys(bool keep_old);

    Faults& faults() { return faults_; }
    RequestLog& log() { return log_; }

    // Sleeps unless the server stops meanwhile; false when stopping.
    bool sleep_ms(int ms);
    void stop();
    bool stopping() const { return stopping_; }

    // Wipes every table and file and loads the configuration again.
    void reset();

    // Employees.
    std::optional<Employee> employee_by_login(const std::string& login);
    std::optional<Employee> employee_by_sub(const std::string& sub);
    std::optional<Employee> employee_by_id(std::int64_t id);
    // Adds or updates an employee from a JSON description (login, name, email,
    // role, password, enabled, directory_editor, sub).
    Employee put_employee(const tolvern::Json& j);
    void journal_event(const std::string& event, const std::string& login,
                       const std::string& detail = {}, std::int64_t device = 0);

    // The published build (folder and version), changeable by the test control.
    std::pair<std::filesystem::path, std::string> build();
    void set_build(std::filesystem::path folder, std::string version);

private:
    void create_schema();
    void initial_settings();
    void load_config();

    Options options_;
    std::string issuer_;
    std::recursive_mutex mutex_;
    std::unique_ptr<Db> db_;
    Settings settings_;
    std::vector<std::shared_ptr<crypto::RsaKey>> keys_;
    int key_serial_ = 0;
    Faults faults_;
    RequestLog log_;
    std::atomic<bool> stopping_{false};
    std::mutex sleep_mutex_;
    std::condition_variable sleep_cv_;
    std::filesystem::path build_;
    std::string build_version_;
};

// Local date and time as "YYYY-MM-DDTHH:MM:SS".
std::string now_iso();
std::string iso_at(std::int64_t unix_seconds);
std::int64_t unix_now();
// Seconds since the epoch of a "YYYY-MM-DDTHH:MM:SS" local time; nullopt when it does not parse.
std::optional<std::int64_t> parse_iso(const std::string& text);

}  // namespace devserver
