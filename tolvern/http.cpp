#include "tolvern/http.h"

#include <atomic>
#include <mutex>

#include "tolvern/http_shared.h"

namespace tolvern::http {

namespace {

std::mutex default_ca_mutex;
std::optional<std::filesystem::path> default_ca;

std::atomic<bool> leaving_now{false};

}  // namespace

namespace detail {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = char(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = char(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) {
        ++b;
    }
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

std::string seconds_text(long ms) {
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000) {
        std::string frac = std::to_string(1000 + ms % 1000).substr(1);
        while (frac.back() == '0') {
            frac.pop_back();
        }
        s += "," + frac;
    }
    return s;
}

std::string full_url(const Request& request) {
    if (request.query.empty()) {
        return request.url;
    }
    std::string url = request.url;
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += encode_fields(request.query);
    return url;
}

void check_one_body(const Request& request) {
    int kinds = int(!request.form.empty() && request.parts.empty()) + int(!request.parts.empty()) +
                int(request.body.has_value());
    if (kinds > 1) {
        throw std::invalid_argument("http: a request carries one kind of body");
    }
}

std::optional<std::filesystem::path> default_ca_bundle() {
    std::lock_guard lock(default_ca_mutex);
    return default_ca;
}

}  // namespace detail

using detail::iequals;

std::string Response::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) {
            return v;
        }
    }
    return {};
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string encode_fields(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) {
            out += '&';
        }
        out += percent_encode(name);
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

std::string percent_decode(std::string_view text, bool plus_is_blank) {
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexval(text[i + 1]) >= 0 &&
            hexval(text[i + 2]) >= 0) {
            out += char(hexval(text[i + 1]) * 16 + hexval(text[i + 2]));
            i += 2;
        } else if (c == '+' && plus_is_blank) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

void set_default_ca_bundle(std::optional<std::filesystem::path> bundle) {
    std::lock_guard lock(default_ca_mutex);
    default_ca = std::move(bundle);
}

void set_leaving(bool leaving) {
    leaving_now.store(leaving);
}

bool leaving() {
    return leaving_now.load();
}

std::string loggable_url(std::string_view url) {
    auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

}  // namespace tolvern::http
