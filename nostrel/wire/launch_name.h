// The name of the launch listener: a connection to it, with nothing said, asks
// the running widget to show its panel. Qt-free, so that the command-line
// client knocks at the same door as a second widget.
#pragma once

#include <cstdlib>
#include <string>

#include "nostrel/wire/local_endpoint_path.h"

namespace nostrel {

inline constexpr const char* LOCK_NAME = "Мирвена-виджет";

// ORVANTA_REC_LOCK_NAME when present (even when empty), otherwise LOCK_NAME.
inline std::string launch_name() {
    const char* name = std::getenv("ORVANTA_REC_LOCK_NAME");
    return name ? std::string(name) : std::string(LOCK_NAME);
}

// The full local socket address of the launch listener. Throws std::runtime_error.
inline std::string launch_endpoint() {
    return local_endpoint_path(launch_name());
}

}  // namespace nostrel
