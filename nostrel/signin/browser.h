// Opening an address in the system's default browser.
#pragma once

#include <string>

namespace nostrel::browser {

// False when the system reports that no browser could be started.
bool open(const std::string& url);

}  // namespace nostrel::browser
