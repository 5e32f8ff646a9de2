/*
 * Keeps a desktop sign-in alive: the refresh token lies in the system vault, the access token only
 * in the memory of a Session. access_token returns the cached token or trades the refresh token
 * for a new pair, which install stores. The registry maps a key derived from the settings to one
 * session; session_for hands it out, and remember closes it and puts a new one in its place after
 * a sign-in. Locks nest in the order registry_mutex, a session's mutex_, store_mutex, and taking
 * them the other way round can deadlock.
 */
#include "nostrel/signin/auth.h"

#include <QCryptographicHash>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <map>

#include "tolvern/http.h"

namespace nostrel::auth {

namespace oidc = tolvern::oidc;
namespace http = tolvern::http;
using tolvern::Json;

namespace {

const char* АДРЕС_НЕКОРРЕКТЕН = "Некорректный адрес сервера";
const char* АДРЕС_НЕ_HTTPS = "Для SSO укажите HTTPS-адрес сервера без логина, пароля и параметров";
const char* ХРАНИЛИЩЕ_НЕДОСТУПНО = "Недоступно системное хранилище учётных данных";
const char* ХРАНИЛИЩЕ_ЧТЕНИЕ =
    "Не удалось прочитать системное хранилище. Повторите вход в настройках";
const char* ХРАНИЛИЩЕ_ЗАПИСЬ = "Не удалось сохранить вход в системное хранилище";
const char* ХРАНИЛИЩЕ_УДАЛЕНИЕ = "Не удалось удалить вход из системного хранилища";
const char* НЕПОЛНАЯ_СЕССИЯ = "SSO не выдал полноценную сессию";
const char* УСТАНОВКА_В_ЗАКРЫТУЮ = "Сессия закрыта. Повторите вход";
const char* СЕССИЯ_ЗАКРЫТА = "Сессия закрыта — нужно войти заново";
const char* НЕ_ВОШЁЛ = "Вход не выполнен — нужно войти";
const char* SSO_НЕДОСТУПЕН = "SSO временно недоступен. Запись остаётся на компьютере";
const char* СЕССИЯ_ИСТЕКЛА = "Сессия истекла — нужно войти заново";
const char* SSO_НЕ_ОБНОВЛЯЕТ = "SSO временно не обновляет сессию. Попробуйте позже";
const char* ОТВЕТ_НЕКОРРЕКТЕН = "Некорректный ответ SSO";
const char* ДРУГАЯ_УЧЁТКА = "SSO вернул другую учётную запись. Повторите вход";

std::mutex factory_mutex;
BackendFactory factory;

// Every change a session makes to the store happens under this lock after
// checking that the session is still open, so a session replaced by a new
// sign-in can never overwrite or delete the new sign-in's refresh token.
std::mutex store_mutex;

// Guards the map below. It is held while remember installs tokens, so code that runs under a
// session's mutex_ must not call session_for or remember.
std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<Session>> registry;

}  // namespace

// A steady clock, so changing the system time neither expires a token nor prolongs it. The value
// has no meaning outside comparisons with other readings of the same clock.
double monotonic_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string validate_server(std::string_view address, bool allow_local_http) {
    QUrl url(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::StrictMode);
    if (!url.isValid()) {
        throw AuthError(АДРЕС_НЕКОРРЕКТЕН);
    }
    const QString scheme = url.scheme();
    const QString host = url.host();
    // Plain http needs both the caller's permission and a host that equals one of the three
    // loopback names; https takes any host that is not empty.
    bool allowed = (scheme == "https" && !host.isEmpty()) ||
                   (allow_local_http && scheme == "http" &&
                    (host == "127.0.0.1" || host == "localhost" || host == "::1"));
    if (!allowed || !url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() ||
        url.hasFragment()) {
        throw AuthError(АДРЕС_НЕ_HTTPS);
    }
    // Returns the caller's own spelling without trailing slashes, not a form normalised by QUrl.
    return strip_trailing_slashes(std::string(address));
}

// The vault entry and the registry slot both use this key. Adding, dropping or reordering a part
// would leave stored refresh tokens where no session looks for them. The line breaks keep
// neighbouring parts apart, so "ab" and "c" do not give the same text as "a" and "bc".
std::string session_key(const Settings& settings) {
    std::string text = strip_trailing_slashes(settings.server) + "\n" + oidc::ISSUER() + "\n" +
                       oidc::DESKTOP_CLIENT + "\n" + settings.owner + "\n" + settings.subject;
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// ----- NativeVault -----

void set_backend_factory(BackendFactory f) {
    std::lock_guard lock(factory_mutex);
    factory = std::move(f);
}

NativeVault::NativeVault() {
    BackendFactory f;
    {
        std::lock_guard lock(factory_mutex);
        // Copied so that the factory runs outside the lock; a slow one, or one that calls
        // set_backend_factory itself, then blocks nothing.
        f = factory;
    }
    try {
        // An AuthError from the backend keeps its own message; other standard exceptions and a
        // null backend become the general "store unavailable" one.
        backend_ = f ? f() : system_vault_backend();
    } catch (const AuthError&) {
        throw;
    } catch (const std::exception&) {
        throw AuthError(ХРАНИЛИЩЕ_НЕДОСТУПНО);
    }
    if (!backend_) {
        throw AuthError(ХРАНИЛИЩЕ_НЕДОСТУПНО);
    }
}

NativeVault::NativeVault(std::unique_ptr<VaultBackend> backend) : backend_(std::move(backend)) {
    if (!backend_) {
        throw AuthError(ХРАНИЛИЩЕ_НЕДОСТУПНО);
    }
}

std::optional<std::string> NativeVault::read(const std::string& key) {
    try {
        return backend_->get_password(SERVICE, key);
    } catch (const std::exception&) {
        throw AuthError(ХРАНИЛИЩЕ_ЧТЕНИЕ);
    }
}

void NativeVault::write(const std::string& key, const std::string& value) {
    try {
        backend_->set_password(SERVICE, key, value);
    } catch (const std::exception&) {
        throw AuthError(ХРАНИЛИЩЕ_ЗАПИСЬ);
    }
}

void NativeVault::remove(const std::string& key) {
    // Makes removing an absent entry a quiet no-op. A failed read throws from here, before
    // anything is deleted.
    if (!read(key)) {
        return;
    }
    try {
        backend_->delete_password(SERVICE, key);
    } catch (const AuthError&) {
        throw;
    } catch (const std::exception&) {
        throw AuthError(ХРАНИЛИЩЕ_УДАЛЕНИЕ);
    }
}

// ----- Session -----

Session::Session(Settings settings)
    : settings_(std::move(settings)), key_(session_key(settings_)) {}

// Opens the vault on first use. If that throws, vault_ stays empty and the next call tries again.
// It locks mutex_ although install, access_token and logout already hold it, so that mutex has to
// stay recursive.
NativeVault& Session::vault() {
    std::lock_guard lock(mutex_);
    if (!vault_) {
        vault_ = std::make_unique<NativeVault>();
    }
    return *vault_;
}

double Session::token_end() const {
    std::lock_guard lock(mutex_);
    return end_;
}

namespace {

std::string token_text(const Json& tokens, const char* name) {
    if (!tokens.is_object()) {
        return {};
    }
    auto it = tokens.find(name);
    return it != tokens.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric lifetime becomes 0, which tokens_complete refuses.
double token_lifetime(const Json& tokens) {
    if (tokens.is_object()) {
        auto it = tokens.find("expires_in");
        if (it != tokens.end() && it->is_number()) {
            return it->get<double>();
        }
    }
    return 0;
}

}  // namespace

bool tokens_complete(const Json& tokens) {
    return !token_text(tokens, "access_token").empty() &&
           !token_text(tokens, "refresh_token").empty() && token_lifetime(tokens) > 0;
}

// Writes the vault before touching the fields in memory, so a failed write leaves the previous
// access token and its end as they were. A successful one also clears a remembered store failure.
void Session::install(const Json& tokens) {
    std::lock_guard lock(mutex_);
    if (!tokens_complete(tokens)) {
        throw AuthError(НЕПОЛНАЯ_СЕССИЯ);
    }
    const std::string access = token_text(tokens, "access_token");
    const std::string refresh = token_text(tokens, "refresh_token");
    const double lifetime = token_lifetime(tokens);
    if (closed_) {
        throw AuthError(УСТАНОВКА_В_ЗАКРЫТУЮ);
    }
    NativeVault& store = vault();
    {
        std::lock_guard store_lock(store_mutex);
        // close() sets closed_ without taking mutex_, so it may have changed while this thread
        // waited. As remember closes the old session before the new one writes, an old session
        // either stops here or finishes its write first and is then overwritten.
        if (closed_) {
            throw AuthError(УСТАНОВКА_В_ЗАКРЫТУЮ);
        }
        store.write(key_, refresh);
    }
    store_failure_.reset();
    access_ = access;
    const double now = monotonic_now();
    // Ends the token RENEW_BEFORE early so that it is renewed before it runs out. With a margin of
    // 30 seconds, a lifetime of 300 gives now + 270; a lifetime of 20 is clamped to now, and the
    // next access_token call refreshes.
    end_ = std::max(now, now + lifetime - RENEW_BEFORE);
}

// LoginRequired means that the user has to sign in again; a plain AuthError means that this
// attempt failed and a later one may work. The lock is held through the network call, so other
// threads wait and then find the new token instead of sending the same refresh token again.
std::string Session::access_token() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        throw LoginRequired(СЕССИЯ_ЗАКРЫТА);
    }
    if (!access_.empty() && monotonic_now() < end_) {
        return access_;
    }
    // Once the vault could not be read or the session has expired, later calls fail here without
    // touching the vault or the network, until an install succeeds.
    if (store_failure_) {
        throw LoginRequired(*store_failure_);
    }
    std::optional<std::string> refresh;
    try {
        refresh = vault().read(key_);
    } catch (const AuthError& e) {
        store_failure_ = e.what();
        throw LoginRequired(e.what());
    }
    if (!refresh || refresh->empty()) {
        throw LoginRequired(НЕ_ВОШЁЛ);
    }

    http::Request request;
    request.method = "POST";
    request.url = oidc::OIDC() + "/token";
    request.timeout = REFRESH_TIMEOUT;
    request.form = {{"grant_type", "refresh_token"},
                    {"client_id", oidc::DESKTOP_CLIENT},
                    {"refresh_token", *refresh}};
    http::Response answer;
    Json body;
    try {
        answer = http::perform(request);
        // Parsed before the status is looked at, so an error page that is not JSON also counts as
        // "temporarily unavailable" and changes nothing in the session.
        body = tolvern::json_parse(answer.body);
    } catch (const std::exception&) {
        throw AuthError(SSO_НЕДОСТУПЕН);
    }
    if (!answer.ok()) {
        auto error = body.is_object() ? body.find("error") : body.end();
        // invalid_grant is the OAuth answer for a refresh token that is no longer valid. Only this
        // error drops the tokens; after any other one the stored token stays for the next try.
        if (body.is_object() && error != body.end() && *error == "invalid_grant") {
            access_.clear();
            end_ = 0;
            store_failure_ = СЕССИЯ_ИСТЕКЛА;
            try {
                std::lock_guard store_lock(store_mutex);
                if (!closed_) {
                    vault().remove(key_);
                }
            } catch (const std::exception&) {
                // The token is refused anyway; a stale copy in the store is harmless.
            }
            throw LoginRequired(СЕССИЯ_ИСТЕКЛА);
        }
        throw AuthError(SSO_НЕ_ОБНОВЛЯЕТ);
    }
    if (!body.is_object()) {
        throw AuthError(ОТВЕТ_НЕКОРРЕКТЕН);
    }
    // A refresh answer may leave out id_token. When there is one, its subject is compared before
    // install, so another account's refresh token never reaches this session's vault entry. A
    // value that is not text, null included, fails the refresh.
    if (auto id = body.find("id_token"); id != body.end() && !(id->is_string() && id->empty())) {
        if (!id->is_string()) {
            throw AuthError("Некорректный токен SSO");
        }
        // A new verifier each time: every such refresh fetches the keys anew.
        oidc::TokenVerifier verifier;
        Json claims = verifier.verify(id->get<std::string>(), true);
        if (claims.at("sub") != settings_.subject) {
            throw LoginRequired(ДРУГАЯ_УЧЁТКА);
        }
    }
    install(body);
    return access_;
}

void Session::invalidate(const std::string& token) {
    std::lock_guard lock(mutex_);
    // Compared with the current token because a rejection can arrive late: if another thread has
    // already refreshed, the newer token stays valid. Setting the end to 0 forces a refresh on the
    // next access_token call and keeps the refresh token.
    if (!access_.empty() && token == access_) {
        end_ = 0;
    }
}

void Session::close() {
    // Set before trying the lock, so a refresh that holds mutex_ sees it in install. remember
    // calls this under registry_mutex, where waiting for a network answer would block every lookup
    // of a session.
    closed_ = true;
    // Never waits: a refresh running in another thread drops its token itself.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
        access_.clear();
        end_ = 0;
    }
}

void Session::logout() {
    std::optional<std::string> refresh;
    {
        std::lock_guard lock(mutex_);
        // exchange marks the session closed and tells in one step whether it already was, so of
        // two logouts only the first touches the vault.
        const bool was_closed = closed_.exchange(true);
        access_.clear();
        end_ = 0;
        // A session already replaced by a new sign-in leaves that sign-in's token alone.
        if (!was_closed) {
            NativeVault& store = vault();
            std::lock_guard store_lock(store_mutex);
            refresh = store.read(key_);
            if (refresh) {
                store.remove(key_);
            }
        }
    }
    // Runs after the locks are released, so a slow provider holds up no other session. `refresh`
    // is set only when this call itself took the token from the vault.
    if (refresh && !refresh->empty()) {
        http::Request request;
        request.method = "POST";
        request.url = oidc::OIDC() + "/revoke";
        request.timeout = REVOKE_TIMEOUT;
        request.form = {{"client_id", oidc::DESKTOP_CLIENT},
                        {"token", *refresh},
                        {"token_type_hint", "refresh_token"}};
        try {
            http::perform(request);
        } catch (const std::exception&) {
            // The token is gone from this computer; the identity provider lets it expire.
        }
    }
}

// ----- Registry -----

std::shared_ptr<Session> session_for(const Settings& settings) {
    const std::string key = session_key(settings);
    std::lock_guard lock(registry_mutex);
    // operator[] adds an empty pointer for a new key, which the test below fills. A closed session
    // is replaced in the map, while those who still hold it keep their own copy of the pointer.
    auto& slot = registry[key];
    if (!slot || slot->closed()) {
        slot = std::make_shared<Session>(settings);
    }
    return slot;
}

std::shared_ptr<Session> remember(const Settings& settings, const Json& tokens) {
    const std::string key = session_key(settings);
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(key);
    if (it != registry.end()) {
        // Has to come before install, or the old session could still write its refresh token over
        // the new one.
        it->second->close();
    }
    auto session = std::make_shared<Session>(settings);
    session->install(tokens);
    // Reached only when install succeeded. If it throws, the map still holds the closed session,
    // and the next session_for replaces it.
    registry[key] = session;
    return session;
}

}  // namespace nostrel::auth
