/*
 * Compares the user id the kernel recorded for the peer of a Unix socket with our effective user;
 * both ends ask the same way.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "nostrel/wire/peer.h"

namespace nostrel::control {

bool peer_is_same_user(std::intptr_t descriptor, OurEnd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) !=
            0 ||
        size != sizeof credentials) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

}  // namespace nostrel::control
