/*
 * Starts the widget through posix_spawn in a session of its own and turns argv into a word list.
 */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "nostrel/cli/client/launch.h"
#include "tolvern/files.h"

extern char** environ;

namespace nostrel::cli {

void start_detached(const std::filesystem::path& program) {
    std::string path = tolvern::path_text(program);
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    // Without this the widget would inherit the client's streams, and a script reading the
    // client's output through a pipe would not see its end while the widget runs.
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    // Its own session: the widget outlives the terminal the client ran in.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so rc, not errno, goes to strerror.
    if (rc != 0) {
        throw std::runtime_error("Не удалось запустить " + path + ": " + std::strerror(rc));
    }
}

std::vector<std::string> command_line_words(int argc, char** argv) {
    // With argc 0 the range is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace nostrel::cli
