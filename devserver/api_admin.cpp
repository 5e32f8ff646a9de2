// Administration (staff, computers, access journal, usage summary, waits, the
// call to update), the widget's sent journals and the published build.
#include <QString>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "devserver/api.h"
#include "devserver/crypto.h"
#include "devserver/rules.h"
#include "devserver/tokens.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace devserver {

namespace {

// Meetings from which a person counts as a regular user. The funnel count and the stages of the
// people table both read it, so they change together.
constexpr int HABIT = 3;
// A signed-in person last seen longer ago than this counts as silent.
constexpr int SILENCE_DAYS = 14;
// Window, by creation date, for both the wait figures in the summary and the list at /admin/waits.
constexpr int WAIT_DAYS = 30;
constexpr int GLOSSARY_WORDS = 3;
// In bytes, not characters: a Cyrillic letter in UTF-8 takes two of them.
constexpr std::size_t MAX_JOURNAL = 4 * 1024 * 1024;

// An empty role means "user". The comparison is exact after trimming, so "Admin" is refused with a
// 400.
std::string role_of(const std::string& role) {
    std::string r = rules::trim(role);
    if (r.empty())
        return "user";
    if (r != "admin" && r != "user") {
        throw HttpError(400, "Неизвестная роль: " + r + " (бывает admin или user)");
    }
    return r;
}

// Numbers of a dotted version; empty when it does not parse.
std::vector<long> version_parts(const std::string& v) {
    std::vector<long> out;
    for (const std::string& p : rules::split(v, '.')) {
        // Tested before std::stol, which would accept a sign or leading spaces and throw on text
        // without digits. "0.3.23" gives {0, 3, 23}; "0.3.x" and "0..3" give an empty list.
        if (p.empty() ||
            !std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return {};
        }
        out.push_back(std::stol(p));
    }
    return out;
}

// Compares versions as numbers, since as text "0.3.9" would sort above "0.3.23". When either side
// does not parse, any non-empty published version that differs from the own one counts as newer.
bool newer(const std::string& published, const std::string& own) {
    auto a = version_parts(published), b = version_parts(own);
    if (a.empty() || b.empty()) {
        return !published.empty() && published != own;
    }
    // Pads the shorter list with zeros, so "0.4" and "0.4.0" are equal. The second resize relies
    // on the first having already grown a to the longer length.
    a.resize(std::max(a.size(), b.size()), 0);
    b.resize(a.size(), 0);
    // Vectors compare part by part and the first difference decides: {0, 3, 23} is above {0, 3, 9}
    // because 23 > 9.
    return a > b;
}

// Gives a code of the form XXXX-XXXX. The alphabet leaves out I, O, 0 and 1, which are easily
// misread; its 32 characters divide 256 evenly, so the remainder of a random byte favours none of
// them. Changing its length would lose that.
std::string invite_code() {
    static const char ALPHABET[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string raw = crypto::random_bytes(8);
    std::string code;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (i == 4)
            code += '-';
        code += ALPHABET[static_cast<unsigned char>(raw[i]) % (sizeof ALPHABET - 1)];
    }
    return code;
}

// Stores only the SHA-256 of the code, so the returned text is the one chance to show it; a later
// call overwrites the hash and the earlier code no longer matches. POST /staff calls this with the
// app lock already held, so that lock has to allow the same thread to take it twice.
std::string new_invite(App& app, const std::string& login) {
    std::string code = invite_code();
    auto lock = app.lock();
    app.db().run("UPDATE employees SET invite = ? WHERE login = ?",
                 {crypto::sha256_hex(code), login});
    app.journal_event("invited", login);
    return code;
}

// One decimal, halves away from zero: 12.25 becomes 12.3.
double round1(double v) {
    return std::round(v * 10) / 10;
}

// Reads columns by position, so a query handed to it must select id, login, sent_at, version,
// note, size and text in this order.
tolvern::Json journal_entry(Query& q, bool with_text) {
    tolvern::Json j;
    j["id"] = q.integer(0);
    j["login"] = q.text(1);
    j["sent_at"] = q.text(2);
    j["version"] = q.text(3);
    j["note"] = q.text(4);
    j["size"] = q.integer(5);
    j["text"] = with_text ? q.text(6) : "";
    return j;
}

// Gathers the usage figures under one lock, so requests that take the same lock cannot change the
// data between two counts. The funnel and the people table cover enabled staff only, while the
// meeting totals also include meetings of disabled employees.
tolvern::Json summary(App& app) {
    auto lock = app.lock();
    Db& db = app.db();
    // One moment for all the windows below, so week, month, silence and waiting times agree with
    // each other.
    std::int64_t now = unix_now();
    std::string week = iso_at(now - 7 * 86400), month = iso_at(now - 30 * 86400);
    auto count = [&](const std::string& sql, const DbParams& p = {}) {
        return db.integer(sql, p).value_or(0);
    };
    tolvern::Json j;
    j["staff_total"] = count("SELECT COUNT(*) FROM employees WHERE enabled = 1");
    j["logged_in"] = count(
        "SELECT COUNT(DISTINCT employee_id) FROM sessions s JOIN employees e ON e.id = "
        "s.employee_id WHERE e.enabled = 1");
    // Every step of the funnel counts the same people as the one before it
    // (enabled staff who signed in), as the stages of the people table do:
    // a step can never hold more than the one above it.
    const std::string signed_in_staff =
        "FROM employees e WHERE e.enabled = 1 AND EXISTS (SELECT 1 FROM sessions s WHERE "
        "s.employee_id = e.id) AND (SELECT COUNT(*) FROM meetings m WHERE m.owner_id = e.id) >= ?";
    // The threshold is the only parameter of the shared fragment. The steps nest: a person with
    // five meetings counts in both tried and regular, though the people table shows them only
    // under the last stage.
    j["tried"] = count("SELECT COUNT(*) " + signed_in_staff, {1});
    j["regular"] = count("SELECT COUNT(*) " + signed_in_staff, {HABIT});
    j["habit"] = HABIT;
    // Dates are compared as text, which works as long as last_seen has the same layout as iso_at
    // gives. An empty last_seen sorts before any date, so a signed-in person without one counts as
    // silent.
    j["silent"] = count(
        "SELECT COUNT(*) FROM employees e WHERE e.enabled = 1 AND EXISTS (SELECT 1 FROM sessions s "
        "WHERE s.employee_id = e.id) AND e.last_seen < ?",
        {iso_at(now - SILENCE_DAYS * 86400)});
    j["silence_days"] = SILENCE_DAYS;
    j["meetings"] = count("SELECT COUNT(*) FROM meetings");
    j["ready"] = count("SELECT COUNT(*) FROM meetings WHERE status = 'ready'");
    j["meetings_week"] = count("SELECT COUNT(*) FROM meetings WHERE created >= ?", {week});
    j["meetings_month"] = count("SELECT COUNT(*) FROM meetings WHERE created >= ?", {month});
    // Meetings without a duration are left out of the sum and of the divisor alike, so they do not
    // pull the average down.
    double total = 0;
    std::int64_t measured = 0;
    {
        auto q = db.query("SELECT duration FROM meetings WHERE duration IS NOT NULL");
        while (q.next()) {
            total += q.real(0);
            ++measured;
        }
    }
    // Durations are in seconds: 1800, 2700 and 3600 sum to 8100, giving an average of 45.0 minutes
    // and, on the next line, 2.3 hours. Without the test an empty table would divide zero by zero.
    j["avg_minutes"] = measured ? round1(total / measured / 60) : 0.0;
    j["hours_total"] = round1(total / 3600);
    j["sent"] = count("SELECT COUNT(*) FROM meetings WHERE sent_at <> ''");
    j["no_content"] = count("SELECT COUNT(*) FROM meetings WHERE status = 'no_content'");
    j["failed"] = count("SELECT COUNT(*) FROM meetings WHERE status = 'failed'");
    j["with_contacts"] =
        count("SELECT COUNT(DISTINCT owner_id) FROM people WHERE scope = 'personal'");
    // The inner query keeps one row for each person who added enough words, so the outer one
    // counts people, not words.
    j["with_glossary"] = count(
        "SELECT COUNT(*) FROM (SELECT added_by FROM glossary GROUP BY added_by HAVING COUNT(*) >= "
        "?)",
        {GLOSSARY_WORDS});
    j["glossary_words"] = GLOSSARY_WORDS;
    j["with_uploads"] =
        count("SELECT COUNT(DISTINCT owner_id) FROM meetings WHERE source = 'uploaded'");
    j["with_mail"] = count("SELECT COUNT(DISTINCT owner_id) FROM meetings WHERE sent_at <> ''");
    // Counts the owners who shared something, not those it was shared with; DISTINCT keeps an
    // owner with many shares at one.
    j["with_shares"] = count(
        "SELECT COUNT(DISTINCT m.owner_id) FROM shares s JOIN meetings m ON m.id = s.meeting_id");
    // People here, recordings on the next line: one owner with ten phone recordings gives 1 and
    // 10.
    j["with_phone"] = count("SELECT COUNT(DISTINCT owner_id) FROM meetings WHERE source = 'phone'");
    j["from_phone"] = count("SELECT COUNT(*) FROM meetings WHERE source = 'phone'");
    std::vector<double> waits;
    {
        // Only meetings whose work has begun are measured; those still waiting appear in the queue
        // further down instead.
        auto q = db.query(
            "SELECT created, work_started FROM meetings WHERE work_started <> '' AND "
            "created >= ?",
            {iso_at(now - WAIT_DAYS * 86400)});
        while (q.next()) {
            // A row with a date that does not parse is skipped, and a start before the creation
            // counts as no wait.
            auto a = parse_iso(q.text(0)), b = parse_iso(q.text(1));
            if (a && b)
                waits.push_back(std::max<double>(0, static_cast<double>(*b - *a)) / 60);
        }
    }
    // The median and the maximum below read by position and need this order.
    std::sort(waits.begin(), waits.end());
    j["wait_measured"] = waits.size();
    j["wait_days"] = WAIT_DAYS;
    // For an even number of waits this is the upper of the two middle values: 1, 2, 5, 9 gives 5.
    j["wait_median"] = waits.empty() ? 0.0 : round1(waits[waits.size() / 2]);
    j["wait_max"] = waits.empty() ? 0.0 : round1(waits.back());
    tolvern::Json queue = tolvern::Json::array();
    {
        // These four statuses are the work not yet finished; ordering by id puts the oldest row
        // first.
        auto q = db.query(
            "SELECT e.name, e.login, m.status, m.duration, m.created FROM meetings m JOIN "
            "employees "
            "e ON e.id = m.owner_id WHERE m.status IN ('queued', 'transcribing', 'recognised', "
            "'summarizing') ORDER BY m.id");
        while (q.next()) {
            auto created = parse_iso(q.text(4));
            // The length is rounded to the nearest minute, the waiting time is cut down to whole
            // minutes: 119 seconds of waiting show as 1. A missing name falls back to the login.
            queue.push_back(
                {{"who", q.text(0).empty() ? q.text(1) : q.text(0)},
                 {"status", q.text(2)},
                 {"length", q.is_null(3) ? 0 : static_cast<int>(std::lround(q.real(3) / 60))},
                 {"waiting", created ? static_cast<int>((now - *created) / 60) : 0}});
        }
    }
    j["queue"] = queue;
    tolvern::Json versions = tolvern::Json::object();
    tolvern::Json people = tolvern::Json::array();
    {
        auto q = db.query(
            "SELECT e.login, e.name, e.version, e.last_seen, "
            "(SELECT COUNT(*) FROM sessions s WHERE s.employee_id = e.id), "
            "(SELECT COUNT(*) FROM meetings m WHERE m.owner_id = e.id), "
            "(SELECT coalesce(SUM(duration), 0) FROM meetings m WHERE m.owner_id = e.id), "
            "(SELECT COUNT(*) FROM meetings m WHERE m.owner_id = e.id AND m.source = 'phone') "
            "FROM employees e WHERE e.enabled = 1 ORDER BY e.name");
        while (q.next()) {
            std::int64_t sessions = q.integer(4), meetings = q.integer(5);
            // The first match wins, so somebody without a session stays in the first stage even
            // with meetings to their name. That matches the funnel above, which also requires a
            // session.
            std::string stage = sessions == 0      ? "не заходил"
                                : meetings == 0    ? "только вход"
                                : meetings < HABIT ? "попробовал"
                                                   : "пользуется";
            // Versions are counted only for people who have signed in; an unknown version is
            // counted under the empty key.
            if (sessions > 0) {
                std::string v = q.text(2);
                versions[v] = versions.value(v, 0) + 1;
            }
            people.push_back({{"login", q.text(0)},
                              {"name", q.text(1)},
                              {"stage", stage},
                              {"meetings", meetings},
                              {"minutes", static_cast<int>(std::lround(q.real(6) / 60))},
                              {"from_phone", q.integer(7)},
                              {"last_seen", q.text(3)},
                              {"version", q.text(2)}});
        }
    }
    j["versions"] = versions;
    j["people"] = people;
    return j;
}

// The published build's files: relative paths with "/", sizes, SHA-256.
tolvern::Json manifest(const fs::path& root, const std::string& version) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // is_regular_file follows links, so the second test is what keeps linked files out of the
        // list.
        if (it->is_regular_file() && !it->is_symlink())
            files.push_back(it->path());
    }
    std::vector<std::pair<std::string, fs::path>> named;
    for (const fs::path& f : files) {
        // generic_string gives "/" between the parts on Windows too, the form build_file expects
        // back.
        named.emplace_back(tolvern::path_text(f.lexically_relative(root).generic_string()), f);
    }
    // Directory iteration has no defined order; sorting by relative path makes the list the same
    // for the same files.
    std::sort(named.begin(), named.end());
    tolvern::Json list = tolvern::Json::array();
    for (const auto& [rel, f] : named) {
        std::ifstream in(f, std::ios::binary);
        crypto::Sha256 digest;
        // Files are hashed in pieces of 1 MiB, so a large one is not held in memory whole.
        std::string buffer(1 << 20, '\0');
        std::uint64_t size = 0;
        // The last short read sets the stream's fail state but still delivers its bytes, so gcount
        // decides, not the stream. A file of 2.5 MiB takes three reads; one of exactly 2 MiB takes
        // a third that returns nothing and ends the loop.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            std::streamsize n = in.gcount();
            if (n <= 0)
                break;
            digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            size += static_cast<std::uint64_t>(n);
        }
        list.push_back({{"path", rel}, {"size", size}, {"sha256", digest.hex()}});
    }
    return {{"version", version}, {"files", list}};
}

// A file of the published build, never outside its folder.
std::optional<fs::path> build_file(const fs::path& root, const std::string& path) {
    // Refused on the text alone, before touching the disk: a leading "/" would replace the base
    // when joined, and Windows gives "\" and ":" a meaning in paths.
    if (path.empty() || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos || path[0] == '/' ||
        path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Empty parts are refused along with the dots, so "a//b" and "a/" do not pass; the manifest
    // lists no such paths.
    for (const std::string& part : rules::split(path, '/')) {
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
    }
    std::error_code ec;
    // The root is resolved as well, since the comparison below makes sense only between two paths
    // free of links.
    fs::path base = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    // canonical follows links and fails for a missing file, so a wrong name also ends in nullopt.
    fs::path file = fs::canonical(base / tolvern::u8path(path), ec);
    if (ec || !fs::is_regular_file(file))
        return std::nullopt;
    // The text checks cannot see links. For a base of /srv/build, a link inside it that leads to
    // /srv/other/x gives "../other/x" here and is refused.
    auto rel = file.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
        return std::nullopt;
    return file;
}

}  // namespace

// Registers the routes. Each handler authenticates before doing anything else; staff, devices,
// journal, summary, waits, the nudge and reading diagnostics also require an administrator, while
// the update call, sending diagnostics and the widget's build need only a signed-in caller. The
// handlers keep a reference to app, which must outlive the router.
void install_admin(App& app, Router& r) {
    r.get("/staff", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        tolvern::Json out = tolvern::Json::array();
        auto lock = app.lock();
        auto q = app.db().query(
            "SELECT id, login, name, email, role, last_seen FROM employees ORDER BY name, login");
        while (q.next()) {
            tolvern::Json devices = tolvern::Json::array();
            bool connected = false;
            // Ended sessions are left out, but revoked ones are still listed with their mark.
            auto d = app.db().query(
                "SELECT id, name, created, last_seen, revoked, version FROM sessions WHERE "
                "employee_id = ? AND ended = '' ORDER BY id",
                {q.integer(0)});
            while (d.next()) {
                // One unrevoked session is enough to count the employee as connected; with none at
                // all the value stays false.
                connected = connected || d.text(4).empty();
                devices.push_back({{"id", d.integer(0)},
                                   {"name", d.text(1)},
                                   {"created", d.text(2)},
                                   {"last_seen", d.text(3)},
                                   {"revoked", d.text(4)},
                                   {"version", d.text(5)}});
            }
            out.push_back({{"login", q.text(1)},
                           {"name", q.text(2)},
                           {"email", q.text(3)},
                           {"role", q.text(4)},
                           {"last_seen", q.text(5)},
                           {"connected", connected},
                           {"devices", devices}});
        }
        return Reply::json(out);
    });

    r.post("/staff", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        std::string name = rules::trim(ctx.fv("name"));
        if (name.empty()) {
            throw HttpError(400, "Укажите имя сотрудника");
        }
        std::string email;
        // A malformed address is the caller's mistake, so the exception is turned into a 400 with
        // its own text.
        try {
            email = rules::normalize_mail(ctx.fv("email"));
        } catch (const std::invalid_argument& e) {
            throw HttpError(400, e.what());
        }
        std::string role = role_of(ctx.fv("role"));
        // Held from the address check through the insert, so two requests at once cannot both find
        // the same address or login free.
        auto lock = app.lock();
        if (auto other =
                app.db().text("SELECT login FROM employees WHERE lower(email) = ?", {email})) {
            throw HttpError(409, "Сотрудник с адресом " + email + " уже есть: " + *other);
        }
        std::string base;
        // The login comes from the part before "@", keeping letters, digits, ".", "-" and "_":
        // "anna+work@..." gives "annawork". If nothing remains, "user" is the base.
        for (char c : email.substr(0, email.find('@'))) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
                base += c;
            }
        }
        if (base.empty())
            base = "user";
        std::string login = base;
        // Tries the bare name first, then numbers from 2: anna, anna2, anna3.
        for (int i = 2; app.employee_by_login(login); ++i)
            login = base + std::to_string(i);
        app.put_employee({{"login", login}, {"name", name}, {"email", email}, {"role", role}});
        app.journal_event("created", login, name);
        // Needs the employee row to exist, as it only updates it, and the journal gets "created"
        // before "invited".
        std::string code = new_invite(app, login);
        return Reply::json({{"login", login}, {"code", code}}, 201);
    });

    r.post(R"(/staff/([^/]+)/invite)", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        auto who = app.employee_by_login(ctx.match(1));
        if (!who)
            throw HttpError(404, "Нет такого сотрудника");
        return Reply::json({{"code", new_invite(app, who->login)}});
    });

    r.post(R"(/staff/([^/]+)/role)", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        auto who = app.employee_by_login(ctx.match(1));
        if (!who)
            throw HttpError(404, "Нет такого сотрудника");
        std::string role = role_of(ctx.fv("role"));
        // Covers both the count and the update: of two administrators demoted at the same time,
        // the second request sees the first one's result.
        auto lock = app.lock();
        // Only taking the role away from an administrator is checked. A count of one means nobody
        // else enabled holds it.
        if (who->admin() && role != ADMIN &&
            app.db().integer("SELECT COUNT(*) FROM employees WHERE role = 'admin' AND enabled = 1")
                    .value_or(0) <= 1) {
            throw HttpError(400, "Это последний администратор — сначала назначьте другого");
        }
        app.db().run("UPDATE employees SET role = ? WHERE id = ?", {role, who->id});
        // Setting the same role again succeeds but leaves no journal line.
        if (role != who->role) {
            app.journal_event("role", who->login, who->role + " → " + role);
        }
        return Reply::json({{"login", who->login}, {"role", role}});
    });

    r.post(R"(/devices/(\d+)/revoke)", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        auto session = sign_in_by_id(app, number(ctx.match(1), "номер компьютера"));
        if (!session)
            throw HttpError(404, "Компьютер не найден");
        end_sign_in(app, session->id, true);
        // Looked up only for the journal line: if the employee is gone, the line gets an empty
        // login but still names the device.
        auto who = app.employee_by_id(session->employee_id);
        app.journal_event("device_revoked", who ? who->login : "", "", session->id);
        return Reply::json({{"ok", true}, {"id", session->id}});
    });

    r.get("/journal", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        std::int64_t limit = ctx.q("limit") ? number(ctx.qv("limit"), "limit") : 200;
        std::string login = rules::trim(ctx.qv("login"));
        tolvern::Json out = tolvern::Json::array();
        auto lock = app.lock();
        // The login is bound twice: the first switches the filter off when it is empty, the second
        // does the matching. Only the last 90 days are shown, newest first.
        auto q = app.db().query(
            "SELECT at, event, login, detail, device FROM events WHERE at >= ? AND (? = '' OR "
            "login = ?) ORDER BY id DESC LIMIT ?",
            {iso_at(unix_now() - 90 * 86400), login, login, limit});
        while (q.next()) {
            out.push_back({{"at", q.text(0)},
                           {"event", q.text(1)},
                           {"login", q.text(2)},
                           {"detail", q.text(3)},
                           {"device", q.integer(4)}});
        }
        return Reply::json(out);
    });

    r.get("/admin/summary", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        return Reply::json(summary(app));
    });

    r.get("/admin/waits", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        tolvern::Json out = tolvern::Json::array();
        auto lock = app.lock();
        auto q = app.db().query(
            "SELECT m.created, e.name, e.login, m.work_started, m.duration, m.status FROM meetings "
            "m JOIN employees e ON e.id = m.owner_id WHERE m.created >= ? ORDER BY m.id DESC",
            {iso_at(unix_now() - WAIT_DAYS * 86400)});
        while (q.next()) {
            auto a = parse_iso(q.text(0)), b = parse_iso(q.text(3));
            // A meeting not yet started is measured up to now, so its wait grows with each
            // request; the summary leaves such meetings out. Created 30 minutes ago without a
            // start gives 30.0.
            double waited = a ? static_cast<double>((b ? *b : unix_now()) - *a) / 60 : 0;
            out.push_back(
                {{"uploaded", q.text(0)},
                 {"who", q.text(1).empty() ? q.text(2) : q.text(1)},
                 {"waited", round1(std::max(0.0, waited))},
                 {"length", q.is_null(4) ? 0 : static_cast<int>(std::lround(q.real(4) / 60))},
                 {"status", q.text(5)}});
        }
        return Reply::json(out);
    });

    r.post("/admin/nudge", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        // The call names the build published at this moment; one published later does not change
        // it until the next nudge.
        std::string version = app.build().second;
        if (version.empty()) {
            throw HttpError(409, "Сборка ещё не выложена — звать не на что");
        }
        auto lock = app.lock();
        // One key holds the call, so a new one takes the place of the old. Only the version is
        // stored; "since" in the answer is the time of this request.
        app.db().run("INSERT OR REPLACE INTO kv(key, value) VALUES('nudge', ?)", {version});
        return Reply::json({{"version", version}, {"since", now_iso()}});
    });

    r.del("/admin/nudge", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        auto lock = app.lock();
        // Deleting when no call is in place changes nothing, so repeating the request gives the
        // same answer.
        app.db().run("DELETE FROM kv WHERE key = 'nudge'");
        return Reply::json({{"version", nullptr}});
    });

    r.get("/update-call", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string nudge;
        // The version the widget reports itself comes first; the one in the employee's row is used
        // only when the header is empty.
        std::string own = ctx.header("X-Widget-Version");
        {
            auto lock = app.lock();
            nudge = app.db().text("SELECT value FROM kv WHERE key = 'nudge'").value_or("");
            if (own.empty()) {
                own = app.db()
                          .text("SELECT version FROM employees WHERE id = ?", {caller.me.id})
                          .value_or("");
            }
        }
        // An unknown own version counts as outdated. With a call for 0.3.23, a widget at 0.3.9 is
        // called, while 0.3.23 and 0.4.0 get null.
        bool called = !nudge.empty() && (own.empty() || newer(nudge, own));
        return Reply::json({{"version", called ? tolvern::Json(nudge) : tolvern::Json()}});
    });

    r.post("/diagnostics", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string text = ctx.fv("text");
        // Trimming serves only this test; the text is stored as it came.
        if (rules::trim(text).empty()) {
            throw HttpError(400, "Журнал пуст — отправлять нечего");
        }
        // A text of exactly the limit still passes. The check comes before the lock, so a refused
        // journal does not hold up other requests.
        if (text.size() > MAX_JOURNAL) {
            throw HttpError(413, "Журнал больше 4 МБ — отправьте его конец");
        }
        auto lock = app.lock();
        app.db().run(
            "INSERT INTO diagnostics(login, sent_at, version, note, size, text) "
            "VALUES(?,?,?,?,?,?)",
            {caller.me.login, now_iso(), rules::trim(ctx.fv("version")),
             rules::trim(ctx.fv("note")), static_cast<std::int64_t>(text.size()), text});
        // Read under the same lock as the insert, so the answer carries this journal's id and not
        // that of another request.
        std::int64_t id = app.db().last_id();
        // Thirty days, the last three per person.
        app.db().run("DELETE FROM diagnostics WHERE sent_at < ?",
                     {iso_at(unix_now() - 30 * 86400)});
        // The new row is already in the table and has a place among the three, so a person's
        // fourth journal pushes out their oldest.
        app.db().run(
            "DELETE FROM diagnostics WHERE login = ? AND id NOT IN (SELECT id FROM diagnostics "
            "WHERE login = ? ORDER BY id DESC LIMIT 3)",
            {caller.me.login, caller.me.login});
        return Reply::json({{"id", id}}, 201);
    });

    r.get("/diagnostics", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        std::int64_t limit = ctx.q("limit") ? number(ctx.qv("limit"), "limit") : 100;
        std::string login = rules::trim(ctx.qv("login"));
        tolvern::Json out = tolvern::Json::array();
        auto lock = app.lock();
        // The empty seventh column keeps the layout journal_entry reads without fetching texts of
        // up to 4 MB for a mere list.
        auto q = app.db().query(
            "SELECT id, login, sent_at, version, note, size, '' FROM diagnostics WHERE ? = '' OR "
            "login = ? ORDER BY id DESC LIMIT ?",
            {login, login, limit});
        while (q.next())
            out.push_back(journal_entry(q, false));
        return Reply::json(out);
    });

    r.get(R"(/diagnostics/(\d+))", [&app](Ctx& ctx) {
        require_admin(authenticate(app, ctx));
        auto lock = app.lock();
        auto q = app.db().query(
            "SELECT id, login, sent_at, version, note, size, text FROM diagnostics WHERE id = ?",
            {number(ctx.match(1), "номер журнала")});
        // next also moves to the row, so it has to succeed before journal_entry reads any column.
        if (!q.next())
            throw HttpError(404, "Журнал не найден");
        return Reply::json(journal_entry(q, true));
    });

    r.get("/widget/version", [&app](Ctx& ctx) {
        authenticate(app, ctx);
        std::string version = app.build().second;
        return Reply::json(
            {{"version", version.empty() ? tolvern::Json() : tolvern::Json(version)}});
    });

    r.get("/widget/manifest", [&app](Ctx& ctx) {
        authenticate(app, ctx);
        auto [folder, version] = app.build();
        std::error_code ec;
        // The error code keeps is_directory from throwing, so a folder that cannot be examined
        // also ends in the 404.
        if (folder.empty() || !fs::is_directory(folder, ec)) {
            throw HttpError(404, "Сборка не выложена");
        }
        // The list is built anew for each request, reading and hashing every file; the app lock is
        // not taken here, so other requests need not wait for it.
        return Reply::json(manifest(folder, version));
    });

    r.get("/widget/file", [&app](Ctx& ctx) {
        authenticate(app, ctx);
        auto [folder, version] = app.build();
        // No published build, a refused path and a missing file all end in the same 404.
        auto file = folder.empty() ? std::nullopt : build_file(folder, ctx.qv("path"));
        if (!file) {
            throw HttpError(404, "Нет такого файла сборки");
        }
        Reply reply;
        // The reply carries the path and the size instead of the contents, so the file is not read
        // into memory here.
        reply.content_type = "application/octet-stream";
        reply.file = *file;
        reply.file_size = fs::file_size(*file);
        return reply;
    });
}

}  // namespace devserver
