// What the HTTP transport's back ends share (http_curl.cpp on Linux and
// macOS, http_win.cpp on Windows): the platform-free parts of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvern/http.h"

namespace tolvern::http::detail {

// How often a running request looks at its cancel flag and its stall timer.
constexpr int POLL_MS = 50;

bool iequals(std::string_view a, std::string_view b);
// Without leading and trailing blanks, tabs and line ends.
std::string trim(std::string_view s);
// "2" or "0,25": milliseconds as seconds for a person.
std::string seconds_text(long ms);
// The address with the request's query appended.
std::string full_url(const Request& request);
// Throws std::invalid_argument when a request carries more than one kind of body.
void check_one_body(const Request& request);
// The bundle set by set_default_ca_bundle, if any.
std::optional<std::filesystem::path> default_ca_bundle();

// The body of a request as it goes on the wire, for a back end that frames
// it itself: form fields URL-encoded, raw bytes, or multipart/form-data read
// piece by piece (part files are opened in turn while sending, never held in
// memory). Multipart framing as libcurl's: CRLF line ends, a
// Content-Disposition with the name and file name (quote, CR and LF as %22,
// %0D, %0A), a Content-Type for file parts (the part's own, else guessed from
// the file name's extension, else application/octet-stream).
class RequestBody {
public:
    // Throws std::invalid_argument for two kinds of body or an unreadable part file.
    // `boundary` is used for multipart bodies (a random one when empty).
    explicit RequestBody(const Request& request, std::string boundary = {});

    // Whether the method sends a body at all (all but GET and HEAD).
    bool sent() const { return sent_; }
    // The Content-Type the body needs, empty when the request's own headers
    // say it (raw bytes) or there is no body.
    const std::string& content_type() const { return content_type_; }
    std::uint64_t size() const { return size_; }
    // Copies the next bytes into `out`; 0 at the end. Throws
    // std::runtime_error when a part file cannot be read or changed its size.
    std::size_t read(char* out, std::size_t capacity);

private:
    struct Piece {
        std::string bytes;
        std::optional<std::filesystem::path> file;
        std::uint64_t file_size = 0;
    };
    std::vector<Piece> pieces_;
    std::size_t current_ = 0;
    std::uint64_t offset_ = 0;  // within the current piece
    std::ifstream file_;
    bool sent_ = false;
    std::string content_type_;
    std::uint64_t size_ = 0;
};

// The content type libcurl gives a file name (by its extension), or empty.
std::string content_type_for_filename(std::string_view filename);
// A name or file name as a multipart header quotes it.
std::string escape_for_disposition(std::string_view text);

}  // namespace tolvern::http::detail
