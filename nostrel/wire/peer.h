// Who is at the other end of a connected local socket. Both ends of the
// control channel check it: the widget closes connections of other users and
// the client refuses a widget that runs as somebody else.
#pragma once

#include <cstdint>

namespace nostrel::control {

enum class OurEnd { Client, Server };

// True when the peer process of the socket (a file descriptor on Linux and
// macOS, a pipe HANDLE on Windows) runs as the same user as this process.
// False when that cannot be found out.
bool peer_is_same_user(std::intptr_t descriptor, OurEnd end);

}  // namespace nostrel::control
