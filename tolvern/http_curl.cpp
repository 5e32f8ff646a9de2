// The HTTP transport on libcurl (Linux and macOS).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "tolvern/curl_api.h"
#include "tolvern/files.h"
#include "tolvern/http.h"
#include "tolvern/http_shared.h"
#include "tolvern/journal.h"
#include "tolvern/shared_library.h"

namespace tolvern::http {

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// Receive buffer of a streamed answer, bytes.
constexpr long STREAM_BUFFER = 262144;

// libcurl, loaded and initialised on the first request. A system without it
// fails each request as a transport failure that names the library.
const CurlApi& loaded_curl() {
    // LibraryMissing becomes a TransportError here, so callers of `perform` and `stream` handle an
    // absent library like any other failed exchange.
    try {
        return curl_api();
    } catch (const LibraryMissing& e) {
        throw TransportError(TransportError::Kind::Failed, e.what());
    }
}

// The deleters call `curl_api()` directly: `run` creates a handle only after `loaded_curl` has
// returned, so the library is already there when one is freed. `unique_ptr` skips the call for a
// null pointer.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_api().easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_api().multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_api().slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_api().mime_free(m); }
};

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    // Collects status and headers in both modes; the body is gathered here only when not
    // streaming.
    Response response;
    bool streaming = false;
    bool head_delivered = false;
    // Borrowed from the caller of `stream` and set only when `streaming` is true. The pointers
    // stay valid because `run` finishes before `stream` returns.
    const std::function<void(const Response&)>* on_head = nullptr;
    const std::function<void(std::string_view)>* on_data = nullptr;
    // An exception caught inside a callback, parked here because it must not unwind through
    // libcurl's C frames. `run` rethrows it after the loop.
    std::exception_ptr error;
    // Running total of header bytes, read by the stall timer: libcurl's download counter covers
    // the body alone, so arriving headers would otherwise look like silence.
    size_t header_bytes = 0;

    void deliver_head() {
        if (streaming && !head_delivered) {
            // The flag is set before the call, so an `on_head` that throws is not called a second
            // time.
            head_delivered = true;
            (*on_head)(response);
        }
    }
};

// libcurl calls this once per complete header line, the status line and the closing blank line
// included. Returning anything other than the byte count makes libcurl abort the transfer, which
// is how a parked exception stops it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    t->header_bytes += n;
    if (t->error) {
        return 0;
    }
    try {
        std::string_view line(data, n);
        if (line.substr(0, 5) == "HTTP/") {
            // A new answer begins (an interim 1xx answer may precede the final one).
            t->response.headers.clear();
            // Takes three characters after the first blank: "HTTP/1.1 404 Not Found" has its blank
            // at 8, so characters 9 to 11 give 404. Without a blank the status is 0. The copy into
            // a string gives `strtol` the terminator a view lacks.
            auto sp = line.find(' ');
            t->response.status =
                sp == std::string_view::npos
                    ? 0
                    : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
        } else if (line == "\r\n" || line == "\n") {
            // A blank line closes a head. With an interim status such as 103 the test fails and
            // nothing is handed on; the next status line then clears the headers gathered so far.
            if (t->response.status >= 200) {
                t->deliver_head();
            }
        } else {
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                t->response.headers.emplace_back(trim(line.substr(0, colon)),
                                                 trim(line.substr(colon + 1)));
            }
        }
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return n;
}

// Body bytes go either to the caller's `on_data` or to the end of `response.body`. The view passed
// on points into libcurl's buffer and is good only during the call. An exception is parked and 0
// returned, as in `on_header`.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->error) {
        return 0;
    }
    try {
        if (t->streaming) {
            // Makes sure the head reaches the caller before the first piece of body; it does
            // nothing when `on_header` has already delivered it.
            t->deliver_head();
            (*t->on_data)(std::string_view(data, n));
        } else {
            t->response.body.append(data, n);
        }
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return n;
}

// Guards the set-up calls: an option libcurl refuses means the request cannot be formed, hence
// `invalid_argument` and not TransportError. `what` names the option in the message.
void check(CURLcode code, const char* what) {
    if (code != CURLE_OK) {
        throw std::invalid_argument(std::string("http: ") + what + ": " +
                                    curl_api().easy_strerror(code));
    }
}

// Carries one exchange from set-up to outcome. It configures an easy handle, drives it through a
// private multi handle, and fills `transfer` through the two callbacks. Locals that libcurl only
// points at (the header list, form body, mime tree, error buffer) are declared here so that they
// last for the whole transfer.
void run(const Request& request, Transfer& transfer) {
    const CurlApi& curl = loaded_curl();
    check_one_body(request);

    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl.multi_init());
    if (!easy || !multi) {
        throw TransportError(TransportError::Kind::Failed, "libcurl не запустился");
    }
    CURL* h = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string url = full_url(request);
    // Milliseconds, at least 1: 0.25 s gives 250, while 0 or a negative value gives 1. Passing 0
    // to libcurl would select its own default connect time-out instead of a short one.
    const long timeout_ms = std::max(1L, long(request.timeout * 1000.0));

    check(curl.easy_setopt(h, CURLOPT_URL, url.c_str()), "address");
    check(curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
    // Keeps libcurl from using signals for time-outs, which would not work in a program that makes
    // requests from several threads.
    check(curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "nosignal");
    check(curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L), "redirects");
    check(curl.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L), "reuse");
    check(curl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L), "fresh");
    check(curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), "verify peer");
    check(curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L), "verify host");
    check(curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms), "connect time-out");
    // Loopback never goes through a proxy; other hosts follow the environment.
    check(curl.easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1"), "proxy");
    // libcurl writes a detailed message here on failure. It may leave the buffer empty, so the
    // code below falls back to `easy_strerror`.
    check(curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf), "error buffer");
    check(curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header), "header callback");
    check(curl.easy_setopt(h, CURLOPT_HEADERDATA, &transfer), "header data");
    check(curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body), "write callback");
    check(curl.easy_setopt(h, CURLOPT_WRITEDATA, &transfer), "write data");
    if (transfer.streaming) {
        // Large bodies come in reads of this size instead of 16 KiB: a
        // fraction of the system calls and wake-ups. An older libcurl that
        // refuses it only reads in smaller pieces.
        (void)curl.easy_setopt(h, CURLOPT_BUFFERSIZE, STREAM_BUFFER);
    }

    // The request's own bundle comes first, then the default one. With neither, the CA options are
    // left alone.
    std::optional<std::filesystem::path> ca =
        request.ca_bundle ? request.ca_bundle : default_ca_bundle();
    std::string ca_text;
    if (ca) {
        ca_text = path_text(*ca);
        check(curl.easy_setopt(h, CURLOPT_CAINFO, ca_text.c_str()), "CA bundle");
        check(curl.easy_setopt(h, CURLOPT_CAPATH, nullptr), "CA path");
    }

    // Headers. "Expect:" keeps libcurl from waiting for a "100 Continue".
    curl_slist* raw_headers = nullptr;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
        // `slist_append` copies the line and returns the head of the list, or null on failure. In
        // that case `headers` still owns the old list and frees it during unwinding.
        curl_slist* next = curl.slist_append(raw_headers, line.c_str());
        if (!next) {
            throw std::bad_alloc();
        }
        raw_headers = next;
        // After the first line the head is usually the same pointer, so a plain `reset` would free
        // the list just extended. Releasing first avoids that.
        headers.release();
        headers.reset(raw_headers);
    };
    for (const auto& [name, value] : request.headers) {
        // The lines are handed over as finished text, so a line break would start another header
        // and a colon in the name would move the split between name and value.
        if (name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            throw std::invalid_argument("http: a header name or value with a line break");
        }
        // libcurl reads "Name:" with nothing after it as an order to remove that header. "Name;"
        // is its notation for sending the header with an empty value.
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    add_header("Expect:");

    // Body.
    std::string form_body;
    std::unique_ptr<curl_mime, MimeDeleter> mime;
    const std::string& method = request.method;
    // GET and HEAD return to the common path here, so `form`, `parts` and `body` are ignored for
    // them.
    if (method == "GET") {
        check(curl.easy_setopt(h, CURLOPT_HTTPGET, 1L), "GET");
    } else if (method == "HEAD") {
        check(curl.easy_setopt(h, CURLOPT_NOBODY, 1L), "HEAD");
    } else {
        if (method != "POST") {
            // Replaces only the method word; the body options below still make libcurl treat the
            // request as one that uploads, so a DELETE or PUT can carry a body.
            check(curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()), "method");
        }
        if (!request.parts.empty()) {
            mime.reset(curl.mime_init(h));
            auto add_part = [&](const std::string& name) {
                curl_mimepart* p = curl.mime_addpart(mime.get());
                check(curl.mime_name(p, name.c_str()), "part name");
                return p;
            };
            // Form fields are added before the parts, so they lead the multipart body in the order
            // given. `mime_data` takes an explicit length, which lets values contain zero bytes.
            for (const auto& [name, value] : request.form) {
                curl_mimepart* p = add_part(name);
                check(curl.mime_data(p, value.data(), value.size()), "part data");
            }
            for (const Part& part : request.parts) {
                curl_mimepart* p = add_part(part.name);
                if (part.file) {
                    std::string file = path_text(*part.file);
                    // Only the path is registered here; libcurl reads the contents while sending.
                    // An unreadable file is reported at this point, before any connection is made.
                    if (curl.mime_filedata(p, file.c_str()) != CURLE_OK) {
                        throw std::invalid_argument("http: cannot read part file " + file);
                    }
                    // filedata sets the file's own name; an explicit one replaces it.
                    if (part.filename.empty()) {
                        // A null name removes the one `mime_filedata` derived from the path, so
                        // the part goes out without a file name.
                        check(curl.mime_filename(p, nullptr), "file name");
                    }
                } else {
                    check(curl.mime_data(p, part.data.data(), part.data.size()), "part data");
                }
                if (!part.filename.empty()) {
                    check(curl.mime_filename(p, part.filename.c_str()), "file name");
                }
                if (!part.content_type.empty()) {
                    check(curl.mime_type(p, part.content_type.c_str()), "part type");
                }
            }
            check(curl.easy_setopt(h, CURLOPT_MIMEPOST, mime.get()), "multipart");
        } else {
            const std::string* bytes = nullptr;
            if (!request.form.empty()) {
                form_body = encode_fields(request.form);
                bytes = &form_body;
                add_header("Content-Type: application/x-www-form-urlencoded");
            } else if (request.body) {
                bytes = &*request.body;
                if (!request.content_type.empty()) {
                    add_header("Content-Type: " + request.content_type);
                }
            } else {
                // `form_body` is still empty here, but its `data()` is not null. A null POSTFIELDS
                // would make libcurl ask a read callback for the body instead of sending an empty
                // one.
                bytes = &form_body;  // empty
            }
            // The explicit size keeps libcurl from measuring the body with `strlen`, so zero bytes
            // inside it survive. POSTFIELDS itself is not copied, which is why `bytes` refers to
            // storage that outlives the loop.
            check(curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bytes->size())),
                  "body size");
            check(curl.easy_setopt(h, CURLOPT_POSTFIELDS, bytes->data()), "body");
        }
    }
    // Set only after the body branch, since that may still add a Content-Type line to the list.
    check(curl.easy_setopt(h, CURLOPT_HTTPHEADER, raw_headers), "headers");

    // The transfer: libcurl's multi interface, so that cancellation and the
    // stall timer are looked at several times a second.
    if (curl.multi_add_handle(multi.get(), h) != CURLM_OK) {
        throw TransportError(TransportError::Kind::Failed, "libcurl не принял запрос");
    }
    // Declared last so that it is destroyed first: the easy handle leaves the multi handle before
    // the mime tree, the header list and both handles are freed, on every way out.
    struct Detach {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_api().multi_remove_handle(m, e); }
    } detach{multi.get(), h};

    const std::string shown = method + " " + loggable_url(request.url);
    auto last_move = Clock::now();
    // Starting at -1 makes the first pass count as movement, because the real counters begin at 0.
    curl_off_t last_up = -1, last_down = -1;
    size_t last_header_bytes = 0;
    bool was_connected = false;
    // Holds a failure until the loop has ended, so that the journal line and the throw happen in
    // one place below.
    std::optional<TransportError> abort;
    if (leaving()) {
        throw TransportError(TransportError::Kind::Cancelled, "Запрос отменён");
    }
    for (;;) {
        int running = 0;
        CURLMcode mc = curl.multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            abort.emplace(TransportError::Kind::Failed, curl.multi_strerror(mc));
            break;
        }
        // Completion and a callback's exception are looked at before the cancel flag, so an answer
        // that finished in this pass is not reported as cancelled.
        if (running == 0 || transfer.error) {
            break;
        }
        if (leaving() || (request.cancelled && request.cancelled())) {
            abort.emplace(TransportError::Kind::Cancelled, "Запрос отменён");
            break;
        }
        curl_off_t up = 0, down = 0;
        curl.easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
        curl.easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_off_t connect_us = 0;
        curl.easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us);
        // The connect time stays 0 until the connection stands. Its change counts as movement and
        // restarts the stall timer.
        bool connected = connect_us > 0;
        auto now = Clock::now();
        // Tells the caller only when the upload counter has changed and is above 0. An unknown
        // total comes from libcurl as -1 and is passed on as 0.
        if (up != last_up && up > 0 && request.sent) {
            curl_off_t total = 0;
            curl.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &total);
            request.sent(static_cast<std::uint64_t>(up),
                         total > 0 ? static_cast<std::uint64_t>(total) : 0);
        }
        // Any change in the four markers restarts the timer. With a time-out of 2 s, a transfer
        // that moves one byte each second goes on, while one silent for more than 2000 ms ends as
        // TimedOut.
        if (up != last_up || down != last_down || transfer.header_bytes != last_header_bytes ||
            connected != was_connected) {
            last_up = up;
            last_down = down;
            last_header_bytes = transfer.header_bytes;
            was_connected = connected;
            last_move = now;
        } else if (now - last_move > std::chrono::milliseconds(timeout_ms)) {
            abort.emplace(TransportError::Kind::TimedOut,
                          "Нет ответа за " + seconds_text(timeout_ms) + " с");
            break;
        }
        // Sleeps up to 50 ms but wakes earlier on socket activity, so data is not held up while
        // the cancel flag is still polled about 20 times a second.
        curl.multi_poll(multi.get(), nullptr, 0, POLL_MS, nullptr);
    }

    // This comes before libcurl's own result: a callback that returned 0 also yields a write error
    // there, which would hide the caller's exception.
    if (transfer.error) {
        std::rethrow_exception(transfer.error);
    }
    if (!abort) {
        CURLcode result = CURLE_OK;
        int left = 0;
        // The multi interface reports the transfer's result through this queue, not through
        // `multi_perform`, whose code covers only the multi handle.
        while (CURLMsg* msg = curl.multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
                result = msg->data.result;
            }
        }
        if (result != CURLE_OK) {
            std::string text = errbuf[0] ? std::string(errbuf) : curl.easy_strerror(result);
            abort.emplace(result == CURLE_OPERATION_TIMEDOUT ? TransportError::Kind::TimedOut
                                                             : TransportError::Kind::Failed,
                          text);
        }
    }
    if (abort) {
        journal::warning(journal::HTTP, shown + ": " + abort->what());
        throw *abort;
    }
    // Covers an answer whose head has not been handed on yet. This call is outside libcurl's
    // callbacks, so an exception from `on_head` goes straight to the caller.
    transfer.deliver_head();
    journal::debug(journal::HTTP, shown + " -> " + std::to_string(transfer.response.status));
}

}  // namespace

Response perform(const Request& request) {
    Transfer transfer;
    run(request, transfer);
    return std::move(transfer.response);
}

void stream(const Request& request, const std::function<void(const Response&)>& on_head,
            const std::function<void(std::string_view)>& on_data) {
    Transfer transfer;
    transfer.streaming = true;
    transfer.on_head = &on_head;
    transfer.on_data = &on_data;
    run(request, transfer);
}

}  // namespace tolvern::http
