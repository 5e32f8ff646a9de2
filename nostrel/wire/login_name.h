// Who runs this process, as the account database says (never taken from an
// environment variable, so that the widget and the client always agree).
#pragma once

#include <optional>
#include <string>

namespace nostrel::control {

// The login name of the effective user, UTF-8; a byte or character that
// cannot be encoded becomes "?". Throws std::runtime_error when the system
// knows no name for the user.
std::string login_name();

// An environment variable as UTF-8, or nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace nostrel::control
