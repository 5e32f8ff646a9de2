// Request plumbing shared by every route of the stand-in: the request as the
// handlers see it (query, form fields, file parts streamed to disk), the
// answer, refusals with a Russian "detail", injected faults and the request log.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tolvern/json_format.h"

namespace devserver {

class App;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A file part of a multipart request, already written to a temporary file.
struct FilePart {
    std::string field;
    std::string filename;
    std::string content_type;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::string sha256;
};

// A refusal: status and the Russian explanation in {"detail": ...}.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, const std::string& detail, httplib::Headers headers = {})
        : std::runtime_error(detail), status(status), headers(std::move(headers)) {}
    int status;
    httplib::Headers headers;
};

// One request as a handler sees it.
struct Ctx {
    const httplib::Request& req;
    std::string server;  // "api" or "idp"
    Pairs query;
    Pairs form;
    std::vector<FilePart> files;
    std::string body;  // the raw body (empty for multipart)
    std::string bearer_sha256;

    explicit Ctx(const httplib::Request& r) : req(r) {}
    ~Ctx();
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;

    std::optional<std::string> q(const std::string& name) const;  // query parameter
    std::optional<std::string> f(const std::string& name) const;  // form field
    std::string qv(const std::string& name, const std::string& fallback = {}) const;
    std::string fv(const std::string& name, const std::string& fallback = {}) const;
    std::size_t f_count(const std::string& name) const;
    std::size_t q_count(const std::string& name) const;
    // A group of the route's pattern, decoded. The pattern is matched against
    // the path as it was sent, so an encoded "/" inside a value ("a%2Fb")
    // stays in its group and does not split the path.
    std::string match(std::size_t i) const {
        return i < matches.size() ? matches[i] : std::string();
    }
    std::vector<std::string> matches;
    std::string header(const std::string& name) const { return req.get_header_value(name); }
    tolvern::Json json_body() const;  // the body as JSON; 400 when it is not
};

// An answer: a body in memory, or a file streamed from disk.
struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::optional<std::filesystem::path> file;
    std::uint64_t file_size = 0;
    httplib::Headers headers;

    static Reply json(const tolvern::Json& value, int status = 200);
    static Reply text(std::string body, std::string type = "text/plain; charset=utf-8");
    static Reply bytes(std::string body, std::string type);
    static Reply empty(int status = 204);
    static Reply detail(int status, const std::string& detail);
    static Reply redirect(const std::string& location, int status = 302);
};

// A fault injected by the test control for the next requests of a route.
struct Fault {
    std::int64_t id = 0;
    std::string method;  // empty: any
    std::string path;    // exact, or with '*' standing for any characters
    std::string kind;    // status, unauthorized, unavailable, delay, silence, slow, cut,
                         // redirect, malformed, missing
    int remaining = 1;   // requests left; below 0: until removed
    int status = 500;
    std::string body;
    std::string content_type = "application/json";
    int ms = 0;
    int chunk = 16;
    std::string member;
    std::string location;
    tolvern::Json to_json() const;
    static Fault from_json(const tolvern::Json& j);
};

class Faults {
public:
    std::int64_t add(Fault fault);
    // Takes one use of the first fault matching the request, if any.
    std::optional<Fault> take(const std::string& method, const std::string& path);
    tolvern::Json list() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::int64_t next_ = 1;
};

// The last requests, for tests: names and values of what was sent, digests of
// files and of the bearer token; never a token or a password in the clear.
class RequestLog {
public:
    void add(tolvern::Json entry);
    tolvern::Json since(std::int64_t seq) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<tolvern::Json> entries_;
    std::int64_t next_ = 1;
};

using Handler = std::function<Reply(Ctx&)>;

// Registers routes on one server; every handler runs inside the common
// plumbing (body reading, faults, logging, refusals). A route's pattern is
// matched against the path as sent, not as decoded (see Ctx::match); routes
// are tried in the order they were added. All routes are added before the
// server listens.
class Router {
public:
    Router(App& app, httplib::Server& server, std::string name);
    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);
    void put(const std::string& pattern, Handler handler);
    void patch(const std::string& pattern, Handler handler);
    void del(const std::string& pattern, Handler handler);

private:
    struct Route {
        std::regex pattern;
        Handler handler;
    };
    void add(const std::string& method, const std::string& pattern, Handler handler);
    void dispatch(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader* reader);
    void serve(const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader* reader, const Handler& handler,
               std::vector<std::string> matches);
    App& app_;
    httplib::Server& server_;
    std::string name_;
    std::map<std::string, std::vector<Route>> routes_;
};

// Form and query helpers.
std::string url_decode(std::string_view text, bool plus_is_space = true);
std::string url_encode(std::string_view text);
Pairs parse_urlencoded(std::string_view text);

// Text safe inside HTML or XML, as element text or a quoted attribute value.
std::string markup_escape(std::string_view text);

}  // namespace devserver
