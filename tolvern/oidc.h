// Checking the tokens of the agency's identity provider (OpenID Connect).
//
// The issuer, the audiences, the client identifiers and the algorithm are
// fixed here and never taken from a token. Signing keys come from the
// realm's fixed key endpoint ("/certs"), never discovered.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tolvern/json_format.h"

namespace tolvern::oidc {

// Path of the agency's realm on the identity provider.
inline constexpr std::string_view REALM_PATH = "/realms/kavri-ai";
// Audience of access tokens.
inline constexpr const char* AUDIENCE = "oauth-resource-recorder";
// The widget (a public client with PKCE) and the agency's web front end.
inline constexpr const char* DESKTOP_CLIENT = "oauth-client-recorder-desktop";
inline constexpr const char* WEB_CLIENT = "oauth-client-recorder-web";
// Authorised parties accepted in access tokens.
inline constexpr std::array<std::string_view, 2> КЛИЕНТЫ{DESKTOP_CLIENT, WEB_CLIENT};
// Seconds of tolerance on the time claims.
inline constexpr int ДОПУСК_ЧАСОВ = 300;
// Seconds for which fetched keys are used without fetching again.
inline constexpr int СРОК_КЛЮЧЕЙ = 300;
// Seconds between two key fetches after a failure or for an unknown key.
inline constexpr int ПАУЗА = 30;
// Longest token accepted, in characters.
inline constexpr size_t MAX_TOKEN = 32768;

// The realm's issuer address: the build's identity-provider scheme and host
// followed by REALM_PATH. Tokens' "iss" must equal it exactly.
std::string ISSUER();
// Base of the realm's endpoints: ISSUER() + "/protocol/openid-connect";
// "/auth", "/token", "/revoke" and "/certs" follow it.
std::string OIDC();
// Points the process at another instance of the realm (a local stand-in on a
// port of its own, in tests); empty text returns to the build's issuer.
void use_issuer(std::string issuer);

// Sign-in refused. The text is fit to show and never carries a token.
class AuthError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The identity provider cannot be asked now: no refusal of the employee.
class AuthUnavailable : public AuthError {
public:
    using AuthError::AuthError;
};

// Checks tokens against the realm's signing keys, which it fetches and keeps
// for a while. Cheap: make one per sign-in or refresh. Safe to share between
// threads.
class TokenVerifier {
public:
    // Seconds on a monotonic clock.
    using MonotonicClock = std::function<double()>;

    // `clock` defaults to std::chrono::steady_clock.
    explicit TokenVerifier(MonotonicClock clock = {});
    ~TokenVerifier();
    TokenVerifier(const TokenVerifier&) = delete;
    TokenVerifier& operator=(const TokenVerifier&) = delete;

    // The token's claims, or AuthError / AuthUnavailable. As an access token
    // for the server unless `id_token`; then as an ID token issued to
    // `client` and, when `nonce` is given, for that sign-in.
    Json verify(std::string_view token, bool id_token = false,
                const std::optional<std::string>& nonce = std::nullopt,
                std::string_view client = DESKTOP_CLIENT);

private:
    struct Key;
    std::shared_ptr<Key> key(const std::string& kid);
    std::map<std::string, std::shared_ptr<Key>> fetch_keys();

    MonotonicClock clock_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Key>> keys_;
    double fetched_at_ = 0;
    double no_fetch_until_ = 0;
};

}  // namespace tolvern::oidc
