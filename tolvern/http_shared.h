// What the HTTP transport's back ends share (http_curl.cpp on Linux and
// macOS, http_win.cpp on Windows): the platform-free parts of a request.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tolvern/http.h"

namespace tolvern::http::detail {

// How often a running request looks at its cancel flag and its stall timer.
constexpr int POLL_MS = 50;

bool iequals(std::string_view a, std::string_view b);
// Without leading and trailing blanks, tabs and line ends.
std::string trim(std::string_view s);
// "2" or "0,25": milliseconds as seconds for a person.
std::string seconds_text(long ms);
// The address with the request's query appended.
std::string full_url(const Request& request);
// Throws std::invalid_argument when a request carries more than one kind of body.
void check_one_body(const Request& request);
// The bundle set by set_default_ca_bundle, if any.
std::optional<std::filesystem::path> default_ca_bundle();

}  // namespace tolvern::http::detail
