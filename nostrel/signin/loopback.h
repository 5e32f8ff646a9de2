// A one-shot HTTP listener's socket on 127.0.0.1: a port the system picks,
// not shared with anyone (no address reuse; exclusive use on Windows), and
// connections read and written against deadlines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nostrel::loopback {

using Deadline = std::chrono::steady_clock::time_point;

class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Connection {
public:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Reads up to and including the blank line that ends a request head.
    // Nothing when the peer closes, the head grows beyond `cap` bytes, the
    // deadline passes, or `stop` (polled every 50 ms) says so.
    std::optional<std::string> read_head(size_t cap, Deadline deadline,
                                         const std::function<bool()>& stop = {});
    // Writes everything before the deadline; false if it could not.
    bool write_all(std::string_view data, Deadline deadline);

private:
    std::unique_ptr<Impl> impl_;
};

class Listener {
public:
    // Binds 127.0.0.1 with a port chosen by the system. Throws SocketError.
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const;
    // Waits at most `wait` for a connection.
    std::optional<Connection> accept(std::chrono::milliseconds wait);
    // Stops listening and frees the port; also done by the destructor.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nostrel::loopback
