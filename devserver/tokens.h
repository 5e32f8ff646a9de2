// Tokens of the identity provider: sign-in sessions (one per computer),
// issuing access, ID and refresh tokens, and checking a bearer token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devserver/app.h"

namespace devserver {

struct SignIn {
    std::int64_t id = 0;
    std::string sid;
    std::int64_t employee_id = 0;
    std::string client;
    std::string nonce;
    std::string scope;
    std::int64_t auth_time = 0;
    std::string ended;
    std::string revoked;
};

// A new sign-in session (a computer) of an employee; logs "activated".
SignIn open_sign_in(App& app, const Employee& who, const std::string& client,
                    const std::string& nonce, const std::string& scope, std::int64_t auth_time);
std::optional<SignIn> sign_in_by_id(App& app, std::int64_t id);
std::optional<SignIn> sign_in_by_sid(App& app, const std::string& sid);
// Ends a session and every token of it (sign-out or revocation).
void end_sign_in(App& app, std::int64_t id, bool revoked_by_admin);

// The token answer: access, ID and a new refresh token of the session.
tolvern::Json issue_tokens(App& app, const Employee& who, const SignIn& session);

// Checks the bearer token of an API request and maps it to an employee:
// 401 for a missing, forged, expired or revoked token, 403 for a closed account.
Caller authenticate(App& app, Ctx& ctx);

// Claims of a token signed by one of our keys, or nullopt (no other checks).
std::optional<tolvern::Json> signed_claims(App& app, const std::string& token);

}  // namespace devserver
