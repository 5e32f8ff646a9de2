/*
 * Holds the parts of an HTTP client that need no network: URL and form encoding, header lookup,
 * request bodies and process-wide settings. RequestBody's constructor lays a body out as pieces,
 * each in memory or in a file, and adds up their size; read then hands the bytes out in order.
 * Part files are checked at construction, but their contents are read only when sending reaches
 * them. The default CA bundle sits behind a mutex and the leaving flag is atomic, so threads may
 * set and read both.
 */
#include "tolvern/http.h"

#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include "tolvern/files.h"

#include "tolvern/http_shared.h"

namespace tolvern::http {

namespace {

std::mutex default_ca_mutex;
std::optional<std::filesystem::path> default_ca;

std::atomic<bool> leaving_now{false};

}  // namespace

namespace detail {

// Folds only ASCII letters, whatever the locale; bytes above 127 must match exactly.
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

// Writes seconds with a decimal comma and no trailing zeros: 2000 gives "2", 1500 gives "1,5".
std::string seconds_text(long ms) {
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000) {
        // Adding 1000 and dropping the first digit keeps the leading zeros: 50 becomes "1050",
        // then "050", then "05", so 1050 ms reads "1,05". The remainder is not zero here, so the
        // loop below stops at a digit.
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
    // A URL that already has a query is extended: "/a?x=1" with y=2 becomes "/a?x=1&y=2".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += encode_fields(request.query);
    return url;
}

void check_one_body(const Request& request) {
    // Form fields next to parts count as one kind, since they travel in the same multipart body. A
    // raw body with either of them makes two and throws.
    int kinds = int(!request.form.empty() && request.parts.empty()) + int(!request.parts.empty()) +
                int(request.body.has_value());
    if (kinds > 1) {
        throw std::invalid_argument("http: a request carries one kind of body");
    }
}

std::optional<std::filesystem::path> default_ca_bundle() {
    std::lock_guard lock(default_ca_mutex);
    // Returns a copy made under the lock, so a later change cannot touch what the caller holds.
    return default_ca;
}

std::string content_type_for_filename(std::string_view filename) {
    static const std::pair<const char*, const char*> TYPES[] = {
        {".gif", "image/gif"},      {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
        {".png", "image/png"},      {".svg", "image/svg+xml"}, {".txt", "text/plain"},
        {".htm", "text/html"},      {".html", "text/html"},    {".pdf", "application/pdf"},
        {".xml", "application/xml"}};
    for (const auto& [ext, type] : TYPES) {
        const std::string_view e(ext);
        // The length test keeps the subtraction from wrapping on short names. "photo.JPG" gives
        // image/jpeg; an unlisted ending gives an empty string, and the caller picks the fallback.
        if (filename.size() >= e.size() &&
            iequals(filename.substr(filename.size() - e.size()), e)) {
            return type;
        }
    }
    return {};
}

// Escapes just the characters that would end the quoted value or the header line. A percent sign
// passes unchanged, so this is not full percent-encoding.
std::string escape_for_disposition(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

std::string random_boundary() {
    static constexpr char DIGITS[] = "0123456789abcdef";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // 24 dashes and 22 hex digits make 46 characters, within the 70 that multipart allows. The 88
    // random bits make a clash with the body's own content very unlikely.
    std::string out(24, '-');
    for (int i = 0; i < 22; ++i) {
        out += DIGITS[rng() % 16];
    }
    return out;
}

}  // namespace

RequestBody::RequestBody(const Request& request, std::string boundary) {
    check_one_body(request);
    // GET and HEAD leave no pieces and a size of 0, so read returns 0 at once. The check above
    // still runs first, so mixed bodies throw for them too.
    sent_ = request.method != "GET" && request.method != "HEAD";
    if (!sent_) {
        return;
    }
    if (request.parts.empty()) {
        // One piece is stored even when there is neither form nor body; it is empty and the size
        // stays 0.
        Piece piece;
        if (!request.form.empty()) {
            piece.bytes = encode_fields(request.form);
            content_type_ = "application/x-www-form-urlencoded";
        } else if (request.body) {
            piece.bytes = *request.body;
            content_type_ = request.content_type;
        }
        if (content_type_.empty()) {
            // What libcurl says of a posted body whose type nobody named.
            content_type_ = "application/x-www-form-urlencoded";
            for (const auto& [name, value] : request.headers) {
                if (iequals(name, "Content-Type")) {
                    // The caller's own header wins: the type is left empty so that two are not
                    // announced.
                    content_type_.clear();
                }
            }
        }
        size_ = piece.bytes.size();
        pieces_.push_back(std::move(piece));
        return;
    }
    if (boundary.empty()) {
        boundary = random_boundary();
    }
    content_type_ = "multipart/form-data; boundary=" + boundary;
    // Builds the delimiter and headers of one part, ending in the blank line after which its
    // content starts. The content must be followed by \r\n, because the next delimiter has to
    // begin a line.
    auto head = [&](const std::string& name, const std::string& filename, const std::string& type) {
        std::string h = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                        escape_for_disposition(name) + "\"";
        if (!filename.empty()) {
            h += "; filename=\"" + escape_for_disposition(filename) + "\"";
        }
        h += "\r\n";
        if (!type.empty()) {
            h += "Content-Type: " + type + "\r\n";
        }
        return h + "\r\n";
    };
    std::string text;
    // Plain fields go ahead of the parts, in their given order, and carry no Content-Type line.
    for (const auto& [name, value] : request.form) {
        text += head(name, {}, {}) + value + "\r\n";
    }
    for (const Part& part : request.parts) {
        std::string type = part.content_type;
        // The given type comes first, then one guessed from the file name, then the generic one
        // for files. In-memory data with no type and no file name gets no Content-Type line.
        if (type.empty() && !part.filename.empty()) {
            type = content_type_for_filename(part.filename);
        }
        if (type.empty() && part.file) {
            type = "application/octet-stream";
        }
        text += head(part.name, part.filename, type);
        if (part.file) {
            std::error_code error;
            const auto file_size = std::filesystem::file_size(*part.file, error);
            // Size and readability are tested now, so a bad path fails before sending starts.
            if (error || !std::ifstream(*part.file, std::ios::binary)) {
                throw std::invalid_argument("http: cannot read part file " + path_text(*part.file));
            }
            // The text gathered so far becomes its own piece ahead of the file, and the \r\n that
            // ends the file's content opens the next text. One field and one file give three
            // pieces: field plus file headers, the file, then \r\n and the closing delimiter.
            pieces_.push_back({std::exchange(text, {}), std::nullopt, 0});
            pieces_.push_back({{}, *part.file, file_size});
            text = "\r\n";
        } else {
            text += part.data + "\r\n";
        }
    }
    text += "--" + boundary + "--\r\n";
    pieces_.push_back({std::move(text), std::nullopt, 0});
    for (const Piece& piece : pieces_) {
        // Uses the file sizes recorded above; read delivers exactly that many bytes or throws.
        size_ += piece.file ? piece.file_size : piece.bytes.size();
    }
}

// Fills as much of the buffer as it can, crossing piece borders. With pieces of 100 and 50 bytes
// and a capacity of 120, the first call returns 100 + 20, the second 30 and the third 0. Position
// is kept between calls, so a body is read once from start to end.
std::size_t RequestBody::read(char* out, std::size_t capacity) {
    std::size_t done = 0;
    while (done < capacity && current_ < pieces_.size()) {
        Piece& piece = pieces_[current_];
        const std::uint64_t length = piece.file ? piece.file_size : piece.bytes.size();
        // Also steps over empty pieces, and closes a finished file before the next one needs
        // file_.
        if (offset_ >= length) {
            if (file_.is_open()) {
                file_.close();
            }
            ++current_;
            offset_ = 0;
            continue;
        }
        // The minimum is taken in 64 bits and narrowed afterwards, as a file may be larger than
        // size_t on a 32-bit system.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity - done, length - offset_));
        if (piece.file) {
            if (!file_.is_open()) {
                file_.open(*piece.file, std::ios::binary);
                if (!file_) {
                    throw std::runtime_error("http: cannot read part file " +
                                             path_text(*piece.file));
                }
            }
            file_.read(out + done, static_cast<std::streamsize>(n));
            // The total was counted from the earlier size, so a shrunken file cannot be sent as
            // counted. If the file grew, only the bytes counted at the start go out.
            if (static_cast<std::size_t>(file_.gcount()) != n) {
                throw std::runtime_error("http: part file " + path_text(*piece.file) +
                                         " got shorter while being sent");
            }
        } else {
            piece.bytes.copy(out + done, n, static_cast<std::size_t>(offset_));
        }
        offset_ += n;
        done += n;
    }
    return done;
}

}  // namespace detail

using detail::iequals;

// Returns the first match when a name repeats. A missing header and an empty one look the same to
// the caller.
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
    // unsigned char matters: a negative char would make c >> 4 a negative index. UTF-8 is encoded
    // byte by byte, so "é" becomes %C3%A9.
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
        // After the first field out holds at least "=", so this test separates fields correctly
        // even when a name is empty. A blank becomes %20, not a plus.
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
        // Both digits must exist and be hex, otherwise the percent sign is kept as it is: "100%"
        // and "%4G" come back unchanged. "%41+b" gives "A b" with plus_is_blank, and "A+b"
        // without.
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
    // Drops the query and the fragment, so "/a?x=1#b" gives "/a". With neither present,
    // find_first_of returns npos and the whole text is kept.
    auto cut = url.find_first_of("?#");
    return std::string(url.substr(0, cut));
}

}  // namespace tolvern::http
