// Opening an address in the system's default browser.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace nostrel::browser {

// How long the opener is watched for an early failure. xdg-open without any
// browser exits at once with an error; with $BROWSER set it stays as long as
// the browser runs, so the wait cannot be longer than a moment.
inline constexpr std::chrono::milliseconds ОЖИДАНИЕ_ОТКАЗА{1500};

// False when the system reports that no browser could be started: the opener
// could not be run, or it gave up within ОЖИДАНИЕ_ОТКАЗА. A stop request ends
// that wait early (the browser is then taken as opened).
bool open(const std::string& url, std::stop_token cancel = {});

}  // namespace nostrel::browser
