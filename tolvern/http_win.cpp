// The HTTP transport on WinHTTP (Windows): no libcurl and no OpenSSL to ship.
//
// TLS is verified by the system against the Windows certificate store. The
// proxy is the system's: the person's settings (an automatic configuration
// script, automatic detection, or a named proxy with its bypass list), else
// WinHTTP's own machine-wide setting; loopback addresses never go through a
// proxy. WinHTTP runs asynchronously: its callbacks only record what
// happened, and the requesting thread takes every step, looking at the
// cancel flag and the stall timer several times a second, as the libcurl
// transport does. The body is framed here (http.cpp), so a multipart upload
// arrives as the libcurl transport sends it, with files read while sending.
#include <windows.h>

#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "tolvern/files.h"
#include "tolvern/http.h"
#include "tolvern/http_shared.h"
#include "tolvern/journal.h"

namespace tolvern::http {

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// Pieces of the body written at a time, and the receive buffer.
constexpr DWORD WRITE_PIECE = 65536;
constexpr DWORD READ_BUFFER = 262144;
// How long a failed automatic proxy detection is not tried again.
constexpr auto DETECTION_PAUSE = std::chrono::minutes(5);

// Converts in two calls, the first only measuring the length. A failed conversion gives an empty
// string.
std::string utf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr,
                            nullptr);
    }
    return out;
}

// Bytes that must reach the wire unchanged (header lines, the path and
// query): WinHTTP sends characters below 256 as single bytes.
std::wstring byte_for_byte(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    // The loop variable must be unsigned: the UTF-8 byte 0xD0 has to become character 0x00D0,
    // while a signed char would be widened to 0xFFD0 and no longer fit a single byte.
    for (unsigned char c : bytes) {
        out += wchar_t(c);
    }
    return out;
}

// The reverse of `byte_for_byte`, for response headers: characters below 256 return to the single
// byte they came from, so UTF-8 in a header survives the round trip. A larger character cannot
// stand for one byte and is encoded as UTF-8.
std::string bytes_back(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c < 256) {
            out += char(c);
        } else {
            out += utf8(std::wstring_view(&c, 1));
        }
    }
    return out;
}

// Words a WinHTTP or system error for a person. Codes without a text of their own keep their
// number in the message, followed by the system's description when there is one.
std::string error_text(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "не удалось соединиться с сервером";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "имя сервера не найдено";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "сертификат сервера не прошёл проверку";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "сертификат сервера не прошёл проверку: издатель не из доверенных";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "сертификат сервера не прошёл проверку: выдан другому имени";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return "сертификат сервера не прошёл проверку: истёк срок";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "не удалось установить защищённое соединение";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "соединение прервано";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "сервер ответил не по HTTP";
        case ERROR_WINHTTP_TIMEOUT:
            return "время ожидания вышло";
        default:
            break;
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a pointer to memory it allocates, hence
    // the cast of `&buffer` and the `LocalFree` below. The winhttp.dll module is searched too,
    // because WinHTTP's messages live in that library. `trim` takes off the line end such messages
    // carry.
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), error, 0,
                                   reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = "WinHTTP: ошибка " + std::to_string(error);
    if (n > 0 && buffer) {
        text += " (" + trim(utf8(std::wstring_view(buffer, n))) + ")";
    }
    if (buffer) {
        LocalFree(buffer);
    }
    return text;
}

// Sole owner of a WinHTTP handle. `close` nulls the handle, so closing early and then running the
// destructor closes it once.
struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    void close() {
        if (h) {
            WinHttpCloseHandle(h);
            h = nullptr;
        }
    }
    explicit operator bool() const { return h != nullptr; }
};

// For the strings WinHTTP's proxy calls hand out, which the receiver must release with
// `GlobalFree`. Null is accepted, so the optional ones need no test at the call.
template <typename T>
void free_global(T*& text) {
    if (text) {
        GlobalFree(text);
        text = nullptr;
    }
}

bool loopback(const std::wstring& host) {
    return host == L"127.0.0.1" || host == L"localhost" || host == L"::1" || host == L"[::1]" ||
           host.rfind(L"127.", 0) == 0;
}

// Where a request goes: straight, through a named proxy, or as WinHTTP's
// machine-wide setting says.
struct Route {
    // The default is a direct connection, so an empty Route means "no proxy". `proxy` and `bypass`
    // are read only when `access` is the named-proxy type.
    DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
    std::wstring proxy;
    std::wstring bypass;
};

// Guards the two values below, which requests on different threads share. They concern detection
// alone; a configuration script is tried each time.
std::mutex detection_mutex;
Clock::time_point detection_failed_at{};
bool detection_failed = false;

// The proxy an automatic configuration (a script at `script`, or found by
// detection when `script` is empty) gives for `url`; nothing when it gives
// none or fails.
std::optional<Route> automatic_route(const std::wstring& url, const wchar_t* script) {
    if (!script) {
        // The lock covers only this look, not the detection itself, so a slow search does not hold
        // up other threads. A failure 3 minutes ago skips the attempt; one 5 minutes old no longer
        // does.
        std::lock_guard lock(detection_mutex);
        if (detection_failed && Clock::now() - detection_failed_at < DETECTION_PAUSE) {
            return std::nullopt;
        }
    }
    // A separate synchronous session for the lookup: the request's own session is opened with the
    // route as an argument, so it cannot exist yet.
    Handle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return std::nullopt;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (script) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const BOOL found = WinHttpGetProxyForUrl(session.h, url.c_str(), &options, &info);
    std::optional<Route> route;
    // Success with no named proxy still gives a Route, a direct one. That differs from `nullopt`,
    // which tells `route_for` to try the next source.
    if (found) {
        route.emplace();
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) {
            route->access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            route->proxy = info.lpszProxy;
            route->bypass = info.lpszProxyBypass ? info.lpszProxyBypass : L"";
        }
    } else if (!script) {
        std::lock_guard lock(detection_mutex);
        detection_failed = true;
        detection_failed_at = Clock::now();
    }
    free_global(info.lpszProxy);
    free_global(info.lpszProxyBypass);
    return route;
}

// Tries the sources in order: the person's script, automatic detection, the person's named proxy,
// then the machine-wide setting. The first one to give a route wins, and a direct route from a
// script counts as an answer.
Route route_for(const std::wstring& url, const std::wstring& host) {
    if (loopback(host)) {
        return {};
    }
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG person{};
    // When the person's settings cannot be read, the machine-wide setting decides. No strings were
    // obtained in that case, so there is nothing to free.
    if (!WinHttpGetIEProxyConfigForCurrentUser(&person)) {
        return {WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, {}, {}};
    }
    std::optional<Route> route;
    if (person.lpszAutoConfigUrl) {
        route = automatic_route(url, person.lpszAutoConfigUrl);
    }
    if (!route && person.fAutoDetect) {
        route = automatic_route(url, nullptr);
    }
    if (!route && person.lpszProxy) {
        route.emplace();
        route->access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        route->proxy = person.lpszProxy;
        route->bypass = person.lpszProxyBypass ? person.lpszProxyBypass : L"";
    }
    // Freed only now because the script address and proxy names are read above; the Route keeps
    // its own copies.
    free_global(person.lpszAutoConfigUrl);
    free_global(person.lpszProxy);
    free_global(person.lpszProxyBypass);
    if (!route) {
        route.emplace();
        route->access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    }
    return *route;
}

// What WinHTTP's callback reports, read by the requesting thread. Two
// owners: the transfer, and WinHTTP from the moment the request handle
// carries it until the callback's last word on that handle (its closing,
// which a pending operation may hold back until the peer answers or the
// connection ends); the last one to let go deletes it.
struct Exchange {
    // The last completion that `await` has not yet consumed. `await` sets it back to None, so a
    // completion answers one wait only.
    enum class Step { None, Sent, Written, Headers, Read, Failed };

    std::mutex mutex;
    // Auto-reset: a signal that comes between looking at `step` and starting to wait is kept, so
    // the wait returns at once and no completion is slept through.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Step step = Step::None;
    DWORD error = 0;
    // The certificate's fault arrives in a notification of its own, without changing `step`. It is
    // kept here to give detail to the request error `await` reports.
    DWORD secure_failure = 0;
    // The count from a finished write or read; other steps leave the previous value in place.
    DWORD bytes = 0;
    // Set by every notification, cleared by `await`, which then restarts the stall timer.
    bool moved = false;
    // Atomic because the two owners may let go on different threads. It starts at 1 for the
    // Transfer; `open` adds WinHTTP's share.
    std::atomic<int> owners{1};

    void release() {
        // `fetch_sub` returns the value before the subtraction: with two owners the first sees 2
        // and leaves, the second sees 1 and deletes.
        if (owners.fetch_sub(1) == 1) {
            delete this;
        }
    }

    ~Exchange() {
        if (event) {
            CloseHandle(event);
        }
    }
};

// Runs on whatever thread WinHTTP chooses and may overlap with `await`, so it only writes down the
// event under the mutex and signals. The caller's functions and all further WinHTTP calls belong
// to the requesting thread.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* x = reinterpret_cast<Exchange*>(context);
    // Notifications for handles without a context, such as the session and the connection, arrive
    // with 0 and are ignored.
    if (!x) {
        return;
    }
    // Handled before the mutex is taken, since `release` may delete the Exchange and a held lock
    // would then unlock a destroyed mutex.
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        x->release();
        return;
    }
    {
        std::lock_guard lock(x->mutex);
        x->moved = true;
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                x->step = Exchange::Step::Sent;
                break;
            case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
                x->bytes = info ? *static_cast<DWORD*>(info) : 0;
                x->step = Exchange::Step::Written;
                break;
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
                x->step = Exchange::Step::Headers;
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                // For a finished read the byte count is in `length`; for a finished write it is in
                // the DWORD `info` points to.
                x->bytes = length;
                x->step = Exchange::Step::Read;
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                x->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
                x->step = Exchange::Step::Failed;
                break;
            case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
                x->secure_failure = info ? *static_cast<DWORD*>(info) : 0;
                break;
            // Progress such as name lookup, connecting or bytes sent changes no step, but it has
            // already set `moved` and so keeps the stall timer from running out.
            default:
                break;
        }
    }
    // Signalled after the mutex is released, so the woken thread does not run straight into a held
    // lock. The Exchange still exists here because WinHTTP's share ends only with the closing
    // notification.
    SetEvent(x->event);
}

// Several flags can be set at once, and only the first match is named: an unknown issuer together
// with an expired date is reported as the issuer. With no known flag the general sentence stands
// alone.
std::string secure_failure_text(DWORD flags) {
    std::string text = "сертификат сервера не прошёл проверку";
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        text += ": издатель не из доверенных";
    } else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        text += ": выдан другому имени";
    } else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        text += ": истёк срок";
    } else if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
        text += ": отозван";
    }
    return text;
}

// One exchange on WinHTTP, driven step by step from the requesting thread: `open` prepares the
// handles, `run` starts each operation, and `await` blocks until the callback reports it done.
class Transfer {
public:
    // Keeps references to both arguments, so they must outlive the object. The time-out becomes
    // milliseconds and is at least 1: 0.25 s gives 250, 0 gives 1.
    Transfer(const Request& request, const std::string& shown)
        : request_(request),
          shown_(shown),
          timeout_ms_(std::max(1L, long(request.timeout * 1000.0))),
          x_(new Exchange) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    ~Transfer() {
        // Nobody waits for a closed request to finish its pending work: the
        // exchange stays with WinHTTP until the callback's last word.
        request_handle_.close();
        // Handles are closed from the innermost outwards: request, connection, session.
        connection_.close();
        session_.close();
        // Gives up the Transfer's own share. If the request handle never carried the context, this
        // is the only share and the Exchange is deleted here.
        x_->release();
    }

    // Sends, writes, receives and reads in a fixed order, with one operation pending at a time;
    // each WinHTTP call only starts its work and the following `await` sees it finished. Null
    // `on_head` and `on_data` mean the body is collected in `response`.
    void run(const std::function<void(const Response&)>* on_head,
             const std::function<void(std::string_view)>* on_data, Response& response) {
        if (leaving()) {
            throw TransportError(TransportError::Kind::Cancelled, "Запрос отменён");
        }
        RequestBody body(request_);
        open(body);
        // Restarted after `open`, so time spent finding a proxy does not count against the first
        // wait.
        last_move_ = Clock::now();
        const std::uint64_t total = body.size();
        // No headers or data are passed here: `open` has already added the header lines, and the
        // body follows in separate writes. The context is the same pointer that `open` stored on
        // the handle.
        if (!WinHttpSendRequest(request_handle_.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, total_length(body),
                                reinterpret_cast<DWORD_PTR>(x_))) {
            fail_now(GetLastError());
        }
        await(Exchange::Step::Sent);

        std::vector<char> piece(WRITE_PIECE);
        std::uint64_t sent = 0;
        // `sent()` says whether the method carries a body and does not change, so GET and HEAD
        // skip the loop and the others leave it when `read` returns 0.
        while (body.sent()) {
            const std::size_t n = body.read(piece.data(), piece.size());
            if (n == 0) {
                break;
            }
            if (!WinHttpWriteData(request_handle_.h, piece.data(), DWORD(n), nullptr)) {
                fail_now(GetLastError());
            }
            // WinHTTP reads from `piece` until the write is reported, so the next `body.read` into
            // the same buffer has to wait for this.
            await(Exchange::Step::Written);
            sent += n;
            if (request_.sent) {
                request_.sent(sent, total);
            }
        }

        if (!WinHttpReceiveResponse(request_handle_.h, nullptr)) {
            fail_now(GetLastError());
        }
        await(Exchange::Step::Headers);
        // The headers can be queried only after the Headers step. They are read before the body so
        // that a streaming caller gets the head first.
        read_head(response);
        const bool streaming = on_head != nullptr;
        // The caller's functions run here on the requesting thread, not inside WinHTTP's callback.
        // An exception therefore simply unwinds through `run`, and the Transfer's destructor
        // closes the request.
        if (streaming) {
            (*on_head)(response);
        }

        std::vector<char> buffer(READ_BUFFER);
        for (;;) {
            if (!WinHttpReadData(request_handle_.h, buffer.data(), READ_BUFFER, nullptr)) {
                fail_now(GetLastError());
            }
            const DWORD n = await(Exchange::Step::Read);
            // A finished read of 0 bytes marks the end of the body, with or without a declared
            // length.
            if (n == 0) {
                break;
            }
            if (streaming) {
                (*on_data)(std::string_view(buffer.data(), n));
            } else {
                response.body.append(buffer.data(), n);
            }
        }
        journal::debug(journal::HTTP, shown_ + " -> " + std::to_string(response.status));
    }

private:
    // The length WinHTTP is told; a body past its 32 bits goes by our own
    // Content-Length header alone.
    static DWORD total_length(const RequestBody& body) {
        if (!body.sent()) {
            return 0;
        }
        // A body of 5,000,000,000 bytes does not fit in a DWORD and would be cut to a wrong length
        // by the cast. Anything up to 4,294,967,294 is passed as it is.
        return body.size() > 0xFFFFFFFEull ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH
                                           : DWORD(body.size());
    }

    // Prepares everything up to the point of sending: splits the address, chooses the route, opens
    // session, connection and request, and attaches the header lines. Input that cannot be used
    // throws `invalid_argument`; a failing WinHTTP call goes through `fail_now`.
    void open(const RequestBody& body) {
        const std::wstring url = byte_for_byte(full_url(request_));
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 asks for a pointer into `url` and a length instead of a copy. The pieces
        // have no terminator of their own, so the strings below are built from pointer and length.
        parts.dwSchemeLength = DWORD(-1);
        parts.dwHostNameLength = DWORD(-1);
        parts.dwUrlPathLength = DWORD(-1);
        parts.dwExtraInfoLength = DWORD(-1);
        if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts) ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
            throw std::invalid_argument("http: address " + loggable_url(request_.url));
        }
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
        object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (object.empty()) {
            object = L"/";
        }
        // The extra information may hold a fragment, which is never sent.
        if (auto hash = object.find(L'#'); hash != std::wstring::npos) {
            object.erase(hash);
        }
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

        // A bundle from either source is refused before anything is opened. Ignoring it silently
        // would verify the server against a different set of issuers than the caller asked for.
        std::optional<std::filesystem::path> ca =
            request_.ca_bundle ? request_.ca_bundle : default_ca_bundle();
        if (ca) {
            throw std::invalid_argument(
                "http: a CA bundle is not used on Windows; the system's certificate store is");
        }

        const Route route = route_for(url, host);
        // WINHTTP_FLAG_ASYNC makes later operations return at once and report through `on_status`,
        // which `await` depends on. Proxy strings are passed only for a named proxy, and an empty
        // bypass list is passed as the no-bypass constant.
        session_.h =
            WinHttpOpen(nullptr, route.access,
                        route.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? route.proxy.c_str()
                                                                        : WINHTTP_NO_PROXY_NAME,
                        route.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !route.bypass.empty()
                            ? route.bypass.c_str()
                            : WINHTTP_NO_PROXY_BYPASS,
                        WINHTTP_FLAG_ASYNC);
        if (!session_) {
            fail_now(GetLastError());
        }
        // Set on the session before the other handles are opened, because they inherit the
        // callback from it.
        if (WinHttpSetStatusCallback(
                session_.h, on_status,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            fail_now(GetLastError());
        }
        // The same limit serves name lookup, connecting, sending and receiving. Whether WinHTTP's
        // timer or the one in `await` runs out first, the caller gets TimedOut.
        const int ms = int(std::min<long>(timeout_ms_, 0x7fffffff));
        WinHttpSetTimeouts(session_.h, ms, ms, ms, ms);
        connection_.h = WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0);
        if (!connection_) {
            fail_now(GetLastError());
        }
        request_handle_.h = WinHttpOpenRequest(
            connection_.h, byte_for_byte(request_.method).c_str(), object.c_str(), nullptr,
            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
            (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
        if (!request_handle_) {
            fail_now(GetLastError());
        }
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(x_);
        // WinHTTP's share is counted before the handle carries the pointer, because from then on
        // the closing notification will release it. If setting the option fails that notification
        // has no context, so the share is taken back by hand.
        ++x_->owners;
        if (!WinHttpSetOption(request_handle_.h, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                              sizeof context)) {
            --x_->owners;
            fail_now(GetLastError());
        }
        // Redirects are the caller's business; one connection per request;
        // no cookies kept and no logon offered on our behalf.
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE |
                         WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
        WinHttpSetOption(request_handle_.h, WINHTTP_OPTION_DISABLE_FEATURE, &features,
                         sizeof features);
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request_handle_.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);

        std::string lines;
        bool accept = false;
        for (const auto& [name, value] : request_.headers) {
            // All headers are joined into one block split at CRLF, so a line break inside a name
            // or value would begin another header line.
            if (name.find_first_of(":\r\n") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                throw std::invalid_argument("http: a header name or value with a line break");
            }
            accept = accept || iequals(name, "Accept");
            lines += name + ": " + value + "\r\n";
        }
        // WinHTTP adds no Accept of its own here; this supplies the value libcurl sends by
        // default, unless the caller named the header in any letter case.
        if (!accept) {
            lines += "Accept: */*\r\n";
        }
        if (body.sent()) {
            if (!body.content_type().empty()) {
                lines += "Content-Type: " + body.content_type() + "\r\n";
            }
            // Written for an empty body too, as "Content-Length: 0". For a body beyond the 32-bit
            // limit in `total_length` this line alone carries the size.
            lines += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        const std::wstring wide = byte_for_byte(lines);
        if (!WinHttpAddRequestHeaders(request_handle_.h, wide.c_str(), DWORD(wide.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            fail_now(GetLastError());
        }
    }

    // Waits for the step asked for, turning the cancel flag, the program's
    // end and a stall into TransportError. Returns the bytes it reports.
    DWORD await(Exchange::Step wanted) {
        // Each pass looks at the callback's record first and at the cancel flag and timer
        // afterwards, so a step that has already completed is returned even if a cancel arrives at
        // the same moment.
        for (;;) {
            {
                std::lock_guard lock(x_->mutex);
                // The callback only raises the flag; the time is taken here, so `last_move_` stays
                // with the requesting thread and needs no lock.
                if (x_->moved) {
                    x_->moved = false;
                    last_move_ = Clock::now();
                }
                if (x_->step == Exchange::Step::Failed) {
                    const DWORD error = x_->error;
                    // The certificate detail is used only when the request failed with the general
                    // secure-failure code; other errors keep their own text. `fail` throws, and
                    // unwinding releases the mutex.
                    const DWORD secure = x_->secure_failure;
                    x_->step = Exchange::Step::None;
                    fail(error == ERROR_WINHTTP_TIMEOUT ? TransportError::Kind::TimedOut
                                                        : TransportError::Kind::Failed,
                         error == ERROR_WINHTTP_TIMEOUT ? timed_out_text()
                         : error == ERROR_WINHTTP_SECURE_FAILURE && secure
                             ? secure_failure_text(secure)
                             : error_text(error));
                }
                if (x_->step == wanted) {
                    x_->step = Exchange::Step::None;
                    return x_->bytes;
                }
            }
            if (leaving() || (request_.cancelled && request_.cancelled())) {
                fail(TransportError::Kind::Cancelled, "Запрос отменён");
            }
            if (Clock::now() - last_move_ > std::chrono::milliseconds(timeout_ms_)) {
                fail(TransportError::Kind::TimedOut, timed_out_text());
            }
            // Returns when the callback signals or after 50 ms, whichever is first. A leftover
            // signal from an earlier step costs one extra pass and nothing more.
            WaitForSingleObject(x_->event, POLL_MS);
        }
    }

    std::string timed_out_text() const {
        return "Нет ответа за " + seconds_text(timeout_ms_) + " с";
    }

    // Writes the journal line and throws, so a failure reported this way is logged once, with the
    // method and the address without its query.
    [[noreturn]] void fail(TransportError::Kind kind, const std::string& text) {
        journal::warning(journal::HTTP, shown_ + ": " + text);
        throw TransportError(kind, text);
    }

    // For WinHTTP calls that fail at once instead of through the callback; the error code is
    // mapped to a kind and text in the same way as in `await`.
    [[noreturn]] void fail_now(DWORD error) {
        fail(error == ERROR_WINHTTP_TIMEOUT ? TransportError::Kind::TimedOut
                                            : TransportError::Kind::Failed,
             error == ERROR_WINHTTP_TIMEOUT ? timed_out_text() : error_text(error));
    }

    void read_head(Response& response) {
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(
                request_handle_.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            fail_now(GetLastError());
        }
        response.status = long(status);
        size = 0;
        // This first call has no buffer and is expected to fail; it is made only for the size in
        // bytes it stores in `size`.
        WinHttpQueryHeaders(request_handle_.h, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
        // Sizes are bytes for WinHTTP and characters for the string: 200 bytes give 101
        // characters, one of them spare, and 202 bytes are offered to the second call. `size` then
        // holds what was written, and the string is cut to it.
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        size = DWORD(raw.size() * sizeof(wchar_t));
        if (!WinHttpQueryHeaders(request_handle_.h, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                 WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            fail_now(GetLastError());
        }
        raw.resize(size / sizeof(wchar_t));
        const std::string text = bytes_back(raw);
        std::size_t start = text.find("\r\n");  // past the status line
        // Steps from one CRLF to the next. In "HTTP/1.1 200 OK", "A: 1" and a blank line, the
        // first CRLF is at 15, so the line starts at 17 and ends at 21. The blank line at 23 has
        // no colon and is skipped, and the loop ends at the text's 25 characters.
        while (start != std::string::npos && start + 2 < text.size()) {
            start += 2;
            const std::size_t end = text.find("\r\n", start);
            const std::string_view line(text.data() + start,
                                        (end == std::string::npos ? text.size() : end) - start);
            // Split at the first colon only, so colons inside a value are kept.
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                response.headers.emplace_back(trim(line.substr(0, colon)),
                                              trim(line.substr(colon + 1)));
            }
            start = end;
        }
    }

    const Request& request_;
    const std::string& shown_;
    const long timeout_ms_;
    // A plain pointer because ownership is counted inside the Exchange: WinHTTP may hold it longer
    // than this object lives.
    Exchange* x_;
    Handle session_;
    Handle connection_;
    Handle request_handle_;
    Clock::time_point last_move_ = Clock::now();
};

// Refuses two kinds of body before any handle is opened. `shown` is declared before `transfer`,
// which keeps a reference to it and must be destroyed first.
void run(const Request& request, const std::function<void(const Response&)>* on_head,
         const std::function<void(std::string_view)>* on_data, Response& response) {
    check_one_body(request);
    const std::string shown = request.method + " " + loggable_url(request.url);
    Transfer transfer(request, shown);
    transfer.run(on_head, on_data, response);
}

}  // namespace

Response perform(const Request& request) {
    Response response;
    // Null callbacks choose the collecting mode, so `response` comes back with status, headers and
    // the whole body.
    run(request, nullptr, nullptr, response);
    return response;
}

void stream(const Request& request, const std::function<void(const Response&)>& on_head,
            const std::function<void(std::string_view)>& on_data) {
    // Receives status and headers for `on_head`; its body stays empty because the pieces go to
    // `on_data`.
    Response head;
    run(request, &on_head, &on_data, head);
}

}  // namespace tolvern::http
