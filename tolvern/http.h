// The HTTP transport: one request, one connection, on libcurl.
//
// Every request opens a connection of its own and closes it afterwards.
// Redirects are never followed. TLS certificates are verified against the
// system's trust store (a CA bundle can replace it in tests). The time-out of
// a request bounds each wait separately: establishing the connection, and any
// stretch in which no byte moves in either direction (waiting for the answer,
// a stalled read, a stalled write). A long transfer that keeps moving is never
// cut off.
//
// The transport logs under journal::HTTP: the method, the address without its
// query and the outcome; never a header, a body or a query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvern::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart body: a text field, bytes, or a file read while
// sending. `filename` and `content_type` are sent when not empty.
struct Part {
    std::string name{};
    std::string data{};
    std::optional<std::filesystem::path> file{};
    std::string filename{};
    std::string content_type{};
};

struct Request {
    std::string method = "GET";
    // Absolute address; `query` is appended to it, percent-encoded.
    std::string url;
    Fields query;
    Fields headers;
    // At most one kind of body: form fields (application/x-www-form-urlencoded),
    // multipart parts (with `form` as their leading text parts), or raw bytes
    // with their content type.
    Fields form;
    std::vector<Part> parts;
    std::optional<std::string> body;
    std::string content_type;
    // Seconds each wait may last (see above).
    double timeout = 10.0;
    // Polled several times a second while the request runs; true aborts it.
    std::function<bool()> cancelled;
    // Told the bytes of the body sent so far and their total (0 while not
    // known) whenever more went out; called on the requesting thread.
    std::function<void(std::uint64_t sent, std::uint64_t total)> sent;
    // A CA bundle that replaces the system trust store (tests only).
    std::optional<std::filesystem::path> ca_bundle;
};

struct Response {
    long status = 0;
    // Headers of the final answer, names as sent.
    Fields headers;
    std::string body;

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

// A failure of the exchange itself (no answer, or a cut-off one).
class TransportError : public std::runtime_error {
public:
    enum class Kind { TimedOut, Cancelled, Failed };
    TransportError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool timed_out() const { return kind_ == Kind::TimedOut; }
    bool cancelled() const { return kind_ == Kind::Cancelled; }

private:
    Kind kind_;
};

// Performs the request and reads the whole answer, whatever its status.
// Throws TransportError; std::invalid_argument for a request that cannot be
// formed (two kinds of body, an unreadable part file).
Response perform(const Request& request);

// Performs the request and hands the answer on as it arrives: `on_head` once,
// with status and headers (body empty), then `on_data` for each piece of the
// body. An exception thrown by either aborts the transfer and reaches the
// caller unchanged.
void stream(const Request& request, const std::function<void(const Response& head)>& on_head,
            const std::function<void(std::string_view piece)>& on_data);

// RFC 3986 percent-encoding of UTF-8 text: only letters, digits and "-._~"
// stay; everything else, "+" and the blank included, becomes %XX.
std::string percent_encode(std::string_view text);
// name=value pairs joined by "&", both sides percent-encoded.
std::string encode_fields(const Fields& fields);
// Decodes %XX; with `plus_is_blank` a "+" becomes a blank (form encoding).
// Malformed escapes stay as they are.
std::string percent_decode(std::string_view text, bool plus_is_blank);

// A CA bundle used by every request that names none (tests against a local
// TLS server). Empty: the system's trust store.
void set_default_ca_bundle(std::optional<std::filesystem::path> bundle);

// The program is quitting: from now on every request, running or new, ends
// at once as cancelled. Nobody waits for its answer any more, and a server
// call on a pool thread would otherwise hold the exit for its whole time-out.
// `set_leaving(false)` takes it back (tests).
void set_leaving(bool leaving = true);
bool leaving();

// The address without query and fragment, as the journal may show it.
std::string loggable_url(std::string_view url);

}  // namespace tolvern::http
