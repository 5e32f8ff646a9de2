// The launch lock on macOS and Linux: flock on a file beside the launch
// listener's socket, in the user's private runtime folder. The system drops
// the lock with the process, so a widget that died holds nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "nostrel/system/local_endpoint.h"
#include "nostrel/system/single_instance.h"
#include "tolvern/journal.h"

namespace nostrel {

std::shared_ptr<void> занять_запуск(std::chrono::milliseconds wait) {
    std::string file;
    try {
        file = local_endpoint(lock_name()).toStdString() + ".lock";
    } catch (const std::exception& e) {
        tolvern::journal::warning("nostrel",
                                  std::string("Нет личной папки для запусков: ") + e.what());
        return nullptr;
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        tolvern::journal::warning(
            "nostrel", "Не удалось открыть замок запусков " + file + ": " + std::strerror(errno));
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            tolvern::journal::warning("nostrel", "Замок запусков занят слишком долго");
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closing the file releases the lock.
    return std::shared_ptr<void>(new int(fd), [](int* held) {
        ::close(*held);
        delete held;
    });
}

}  // namespace nostrel
