/*
 * Carries one request and its answer over a Unix domain stream socket. exchange connects, checks
 * the peer's user before any byte is sent, writes the frame and then gathers bytes until a whole
 * answer can be decoded; knock stops after the peer check. Connecting blocks under a send
 * time-out; afterwards the socket is non-blocking, and waits go through poll against one deadline.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nostrel/cli/client/connection.h"
#include "nostrel/wire/frames.h"
#include "nostrel/wire/peer.h"

namespace nostrel::cli {

using tolvern::Json;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef MSG_NOSIGNAL
// Writing to a socket the widget has closed would otherwise raise SIGPIPE and end the client.
// Where this flag does not exist, the Socket constructor sets SO_NOSIGPIPE if the system has it.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// Owns the descriptor and closes it on every way out, exceptions included. It cannot be copied,
// since two owners would close the same number twice.
class Socket {
public:
    Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        if (fd_ < 0) {
            throw Unreachable(std::string("Не удалось создать сокет: ") + std::strerror(errno));
        }
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    }
    ~Socket() {
        ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const {
        return fd_;
    }

private:
    int fd_;
};

// Rounds down to whole milliseconds and never goes below 0, because poll takes a negative time-out
// as "wait forever". The upper cap keeps the value within int.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
}

// Waits until the socket is ready for `events`; false on timeout.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        struct pollfd p {
            fd, events, 0
        };
        // The remaining time is computed anew on each pass, so signals that interrupt poll cannot
        // lengthen the wait.
        int rc = ::poll(&p, 1, remaining_ms(deadline));
        // poll also returns above zero for a hang-up or an error; the send or recv that follows
        // finds out which.
        if (rc > 0) {
            return true;
        }
        if (rc == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw NoAnswer(std::string("Сбой соединения с виджетом: ") + std::strerror(errno));
        }
    }
}

void connect_to(const Socket& socket, const std::string& endpoint,
                std::chrono::milliseconds timeout) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // ">=" keeps one byte of the zeroed sun_path for the terminating NUL: with a 108-byte array
    // the longest name is 107 bytes.
    if (endpoint.size() >= sizeof address.sun_path) {
        throw Unreachable("Слишком длинное имя канала управления: " + endpoint);
    }
    std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
    // A full backlog makes connect wait; the send time-out bounds that wait.
    struct timeval tv {};
    // 1500 ms becomes 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(timeout.count() / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((timeout.count() % 1000) * 1000);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc = 0;
    do {
        rc = ::connect(socket.fd(), reinterpret_cast<const struct sockaddr*>(&address),
                       sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        throw Unreachable(std::string("Виджет Orvanta Rec не отвечает (") + std::strerror(errno) +
                          "): запустите его командой orvanta-rec app launch");
    }
    ::fcntl(socket.fd(), F_SETFL, ::fcntl(socket.fd(), F_GETFL) | O_NONBLOCK);
}

}  // namespace

bool knock(const std::string& endpoint, std::chrono::milliseconds timeout) {
    try {
        Socket socket;
        connect_to(socket, endpoint, timeout);
        return control::peer_is_same_user(socket.fd(), control::OurEnd::Client);
    } catch (const Unreachable&) {
        return false;
    }
}

Json exchange(const std::string& endpoint, const std::string& frame, const Timeouts& timeouts) {
    Socket socket;
    connect_to(socket, endpoint, timeouts.connect);
    if (!control::peer_is_same_user(socket.fd(), control::OurEnd::Client)) {
        throw ForeignPeer("Канал управления " + endpoint +
                          " принадлежит другому пользователю; запрос не отправлен");
    }
    // Starts once the connection stands and covers sending and receiving together.
    Clock::time_point deadline = Clock::now() + timeouts.answer;

    // The widget may answer (and close) before it has read everything, for
    // instance when it refuses the length at once; then the answer is read.
    std::size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = ::send(socket.fd(), frame.data() + sent, frame.size() - sent, SEND_FLAGS);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(socket.fd(), POLLOUT, deadline)) {
                throw NoAnswer("Виджет не принял запрос вовремя");
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Any other error, such as a closed peer, ends the sending but not the exchange: an
            // early answer may still be waiting to be read.
            break;
        }
    }

    std::string buffer;
    char chunk[65536];
    for (;;) {
        std::optional<std::size_t> length = control::announced_length(buffer);
        // The 4 bytes are the length prefix: an announced length of 10 needs 14 bytes in the
        // buffer. A length above MAX_FRAME goes to decode_frame at once, without waiting for the
        // body.
        if (length && (*length > control::MAX_FRAME || buffer.size() - 4 >= *length)) {
            auto [answer, rest] = control::decode_frame(buffer);
            if (answer) {
                return std::move(*answer);
            }
        }
        if (!wait_for(socket.fd(), POLLIN, deadline)) {
            throw NoAnswer("Виджет не ответил вовремя");
        }
        ssize_t n = ::recv(socket.fd(), chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno == ECONNRESET) {
            // The stream ended before a whole frame arrived; any partial answer in the buffer is
            // dropped.
            throw NoAnswer("Виджет закрыл соединение, не ответив");
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            throw NoAnswer(std::string("Сбой соединения с виджетом: ") + std::strerror(errno));
        }
    }
}

}  // namespace nostrel::cli
