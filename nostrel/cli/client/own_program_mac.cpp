/*
 * Finds the path of the running executable on macOS and falls back to the unresolved path when
 * canonicalising it fails.
 */
#include <mach-o/dyld.h>

#include <stdexcept>
#include <vector>

#include "nostrel/cli/client/launch.h"

namespace nostrel::cli {

std::filesystem::path own_program() {
    uint32_t size = 0;
    // With size 0 the call only reports the needed length.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        throw std::runtime_error("Не удалось узнать путь к программе");
    }
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(buffer.data(), ec);
    return ec ? std::filesystem::path(buffer.data()) : resolved;
}

}  // namespace nostrel::cli
