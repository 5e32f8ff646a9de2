// flock on a file beside the launch listener's socket, in the user's private
// runtime folder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "nostrel/system/launch_lock.h"

namespace nostrel::launch_lock {

std::shared_ptr<void> take(const std::string& name, std::chrono::milliseconds wait) {
    // O_CLOEXEC keeps the descriptor out of programs the widget starts; an inherited copy would
    // hold the lock after the widget ended.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("не открывается " + name + ": " + std::strerror(errno));
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // flock has no time limit of its own, so it is tried every 10 ms without blocking. The attempt
    // comes before the deadline check, so a `wait` of zero still tries once. An interrupted call
    // is retried like a busy lock.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            throw std::runtime_error(std::string("не берётся: ") + std::strerror(error));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            throw std::runtime_error("занят слишком долго");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closing the file releases the lock.
    return std::shared_ptr<void>(new int(fd), [](int* held) {
        ::close(*held);
        delete held;
    });
}

}  // namespace nostrel::launch_lock
