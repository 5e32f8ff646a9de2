/*
 * Routes HTTP requests to handlers, with faults injected on demand and a log of what was received.
 * Router::add hooks one catch-all per method into the server; dispatch picks the route, and serve
 * builds the Ctx, reads the body, takes at most one matching Fault, runs the handler, logs the
 * exchange and writes the Reply. Faults act at different points of that path: some replace the
 * handler, some alter or hold back its reply, and some shape how the bytes are sent. Faults and
 * RequestLog are shared between requests and guard their state with their own mutexes. Requests
 * whose path starts with /_test bypass both faults and log.
 */
#include "devserver/http.h"

#include <algorithm>
#include <fstream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "devserver/app.h"
#include "devserver/crypto.h"
#include "devserver/tokens.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace devserver {

namespace {

constexpr std::size_t MAX_FORM = 64 * 1024 * 1024;   // a form or JSON body in memory
constexpr std::size_t MAX_FIELD = 16 * 1024 * 1024;  // one text part of a multipart body
constexpr std::size_t LOG_VALUE = 4096;              // longer values are cut in the log
constexpr std::size_t LARGE_BODY = 1024 * 1024;      // memory handed back after such a body

// Form fields whose values are secrets: the log keeps only their digest.
bool secret_field(const std::string& name) {
    // Names are compared exactly and case-sensitively. A new form or query field that carries a
    // secret has to be added here, or pairs_json() logs its value in the clear.
    static const char* const names[] = {"password",      "code",     "code_verifier",
                                        "refresh_token", "token",    "client_secret",
                                        "access_token",  "id_token", "invite"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return name == n; });
}

// Matches the whole text against a pattern in which * stands for any run of characters, including
// none and including '/'. It keeps just the last star to fall back on, so no recursion is needed.
bool glob(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // First let the star match nothing, and remember where it stood and where the text
            // was.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Mismatch after a star: the star swallows one more character and matching resumes
            // behind it. With "/a*c" and "/abc" the star first takes nothing, 'c' fails against
            // 'b', then the star takes "b" and 'c' matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up; what is left of the pattern may only be stars, which match nothing.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

tolvern::Json pairs_json(const Pairs& pairs, bool hide_secrets) {
    // An array of [name, value] pairs rather than an object, so that repeated names and their
    // order survive in the log.
    tolvern::Json out = tolvern::Json::array();
    for (const auto& [name, value] : pairs) {
        std::string shown = value;
        if (hide_secrets && secret_field(name)) {
            // The digest is taken of the full value and comes before the length check, so a long
            // secret is not cut and shown. Equal secrets can still be recognised by equal digests.
            shown = "sha256:" + crypto::sha256_hex(value);
        } else if (shown.size() > LOG_VALUE) {
            shown = shown.substr(0, LOG_VALUE) + "…";
        }
        out.push_back(tolvern::Json::array({name, shown}));
    }
    return out;
}

// Drops the member from an object, or from each object directly inside an array. Deeper levels
// stay as they are, and a value of another type is left alone.
void remove_member(tolvern::Json& j, const std::string& member) {
    if (j.is_object()) {
        j.erase(member);
    } else if (j.is_array()) {
        for (auto& item : j) {
            if (item.is_object()) {
                item.erase(member);
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string url_decode(std::string_view text, bool plus_is_space) {
    // Decodes in one pass and does not look at its own output again, so "%2541" becomes "%41" and
    // not "A". A '%' without two hex digits after it is kept as it is: "100%" stays "100%".
    std::string out;
    out.reserve(text.size());
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plus_is_space) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 &&
                   hexval(text[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, the character '/'.
            out += static_cast<char>(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: a negative char would be invalid for isalnum() and would give a
    // wrong index into HEX. A space (0x20) becomes "%20", and each byte of a UTF-8 character is
    // escaped separately.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

Pairs parse_urlencoded(std::string_view text) {
    Pairs out;
    std::size_t start = 0;
    // With <= the last item is handled like the others: its end is set to the text size, and start
    // = end + 1 then ends the loop. An empty text gives one empty item, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Split first, decode after: an escaped '&' or '=' (%26, %3D) stays part of its value.
        // "a=1&&b" gives (a, 1) and (b, ""), and just the first '=' separates, so "a=b=c" gives
        // (a, "b=c").
        std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                out.emplace_back(url_decode(item), "");
            } else {
                out.emplace_back(url_decode(item.substr(0, eq)), url_decode(item.substr(eq + 1)));
            }
        }
        start = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------- Ctx

Ctx::~Ctx() {
    // The uploads in files live as long as the request: a handler that wants to keep one has to
    // move or copy it before it returns. The error_code form keeps the destructor from throwing,
    // and a file already moved away is no problem.
    for (const FilePart& f : files) {
        std::error_code ec;
        fs::remove(f.path, ec);
    }
}

namespace {
std::optional<std::string> find(const Pairs& pairs, const std::string& name) {
    // The first of several equal names wins. A caller that must refuse repeats has to ask
    // f_count() or q_count() as well.
    for (const auto& [n, v] : pairs) {
        if (n == name) {
            return v;
        }
    }
    return std::nullopt;
}
std::size_t count(const Pairs& pairs, const std::string& name) {
    return static_cast<std::size_t>(
        std::count_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; }));
}
}  // namespace

std::optional<std::string> Ctx::q(const std::string& name) const {
    return find(query, name);
}
std::optional<std::string> Ctx::f(const std::string& name) const {
    return find(form, name);
}
std::string Ctx::qv(const std::string& name, const std::string& fallback) const {
    return q(name).value_or(fallback);
}
std::string Ctx::fv(const std::string& name, const std::string& fallback) const {
    return f(name).value_or(fallback);
}
std::size_t Ctx::f_count(const std::string& name) const {
    return count(form, name);
}
std::size_t Ctx::q_count(const std::string& name) const {
    return count(query, name);
}

tolvern::Json Ctx::json_body() const {
    // No body reads as an empty object, so handlers can look for members without a special case. A
    // multipart request also ends up here, since read_body() leaves body empty for it.
    if (body.empty()) {
        return tolvern::Json::object();
    }
    try {
        return tolvern::json_parse(body);
    } catch (const std::exception&) {
        throw HttpError(400, "Тело запроса — не JSON");
    }
}

// ---------------------------------------------------------------- Reply

Reply Reply::json(const tolvern::Json& value, int status) {
    Reply r;
    r.status = status;
    r.body = tolvern::json_compact(value);
    return r;
}

Reply Reply::text(std::string body, std::string type) {
    Reply r;
    r.body = std::move(body);
    r.content_type = std::move(type);
    return r;
}

Reply Reply::bytes(std::string body, std::string type) {
    return text(std::move(body), std::move(type));
}

Reply Reply::empty(int status) {
    Reply r;
    r.status = status;
    // With neither a type nor a body, write_reply() sets no content on the response at all.
    r.content_type.clear();
    return r;
}

Reply Reply::detail(int status, const std::string& detail) {
    tolvern::Json j;
    j["detail"] = detail;
    return json(j, status);
}

Reply Reply::redirect(const std::string& location, int status) {
    Reply r = empty(status);
    r.headers.emplace("Location", location);
    return r;
}

// ---------------------------------------------------------------- faults

tolvern::Json Fault::to_json() const {
    tolvern::Json j;
    j["id"] = id;
    j["method"] = method;
    j["path"] = path;
    j["kind"] = kind;
    // "count" is the number of uses still left, which take() lowers; from_json() reads it back
    // under the same name.
    j["count"] = remaining;
    j["status"] = status;
    j["body"] = body;
    j["content_type"] = content_type;
    j["ms"] = ms;
    j["chunk"] = chunk;
    j["member"] = member;
    j["location"] = location;
    return j;
}

Fault Fault::from_json(const tolvern::Json& j) {
    static const char* const kinds[] = {"status",    "unauthorized", "unavailable", "delay",
                                        "silence",   "slow",         "cut",         "redirect",
                                        "malformed", "missing"};
    // The order matters: common members first, then the defaults that belong to the kind, and last
    // an explicit status or body, which overrides them.
    Fault f;
    f.method = j.value("method", "");
    // take() compares methods exactly, hence the upper case. An empty method matches all methods.
    std::transform(f.method.begin(), f.method.end(), f.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    f.path = j.value("path", "");
    f.kind = j.value("kind", "status");
    // Zero or a negative count makes the fault permanent: take() counts down positive values and
    // leaves the others until clear().
    f.remaining = j.value("count", 1);
    f.ms = j.value("ms", 0);
    f.chunk = j.value("chunk", 16);
    f.member = j.value("member", "");
    f.location = j.value("location", "");
    f.content_type = j.value("content_type", "application/json");
    if (f.path.empty() || f.path[0] != '/') {
        throw HttpError(400, "Сбою нужен путь, начинающийся с «/»");
    }
    if (std::none_of(std::begin(kinds), std::end(kinds),
                     [&](const char* k) { return f.kind == k; })) {
        throw HttpError(400, "Неизвестный вид сбоя: " + f.kind);
    }
    if (f.kind == "unauthorized") {
        f.status = 401;
        f.body = R"({"detail":"Токен не принят"})";
    } else if (f.kind == "unavailable") {
        f.status = 503;
        f.body = R"({"detail":"Проверка учётной записи временно недоступна"})";
    } else if (f.kind == "redirect") {
        f.status = 302;
        if (f.location.empty()) {
            f.location = "/moved";
        }
    } else if (f.kind == "malformed") {
        f.status = 200;
        // JSON broken off inside a string, sent with status 200, so the client meets the failure
        // in its parser and not in the status.
        f.body = R"({"id": 1, "title": "обрыв)";
    } else if (f.kind == "silence" && f.ms <= 0) {
        f.ms = 30000;
    } else if ((f.kind == "slow") && f.ms <= 0) {
        f.ms = 200;
    } else if (f.kind == "missing" && f.member.empty()) {
        throw HttpError(400, "Для сбоя «missing» укажите member");
    }
    // "unauthorized" with "status": 403 therefore answers 403, while without a status it stays
    // 401.
    f.status = j.value("status", f.status);
    if (j.contains("body")) {
        // A string is sent as it stands, which allows bodies that are not JSON; any other value is
        // serialised.
        f.body =
            j["body"].is_string() ? j["body"].get<std::string>() : tolvern::json_compact(j["body"]);
    }
    // write_reply() uses chunk as the size of one write for "slow", where zero would make no
    // progress.
    if (f.chunk <= 0) {
        f.chunk = 16;
    }
    return f;
}

std::int64_t Faults::add(Fault fault) {
    std::lock_guard lock(mutex_);
    // The id is given under the lock, and a caller's own value is overwritten. It is read back
    // from the list below because fault has been moved from.
    fault.id = next_++;
    faults_.push_back(std::move(fault));
    return faults_.back().id;
}

// Finds the first fault, in the order of adding, that fits the request, and uses it up by one.
// Finding and counting down happen under one lock, so two parallel requests cannot both take the
// last use.
std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if ((it->method.empty() || it->method == method) && glob(it->path, path)) {
            // Copied before the countdown, since the entry may be erased. With a count of 2 the
            // first request leaves 1, and the second reaches 0 and removes the fault.
            Fault f = *it;
            if (it->remaining > 0 && --it->remaining == 0) {
                faults_.erase(it);
            }
            return f;
        }
    }
    return std::nullopt;
}

tolvern::Json Faults::list() const {
    std::lock_guard lock(mutex_);
    tolvern::Json out = tolvern::Json::array();
    for (const Fault& f : faults_) {
        out.push_back(f.to_json());
    }
    return out;
}

void Faults::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// ---------------------------------------------------------------- log

void RequestLog::add(tolvern::Json entry) {
    std::lock_guard lock(mutex_);
    // Numbers are given under the lock, so entries_ stays sorted by seq.
    entry["seq"] = next_++;
    entries_.push_back(std::move(entry));
    // Keeps the newest 10000 entries. The numbering goes on regardless, so a reader that falls far
    // behind sees a gap in seq.
    while (entries_.size() > 10000) {
        entries_.pop_front();
    }
}

tolvern::Json RequestLog::since(std::int64_t seq) const {
    std::lock_guard lock(mutex_);
    tolvern::Json out = tolvern::Json::array();
    for (const auto& e : entries_) {
        // Strictly greater: a client passes the last seq it has seen and gets just what came after
        // it.
        if (e["seq"].get<std::int64_t>() > seq) {
            out.push_back(e);
        }
    }
    return out;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    // next_ is not reset, so a seq remembered from before the clearing still works with since().
    entries_.clear();
}

// ---------------------------------------------------------------- Router

Router::Router(App& app, httplib::Server& server, std::string name)
    : app_(app), server_(server), name_(std::move(name)) {}

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    // first is true for the first route of a method. The server is then given one catch-all
    // handler; later routes just join the list.
    auto [routes, first] = routes_.try_emplace(method);
    routes->second.push_back({std::regex(pattern), std::move(handler)});
    if (!first) {
        return;
    }
    // The server only hands every request of the method over; the routes are
    // matched here, against the path as sent.
    const char* const any = ".*";
    if (method == "GET") {
        // The handlers capture this, so the Router has to stay at its address for as long as the
        // server runs. Routes belong in place before it starts, because dispatch() reads routes_
        // without a lock.
        server_.Get(any, [this](const httplib::Request& req, httplib::Response& res) {
            dispatch(req, res, nullptr);
        });
        return;
    }
    // Taking a ContentReader leaves the body unread until serve() asks for it, so a request can be
    // refused before its upload is taken in.
    auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { dispatch(req, res, &reader); };
    if (method == "POST") {
        server_.Post(any, with_body);
    } else if (method == "PUT") {
        server_.Put(any, with_body);
    } else if (method == "PATCH") {
        server_.Patch(any, with_body);
    } else {
        server_.Delete(any, with_body);
    }
}

void Router::get(const std::string& pattern, Handler handler) {
    add("GET", pattern, std::move(handler));
}
void Router::post(const std::string& pattern, Handler handler) {
    add("POST", pattern, std::move(handler));
}
void Router::put(const std::string& pattern, Handler handler) {
    add("PUT", pattern, std::move(handler));
}
void Router::patch(const std::string& pattern, Handler handler) {
    add("PATCH", pattern, std::move(handler));
}
void Router::del(const std::string& pattern, Handler handler) {
    add("DELETE", pattern, std::move(handler));
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* reader) {
    // Without a '?' find() gives npos, and substr() then takes the whole target.
    const std::string sent = req.target.substr(0, req.target.find('?'));
    // HEAD has no routes of its own and runs the GET handlers.
    auto routes = routes_.find(req.method == "HEAD" ? "GET" : req.method);
    if (routes != routes_.end()) {
        for (const Route& route : routes->second) {
            std::smatch found;
            // The pattern has to match the whole path, and the first route added wins, so a
            // specific pattern goes before a general one.
            if (std::regex_match(sent, found, route.pattern)) {
                std::vector<std::string> matches;
                for (const auto& group : found) {
                    // Decoding comes after matching: with the pattern /files/([^/]+) the path
                    // /files/a%2Fb still matches and yields "a/b". A '+' in a path stays a plus.
                    // matches[0] is the whole path, and a group that took no part is an empty
                    // string.
                    matches.push_back(url_decode(group.str(), false));
                }
                serve(req, res, reader, route.handler, std::move(matches));
                return;
            }
        }
    }
    // An unknown path ends here, before serve(), so it uses up no fault and leaves no log entry.
    res.status = 404;
    if (reader != nullptr) {
        // The unread body is not a next request.
        res.set_header("Connection", "close");
    }
}

namespace {

// The length the request announces: nothing when it has no such header (or
// not a number).
std::optional<std::uint64_t> announced_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) {
        return std::nullopt;
    }
    try {
        return std::stoull(req.get_header_value("Content-Length"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool chunked(const httplib::Request& req) {
    // Header values may come in any case and list several codings, so this looks for the word in
    // the lowered text.
    std::string te = req.get_header_value("Transfer-Encoding");
    std::transform(te.begin(), te.end(), te.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return te.find("chunked") != std::string::npos;
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    // A larger unit is used only when it divides evenly, so the limit shown is exact: 209715200
    // gives "200 МиБ", while 1572864 (one and a half MiB) is shown in bytes.
    return bytes % (1024 * MIB) == 0 ? std::to_string(bytes / (1024 * MIB)) + " ГиБ"
           : bytes % MIB == 0        ? std::to_string(bytes / MIB) + " МиБ"
                                     : std::to_string(bytes) + " байт";
}

// Reads the request body: forms into pairs, file parts into temporary files.
void read_body(App& app, Ctx& ctx, const httplib::ContentReader& reader) {
    const httplib::Request& req = ctx.req;
    // Neither a length nor chunks: a request without a body (HTTP/1.1), not
    // one whose body runs until the connection ends.
    const std::optional<std::uint64_t> length = announced_length(req);
    if (!length && !chunked(req)) {
        return;
    }
    bool too_big = false;
    if (req.is_multipart_form_data()) {
        const std::uint64_t max_file = app.options().max_upload;
        bool file_too_big = false;
        fs::create_directories(app.tmp_folder());
        std::unique_ptr<std::ofstream> out;
        std::unique_ptr<crypto::Sha256> digest;
        bool in_file = false;
        std::string value;
        std::string name;
        // Closes the current part: a file gets its digest, a text part goes into form. The parser
        // announces just the start of a part, so this runs when the next one begins and once more
        // after the last.
        auto finish = [&] {
            if (in_file) {
                out->close();
                ctx.files.back().sha256 = digest->hex();
                out.reset();
                digest.reset();
            } else if (!name.empty()) {
                ctx.form.emplace_back(name, value);
            }
            in_file = false;
            name.clear();
            value.clear();
        };
        bool started = false;
        bool ok = reader(
            [&](const httplib::MultipartFormData& part) {
                if (started) {
                    finish();
                }
                started = true;
                name = part.name;
                // A part with a file name is streamed to disk; one without is a text field
                // gathered in value.
                if (!part.filename.empty()) {
                    FilePart f;
                    f.field = part.name;
                    f.filename = part.filename;
                    f.content_type = part.content_type;
                    // The name on disk is random, so parallel uploads do not collide; the client's
                    // file name is just recorded.
                    f.path = app.tmp_folder() / ("part-" + crypto::random_token(12));
                    // Entered before the file is opened, so that ~Ctx removes it even when the
                    // upload breaks off. The data callback relies on the current file being the
                    // last in the list.
                    ctx.files.push_back(f);
                    out = std::make_unique<std::ofstream>(f.path, std::ios::binary);
                    digest = std::make_unique<crypto::Sha256>();
                    in_file = true;
                    if (!*out) {
                        return false;
                    }
                }
                return true;
            },
            [&](const char* data, std::size_t length) {
                if (in_file) {
                    // Checked before writing, so the file does not grow past the limit: with a
                    // limit of 100 and 90 bytes stored, a piece of 20 is refused. The limit holds
                    // for each file, not for the request as a whole.
                    if (ctx.files.back().size + length > max_file) {
                        file_too_big = true;
                        return false;
                    }
                    out->write(data, static_cast<std::streamsize>(length));
                    digest->add(std::string_view(data, length));
                    ctx.files.back().size += length;
                    // A failed write, such as on a full disk, stops the reader and ends as the
                    // general 400 below.
                    return static_cast<bool>(*out);
                }
                if (value.size() + length > MAX_FIELD) {
                    too_big = true;
                    return false;
                }
                value.append(data, length);
                return true;
            });
        if (started) {
            finish();
        }
        // Tested before ok: stopping the reader makes ok false as well, and the general error
        // would hide the real reason.
        if (file_too_big) {
            throw HttpError(413, "Файл больше " + size_text(max_file));
        }
        if (!ok) {
            throw HttpError(too_big ? 413 : 400,
                            too_big ? "Слишком большое поле формы" : "Не удалось принять запрос");
        }
        return;
    }
    // A body kept in memory: refused by its announced length before a byte
    // of it is read, else taken into one buffer of that size.
    if (length && *length > MAX_FORM) {
        throw HttpError(413, "Слишком большой запрос");
    }
    std::string body;
    if (length) {
        body.reserve(static_cast<std::size_t>(*length));
    }
    bool ok = reader([&](const char* data, std::size_t length) {
        // Needed besides the check of the announced length, because a chunked body comes without
        // one.
        if (body.size() + length > MAX_FORM) {
            too_big = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (!ok) {
        throw HttpError(too_big ? 413 : 400,
                        too_big ? "Слишком большой запрос" : "Не удалось принять запрос");
    }
    std::string type = req.get_header_value("Content-Type");
    // A search, not a comparison: the header may carry a charset after the type.
    if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
        ctx.form = parse_urlencoded(body);
    }
    // The raw text is kept for forms as well; the pairs in form are copies of their own.
    ctx.body = std::move(body);
}

void write_reply(App& app, httplib::Response& res, Reply reply, const std::optional<Fault>& fault) {
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) {
        res.set_header(k.c_str(), v);
    }
    bool slow = fault && fault->kind == "slow";
    bool cut = fault && fault->kind == "cut";
    if (reply.file) {
        // The provider is called after this function has returned, so it shares ownership of the
        // stream. app is held by reference and has to outlive the transfer.
        auto in = std::make_shared<std::ifstream>(*reply.file, std::ios::binary);
        std::uint64_t size = reply.file_size;
        int chunk = slow ? fault->chunk : 256 * 1024;
        // The full size is still announced, so with "cut" the client sees a transfer that breaks
        // off halfway: of 1000 bytes it gets 500.
        std::uint64_t limit = cut ? size / 2 : size;
        int ms = slow ? fault->ms : 0;
        res.set_content_provider(
            static_cast<std::size_t>(size), reply.content_type,
            [&app, in, chunk, limit, ms](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
                if (offset >= limit) {
                    return false;
                }
                std::size_t n = std::min<std::size_t>({length, static_cast<std::size_t>(chunk),
                                                       static_cast<std::size_t>(limit - offset)});
                std::string buffer(n, '\0');
                // Position by offset each time: a range request need not start at zero.
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(buffer.data(), static_cast<std::streamsize>(n));
                // The file is shorter than file_size said; the transfer is broken off instead of
                // being filled up with zero bytes.
                if (static_cast<std::size_t>(in->gcount()) != n) {
                    return false;
                }
                if (!sink.write(buffer.data(), n)) {
                    return false;
                }
                // A false from sleep_ms() also ends the transfer.
                return ms <= 0 || app.sleep_ms(ms);
            });
        return;
    }
    if (!slow && !cut) {
        if (!reply.content_type.empty() || !reply.body.empty()) {
            res.set_content(reply.body, reply.content_type.c_str());
        }
        return;
    }
    // Moved into shared ownership for the same reason as the file stream: reply is gone when the
    // provider runs.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    std::size_t limit = body->size();
    if (cut) {
        // For a body in memory chunk is the point of the cut, if it lies inside the body: with
        // chunk 16 a body of 40 bytes stops after 16, and one of 10 bytes after 5.
        limit = fault->chunk > 0 && static_cast<std::size_t>(fault->chunk) < body->size()
                    ? static_cast<std::size_t>(fault->chunk)
                    : body->size() / 2;
    }
    // For "slow", a body of 100 bytes with chunk 16 and 200 ms goes out in 7 writes with a pause
    // after each, about 1.4 seconds.
    std::size_t chunk = slow ? static_cast<std::size_t>(fault->chunk) : body->size();
    int ms = slow ? fault->ms : 0;
    res.set_content_provider(body->size(), reply.content_type,
                             [&app, body, limit, chunk, ms](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) {
                                 if (offset >= limit) {
                                     return false;
                                 }
                                 std::size_t n = std::min({length, chunk, limit - offset});
                                 if (!sink.write(body->data() + offset, n)) {
                                     return false;
                                 }
                                 return ms <= 0 || app.sleep_ms(ms);
                             });
}

}  // namespace

void Router::serve(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* reader, const Handler& handler,
                   std::vector<std::string> matches) {
    // Owns the request's temporary files: they are removed when this function returns, whichever
    // way it ends.
    Ctx ctx(req);
    ctx.server = name_;
    ctx.matches = std::move(matches);
    std::size_t qm = req.target.find('?');
    if (qm != std::string::npos) {
        ctx.query = parse_urlencoded(std::string_view(req.target).substr(qm + 1));
    }
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) {
        // Just the digest of the bearer is stored in ctx, and the log takes it from there. 7 is
        // the length of "Bearer ".
        ctx.bearer_sha256 = crypto::sha256_hex(auth.substr(7));
    }
    bool control = req.path.rfind("/_test", 0) == 0;
    Reply reply;
    std::optional<Fault> fault;
    bool body_left = reader != nullptr;  // part of the body still unread
    try {
        if (reader) {
            // The bearer before the body: a stranger's upload is not taken in.
            if (name_ == "api" && !control) {
                authenticate(app_, ctx);
            }
            read_body(app_, ctx, *reader);
            // Reached only if neither the bearer check nor the reading threw. Otherwise the flag
            // stays true and the connection is closed after the reply.
            body_left = false;
        }
        if (!control) {
            // Taken after the body is read, so a request refused earlier does not use up a fault.
            fault = app_.faults().take(req.method, req.path);
        }
        bool replaced = false;
        if (fault) {
            const std::string& k = fault->kind;
            if (k == "delay" && fault->ms > 0) {
                // A delay comes before the handler, which then runs as usual.
                app_.sleep_ms(fault->ms);
            } else if (k == "status" || k == "unauthorized" || k == "unavailable" ||
                       k == "malformed") {
                reply.status = fault->status;
                reply.body = fault->body;
                reply.content_type = fault->content_type;
                if (k == "unauthorized") {
                    reply.headers.emplace("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                }
                replaced = true;
            } else if (k == "redirect") {
                reply = Reply::redirect(fault->location, fault->status);
                replaced = true;
            }
        }
        // A replaced reply means the handler does not run, so the request changes nothing.
        if (!replaced) {
            reply = handler(ctx);
            // Other content types are left whole, since only JSON has a member to remove.
            if (fault && fault->kind == "missing" && reply.content_type == "application/json") {
                tolvern::Json j = tolvern::json_parse(reply.body);
                remove_member(j, fault->member);
                reply.body = tolvern::json_compact(j);
            }
        }
    } catch (const HttpError& e) {
        // Replaces whatever reply was set before. The fault stays in effect, so "silence", "slow"
        // and "cut" apply to error replies too.
        reply = Reply::detail(e.status, e.what());
        for (const auto& h : e.headers) {
            reply.headers.insert(h);
        }
    } catch (const std::exception& e) {
        tolvern::journal::exception("devserver",
                                    std::string("Сбой обработки ") + req.method + " " + req.path);
        reply = Reply::detail(500, std::string("Внутренняя ошибка сервера: ") + e.what());
    }
    // The handler has already run, so its changes stand while the client waits. The reply is still
    // sent once the time is over.
    if (fault && fault->kind == "silence") {
        app_.sleep_ms(fault->ms);
    }
    // Control requests stay out of the log, so reading it does not add to it.
    if (!control) {
        tolvern::Json entry;
        entry["at"] = now_iso();
        entry["server"] = name_;
        entry["method"] = req.method;
        entry["path"] = req.path;
        entry["query"] = pairs_json(ctx.query, true);
        entry["form"] = pairs_json(ctx.form, true);
        // For files the log holds size and digest, enough to compare an upload without storing its
        // contents.
        tolvern::Json files = tolvern::Json::array();
        for (const FilePart& f : ctx.files) {
            tolvern::Json fj;
            fj["field"] = f.field;
            fj["filename"] = f.filename;
            fj["type"] = f.content_type;
            fj["size"] = f.size;
            fj["sha256"] = f.sha256;
            files.push_back(fj);
        }
        entry["files"] = files;
        entry["bearer_sha256"] =
            ctx.bearer_sha256.empty() ? tolvern::Json() : tolvern::Json(ctx.bearer_sha256);
        entry["widget_version"] = req.get_header_value("X-Widget-Version");
        entry["content_type"] = req.get_header_value("Content-Type");
        // The status decided here, before anything is sent: a reply broken off by "cut" is logged
        // with its normal status.
        entry["status"] = reply.status;
        entry["fault"] = fault ? tolvern::Json(fault->kind) : tolvern::Json();
        app_.log().add(std::move(entry));
        tolvern::journal::info("devserver",
                               req.method + " " + req.path + " " + std::to_string(reply.status));
    }
    if (body_left) {
        // What the client still sends is not a next request.
        reply.headers.emplace("Connection", "close");
    }
    // Measured before the body is released below. Multipart requests leave body empty and do not
    // count as large.
    const bool large = ctx.body.size() >= LARGE_BODY;
    write_reply(app_, res, std::move(reply), fault);
    if (large) {
        // A large form leaves freed pages in the allocator's arena; give
        // them back, or the stand-in keeps its largest request for good.
        ctx.body = std::string();
        ctx.form = Pairs();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
    }
}

std::string markup_escape(std::string_view text) {
    std::string out;
    // Each character of the input is looked at once, so the '&' of an added entity is not escaped
    // again: "<b>" becomes "&lt;b&gt;". Both kinds of quotes are covered, so the result also fits
    // inside a quoted attribute. Bytes of UTF-8 characters pass through unchanged.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace devserver
