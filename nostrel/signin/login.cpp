/*
 * Runs one browser sign-in from start to finish on the calling thread. login() draws the random
 * values in an Attempt, opens a loopback listener, puts its port into the redirect address and
 * sends the browser to the provider. It then hands accepted connections one by one to serve(),
 * which turns away requests that are not the expected callback and passes a valid code to
 * complete() for the token exchange, the token checks and the profile request. The outcome stays
 * in the Attempt as a value or an exception, which ends the loop. The set of servers already tried
 * is shared between sign-ins under a mutex.
 */
#include "nostrel/signin/login.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "nostrel/signin/auth.h"
#include "nostrel/signin/browser.h"
#include "nostrel/signin/login_page.h"
#include "nostrel/signin/loopback.h"
#include "tolvern/crypto.h"
#include "tolvern/http.h"

namespace nostrel::login {

namespace http = tolvern::http;
namespace oidc = tolvern::oidc;
using oidc::AuthError;
using tolvern::Json;

namespace {

using Clock = std::chrono::steady_clock;

const char* НЕТ_АДРЕСА = "Не удалось открыть локальный адрес для входа. Повторите попытку";
const char* ОТМЕНЁН = "Вход отменён";
const char* НЕТ_БРАУЗЕРА = "Не удалось открыть браузер для входа";
const char* ОТКАЗ = "Вход отменён. Повторите вход";
const char* НЕ_ЗАВЕРШЁН = "Не удалось завершить вход. Проверьте HTTPS-адрес сервера и доступ к SSO";
const char* НЕСОВМЕСТИМЫЕ = "SSO вернул несовместимые токены";
const char* НЕТ_ПРОФИЛЯ = "Сервер не вернул профиль сотрудника";
const char* ИСТЕКЛО = "Вход отменён или время ожидания истекло. Повторите вход";

std::mutex attempted_mutex;
// Servers for which a browser has been opened in this process; login() asks for a fresh login on
// the next attempt. Guarded by attempted_mutex, since sign-ins may run on different threads.
std::set<std::string> attempted_servers;

std::string base64url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// 32 bytes from the system's secure random source, URL-safe Base64 (43 characters).
std::string random_value() {
    unsigned char bytes[32];
    try {
        tolvern::crypto::random_bytes(bytes, sizeof bytes);
    } catch (const tolvern::crypto::CryptoError&) {
        // Raised while Attempt's members are being initialised, so login() stops before it opens a
        // listener or a browser.
        throw AuthError(НЕТ_АДРЕСА);
    }
    return base64url(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Hashes the verifier's 43 characters as text, not the 32 bytes behind them, as the S256 method
// requires. The 32-byte digest gives 43 characters again.
std::string challenge_of(const std::string& verifier) {
    return base64url(
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256));
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::vector<std::string> hosts;
};

// "GET /callback?code=a HTTP/1.1" gives method GET, path /callback and query code=a. A first line
// with fewer than two spaces gives nullopt; the protocol version is not looked at.
std::optional<Request> parse_head(const std::string& head) {
    Request r;
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) {
        return std::nullopt;
    }
    r.method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    for (size_t at = line_end + 2; at < head.size();) {
        auto end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) {
            break;
        }
        std::string h = head.substr(at, end - at);
        auto colon = h.find(':');
        if (colon != std::string::npos && iequals(h.substr(0, colon), "host")) {
            std::string value = h.substr(colon + 1);
            auto b = value.find_first_not_of(" \t");
            auto e = value.find_last_not_of(" \t");
            // A blank value is kept as an empty string, so the header still counts when serve()
            // demands exactly one.
            r.hosts.push_back(b == std::string::npos ? "" : value.substr(b, e - b + 1));
        }
        at = end + 2;
    }
    return r;
}

// A multimap keeps repeated names, which lets serve() refuse a doubled state or code. For "a=1&&b"
// the result is a with "1" and b with an empty value; the empty piece between the ampersands is
// skipped.
std::multimap<std::string, std::string> parse_query(const std::string& query) {
    std::multimap<std::string, std::string> out;
    size_t at = 0;
    while (at <= query.size() && !query.empty()) {
        auto amp = query.find('&', at);
        std::string pair = query.substr(at, amp == std::string::npos ? amp : amp - at);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            // Splitting comes before decoding, so an encoded & or = stays part of its name or
            // value.
            out.emplace(http::percent_decode(pair.substr(0, eq), true),
                        eq == std::string::npos ? std::string()
                                                : http::percent_decode(pair.substr(eq + 1), true));
        }
        if (amp == std::string::npos) {
            break;
        }
        at = amp + 1;
    }
    return out;
}

std::string answer(int status, const std::string& reason, const std::string& type,
                   const std::string& body, const std::string& policy) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\n"
           "Content-Type: " +
           type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n"
           "Cache-Control: no-store\r\n"
           "Content-Security-Policy: " +
           policy +
           "\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Connection: close\r\n\r\n" +
           body;
}

std::string invalid_callback() {
    return answer(400, "Invalid callback", "text/plain; charset=utf-8", "Invalid callback\n",
                  "default-src 'none'; frame-ancestors 'none'");
}

// One sign-in in progress.
class Attempt {
public:
    Attempt(std::string server, const Settings& current, std::stop_token cancel)
        : server_(std::move(server)), current_(current), cancel_(std::move(cancel)) {}

    // Each value ties one step to this attempt: state the callback, nonce the ID token, verifier
    // the code exchange.
    std::string state = random_value();
    std::string nonce = random_value();
    std::string verifier = random_value();
    // Set by login() once the port is known and before the browser opens. serve() compares the
    // Host header with address, and the redirect sent with the code must equal the one in the
    // authorisation request.
    std::string address;
    std::string redirect;

    // At most one of value and error is set, both by serve(). While both are empty the loop in
    // login() keeps accepting.
    std::optional<std::pair<Settings, Json>> value;
    std::exception_ptr error;
    bool done() const { return value || error; }

    // Serves one connection; sets the result when it was the callback.
    void serve(loopback::Connection& connection) {
        auto stop = [this] { return cancel_.stop_requested(); };
        // Bounded to 8192 bytes and 1000 ms, because connections are served one at a time and a
        // silent one would hold up the real callback.
        auto head = connection.read_head(
            MAX_REQUEST_HEAD,
            Clock::now() + std::chrono::milliseconds(int(CONNECTION_SECONDS * 1000)), stop);
        if (!head) {
            connection.write_all(invalid_callback(), Clock::now() + std::chrono::seconds(1));
            return;
        }
        auto request = parse_head(*head);
        std::multimap<std::string, std::string> q;
        // The Host header must be the numeric loopback address with the port, exactly once; a page
        // that reaches the port under another host name is refused.
        bool valid = request && request->method == "GET" && request->path == "/callback" &&
                     request->hosts.size() == 1 && request->hosts[0] == address;
        if (valid) {
            q = parse_query(request->query);
            auto state_it = q.find("state");
            // The count is tested before state_it is read, as find() gives end() when state is
            // missing. iss may be absent, but if present it must occur once and match the issuer.
            valid = q.count("state") == 1 && state_it->second == state &&
                    (q.count("iss") == 0 ||
                     (q.count("iss") == 1 && q.find("iss")->second == oidc::ISSUER()));
        }
        // Refusal leaves value and error unset, so a stray request such as /favicon.ico does not
        // end the sign-in.
        if (!valid || (q.count("code") != 1 && q.count("error") == 0)) {
            connection.write_all(invalid_callback(), Clock::now() + std::chrono::seconds(1));
            return;
        }
        // An error parameter wins even when a code came with it.
        if (q.count("error") > 0 || cancel_.stop_requested()) {
            error = std::make_exception_ptr(AuthError(ОТКАЗ));
        } else {
            try {
                value = complete(q.find("code")->second);
            } catch (const AuthError&) {
                error = std::current_exception();
            } catch (const std::exception&) {
                // An AuthError keeps its own text; another standard exception, such as at()
                // finding no "sub", becomes the general message.
                error = std::make_exception_ptr(AuthError(НЕ_ЗАВЕРШЁН));
            }
        }
        const auto& page = login_page::callback_page(value.has_value());
        connection.write_all(
            answer(value ? 200 : 400, value ? "OK" : "Bad Request", "text/html; charset=utf-8",
                   page.html, page.policy),
            Clock::now() + std::chrono::milliseconds(int(CONNECTION_SECONDS * 1000)));
    }

private:
    http::Response exchange(http::Request request) {
        request.timeout = EXCHANGE_TIMEOUT;
        request.cancelled = [this] { return cancel_.stop_requested(); };
        try {
            return http::perform(request);
        } catch (const http::TransportError& e) {
            throw AuthError(e.cancelled() ? ОТМЕНЁН : НЕ_ЗАВЕРШЁН);
        }
    }

    static Json object_of(const http::Response& r) {
        if (!r.ok()) {
            throw AuthError(НЕ_ЗАВЕРШЁН);
        }
        try {
            Json j = tolvern::json_parse(r.body);
            if (j.is_object()) {
                return j;
            }
        } catch (const std::exception&) {
        }
        throw AuthError(НЕ_ЗАВЕРШЁН);
    }

    static std::string text_member(const Json& j, const char* name) {
        auto it = j.find(name);
        if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) {
            throw AuthError(НЕ_ЗАВЕРШЁН);
        }
        return it->get<std::string>();
    }

    std::pair<Settings, Json> complete(const std::string& code) {
        http::Request token;
        token.method = "POST";
        token.url = oidc::OIDC() + "/token";
        token.form = {{"grant_type", "authorization_code"},
                      {"client_id", oidc::DESKTOP_CLIENT},
                      {"code", code},
                      {"redirect_uri", redirect},
                      {"code_verifier", verifier}};
        Json tokens = object_of(exchange(token));
        // What the session will keep is checked before the browser hears of
        // success: a sign-in that cannot be remembered has failed.
        if (!auth::tokens_complete(tokens)) {
            throw AuthError(НЕ_ЗАВЕРШЁН);
        }
        const std::string id_token = text_member(tokens, "id_token");
        const std::string access_token = text_member(tokens, "access_token");

        // One verifier for both: the keys are fetched once.
        oidc::TokenVerifier verifier_of_tokens;
        Json id = verifier_of_tokens.verify(id_token, true, nonce, oidc::DESKTOP_CLIENT);
        Json access = verifier_of_tokens.verify(access_token);
        // The subject is stored from the ID token while the owner comes from a profile fetched
        // with the access token, so both tokens must name the same person.
        if (id.at("sub") != access.at("sub")) {
            throw AuthError(НЕСОВМЕСТИМЫЕ);
        }

        http::Request me;
        me.url = server_ + "/me";
        me.headers = {{"Authorization", "Bearer " + access_token}};
        Json profile = object_of(exchange(me));
        auto login = profile.find("login");
        if (login == profile.end() || !login->is_string() || login->get<std::string>().empty()) {
            throw AuthError(НЕТ_ПРОФИЛЯ);
        }
        std::string author;
        // The name is optional: missing or null gives an empty author, another non-string type
        // fails the sign-in.
        if (auto name = profile.find("name"); name != profile.end() && !name->is_null()) {
            if (!name->is_string()) {
                throw AuthError(НЕ_ЗАВЕРШЁН);
            }
            author = name->get<std::string>();
        }
        // Catches a cancel that arrived after the last exchange had finished.
        if (cancel_.stop_requested()) {
            throw AuthError(ОТМЕНЁН);
        }
        Settings next = current_;
        next.server = server_;
        next.owner = login->get<std::string>();
        next.subject = id.at("sub").get<std::string>();
        next.author = author;
        return {std::move(next), std::move(tokens)};
    }

    std::string server_;
    Settings current_;
    std::stop_token cancel_;
};

}  // namespace

std::pair<Settings, Json> login(const Settings& current, std::stop_token cancel,
                                const Options& options) {
    // Plain HTTP only for a server on this computer (local development).
    const bool local = current.server.rfind("http://127.0.0.1", 0) == 0;
    const std::string server = auth::validate_server(current.server, local);

    // Both pages before anything opens: a missing file fails here.
    login_page::callback_page(true);
    login_page::callback_page(false);

    Attempt attempt(server, current, cancel);
    std::optional<loopback::Listener> listener;
    try {
        listener.emplace();
    } catch (const std::exception&) {
        throw AuthError(НЕТ_АДРЕСА);
    }
    if (cancel.stop_requested()) {
        throw AuthError(ОТМЕНЁН);
    }
    attempt.address = "127.0.0.1:" + std::to_string(listener->port());
    attempt.redirect = "http://" + attempt.address + "/callback";

    bool again;
    {
        std::lock_guard lock(attempted_mutex);
        // Read before the insert further down; afterwards the set would contain this very attempt.
        again = attempted_servers.contains(server);
    }
    http::Fields params = {{"client_id", oidc::DESKTOP_CLIENT},
                           {"response_type", "code"},
                           {"redirect_uri", attempt.redirect},
                           {"scope", "openid profile email"},
                           {"state", attempt.state},
                           {"nonce", attempt.nonce},
                           {"code_challenge", challenge_of(attempt.verifier)},
                           {"code_challenge_method", "S256"}};
    // prompt=login asks the provider to authenticate again instead of reusing the browser's
    // session. A first attempt with no owner leaves it out, so an existing session may be enough.
    if (!current.owner.empty() || again) {
        params.emplace_back("prompt", "login");
    }
    const std::string url = oidc::OIDC() + "/auth?" + http::encode_fields(params);
    const bool opened = options.open_browser ? options.open_browser(url) : browser::open(url);
    if (!opened) {
        throw AuthError(НЕТ_БРАУЗЕРА);
    }
    {
        std::lock_guard lock(attempted_mutex);
        // Recorded only after the browser has opened, so a failed launch does not count as an
        // attempt.
        attempted_servers.insert(server);
    }

    const auto deadline =
        Clock::now() + std::chrono::milliseconds(long(options.wait_seconds * 1000));
    // The deadline is checked between connections, so a callback accepted just before it is still
    // carried through. The 250 ms accept lets a cancel be noticed while no browser connects.
    while (!attempt.done() && !cancel.stop_requested() && Clock::now() < deadline) {
        if (auto connection = listener->accept(std::chrono::milliseconds(250))) {
            attempt.serve(*connection);
        }
    }
    listener->close();

    // A stored error takes precedence over a cancel, so its more exact text reaches the caller.
    if (attempt.error) {
        std::rethrow_exception(attempt.error);
    }
    // A cancel discards even a finished sign-in.
    if (cancel.stop_requested() || !attempt.value) {
        throw AuthError(ИСТЕКЛО);
    }
    return std::move(*attempt.value);
}

}  // namespace nostrel::login
