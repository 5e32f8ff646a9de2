// Keeping the employee signed in: the access token in memory, the refresh
// token in the system's credential store and nowhere else.
//
// One Session per store key (server, realm, client, login, subject), shared
// by the whole process through session_for. Locks: the registry's plain lock
// is taken before a session's re-entrant lock, never the other way round,
// and the registry never waits for a session's network refresh.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nostrel/signin/vault_backend.h"
#include "nostrel/system/settings.h"
#include "tolvern/json_format.h"
#include "tolvern/oidc.h"

namespace nostrel::auth {

using tolvern::oidc::AuthError;
using tolvern::oidc::AuthUnavailable;

// Only a new explicit sign-in helps. Any other AuthError of this module is
// temporary: the same session can succeed later.
class LoginRequired : public AuthError {
public:
    using AuthError::AuthError;
};

// Service name of the credential store items.
inline constexpr const char* SERVICE = "Orvanta Rec SSO";
// Seconds before the end of its lifetime at which an access token is renewed.
inline constexpr double RENEW_BEFORE = 30;
// Seconds the token and revocation endpoints may take for each wait.
inline constexpr double REFRESH_TIMEOUT = 15;
inline constexpr double REVOKE_TIMEOUT = 10;

// Checks a server address before sign-in; returns it without trailing
// slashes. https with a host, or (with `allow_local_http`) http on a loopback
// name; no user name, password, query or fragment. Throws AuthError.
std::string validate_server(std::string_view address, bool allow_local_http = false);

// Lower-case hexadecimal SHA-256 of server, issuer, desktop client, owner and
// subject, joined by line feeds: the account name of the stored refresh token.
std::string session_key(const Settings& settings);

// The system store under the service name SERVICE, with the texts shown to
// the employee in place of the back end's own messages.
class NativeVault {
public:
    // The back end from the current factory (see set_backend_factory).
    NativeVault();
    explicit NativeVault(std::unique_ptr<VaultBackend> backend);

    std::optional<std::string> read(const std::string& key);
    void write(const std::string& key, const std::string& value);
    // Reads first; nothing stored, nothing to do.
    void remove(const std::string& key);

private:
    std::unique_ptr<VaultBackend> backend_;
};

// Makes the back end of every NativeVault made from now on; an empty
// function returns to system_vault_backend(). For tests.
using BackendFactory = std::function<std::unique_ptr<VaultBackend>()>;
void set_backend_factory(BackendFactory factory);

// Whether a token answer holds what a session keeps: an access token, a
// refresh token and a positive lifetime ("expires_in").
bool tokens_complete(const tolvern::Json& tokens);

class Session {
public:
    explicit Session(Settings settings);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Settings& settings() const { return settings_; }
    const std::string& key() const { return key_; }

    // Takes "access_token", "refresh_token" and "expires_in" from the token
    // answer and writes the refresh token to the store.
    void install(const tolvern::Json& tokens);
    // A valid access token, refreshed through the identity provider when due.
    std::string access_token();
    // Forgets `token` if it is still the current one.
    void invalidate(const std::string& token);
    // For good: no token is given again.
    void close();
    bool closed() const { return closed_; }
    // Closes, deletes the stored refresh token, and asks the identity
    // provider to revoke it. Store failures reach the caller.
    void logout();
    // Monotonic seconds until which the access token is used (0: none).
    double token_end() const;

private:
    NativeVault& vault();

    const Settings settings_;
    const std::string key_;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<NativeVault> vault_;
    std::string access_;
    double end_ = 0;
    std::atomic<bool> closed_ = false;
    std::optional<std::string> store_failure_;
};

// The process's session for these settings, made when there is none or the
// registered one is closed.
std::shared_ptr<Session> session_for(const Settings& settings);

// After a browser sign-in: replaces the session under the new settings' key
// with a new one holding `tokens`. Install failures reach the caller.
std::shared_ptr<Session> remember(const Settings& settings, const tolvern::Json& tokens);

// Seconds on the monotonic clock the sessions use.
double monotonic_now();

}  // namespace nostrel::auth
