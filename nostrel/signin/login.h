// Signing in through the system browser: OpenID Connect authorisation code
// flow with state, nonce and PKCE, answered on a one-shot loopback listener.
//
// The password is typed in the browser and never reaches the widget. Before
// the browser gets its answer page the code is exchanged, both tokens are
// verified and the server has said who the employee is, so the page tells
// the truth. Nothing of the sign-in is written to the journal.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <utility>

#include "nostrel/system/settings.h"
#include "tolvern/json_format.h"
#include "tolvern/oidc.h"

namespace nostrel::login {

// Longest wait for the browser, in seconds.
inline constexpr double WAIT_SECONDS = 180;
// Seconds each exchange with the identity provider and the server may wait.
inline constexpr double EXCHANGE_TIMEOUT = 15;
// Limits of one request to the listener.
inline constexpr size_t MAX_REQUEST_HEAD = 8192;
inline constexpr double CONNECTION_SECONDS = 1.0;

struct Options {
    // Opens the authorisation address; false when no browser could be
    // opened. Empty: the system's default browser.
    std::function<bool(const std::string& url)> open_browser;
    double wait_seconds = WAIT_SECONDS;
};

// New settings (server, owner, subject, author) and the identity provider's
// token answer as it came. Blocks until the browser comes back, `cancel` is
// requested (looked at every 0.25 s) or the wait ends; run it in a worker
// thread. Throws AuthError; stores nothing.
std::pair<Settings, tolvern::Json> login(const Settings& current, std::stop_token cancel = {},
                                         const Options& options = {});

}  // namespace nostrel::login
