/*
 * Records sign-ins as rows of the sessions table, issues the signed tokens that belong to them and
 * checks the token on a request. open_sign_in creates the row; issue_tokens writes its sid into
 * the access and ID tokens and stores a hash of the refresh token; authenticate follows sid and
 * sub back to the row and the employee. Because the row is looked up on every check, end_sign_in
 * takes effect before the tokens expire. Database work runs under app.lock(), which is taken again
 * in nested calls and so has to be re-entrant.
 */
#include "devserver/tokens.h"

#include "devserver/crypto.h"

namespace devserver {

namespace {

// The indexes follow the column order of SIGN_IN_COLUMNS, so the two change together. Needs a
// query whose next() has just returned true.
SignIn read_sign_in(Query& q) {
    SignIn s;
    s.id = q.integer(0);
    s.sid = q.text(1);
    s.employee_id = q.integer(2);
    s.client = q.text(3);
    s.nonce = q.text(4);
    s.scope = q.text(5);
    s.auth_time = q.integer(6);
    s.ended = q.text(7);
    s.revoked = q.text(8);
    return s;
}

const char* const SIGN_IN_COLUMNS =
    "SELECT id, sid, employee_id, client, nonce, scope, auth_time, ended, revoked FROM sessions ";

// Returns {given, family}: "Фамилия Имя Отчество" gives {"Имя", "Фамилия"}, and the third word is
// left out. A single word becomes the given name with an empty family name.
std::pair<std::string, std::string> split_name(const std::string& name) {
    // "Фамилия Имя Отчество" in the directory's order: given name second.
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find(' ', start);
        if (end == std::string::npos)
            end = name.size();
        // Repeated spaces would otherwise yield empty words and shift the given name from its
        // place.
        if (end > start)
            words.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() >= 2) {
        return {words[1], words[0]};
    }
    return {name, ""};
}

}  // namespace

SignIn open_sign_in(App& app, const Employee& who, const std::string& client,
                    const std::string& nonce, const std::string& scope, std::int64_t auth_time) {
    auto lock = app.lock();
    // Counts ended and revoked sign-ins as well, so an employee with two rows gets "Компьютер 3"
    // even if both are over. The lock covers the count and the insert, which keeps two
    // simultaneous sign-ins from getting the same number.
    std::int64_t n = app.db()
                         .integer("SELECT COUNT(*) FROM sessions WHERE employee_id = ?", {who.id})
                         .value_or(0);
    app.db().run(
        "INSERT INTO sessions(sid, employee_id, client, name, nonce, scope, auth_time, created, "
        "last_seen) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {crypto::uuid4(), who.id, client, "Компьютер " + std::to_string(n + 1), nonce, scope,
         auth_time, now_iso(), now_iso()});
    // Read before the journal call and under the same lock, so that no other insert can come
    // between.
    std::int64_t id = app.db().last_id();
    app.journal_event("activated", who.login, client, id);
    // Read back from the table so that the columns not set above carry their stored values.
    return *sign_in_by_id(app, id);
}

std::optional<SignIn> sign_in_by_id(App& app, std::int64_t id) {
    auto lock = app.lock();
    auto q = app.db().query(std::string(SIGN_IN_COLUMNS) + "WHERE id = ?", {id});
    if (q.next()) {
        return read_sign_in(q);
    }
    return std::nullopt;
}

std::optional<SignIn> sign_in_by_sid(App& app, const std::string& sid) {
    auto lock = app.lock();
    auto q = app.db().query(std::string(SIGN_IN_COLUMNS) + "WHERE sid = ?", {sid});
    if (q.next()) {
        return read_sign_in(q);
    }
    return std::nullopt;
}

void end_sign_in(App& app, std::int64_t id, bool revoked_by_admin) {
    auto lock = app.lock();
    if (revoked_by_admin) {
        // The condition on an empty mark keeps the time of the first revocation when the call is
        // repeated; `ended` below works the same way.
        app.db().run("UPDATE sessions SET revoked = ? WHERE id = ? AND revoked = ''",
                     {now_iso(), id});
    } else {
        app.db().run("UPDATE sessions SET ended = ? WHERE id = ? AND ended = ''", {now_iso(), id});
    }
    // Runs in both cases, so the sign-in cannot be prolonged. Access tokens already handed out are
    // refused by authenticate through the marks set above.
    app.db().run("DELETE FROM refresh_tokens WHERE session_id = ?", {id});
}

tolvern::Json issue_tokens(App& app, const Employee& who, const SignIn& session) {
    Settings settings = app.settings();
    std::int64_t now = unix_now();
    auto key = app.signing_key();
    auto [given, family] = split_name(who.name);

    tolvern::Json access;
    access["exp"] = now + settings.access_lifetime;
    access["iat"] = now;
    access["auth_time"] = session.auth_time;
    access["jti"] = crypto::uuid4();
    access["iss"] = app.issuer();
    // authenticate looks for AUDIENCE in this list.
    access["aud"] = tolvern::Json::array({AUDIENCE, "account"});
    access["sub"] = who.sub;
    access["typ"] = "Bearer";
    access["azp"] = session.client;
    // Ties the token to its sessions row; authenticate finds the sign-in by this value.
    access["sid"] = session.sid;
    access["scope"] = session.scope;
    access["email_verified"] = true;
    access["name"] = who.name;
    access["preferred_username"] = who.login;
    access["given_name"] = given;
    access["family_name"] = family;
    access["email"] = who.email;
    access["realm_access"] = {{"roles", tolvern::Json::array({who.role})}};
    // Signed before the ID token is built, since at_hash below is taken over the finished, encoded
    // string.
    std::string access_token = crypto::sign_jwt(*key, access);

    // at_hash: the left half of the access token's SHA-256, URL-safe Base64.
    std::string digest = crypto::sha256(access_token);
    tolvern::Json id;
    id["exp"] = now + settings.access_lifetime;
    id["iat"] = now;
    id["auth_time"] = session.auth_time;
    id["jti"] = crypto::uuid4();
    id["iss"] = app.issuer();
    // Addressed to the client, not to this server. With this audience and the "ID" type below,
    // authenticate does not take an ID token in place of an access token.
    id["aud"] = session.client;
    id["sub"] = who.sub;
    id["typ"] = "ID";
    id["azp"] = session.client;
    // Echoed only if the sign-in came with one, so the client can match the token to its own
    // request.
    if (!session.nonce.empty()) {
        id["nonce"] = session.nonce;
    }
    id["sid"] = session.sid;
    // Sixteen of the 32 raw digest bytes; cutting a hexadecimal digest here would give a value
    // that clients cannot match.
    id["at_hash"] = crypto::base64url(digest.substr(0, 16));
    id["email_verified"] = true;
    id["name"] = who.name;
    id["preferred_username"] = who.login;
    id["given_name"] = given;
    id["family_name"] = family;
    id["email"] = who.email;
    std::string id_token = crypto::sign_jwt(*key, id);

    std::string refresh = crypto::random_token(32);
    {
        auto lock = app.lock();
        // Only the hash is stored. The token itself leaves in the answer below and cannot be read
        // back from the table.
        app.db().run(
            "INSERT INTO refresh_tokens(hash, session_id, created, expires) VALUES(?, ?, ?, ?)",
            {crypto::sha256_hex(refresh), session.id, now, now + settings.refresh_lifetime});
    }

    tolvern::Json answer;
    answer["access_token"] = access_token;
    answer["expires_in"] = settings.access_lifetime;
    answer["refresh_expires_in"] = settings.refresh_lifetime;
    answer["refresh_token"] = refresh;
    answer["token_type"] = "Bearer";
    answer["id_token"] = id_token;
    answer["not-before-policy"] = 0;
    answer["session_state"] = session.sid;
    answer["scope"] = session.scope;
    return answer;
}

// Proves the signature and nothing more: expiry, issuer, audience and the state of the sign-in are
// left to the caller. The algorithm is fixed to RS256, so the token's header cannot choose
// another. A malformed token, an unknown key and a bad signature all give nullopt.
std::optional<tolvern::Json> signed_claims(App& app, const std::string& token) {
    auto parts = crypto::split_jwt(token);
    if (!parts || parts->header.value("alg", "") != "RS256" || !parts->header.contains("kid") ||
        !parts->header["kid"].is_string()) {
        return std::nullopt;
    }
    std::string kid = parts->header["kid"].get<std::string>();
    for (const auto& key : app.keys()) {
        if (key->kid() == kid) {
            if (key->verify(parts->signed_part, parts->signature)) {
                return parts->claims;
            }
            // The key id decides alone; after a failed check no other key is tried.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

namespace {

// Never returns, which is why authenticate can use its optionals right after a failed check has
// called this. The header tells the client that the token was refused, not that it was absent.
[[noreturn]] void refuse(const std::string& detail, const std::string& error = "invalid_token") {
    throw HttpError(401, detail,
                    {{"WWW-Authenticate", "Bearer realm=\"kavri-ai\", error=\"" + error + "\""}});
}

// A JWT may carry its audience as one string or as an array; any other type counts as no match.
bool has_audience(const tolvern::Json& aud, const std::string& wanted) {
    if (aud.is_string()) {
        return aud.get<std::string>() == wanted;
    }
    if (aud.is_array()) {
        for (const auto& a : aud) {
            if (a.is_string() && a.get<std::string>() == wanted) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Checks run from the token itself to stored state: form, key and signature first, then claims,
// then employee, sign-in and single-token revocation. Claims are acted on only after the signature
// holds. Contact times are written last, so a refused request does not refresh them.
Caller authenticate(App& app, Ctx& ctx) {
    std::string auth = ctx.header("Authorization");
    // "Bearer " is 7 characters long, so the bare prefix counts as no token. This answer carries
    // no error code, unlike those of refuse().
    if (auth.rfind("Bearer ", 0) != 0 || auth.size() <= 7) {
        throw HttpError(401, "Нужен вход: запрос без токена",
                        {{"WWW-Authenticate", "Bearer realm=\"kavri-ai\""}});
    }
    std::string token = auth.substr(7);
    auto parts = crypto::split_jwt(token);
    if (!parts || parts->header.value("alg", "") != "RS256" || !parts->header.contains("kid") ||
        !parts->header["kid"].is_string()) {
        refuse("Недействительный токен");
    }
    std::string kid = parts->header["kid"].get<std::string>();
    bool known_key = false;
    for (const auto& key : app.keys()) {
        known_key = known_key || key->kid() == kid;
    }
    if (!known_key) {
        // signed_claims does not tell an unknown key from a bad signature, so the key is looked up
        // here first. The login in the entry is the token's own statement, not yet backed by a
        // signature.
        app.journal_event("denied_key", parts->claims.value("preferred_username", ""),
                          "ключ " + kid);
        refuse("Токен подписан неизвестным ключом");
    }
    auto claims = signed_claims(app, token);
    if (!claims) {
        refuse("Подпись токена не сходится");
    }
    const tolvern::Json& c = *claims;
    std::int64_t now = unix_now();
    if (c.value("iss", "") != app.issuer()) {
        refuse("Токен выдан другим сервером входа");
    }
    if (!c.contains("aud") || !has_audience(c["aud"], AUDIENCE)) {
        refuse("Токен выдан не для этого сервера");
    }
    // An expiry is required, and a token whose exp equals the current second still passes. The nbf
    // claim below is optional and checked only when it is a number.
    if (!c.contains("exp") || !c["exp"].is_number() || c["exp"].get<double>() < now) {
        refuse("Срок токена истёк");
    }
    if (c.contains("nbf") && c["nbf"].is_number() && c["nbf"].get<double>() > now) {
        refuse("Токен ещё не действует");
    }
    std::string azp = c.value("azp", "");
    if ((azp != DESKTOP_CLIENT && azp != WEB_CLIENT) || c.value("typ", "") != "Bearer") {
        refuse("Токен предназначен другому приложению");
    }
    auto who = app.employee_by_sub(c.value("sub", ""));
    if (!who) {
        refuse("Сотрудник не найден");
    }
    auto session = sign_in_by_sid(app, c.value("sid", ""));
    if (!session) {
        refuse("Сессия входа не найдена");
    }
    // The sub and sid claims are looked up separately, so they must be shown to belong to the same
    // employee.
    if (session->employee_id != who->id) {
        app.journal_event("denied_device", who->login, "чужая сессия входа", session->id);
        refuse("Токен с чужого компьютера");
    }
    // Tested before `ended`, so a sign-in with both marks is reported as revoked and enters the
    // journal.
    if (!session->revoked.empty()) {
        app.journal_event("denied_revoked", who->login, "", session->id);
        refuse("Компьютер отозван администратором");
    }
    if (!session->ended.empty()) {
        refuse("Сессия входа завершена");
    }
    {
        auto lock = app.lock();
        // Refuses one token by its id while the rest of the sign-in goes on working.
        if (app.db().integer("SELECT 1 FROM revoked_tokens WHERE jti = ?", {c.value("jti", "")})) {
            refuse("Токен отозван");
        }
    }
    if (!who->enabled) {
        app.journal_event("denied_disabled", who->login, "", session->id);
        // A 403 instead of a 401: the token is good, and signing in again would not help while the
        // account is disabled.
        throw HttpError(403, "Доступ закрыт: обратитесь к администратору агентства");
    }
    // Last contact, the widget's version and one "in" a day per computer.
    std::string version = ctx.header("X-Widget-Version");
    std::string now_text = now_iso();
    {
        auto lock = app.lock();
        app.db().run("UPDATE employees SET last_seen = ? WHERE id = ?", {now_text, who->id});
        app.db().run("UPDATE sessions SET last_seen = ? WHERE id = ?", {now_text, session->id});
        // A request without the header leaves the last known version in place.
        if (!version.empty()) {
            app.db().run("UPDATE employees SET version = ? WHERE id = ?", {version, who->id});
            app.db().run("UPDATE sessions SET version = ? WHERE id = ?", {version, session->id});
        }
        auto last_in = app.db().text("SELECT last_in FROM sessions WHERE id = ?", {session->id});
        // Compares the first 10 characters, the date of an ISO time such as "2026-01-01". A
        // missing last_in becomes an empty string and differs, so the first request also counts.
        // Reading and updating under one lock keeps parallel requests from journalling the day
        // twice.
        if (last_in.value_or("").substr(0, 10) != now_text.substr(0, 10)) {
            app.db().run("UPDATE sessions SET last_in = ? WHERE id = ?", {now_text, session->id});
            app.journal_event("in", who->login, version.empty() ? "" : "версия " + version,
                              session->id);
        }
    }
    Caller caller;
    caller.me = *who;
    caller.session = session->id;
    caller.client = azp;
    return caller;
}

}  // namespace devserver
