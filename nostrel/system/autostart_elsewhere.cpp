// macOS: no start-at-sign-in entry of ours yet; the switch is not offered.
#include "nostrel/system/autostart.h"

#if !defined(__linux__) && !defined(_WIN32)

namespace nostrel::autostart {

bool offered() {
    return false;
}

std::filesystem::path entry_path() {
    return {};
}

std::string entry_text(const std::filesystem::path&) {
    return {};
}

bool enabled() {
    return false;
}

void apply(bool, const std::filesystem::path&) {}

}  // namespace nostrel::autostart

#endif
