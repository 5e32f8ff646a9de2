/*
 * Runs an OpenID Connect sign-in with authorization code and PKCE. auth() checks the request, then
 * either reuses a live browser session or parks the request in pending_ under a random tab and
 * shows the form. authenticate() takes the request up again by that tab, and both paths meet in
 * finish(), which sends a one-time code back to the client. token() trades the code, or later a
 * refresh token, for tokens, while revoke() and logout() undo tokens and browser sessions.
 * pending_, browsers_ and codes_ live in memory under mutex_, whereas employees and refresh tokens
 * are read from the database under app_.lock().
 */
#include "devserver/idp.h"

#include <algorithm>

#include "devserver/crypto.h"
#include "devserver/tokens.h"

namespace devserver {

namespace {

constexpr const char* COOKIE = "DEVIDP_SESSION";
// Both lifetimes are added to unix_now() values: half an hour to submit the form, ten hours before
// the password is asked for again.
constexpr std::int64_t FORM_LIFETIME = 1800;
constexpr std::int64_t BROWSER_LIFETIME = 10 * 3600;

// Inlined into the page because the policy set in page() starts from default-src 'none' and admits
// just inline styles; a linked stylesheet would be blocked.
const char* const PAGE_STYLE =
    "body{font-family:sans-serif;background:#1f1f1f;color:#eee;display:flex;"
    "justify-content:center;padding-top:8vh}main{background:#2a2a2a;border-radius:12px;"
    "padding:28px 32px;width:340px}h1{font-size:20px;margin:0 0 18px}label{display:block;"
    "margin:12px 0 4px;font-size:13px;color:#bbb}input{width:100%;box-sizing:border-box;"
    "padding:8px;border-radius:6px;border:1px solid #555;background:#1f1f1f;color:#eee}"
    "button{margin-top:20px;width:100%;padding:10px;border:0;border-radius:6px;"
    "background:#3d7eff;color:#fff;font-size:15px}.error{color:#ff6b6b;font-size:14px}";

// The title is escaped here but the body goes in as markup, so a caller must pass request text
// through markup_escape() first, as error_page() and login_page() do.
Reply page(int status, const std::string& title, const std::string& body) {
    std::string html = "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" +
                       markup_escape(title) + "</title><style>" + PAGE_STYLE +
                       "</style></head><body><main>" + body + "</main></body></html>";
    Reply r = Reply::text(html, "text/html; charset=utf-8");
    r.status = status;
    r.headers.emplace("Cache-Control", "no-store");
    r.headers.emplace("X-Frame-Options", "DENY");
    // Browsers hold the redirect that follows a form post to form-action too:
    // the answer goes back to the widget's loopback callback.
    r.headers.emplace("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; "
                      "form-action 'self' http://127.0.0.1:*; frame-ancestors 'none'");
    // The address of the sign-in page holds state, nonce and the challenge in its query; this
    // keeps the browser from passing it on as a referrer.
    r.headers.emplace("Referrer-Policy", "no-referrer");
    return r;
}

// For failures that cannot be reported to the client by redirect: the return address is not
// accepted yet, or the tab that would lead to it is unknown or expired.
Reply error_page(const std::string& text) {
    return page(400, "Ошибка входа",
                "<h1>Не удалось начать вход</h1><p class=\"error\">" + markup_escape(text) +
                    "</p><p>Вернитесь в программу и начните вход заново.</p>");
}

Reply oauth_error(int status, const std::string& error, const std::string& description) {
    tolvern::Json j;
    j["error"] = error;
    j["error_description"] = description;
    Reply r = Reply::json(j, status);
    r.headers.emplace("Cache-Control", "no-store");
    r.headers.emplace("Pragma", "no-cache");
    return r;
}

// PKCE values: 43 to 128 characters of the unreserved set.
bool pkce_text(const std::string& v) {
    // Serves both the challenge and the verifier. The lower bound is also the length of an S256
    // challenge: 32 digest bytes make 43 Base64url characters without padding.
    if (v.size() < 43 || v.size() > 128) {
        return false;
    }
    return std::all_of(v.begin(), v.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

// A native application's redirect: the loopback address, any port, "/callback".
bool allowed_redirect(const std::string& uri) {
    for (const char* prefix : {"http://127.0.0.1:", "http://[::1]:"}) {
        std::string p = prefix;
        if (uri.rfind(p, 0) != 0) {
            continue;
        }
        std::size_t slash = uri.find('/', p.size());
        if (slash == std::string::npos) {
            return false;
        }
        std::string port = uri.substr(p.size(), slash - p.size());
        // The order matters: std::stoi runs after the length and digit checks, so it sees at most
        // "99999" and can neither throw nor overflow. "0" and "65536" then fail the range check.
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(),
                         [](unsigned char c) { return std::isdigit(c); }) ||
            std::stoi(port) < 1 || std::stoi(port) > 65535) {
            return false;
        }
        // Compared as a whole, so "/callback/x" and "/callback?x=1" are refused. An accepted
        // address therefore has no query of its own when with_query() extends it.
        return uri.substr(slash) == "/callback";
    }
    return false;
}

// Walks the header item by item and returns the first match. In "a=1; DEVIDP_SESSION=xyz" the
// first item ends at 3, the second starts at 4 with a space that is trimmed, and the result is
// "xyz". An absent cookie and one with an empty value both give an empty string, so callers treat
// empty as no session.
std::string cookie_value(const Ctx& ctx, const std::string& name) {
    std::string header = ctx.header("Cookie");
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string item = header.substr(pos, end - pos);
        std::size_t start = item.find_first_not_of(' ');
        if (start != std::string::npos) {
            item = item.substr(start);
            // Matching the name together with "=" at the start of the item keeps a cookie whose
            // name merely contains or extends this one from being taken for it.
            if (item.rfind(name + "=", 0) == 0) {
                return item.substr(name.size() + 1);
            }
        }
        pos = end + 1;
    }
    return {};
}

std::string with_query(const std::string& uri, const Pairs& params) {
    std::string out = uri;
    // The first parameter gets '?' unless the address already has a query; those after it get '&'.
    char sep = uri.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [k, v] : params) {
        out += sep;
        out += url_encode(k) + "=" + url_encode(v);
        sep = '&';
    }
    return out;
}

}  // namespace

std::string Idp::base() const {
    return std::string(OIDC_PATH);
}

// The handlers capture this, so the Idp has to outlive the router's use of them. The paths must
// stay in step with the addresses discovery() announces and with the form action in login_page().
void Idp::install(Router& r) {
    std::string oidc = OIDC_PATH;
    r.get(std::string(REALM) + "/.well-known/openid-configuration",
          [this](Ctx& c) { return discovery(c); });
    r.get(oidc + "/auth", [this](Ctx& c) { return auth(c); });
    r.post(std::string(REALM) + "/login-actions/authenticate",
           [this](Ctx& c) { return authenticate(c); });
    r.post(oidc + "/token", [this](Ctx& c) { return token(c); });
    r.post(oidc + "/revoke", [this](Ctx& c) { return revoke(c); });
    r.get(oidc + "/certs", [this](Ctx& c) { return certs(c); });
    r.get(oidc + "/logout", [this](Ctx& c) { return logout(c); });
}

// Open login forms then answer as expired, browsers have to sign in again and unredeemed codes
// become invalid. Sign-ins and tokens in the database are not touched here.
void Idp::forget() {
    std::lock_guard lock(mutex_);
    pending_.clear();
    browsers_.clear();
    codes_.clear();
}

// Clients configure themselves from this answer, so it has to agree with what the handlers accept:
// auth() takes only "code" with S256, and client_of() takes a bare identifier for the desktop
// client and Basic or form secrets for the web client.
Reply Idp::discovery(Ctx&) {
    std::string iss = app_.issuer();
    std::string oidc = iss + "/protocol/openid-connect";
    tolvern::Json j;
    j["issuer"] = iss;
    j["authorization_endpoint"] = oidc + "/auth";
    j["token_endpoint"] = oidc + "/token";
    j["revocation_endpoint"] = oidc + "/revoke";
    j["jwks_uri"] = oidc + "/certs";
    j["end_session_endpoint"] = oidc + "/logout";
    j["response_types_supported"] = {"code"};
    j["grant_types_supported"] = {"authorization_code", "refresh_token"};
    j["subject_types_supported"] = {"public"};
    j["id_token_signing_alg_values_supported"] = {"RS256"};
    j["code_challenge_methods_supported"] = {"S256"};
    j["scopes_supported"] = {"openid", "profile", "email"};
    j["token_endpoint_auth_methods_supported"] = {"none", "client_secret_basic",
                                                  "client_secret_post"};
    return Reply::json(j);
}

Reply Idp::certs(Ctx&) {
    tolvern::Json keys = tolvern::Json::array();
    for (const auto& key : app_.keys()) {
        keys.push_back(key->jwk());
    }
    tolvern::Json j;
    j["keys"] = keys;
    return Reply::json(j);
}

Reply Idp::auth(Ctx& ctx) {
    // A repeated parameter would leave it open which value counts, so it is refused before one is
    // read. This, the client and the return address are checked first because their failures must
    // not be redirected; once the address is accepted, fail() reports through it.
    for (const char* name : {"client_id", "redirect_uri", "response_type", "scope", "state",
                             "nonce", "code_challenge", "code_challenge_method", "prompt"}) {
        if (ctx.q_count(name) > 1) {
            return error_page(std::string("Параметр ") + name + " повторяется");
        }
    }
    std::string client = ctx.qv("client_id");
    if (client != DESKTOP_CLIENT && client != WEB_CLIENT) {
        return error_page("Неизвестный клиент");
    }
    std::string redirect = ctx.qv("redirect_uri");
    if (!allowed_redirect(redirect)) {
        return error_page("Недопустимый адрес возврата (redirect_uri)");
    }
    std::string state = ctx.qv("state");
    // Sends the error to the return address already accepted above. The client's state is echoed
    // when there is one, so that the client can match the answer to its request.
    auto fail = [&](const std::string& error, const std::string& description) {
        Pairs p{{"error", error}, {"error_description", description}};
        if (!state.empty()) {
            p.emplace_back("state", state);
        }
        p.emplace_back("iss", app_.issuer());
        return Reply::redirect(with_query(redirect, p));
    };
    if (ctx.qv("response_type") != "code") {
        return fail("unsupported_response_type", "Поддерживается только response_type=code");
    }
    std::string scope = ctx.qv("scope");
    bool openid = false;
    // Splits on spaces and compares whole words, so "openid2" does not count. For "profile openid"
    // the first round reads 0 to 7, the second 8 to 14, and pos becomes 15, which ends the loop.
    // With <= an empty scope gets one harmless round that finds nothing.
    for (std::size_t pos = 0; pos <= scope.size();) {
        std::size_t end = scope.find(' ', pos);
        if (end == std::string::npos)
            end = scope.size();
        openid = openid || scope.substr(pos, end - pos) == "openid";
        pos = end + 1;
    }
    if (!openid) {
        return fail("invalid_scope", "Нужна область openid");
    }
    if (state.empty()) {
        return fail("invalid_request", "Missing parameter: state");
    }
    std::string nonce = ctx.qv("nonce");
    if (nonce.empty()) {
        return fail("invalid_request", "Missing parameter: nonce");
    }
    if (ctx.qv("code_challenge_method") != "S256") {
        return fail("invalid_request", "Missing parameter: code_challenge_method (S256)");
    }
    std::string challenge = ctx.qv("code_challenge");
    if (!pkce_text(challenge)) {
        return fail("invalid_request", "Invalid parameter: code_challenge");
    }
    std::string prompt = ctx.qv("prompt");
    // "consent" and "select_account" are accepted but have no branch of their own below; they
    // behave like an absent prompt.
    if (!prompt.empty() && prompt != "login" && prompt != "none" && prompt != "consent" &&
        prompt != "select_account") {
        return fail("invalid_request", "Invalid parameter: prompt");
    }

    Pending p{client, redirect, state, nonce, challenge, scope, unix_now()};
    std::string cookie = cookie_value(ctx, COOKIE);
    // prompt=login skips the browser session and always leads to the form, even when the cookie is
    // still good.
    if (prompt != "login") {
        std::optional<Browser> browser;
        {
            // The session is copied out so that mutex_ is released before the employee lookup and
            // before finish(), which locks mutex_ itself.
            std::lock_guard lock(mutex_);
            auto it = browsers_.find(cookie);
            if (!cookie.empty() && it != browsers_.end() &&
                it->second.auth_time + BROWSER_LIFETIME > unix_now()) {
                browser = it->second;
            }
        }
        if (browser) {
            auto who = app_.employee_by_id(browser->employee_id);
            // The account is read again on each reuse, so disabling an employee also ends sign-in
            // by cookie at once.
            if (who && who->enabled) {
                // The original auth_time is passed on, so reuse does not extend the ten hours: a
                // password entered at 1000000 serves until just before 1036000. The empty cookie
                // tells finish() to leave the browser's cookie alone.
                return finish(p, browser->employee_id, browser->auth_time, {});
            }
        }
        // prompt=none forbids showing a page, so the client gets an error where the form would
        // have appeared.
        if (prompt == "none") {
            return fail("login_required", "Нужен вход");
        }
    }
    std::string tab = crypto::random_token(24);
    {
        std::lock_guard lock(mutex_);
        std::int64_t now = unix_now();
        // Abandoned forms are cleared when a new one is opened; no timer does it. erase() returns
        // the next iterator, which keeps the loop valid while it removes entries.
        for (auto it = pending_.begin(); it != pending_.end();) {
            it = it->second.created + FORM_LIFETIME < now ? pending_.erase(it) : std::next(it);
        }
        pending_[tab] = p;
    }
    return login_page(tab, {}, {});
}

// Just the tab travels through the browser; client, return address and challenge stay in pending_,
// so the form cannot alter them. After a failed attempt the typed login is filled in again, the
// password is not.
Reply Idp::login_page(const std::string& tab, const std::string& error, const std::string& login,
                      int status) {
    std::string action = std::string(REALM) + "/login-actions/authenticate?tab=" + url_encode(tab);
    std::string body =
        "<h1>Вход в Orvanta</h1>"
        "<form method=\"post\" action=\"" +
        markup_escape(action) + "\">" +
        (error.empty() ? "" : "<p class=\"error\">" + markup_escape(error) + "</p>") +
        "<label for=\"username\">Логин или почта</label>"
        "<input id=\"username\" name=\"username\" autocomplete=\"username\" autofocus value=\"" +
        markup_escape(login) +
        "\">"
        "<label for=\"password\">Пароль</label>"
        "<input id=\"password\" name=\"password\" type=\"password\" "
        "autocomplete=\"current-password\">"
        "<button type=\"submit\">Войти</button></form>";
    return page(status, "Вход — Orvanta", body);
}

Reply Idp::authenticate(Ctx& ctx) {
    std::string tab = ctx.qv("tab");
    Pending p;
    {
        // The request is copied and its entry stays, so a mistyped password can be corrected on
        // the same tab. Retries do not renew created: the half hour runs from the first display of
        // the form.
        std::lock_guard lock(mutex_);
        auto it = pending_.find(tab);
        if (tab.empty() || it == pending_.end() ||
            it->second.created + FORM_LIFETIME < unix_now()) {
            return error_page("Страница входа устарела");
        }
        p = it->second;
    }
    std::string login = ctx.fv("username");
    std::string password = ctx.fv("password");
    std::string folded = login;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::optional<Employee> who;
    std::string stored, invite;
    {
        auto lock = app_.lock();
        // The input may be a login or an e-mail address in any letter case, so several rows can
        // match. The ordering puts an exact login first: with accounts "Anna" and "anna", typing
        // "Anna" picks the former.
        auto q = app_.db().query(
            "SELECT id, password, invite FROM employees WHERE lower(login) = ? OR lower(email) = ? "
            "ORDER BY login = ? DESC LIMIT 1",
            {folded, folded, login});
        if (q.next()) {
            who = app_.employee_by_id(q.integer(0));
            stored = q.text(1);
            invite = q.text(2);
        }
    }
    // Either the stored password or the invitation will do; the latter is kept as a SHA-256 hex
    // digest, so the input is hashed before comparing. An empty column disables its own check, and
    // an empty password fails before both.
    bool ok = who && !password.empty() &&
              ((!stored.empty() && crypto::check_password(password, stored)) ||
               (!invite.empty() && crypto::same(crypto::sha256_hex(password), invite)));
    // An unknown login and a wrong password get the same message, so the page does not tell which
    // logins exist. The journal gets an entry only when there is an account to name.
    if (!ok) {
        if (who) {
            app_.journal_event("denied_key", who->login, "неверный пароль");
        }
        return login_page(tab, "Неверный логин или пароль.", login);
    }
    // Comes after the password check, so the notice about a disabled account is shown only to
    // someone who knows its password.
    if (!who->enabled) {
        app_.journal_event("denied_disabled", who->login, "вход в браузере");
        return login_page(tab, "Учётная запись отключена. Обратитесь к администратору.", login);
    }
    std::string cookie = crypto::random_token(32);
    std::int64_t now = unix_now();
    {
        // Removing the tab makes a successful form single-use: posting it again gives the expired
        // page. The local copy p still holds what finish() needs.
        std::lock_guard lock(mutex_);
        pending_.erase(tab);
        browsers_[cookie] = Browser{who->id, now};
    }
    return finish(p, who->id, now, cookie);
}

// Called with a new cookie after a password sign-in and with an empty one when a browser session
// is reused. It takes mutex_ itself, so the caller must not hold it.
Reply Idp::finish(const Pending& p, std::int64_t employee_id, std::int64_t auth_time,
                  const std::string& cookie) {
    std::string code = crypto::random_token(32);
    std::int64_t now = unix_now();
    {
        std::lock_guard lock(mutex_);
        // Codes stay for 600 seconds after expiry so that a late second use is still recognised in
        // token() and its session withdrawn. A code expiring at 1000 is dropped by the first
        // finish() after 1600.
        for (auto it = codes_.begin(); it != codes_.end();) {
            it = it->second.expires + 600 < now ? codes_.erase(it) : std::next(it);
        }
        Code c;
        c.client = p.client;
        c.redirect_uri = p.redirect_uri;
        c.challenge = p.challenge;
        c.nonce = p.nonce;
        c.scope = p.scope;
        c.employee_id = employee_id;
        c.auth_time = auth_time;
        c.expires = now + app_.settings().code_lifetime;
        // Stored under its hash; the code itself exists only in the redirect, and token() hashes
        // what it receives to find the entry.
        codes_[crypto::sha256_hex(code)] = c;
    }
    Reply r = Reply::redirect(with_query(p.redirect_uri, {{"state", p.state},
                                                          {"session_state", crypto::uuid4()},
                                                          {"iss", app_.issuer()},
                                                          {"code", code}}));
    if (!cookie.empty()) {
        // Secure is added only when a TLS certificate is configured, because a browser would not
        // reliably keep or return such a cookie over plain HTTP. SameSite=Lax still lets it come
        // along when another site or program opens the sign-in page.
        bool tls = !app_.options().tls_cert.empty();
        r.headers.emplace("Set-Cookie", std::string(COOKIE) + "=" + cookie + "; Path=" + REALM +
                                            "/; HttpOnly; SameSite=Lax" + (tls ? "; Secure" : ""));
    }
    r.headers.emplace("Cache-Control", "no-store");
    return r;
}

// The calling client: public desktop client by its identifier, the web client
// with its secret (HTTP Basic or form). Empty when unknown or not authenticated.
std::string Idp::client_of(Ctx& ctx, bool& authenticated) {
    // The two results are separate: the web client with a wrong secret is still returned by name,
    // with authenticated left false. Callers therefore check both.
    authenticated = false;
    std::string id = ctx.fv("client_id");
    std::string secret = ctx.fv("client_secret");
    std::string auth = ctx.header("Authorization");
    if (auth.rfind("Basic ", 0) == 0) {
        std::string raw;
        // Standard Base64 to URL-safe for the decoder.
        std::string b = auth.substr(6);
        // Alphabet and padding are both adapted: "ab+/cQ==" becomes "ab-_cQ".
        std::replace(b.begin(), b.end(), '+', '-');
        std::replace(b.begin(), b.end(), '/', '_');
        b.erase(std::remove(b.begin(), b.end(), '='), b.end());
        if (auto decoded = crypto::base64url_decode(b)) {
            // Splits at the first colon and decodes afterwards, so an encoded colon in the
            // identifier does not split it and the secret may contain plain ones. Credentials read
            // here replace those of the form; if decoding fails or there is no colon, the form
            // values stand.
            std::size_t colon = decoded->find(':');
            if (colon != std::string::npos) {
                id = url_decode(decoded->substr(0, colon));
                secret = url_decode(decoded->substr(colon + 1));
            }
        }
    }
    // A public client has no secret to check, and one that is sent is ignored. What ties a code to
    // the program that asked for it is the PKCE verifier checked in token().
    if (id == DESKTOP_CLIENT) {
        authenticated = true;
        return id;
    }
    if (id == WEB_CLIENT) {
        std::string expected = app_.settings().web_client_secret;
        // With no secret configured the web client is refused altogether; otherwise an empty
        // secret would match the empty setting.
        authenticated = !expected.empty() && crypto::same(secret, expected);
        return id;
    }
    return {};
}

Reply Idp::token(Ctx& ctx) {
    bool authenticated = false;
    std::string client = client_of(ctx, authenticated);
    if (client.empty() || !authenticated) {
        return oauth_error(401, "invalid_client", "Неизвестный клиент или неверный секрет");
    }
    std::string grant = ctx.fv("grant_type");
    if (grant.empty()) {
        return oauth_error(400, "invalid_request", "Missing form parameter: grant_type");
    }
    if (grant == "authorization_code") {
        std::string code = ctx.fv("code");
        if (code.empty()) {
            return oauth_error(400, "invalid_request", "Missing parameter: code");
        }
        Code c;
        {
            // Looking up and marking happen under one lock, so of two simultaneous requests only
            // one can redeem the code. The mark is set before the checks below, so a wrong
            // verifier or return address also spends the code.
            std::lock_guard lock(mutex_);
            auto it = codes_.find(crypto::sha256_hex(code));
            if (it == codes_.end()) {
                return oauth_error(400, "invalid_grant", "Code not valid");
            }
            if (it->second.used) {
                // A code presented twice: whatever was issued for it is withdrawn.
                std::int64_t session = it->second.session_id;
                // Zero means that no sign-in has been recorded for this code, for instance because
                // its first use failed a check; there is nothing to withdraw then.
                if (session) {
                    end_sign_in(app_, session, false);
                }
                return oauth_error(400, "invalid_grant", "Code already used");
            }
            it->second.used = true;
            c = it->second;
        }
        if (c.expires < unix_now()) {
            return oauth_error(400, "invalid_grant", "Code not valid");
        }
        if (c.client != client) {
            return oauth_error(400, "invalid_grant", "Code issued to another client");
        }
        // Must repeat the address given to auth() character for character, including the port.
        if (ctx.fv("redirect_uri") != c.redirect_uri) {
            return oauth_error(400, "invalid_grant", "Incorrect redirect_uri");
        }
        std::string verifier = ctx.fv("code_verifier");
        if (verifier.empty()) {
            return oauth_error(400, "invalid_grant", "PKCE code verifier not specified");
        }
        // Hashing the verifier must give the challenge stored at the start. The challenge passed
        // pkce_text(), which admits no "=", so the comparison relies on unpadded Base64url.
        if (!pkce_text(verifier) ||
            !crypto::same(crypto::base64url(crypto::sha256(verifier)), c.challenge)) {
            return oauth_error(400, "invalid_grant", "PKCE verification failed: Code mismatch");
        }
        // The employee may have been disabled between the login form and this request.
        auto who = app_.employee_by_id(c.employee_id);
        if (!who || !who->enabled) {
            return oauth_error(400, "invalid_grant", "Account disabled");
        }
        SignIn session = open_sign_in(app_, *who, client, c.nonce, c.scope, c.auth_time);
        {
            std::lock_guard lock(mutex_);
            // The lock was released in between, and forget() or the clean-up in finish() may have
            // removed the entry, so it is looked up anew. The recorded id is what lets a second
            // use of the code withdraw this sign-in.
            auto it = codes_.find(crypto::sha256_hex(code));
            if (it != codes_.end()) {
                it->second.session_id = session.id;
            }
        }
        Reply r = Reply::json(issue_tokens(app_, *who, session));
        r.headers.emplace("Cache-Control", "no-store");
        r.headers.emplace("Pragma", "no-cache");
        return r;
    }
    if (grant == "refresh_token") {
        std::string refresh = ctx.fv("refresh_token");
        if (refresh.empty()) {
            return oauth_error(400, "invalid_request", "Missing parameter: refresh_token");
        }
        Settings settings = app_.settings();
        std::int64_t session_id = 0;
        {
            auto lock = app_.lock();
            auto q = app_.db().query(
                "SELECT session_id, expires, used FROM refresh_tokens WHERE hash = ?",
                {crypto::sha256_hex(refresh)});
            if (!q.next()) {
                return oauth_error(400, "invalid_grant", "Invalid refresh token");
            }
            session_id = q.integer(0);
            std::int64_t expires = q.integer(1);
            bool used = q.integer(2) != 0;
            if (expires < unix_now()) {
                return oauth_error(400, "invalid_grant", "Token is not active");
            }
            // Without strict_rotation a used token goes on working until it expires, so a client
            // that lost the answer can retry.
            if (used && settings.strict_rotation) {
                // Reuse of a rotated token: the whole family is withdrawn.
                end_sign_in(app_, session_id, false);
                return oauth_error(400, "invalid_grant",
                                   "Maximum allowed refresh token reuse exceeded");
            }
        }
        // A token can be unexpired while its sign-in is already over, so the session is checked as
        // well; a non-empty ended or revoked field closes it.
        auto session = sign_in_by_id(app_, session_id);
        if (!session || !session->ended.empty() || !session->revoked.empty()) {
            return oauth_error(400, "invalid_grant", "Session not active");
        }
        if (session->client != client) {
            return oauth_error(400, "invalid_grant", "Invalid refresh token: another client");
        }
        auto who = app_.employee_by_id(session->employee_id);
        if (!who || !who->enabled) {
            return oauth_error(400, "invalid_grant", "Account disabled");
        }
        {
            auto lock = app_.lock();
            // Marked after the checks, so a refused request does not spend the token. The row is
            // kept rather than deleted, since a deleted one would look like an unknown token and
            // its reuse would go unnoticed.
            app_.db().run("UPDATE refresh_tokens SET used = 1 WHERE hash = ?",
                          {crypto::sha256_hex(refresh)});
        }
        Reply r = Reply::json(issue_tokens(app_, *who, *session));
        r.headers.emplace("Cache-Control", "no-store");
        r.headers.emplace("Pragma", "no-cache");
        return r;
    }
    return oauth_error(400, "unsupported_grant_type", "Unsupported grant_type");
}

// RFC 7009: an unknown or already invalid token is no error; a refresh token
// withdraws its whole family, an access token just itself.
Reply Idp::revoke(Ctx& ctx) {
    bool authenticated = false;
    std::string client = client_of(ctx, authenticated);
    if (client.empty() || !authenticated) {
        return oauth_error(401, "invalid_client", "Неизвестный клиент или неверный секрет");
    }
    std::string token = ctx.fv("token");
    if (token.empty()) {
        return oauth_error(400, "invalid_request", "Missing parameter: token");
    }
    std::optional<std::int64_t> session_id;
    {
        auto lock = app_.lock();
        // The kind of token is found by trying: first as the hash of a refresh token, then, if no
        // row matches, as a signed access token. A token_type_hint is not consulted.
        session_id = app_.db().integer("SELECT session_id FROM refresh_tokens WHERE hash = ?",
                                       {crypto::sha256_hex(token)});
    }
    if (session_id) {
        auto session = sign_in_by_id(app_, *session_id);
        if (session && session->client != client) {
            return oauth_error(400, "unauthorized_client", "Токен выдан другому клиенту");
        }
        end_sign_in(app_, *session_id, false);
        return Reply::empty(200);
    }
    if (auto claims = signed_claims(app_, token)) {
        // A client may withdraw only tokens issued to itself; azp names the client in the signed
        // claims.
        if (claims->value("azp", "") != client) {
            return oauth_error(400, "unauthorized_client", "Токен выдан другому клиенту");
        }
        auto lock = app_.lock();
        // OR IGNORE makes a repeated revocation of the same jti succeed quietly.
        app_.db().run("INSERT OR IGNORE INTO revoked_tokens(jti, expires) VALUES(?, ?)",
                      {claims->value("jti", ""), claims->value("exp", std::int64_t{0})});
    }
    return Reply::empty(200);
}

// Ends the browser session only; tokens already issued are not withdrawn here. Without a cookie
// the erase finds nothing, as the keys are random tokens, and the page is the same.
Reply Idp::logout(Ctx& ctx) {
    std::string cookie = cookie_value(ctx, COOKIE);
    {
        std::lock_guard lock(mutex_);
        browsers_.erase(cookie);
    }
    Reply r = page(200, "Выход", "<h1>Вы вышли</h1><p>Окно можно закрыть.</p>");
    // Name and Path have to equal those set in finish(), or the browser would keep the old cookie
    // beside this one. Max-Age=0 makes it drop the cookie at once.
    r.headers.emplace("Set-Cookie", std::string(COOKIE) + "=; Path=" + REALM + "/; Max-Age=0");
    return r;
}

}  // namespace devserver
