/*
 * Finds the client's own executable by reading the /proc/self/exe link, and throws
 * std::runtime_error when that fails.
 */
#include <unistd.h>

#include <stdexcept>

#include "nostrel/cli/client/launch.h"

namespace nostrel::cli {

std::filesystem::path own_program() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        throw std::runtime_error("Не удалось узнать путь к программе: " + ec.message());
    }
    return self;
}

}  // namespace nostrel::cli
