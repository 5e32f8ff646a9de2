// A request and what came of it, as JSON: the Linux side of a Wine test
// writes the request, the Windows program performs it with the WinHTTP
// transport and writes the outcome back. Header-only, for both compilers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tolvern/files.h"
#include "tolvern/http.h"
#include "tolvern/json_format.h"

namespace testing_http {

using tolvern::Json;
namespace http = tolvern::http;

inline Json fields_json(const http::Fields& fields) {
    Json out = Json::array();
    for (const auto& [name, value] : fields) {
        out.push_back(Json::array({name, value}));
    }
    return out;
}

inline http::Fields fields_from(const Json& j) {
    http::Fields out;
    for (const Json& pair : j) {
        out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    return out;
}

// How the performing side runs the request besides the request itself.
struct Run {
    bool stream = false;        // http::stream instead of http::perform
    long cancel_after_ms = -1;  // the cancel flag rises this long after the start
};

// `file_path` gives a part file's path as the performing side sees it.
inline Json request_json(
    const http::Request& r, const Run& run,
    const std::function<std::string(const std::filesystem::path&)>& file_path) {
    Json parts = Json::array();
    for (const http::Part& p : r.parts) {
        Json part = {{"name", p.name},
                     {"data", p.data},
                     {"filename", p.filename},
                     {"content_type", p.content_type}};
        if (p.file) {
            part["file"] = file_path(*p.file);
        }
        parts.push_back(part);
    }
    Json j = {{"method", r.method},
              {"url", r.url},
              {"query", fields_json(r.query)},
              {"headers", fields_json(r.headers)},
              {"form", fields_json(r.form)},
              {"parts", parts},
              {"content_type", r.content_type},
              {"timeout", r.timeout},
              {"stream", run.stream},
              {"cancel_after_ms", run.cancel_after_ms}};
    if (r.body) {
        j["body"] = *r.body;
    }
    return j;
}

inline http::Request request_from(const Json& j) {
    http::Request r;
    r.method = j.at("method").get<std::string>();
    r.url = j.at("url").get<std::string>();
    r.query = fields_from(j.at("query"));
    r.headers = fields_from(j.at("headers"));
    r.form = fields_from(j.at("form"));
    for (const Json& p : j.at("parts")) {
        http::Part part;
        part.name = p.at("name").get<std::string>();
        part.data = p.at("data").get<std::string>();
        part.filename = p.at("filename").get<std::string>();
        part.content_type = p.at("content_type").get<std::string>();
        if (p.contains("file")) {
            part.file = tolvern::u8path(p.at("file").get<std::string>());
        }
        r.parts.push_back(part);
    }
    if (j.contains("body")) {
        r.body = j.at("body").get<std::string>();
    }
    r.content_type = j.at("content_type").get<std::string>();
    r.timeout = j.at("timeout").get<double>();
    return r;
}

// What came of a request.
struct Outcome {
    long status = 0;
    http::Fields headers;
    std::string body;  // whole when short (see BODY_SHOWN)
    std::uint64_t body_size = 0;
    std::string body_sha256;  // hexadecimal
    int pieces = 0;           // pieces handed to on_data when streamed
    std::string error_kind;   // "", "timed_out", "cancelled", "failed", "invalid"
    std::string error;
    std::uint64_t sent = 0;  // the last progress report
    std::uint64_t total = 0;
    double ms = 0;  // how long it took

    static constexpr std::size_t BODY_SHOWN = 65536;

    Json to_json() const {
        return {{"status", status},
                {"headers", fields_json(headers)},
                {"body", body},
                {"body_size", body_size},
                {"body_sha256", body_sha256},
                {"pieces", pieces},
                {"error_kind", error_kind},
                {"error", error},
                {"sent", sent},
                {"total", total},
                {"ms", ms}};
    }
    static Outcome from_json(const Json& j) {
        Outcome o;
        o.status = j.at("status").get<long>();
        o.headers = fields_from(j.at("headers"));
        o.body = j.at("body").get<std::string>();
        o.body_size = j.at("body_size").get<std::uint64_t>();
        o.body_sha256 = j.at("body_sha256").get<std::string>();
        o.pieces = j.at("pieces").get<int>();
        o.error_kind = j.at("error_kind").get<std::string>();
        o.error = j.at("error").get<std::string>();
        o.sent = j.at("sent").get<std::uint64_t>();
        o.total = j.at("total").get<std::uint64_t>();
        o.ms = j.at("ms").get<double>();
        return o;
    }
};

inline std::string kind_name(http::TransportError::Kind kind) {
    switch (kind) {
        case http::TransportError::Kind::TimedOut:
            return "timed_out";
        case http::TransportError::Kind::Cancelled:
            return "cancelled";
        case http::TransportError::Kind::Failed:
            break;
    }
    return "failed";
}

}  // namespace testing_http
