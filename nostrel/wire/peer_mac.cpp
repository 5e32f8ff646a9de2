/*
 * Gets the peer's effective user id through getpeereid and compares it with ours, whichever end we
 * are.
 */
#include <sys/types.h>
#include <unistd.h>

#include "nostrel/wire/peer.h"

namespace nostrel::control {

bool peer_is_same_user(std::intptr_t descriptor, OurEnd) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(static_cast<int>(descriptor), &uid, &gid) != 0) {
        return false;
    }
    return uid == ::geteuid();
}

}  // namespace nostrel::control
