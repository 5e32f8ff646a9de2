/*
 * Moves bytes between memory and the standard streams with POSIX calls, repeating after short
 * transfers and EINTR.
 */
#include <unistd.h>
#include <cerrno>

#include "vessora/helper.h"

namespace vessora {

std::optional<std::string> read_standard_input(std::size_t limit) {
    std::string data;
    char buffer[65536];
    // Running while size equals the limit lets input of exactly that length reach its end, while
    // longer input overshoots by at most one buffer.
    while (data.size() <= limit) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) {
            return data;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;  // longer than the limit; the caller refuses it
}

bool write_standard_output(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may accept only part of the bytes; the rest go next time round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace vessora
