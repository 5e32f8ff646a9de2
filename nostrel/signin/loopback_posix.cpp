/*
 * Accepts TCP connections on the loopback address and reads and writes them against deadlines.
 * Every wait is in poll on a non-blocking socket, so a silent peer cannot hold a call for long. An
 * accepted descriptor moves into a Connection and closes with it, so a Connection may outlive its
 * Listener. Setup errors throw SocketError; later ones come back as an empty result or false.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nostrel/signin/loopback.h"

namespace nostrel::loopback {

namespace {

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Limits one poll to the slice: 120 ms left with a slice of 50 gives 50, and a passed deadline
// gives 0. The clamp comes before the narrowing to int, so a distant deadline cannot overflow.
int ms_until(Deadline deadline, int slice) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, slice));
}

}  // namespace

struct Connection::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from Connection holds a null impl_, so its read and write methods must not be called.
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

std::optional<std::string> Connection::read_head(size_t cap, Deadline deadline,
                                                 const std::function<bool()>& stop) {
    std::string head;
    char buf[2048];
    for (;;) {
        if (stop && stop()) {
            return std::nullopt;
        }
        int wait = ms_until(deadline, 50);
        // Under a millisecond left also rounds to 0; the clock check lets the loop poll until the
        // deadline has really passed.
        if (wait <= 0 && Clock::now() >= deadline) {
            return std::nullopt;
        }
        pollfd p{impl_->fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (r <= 0) {
            continue;
        }
        ssize_t n = ::recv(impl_->fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        head.append(buf, size_t(n));
        // The whole head is searched again because the blank line may be split between two reads.
        auto end = head.find("\r\n\r\n");
        // With a cap of 100, a head ending at byte 100 is accepted and one ending at 101 is
        // refused below. Bytes after the blank line are dropped.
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
        pollfd p{impl_->fd, POLLOUT, 0};
        int wait = ms_until(deadline, 1000);
        if (wait <= 0) {
            return false;
        }
        int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            return false;
        }
        if (r <= 0) {
            continue;
        }
#ifdef MSG_NOSIGNAL
        // Writing to a closed peer then fails with EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(impl_->fd, data.data(), data.size(), MSG_NOSIGNAL);
#else
        ssize_t n = ::send(impl_->fd, data.data(), data.size(), 0);
#endif
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // send may take only part of the data; the rest goes in the next round.
        data.remove_prefix(size_t(n));
    }
    return true;
}

struct Listener::Impl {
    int fd = -1;
    int port = 0;
};

Listener::Listener() : impl_(new Impl) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw SocketError(std::strerror(errno));
    }
    set_nonblocking(fd);
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    // No SO_REUSEADDR: the address is ours alone while we listen.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        throw SocketError(std::strerror(e));
    }
    impl_->fd = fd;
    impl_->port = ntohs(a.sin_port);
}

Listener::~Listener() {
    close();
}

int Listener::port() const {
    return impl_->port;
}

void Listener::close() {
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
        // Makes a second close, such as the destructor's, do nothing instead of closing a reused
        // descriptor number.
        impl_->fd = -1;
    }
}

std::optional<Connection> Listener::accept(std::chrono::milliseconds wait) {
    if (impl_->fd < 0) {
        return std::nullopt;
    }
    pollfd p{impl_->fd, POLLIN, 0};
    if (::poll(&p, 1, int(wait.count())) <= 0) {
        return std::nullopt;
    }
    int c = ::accept(impl_->fd, nullptr, nullptr);
    if (c < 0) {
        return std::nullopt;
    }
    // Set again here, since Linux does not pass O_NONBLOCK on from the listening socket.
    set_nonblocking(c);
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(c, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    auto impl = std::make_unique<Connection::Impl>();
    impl->fd = c;
    return Connection(std::move(impl));
}

}  // namespace nostrel::loopback
