/*
 * Holds the state the development server's handlers share: the SQLite database, runtime settings,
 * signing keys, current build and employee records, plus the time conversions used for stored
 * dates. Construction derives settings from the options, prepares the folders, opens the database,
 * creates the tables and then applies the JSON config on top. reset() empties the tables and
 * repeats the settings and config steps without a restart. Shared state is read and changed under
 * one application lock, which nested calls take again, so it must be re-entrant. Sleeping uses a
 * separate mutex and condition variable, which lets stop() wake waiting threads.
 */
#include "devserver/app.h"

#include <ctime>
#include <fstream>

#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace devserver {

namespace {

// Run at every start; IF NOT EXISTS keeps existing data, but also means that editing a column here
// does not alter a table already on disk. The partial index on meetings bars the same non-empty
// recording_id twice for one owner, while rows with an empty one may repeat. In templates, a NULL
// owner_id marks a shared template.
const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS employees(
  id INTEGER PRIMARY KEY,
  login TEXT NOT NULL UNIQUE,
  sub TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT 'user',
  password TEXT NOT NULL DEFAULT '',
  invite TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  directory_editor INTEGER NOT NULL DEFAULT 0,
  summary_email TEXT NOT NULL DEFAULT '',
  default_template TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL,
  last_seen TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS sessions(
  id INTEGER PRIMARY KEY,
  sid TEXT NOT NULL UNIQUE,
  employee_id INTEGER NOT NULL REFERENCES employees(id) ON DELETE CASCADE,
  client TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  nonce TEXT NOT NULL DEFAULT '',
  scope TEXT NOT NULL DEFAULT '',
  auth_time INTEGER NOT NULL,
  created TEXT NOT NULL,
  last_seen TEXT NOT NULL DEFAULT '',
  last_in TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '',
  ended TEXT NOT NULL DEFAULT '',
  revoked TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS refresh_tokens(
  hash TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS revoked_tokens(
  jti TEXT PRIMARY KEY,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS meetings(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner_id INTEGER NOT NULL REFERENCES employees(id) ON DELETE CASCADE,
  recording_id TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'queued',
  profile TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL,
  started TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'uploaded',
  participants TEXT NOT NULL DEFAULT '',
  auto_self INTEGER NOT NULL DEFAULT 0,
  sent_at TEXT NOT NULL DEFAULT '',
  duration REAL,
  error TEXT,
  progress REAL NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  no_worker INTEGER NOT NULL DEFAULT 0,
  audio TEXT NOT NULL DEFAULT '',
  tracks TEXT NOT NULL DEFAULT '[]',
  size INTEGER NOT NULL DEFAULT 0,
  transcript TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  letter TEXT NOT NULL DEFAULT '',
  speakers TEXT NOT NULL DEFAULT '[]',
  named INTEGER NOT NULL DEFAULT 0,
  work_started TEXT NOT NULL DEFAULT '',
  finished TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX IF NOT EXISTS meetings_recording
  ON meetings(owner_id, recording_id) WHERE recording_id <> '';
CREATE TABLE IF NOT EXISTS shares(
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  employee_id INTEGER NOT NULL REFERENCES employees(id) ON DELETE CASCADE,
  created TEXT NOT NULL,
  PRIMARY KEY(meeting_id, employee_id));
CREATE TABLE IF NOT EXISTS templates(
  key TEXT PRIMARY KEY,
  owner_id INTEGER REFERENCES employees(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  sections TEXT NOT NULL DEFAULT '[]',
  custom TEXT NOT NULL DEFAULT '[]',
  detail TEXT NOT NULL DEFAULT '',
  medium TEXT NOT NULL DEFAULT '',
  instructions TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS people(
  id INTEGER PRIMARY KEY,
  scope TEXT NOT NULL,
  owner_id INTEGER REFERENCES employees(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  company TEXT NOT NULL DEFAULT '',
  position TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  created TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS glossary(
  id INTEGER PRIMARY KEY,
  correct TEXT NOT NULL,
  variants TEXT NOT NULL DEFAULT '[]',
  added_by TEXT NOT NULL DEFAULT '',
  seen INTEGER NOT NULL DEFAULT 0,
  meeting_id INTEGER,
  created TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  event TEXT NOT NULL,
  login TEXT NOT NULL DEFAULT '',
  detail TEXT NOT NULL DEFAULT '',
  device INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS diagnostics(
  id INTEGER PRIMARY KEY,
  login TEXT NOT NULL,
  sent_at TEXT NOT NULL,
  version TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  size INTEGER NOT NULL DEFAULT 0,
  text TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS mails(
  id INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  meeting_id INTEGER,
  kind TEXT NOT NULL,
  to_addr TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS kv(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
)SQL";

// The tables that reset() empties. It has to match SCHEMA: a table added there but not here would
// keep its rows through a reset.
const char* const TABLES[] = {"refresh_tokens", "revoked_tokens", "shares", "mails",     "glossary",
                              "diagnostics",    "events",         "people", "templates", "meetings",
                              "sessions",       "employees",      "kv"};

// Rethrows a read failure with the path in the message, so that a failed start names the settings
// file.
std::string read_config_text(const fs::path& path) {
    try {
        return tolvern::read_file(path);
    } catch (const std::exception& e) {
        throw std::runtime_error("Не читается файл настроек " + tolvern::path_text(path) + ": " +
                                 e.what());
    }
}

}  // namespace

// Exposes the same fields that update_settings accepts. web_client_secret is left out on purpose
// of the output's shape: anything printed from here does not contain it.
tolvern::Json Settings::to_json() const {
    tolvern::Json j;
    j["access_lifetime"] = access_lifetime;
    j["refresh_lifetime"] = refresh_lifetime;
    j["code_lifetime"] = code_lifetime;
    j["strict_rotation"] = strict_rotation;
    j["model_delay_ms"] = model_delay_ms;
    j["process_ms"] = process_ms;
    j["personal_limit"] = personal_limit;
    return j;
}

// The order matters: settings must exist before load_config, which uses them as fallbacks, the
// folders before the database file is opened, and the tables before the config rows are written.
App::App(Options options) : options_(std::move(options)) {
    initial_settings();
    build_ = options_.build;
    build_version_ = options_.build_version;
    fs::create_directories(options_.data);
    fs::create_directories(tmp_folder());
    fs::create_directories(meetings_folder());
    // Parts left by an interrupted upload are of no use to anyone.
    for (const auto& entry : fs::directory_iterator(tmp_folder())) {
        // With an error_code, an entry that cannot be deleted is left behind instead of stopping
        // the start.
        std::error_code ec;
        fs::remove_all(entry.path(), ec);
    }
    db_ = std::make_unique<Db>(options_.data / "devserver.sqlite");
    create_schema();
    load_config();
    // Generated anew at each start and kept in memory only, so signatures made before a restart
    // have no matching key afterwards.
    keys_.push_back(crypto::RsaKey::generate("sig-" + crypto::random_token(6)));
}

// Starts from a fresh Settings, so values changed at run time do not survive a reset. It takes no
// lock itself; reset() calls it with the lock held.
void App::initial_settings() {
    settings_ = Settings{};
    settings_.access_lifetime = options_.access_lifetime;
    settings_.refresh_lifetime = options_.refresh_lifetime;
    settings_.strict_rotation = options_.strict_rotation;
    // A negative option means "not given": the delay is then 0 in test mode and 3000 ms otherwise.
    // An explicit 500 is used in both modes, and so is an explicit 0. The model delay below
    // follows the same rule.
    settings_.process_ms =
        options_.process_ms >= 0 ? options_.process_ms : (options_.test ? 0 : 3000);
    settings_.model_delay_ms =
        options_.model_delay_ms >= 0 ? options_.model_delay_ms : (options_.test ? 0 : 3000);
}

App::~App() = default;

void App::create_schema() {
    db_->exec(SCHEMA);
}

// Applies the JSON config to settings and database. With no config path it works on an empty
// object, so every lookup falls back to its default. It runs at each start and on reset, so it has
// to cope with rows that already exist.
void App::load_config() {
    tolvern::Json config = tolvern::Json::object();
    if (!options_.config.empty()) {
        try {
            config = tolvern::json_parse(read_config_text(options_.config));
        } catch (const tolvern::Json::parse_error& e) {
            throw std::runtime_error("Файл настроек " + tolvern::path_text(options_.config) +
                                     " — не JSON: " + e.what());
        }
    }
    auto lock = this->lock();
    // The fallback is the value already set by initial_settings, so a config without this key
    // leaves the limit unchanged.
    settings_.personal_limit = config.value("personal_template_limit", settings_.personal_limit);
    settings_.web_client_secret = config.value("web_client_secret", "");
    // put_employee updates a login that already exists, so loading the same config again does not
    // duplicate people. An entry without a login throws and ends the loading.
    for (const auto& e : config.value("employees", tolvern::Json::array())) {
        put_employee(e);
    }
    // Templates are listed in the order of the config: the first gets position 0, the next 1, and
    // a later load renumbers them.
    int position = 0;
    for (const auto& t : config.value("templates", tolvern::Json::array())) {
        // The upsert refreshes a shared template's content from the config but leaves its created
        // time alone. A template dropped from the config is not deleted from the table by this
        // loop.
        db_->run(
            "INSERT INTO templates(key, owner_id, title, description, sections, custom, detail, "
            "medium, instructions, created, position) VALUES(?,NULL,?,?,?,?,?,?,?,?,?) "
            "ON CONFLICT(key) DO UPDATE SET title=excluded.title, "
            "description=excluded.description, sections=excluded.sections, "
            "custom=excluded.custom, detail=excluded.detail, medium=excluded.medium, "
            "instructions=excluded.instructions, position=excluded.position",
            {t.value("key", ""), t.value("title", ""), t.value("description", ""),
             tolvern::json_compact(t.value("sections", tolvern::Json::array())),
             tolvern::json_compact(t.value("custom", tolvern::Json::array())),
             t.value("detail", ""), t.value("medium", ""), t.value("instructions", ""), now_iso(),
             position++});
    }
    // The directory is filled only while there are no shared people at all. These rows have no
    // natural key to match on, so loading them at every start would duplicate them.
    if (db_->integer("SELECT COUNT(*) FROM people WHERE scope='shared'").value_or(0) == 0) {
        for (const auto& p : config.value("directory", tolvern::Json::array())) {
            db_->run(
                "INSERT INTO people(scope, owner_id, name, company, position, email, created) "
                "VALUES('shared', NULL, ?, ?, ?, ?, ?)",
                {p.value("name", ""), p.value("company", ""), p.value("position", ""),
                 p.value("email", ""), now_iso()});
        }
    }
}

// Returns a copy, so a handler works with one consistent set of values even if they are updated
// meanwhile.
Settings App::settings() {
    auto lock = this->lock();
    return settings_;
}

// Changes only the settings present in the JSON and leaves the others alone.
void App::update_settings(const tolvern::Json& j) {
    auto lock = this->lock();
    // Accepts integers no smaller than minimum and answers 400 otherwise. Lifetimes need at least
    // 1, while delays may be 0, and a personal_limit of 0 means no limit when a template is
    // created.
    auto take = [&](const char* name, int& field, int minimum) {
        if (j.contains(name)) {
            if (!j[name].is_number_integer() || j[name].get<int>() < minimum) {
                throw HttpError(400, std::string("Неверное значение ") + name);
            }
            field = j[name].get<int>();
        }
    };
    take("access_lifetime", settings_.access_lifetime, 1);
    take("refresh_lifetime", settings_.refresh_lifetime, 1);
    take("code_lifetime", settings_.code_lifetime, 1);
    take("model_delay_ms", settings_.model_delay_ms, 0);
    take("process_ms", settings_.process_ms, 0);
    take("personal_limit", settings_.personal_limit, 0);
    if (j.contains("strict_rotation")) {
        settings_.strict_rotation = j["strict_rotation"].get<bool>();
    }
}

// The newest key is kept at the front, see rotate_keys, so new signatures use it.
std::shared_ptr<crypto::RsaKey> App::signing_key() {
    auto lock = this->lock();
    return keys_.front();
}

// The copy holds shared pointers, so a key stays alive for whoever is using it even if a rotation
// drops it from the list.
std::vector<std::shared_ptr<crypto::RsaKey>> App::keys() {
    auto lock = this->lock();
    return keys_;
}

// Puts a new key in front and returns its id. With keep_old the previous keys remain available
// through keys(); without it the new key is the only one.
std::string App::rotate_keys(bool keep_old) {
    // Generated before taking the lock, so that the slow RSA work does not block other requests.
    auto key = crypto::RsaKey::generate("sig-" + crypto::random_token(6));
    auto lock = this->lock();
    if (!keep_old) {
        keys_.clear();
    }
    keys_.insert(keys_.begin(), key);
    // At most three keys are kept, and the oldest go first: adding D to C, B, A leaves D, C, B.
    while (keys_.size() > 3) {
        keys_.pop_back();
    }
    return key->kid();
}

// Waits up to ms milliseconds and returns false if the server is stopping, true otherwise. The
// predicate guards against spurious wake-ups and makes the call return at once when stop() came
// first.
bool App::sleep_ms(int ms) {
    std::unique_lock lock(sleep_mutex_);
    sleep_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
    return !stopping_;
}

void App::stop() {
    {
        // The flag is set under the mutex the sleepers use. Otherwise it could change between a
        // sleeper's check and its wait, and the notification would be missed.
        std::lock_guard lock(sleep_mutex_);
        stopping_ = true;
    }
    // Several requests may be sleeping at the same time, so all of them are woken.
    sleep_cv_.notify_all();
}

// Returns to the state after a first start with the same options. The signing keys are not
// touched, and the lock is held throughout, so callers that take it do not see a half-emptied
// database.
void App::reset() {
    auto lock = this->lock();
    db_->exec("PRAGMA foreign_keys=OFF");
    for (const char* t : TABLES) {
        db_->run(std::string("DELETE FROM ") + t);
    }
    // SQLite keeps the AUTOINCREMENT counters in this table. Clearing it makes meeting ids start
    // from 1 again.
    db_->run("DELETE FROM sqlite_sequence");
    db_->exec("PRAGMA foreign_keys=ON");
    std::error_code ec;
    fs::remove_all(meetings_folder(), ec);
    fs::create_directories(meetings_folder());
    faults_.clear();
    log_.clear();
    build_ = options_.build;
    build_version_ = options_.build_version;
    // Must come before load_config, which overrides some of these values from the config.
    initial_settings();
    load_config();
}

namespace {
// Reads by position, so the indexes must follow EMPLOYEE_COLUMNS below.
Employee read_employee(Query& q) {
    Employee e;
    e.id = q.integer(0);
    e.login = q.text(1);
    e.sub = q.text(2);
    e.name = q.text(3);
    e.email = q.text(4);
    e.role = q.text(5);
    e.summary_email = q.text(6);
    e.enabled = q.integer(7) != 0;
    e.directory_editor = q.integer(8) != 0;
    return e;
}
// The password hash is not selected, so an Employee does not carry it.
const char* const EMPLOYEE_COLUMNS =
    "SELECT id, login, sub, name, email, role, summary_email, enabled, directory_editor "
    "FROM employees ";
}  // namespace

// login is UNIQUE, so there is at most one row. Disabled employees are returned as well; the
// caller has to look at enabled. The lookups by sub and id behave the same way.
std::optional<Employee> App::employee_by_login(const std::string& login) {
    auto lock = this->lock();
    auto q = db_->query(std::string(EMPLOYEE_COLUMNS) + "WHERE login = ?", {login});
    if (q.next()) {
        return read_employee(q);
    }
    return std::nullopt;
}

std::optional<Employee> App::employee_by_sub(const std::string& sub) {
    auto lock = this->lock();
    auto q = db_->query(std::string(EMPLOYEE_COLUMNS) + "WHERE sub = ?", {sub});
    if (q.next()) {
        return read_employee(q);
    }
    return std::nullopt;
}

std::optional<Employee> App::employee_by_id(std::int64_t id) {
    auto lock = this->lock();
    auto q = db_->query(std::string(EMPLOYEE_COLUMNS) + "WHERE id = ?", {id});
    if (q.next()) {
        return read_employee(q);
    }
    return std::nullopt;
}

// Creates the employee if the login is new, otherwise updates it, and returns the stored result.
// Optional fields that are absent or of the wrong type are skipped, so a partial object changes
// only what it names.
Employee App::put_employee(const tolvern::Json& j) {
    if (!j.is_object() || !j.contains("login") || !j["login"].is_string() ||
        j["login"].get<std::string>().empty()) {
        throw HttpError(400, "У сотрудника должен быть логин");
    }
    std::string login = j["login"].get<std::string>();
    // Held from the lookup to the final read, so the row cannot be changed or removed by another
    // holder of the lock in between. employee_by_login takes it again inside.
    auto lock = this->lock();
    auto existing = employee_by_login(login);
    if (!existing) {
        std::string sub = j.value("sub", "");
        // A new employee without a given sub gets a random one. For an existing employee, sub
        // changes only when the JSON supplies it.
        if (sub.empty()) {
            sub = crypto::uuid4();
        }
        db_->run("INSERT INTO employees(login, sub, created) VALUES(?, ?, ?)",
                 {login, sub, now_iso()});
    } else if (j.contains("sub") && j["sub"].is_string()) {
        db_->run("UPDATE employees SET sub = ? WHERE login = ?",
                 {j["sub"].get<std::string>(), login});
    }
    // Column names cannot be bound as SQL parameters, so they are joined in from this fixed list,
    // while the values are bound. A name added here must be a real column of employees.
    for (const char* field : {"name", "email", "role", "summary_email"}) {
        if (j.contains(field) && j[field].is_string()) {
            db_->run(std::string("UPDATE employees SET ") + field + " = ? WHERE login = ?",
                     {j[field].get<std::string>(), login});
        }
    }
    for (const char* field : {"enabled", "directory_editor"}) {
        if (j.contains(field) && j[field].is_boolean()) {
            db_->run(std::string("UPDATE employees SET ") + field + " = ? WHERE login = ?",
                     {j[field].get<bool>(), login});
        }
    }
    if (j.contains("password") && j["password"].is_string()) {
        std::string password = j["password"].get<std::string>();
        // An empty password is stored as an empty string, not as the hash of one, so it stays
        // distinguishable from a password that was set.
        db_->run("UPDATE employees SET password = ? WHERE login = ?",
                 {password.empty() ? std::string() : crypto::hash_password(password), login});
    }
    // The optional can be dereferenced because the row was found or inserted above and the lock is
    // still held.
    return *employee_by_login(login);
}

void App::journal_event(const std::string& event, const std::string& login,
                        const std::string& detail, std::int64_t device) {
    auto lock = this->lock();
    db_->run("INSERT INTO events(at, event, login, detail, device) VALUES(?, ?, ?, ?, ?)",
             {now_iso(), event, login, detail, device});
}

// Folder and version are read under one lock, so the pair belongs together even while set_build is
// running.
std::pair<fs::path, std::string> App::build() {
    auto lock = this->lock();
    return {build_, build_version_};
}

// Lasts until the next set_build or reset(), which goes back to the build from the options.
void App::set_build(fs::path folder, std::string version) {
    auto lock = this->lock();
    build_ = std::move(folder);
    build_version_ = std::move(version);
}

std::int64_t unix_now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Formats in the server's local time zone and writes no offset, so parse_iso must run in the same
// zone to get the same instant back. The text is 19 characters for a four-digit year, which fits
// the buffer.
std::string iso_at(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    return buffer;
}

std::string now_iso() {
    return iso_at(unix_now());
}

// Reverse of iso_at: reads the text as local time. Input shorter than 19 characters or without all
// six numbers gives nullopt, and whatever follows the seconds is not read.
std::optional<std::int64_t> parse_iso(const std::string& text) {
    std::tm tm{};
    if (text.size() < 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
        return std::nullopt;
    }
    // struct tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. With
    // tm_isdst at -1, mktime works out for itself whether summer time applies.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime reports failure as -1, so that value becomes nullopt.
    if (t == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

}  // namespace devserver
