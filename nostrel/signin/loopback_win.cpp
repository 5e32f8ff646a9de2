/*
 * The Winsock counterpart of the POSIX sockets: a loopback listener yields connections that own
 * their socket and close it when destroyed. WSAPoll does the waiting in short slices, and the
 * non-blocking calls after it may still report that nothing is ready, which sends the loop round
 * again. Winsock has to be started before the first socket is made, so the Listener constructor
 * does that first.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "nostrel/signin/loopback.h"

namespace nostrel::loopback {

namespace {

using Clock = std::chrono::steady_clock;

// call_once lets several listeners be created, even from different threads, with a single start of
// Winsock.
void startup() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// Gives the poll timeout: the time left, cut to whole milliseconds and held between 0 and the
// slice. With 3 s left and a slice of 1000 it returns 1000, so the caller looks at the deadline
// again after each second.
int ms_until(Deadline deadline, int slice) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, slice));
}

void set_nonblocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

struct Connection::Impl {
    SOCKET s = INVALID_SOCKET;
    ~Impl() {
        if (s != INVALID_SOCKET) {
            closesocket(s);
        }
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::optional<std::string> Connection::read_head(size_t cap, Deadline deadline,
                                                 const std::function<bool()>& stop) {
    std::string head;
    char buf[2048];
    for (;;) {
        // Asked before each poll, so a stop request is noticed after at most about one 50 ms
        // slice, even if the peer sends nothing.
        if (stop && stop()) {
            return std::nullopt;
        }
        int wait = ms_until(deadline, 50);
        if (wait <= 0 && Clock::now() >= deadline) {
            return std::nullopt;
        }
        WSAPOLLFD p{impl_->s, POLLRDNORM, 0};
        int r = WSAPoll(&p, 1, wait);
        if (r < 0) {
            return std::nullopt;
        }
        if (r == 0) {
            continue;
        }
        // The poll also wakes for a hang-up or an error; recv then tells them apart, with 0 for a
        // closed peer and a negative result for a failure.
        int n = recv(impl_->s, buf, int(sizeof buf), 0);
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        head.append(buf, size_t(n));
        auto end = head.find("\r\n\r\n");
        // The limit counts the four bytes of the blank line. A longer head fails here and then
        // meets the size check below, because the buffer already holds more than cap bytes.
        if (end != std::string::npos && end + 4 <= cap) {
            head.resize(end + 4);
            return head;
        }
        if (head.size() > cap) {
            return std::nullopt;
        }
    }
}

bool Connection::write_all(std::string_view data, Deadline deadline) {
    while (!data.empty()) {
        int wait = ms_until(deadline, 1000);
        // Less than a whole millisecond left counts as expired here, so the data still unsent is
        // given up.
        if (wait <= 0) {
            return false;
        }
        WSAPOLLFD p{impl_->s, POLLWRNORM, 0};
        int r = WSAPoll(&p, 1, wait);
        if (r < 0) {
            return false;
        }
        if (r == 0) {
            continue;
        }
        // send takes an int length, so a large answer goes in pieces of at most 1,048,576 bytes;
        // 2.5 MiB needs at least three calls.
        int chunk = int(std::min<size_t>(data.size(), 1 << 20));
        int n = send(impl_->s, data.data(), chunk, 0);
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

struct Listener::Impl {
    SOCKET s = INVALID_SOCKET;
    int port = 0;
};

Listener::Listener() : impl_(new Impl) {
    startup();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        throw SocketError("socket failed, error " + std::to_string(WSAGetLastError()));
    }
    // No other process may bind this address while we listen.
    BOOL exclusive = TRUE;
    // Must come before bind to have any effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Read before closesocket, which may replace the last error.
        int e = WSAGetLastError();
        closesocket(s);
        throw SocketError("bind failed, error " + std::to_string(e));
    }
    set_nonblocking(s);
    impl_->s = s;
    impl_->port = ntohs(a.sin_port);
}

Listener::~Listener() {
    close();
}

int Listener::port() const {
    return impl_->port;
}

void Listener::close() {
    if (impl_->s != INVALID_SOCKET) {
        closesocket(impl_->s);
        // Marks the socket as gone, so accept returns nothing from now on and the destructor does
        // not close it twice.
        impl_->s = INVALID_SOCKET;
    }
}

std::optional<Connection> Listener::accept(std::chrono::milliseconds wait) {
    if (impl_->s == INVALID_SOCKET) {
        return std::nullopt;
    }
    WSAPOLLFD p{impl_->s, POLLRDNORM, 0};
    if (WSAPoll(&p, 1, int(wait.count())) <= 0) {
        return std::nullopt;
    }
    SOCKET c = ::accept(impl_->s, nullptr, nullptr);
    if (c == INVALID_SOCKET) {
        return std::nullopt;
    }
    set_nonblocking(c);
    auto impl = std::make_unique<Connection::Impl>();
    impl->s = c;
    return Connection(std::move(impl));
}

}  // namespace nostrel::loopback
