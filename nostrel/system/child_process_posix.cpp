/*
 * Starts a child with posix_spawn, talks to it through pipes and makes sure it is reaped.
 * Process::start builds the pipes, hands the child its ends and keeps the others; input is then
 * written without blocking and output is read through poll. The exit status can be collected from
 * the system only once, so poll_locked stores it in code_ under mutex_, and waiting, signalling
 * and destruction all go through it. The descriptors are not covered by that mutex.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "nostrel/system/child_process.h"
#include "tolvern/files.h"

extern char** environ;

namespace nostrel::child {

namespace {

using Clock = std::chrono::steady_clock;

std::string system_text(int error) {
    return std::strerror(error);
}

// Resetting to -1 makes a second call harmless; without it a repeated close could hit a descriptor
// that has since been given to something else.
void close_fd(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Both ends close on exec: the child only gets what the spawn duplicates.
void make_pipe(int fds[2]) {
#ifdef __linux__
    // The flag is set in the same call that makes the pipe, so a child started by another thread
    // at that moment cannot inherit the ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw StartError(system_text(errno));
    }
#else
    if (::pipe(fds) != 0) {
        throw StartError(system_text(errno));
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
}

// Signals the widget may ignore or block; the child gets them all back.
constexpr int RESET_SIGNALS[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGCHLD,
                                 SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU};

// Ties the two spawn objects to a scope, so they are destroyed on each way out of Process::start,
// the throwing one included.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Writes without SIGPIPE: a reader that is gone gives EPIPE. On macOS the
// pipe itself is marked; elsewhere SIGPIPE is blocked for this thread while
// writing and a SIGPIPE the write caused is taken back before unblocking.
ssize_t write_quietly(int fd, const char* data, std::size_t size) {
#ifdef F_SETNOSIGPIPE
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
#else
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already waiting before the write belongs to somebody else and must stay
    // pending.
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    // The signal calls below may change errno, which the caller reads to learn why the write
    // failed.
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        // The zero time-out takes the signal if it is there and returns at once if it is not, as
        // when SIGPIPE is ignored.
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
#endif
}

}  // namespace

std::shared_ptr<Process> Process::start(const std::filesystem::path& program,
                                        const std::vector<std::string>& args, Options options) {
    // The constructor is private, so make_shared cannot be used. If anything below throws, the
    // destructor sees pid_ at -1 and has nothing to kill.
    std::shared_ptr<Process> process(new Process());
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    auto close_all = [&] {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) {
            close_fd(*fd);
        }
    };
    try {
        if (options.input_pipe) {
            make_pipe(input);
        }
        make_pipe(output);
    } catch (...) {
        close_all();
        throw;
    }

    SpawnSetup setup;
    if (options.input_pipe) {
        // The duplicates at 0 and 1 do not carry the close-on-exec flag, so they survive into the
        // program while the original pipe ends close.
        posix_spawn_file_actions_adddup2(&setup.actions, input[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, output[1], 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);

    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec and the signal mask is inherited, so both have to
    // be reset explicitly.
    for (int sig : RESET_SIGNALS) {
        sigaddset(&defaults, sig);
    }
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &no_mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    // Where the system has this flag, descriptors not set up by the file actions are closed in the
    // child, even those opened without close-on-exec.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&setup.attributes, flags);

    const std::string path = tolvern::path_text(program);
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(path);
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of words, so words must not change or go away before the spawn.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    // posix_spawn returns the error number itself instead of setting errno.
    if (failed != 0) {
        close_all();
        throw StartError(system_text(failed));
    }
    process->pid_ = pid;
    // The parent must drop the child's ends. While it held output[1], reading would never reach
    // the end of the output, and while it held input[0], a write to a dead child would not fail.
    close_fd(input[0]);
    close_fd(output[1]);
    process->input_ = input[1];
    process->output_ = output[0];
    if (process->input_ >= 0) {
        ::fcntl(process->input_, F_SETFL, ::fcntl(process->input_, F_GETFL) | O_NONBLOCK);
#ifdef F_SETNOSIGPIPE
        ::fcntl(process->input_, F_SETNOSIGPIPE, 1);
#endif
    }
    return process;
}

Process::~Process() {
    // Closing the pipes first lets a child waiting for input see its end. The zero wait then reaps
    // one that has already finished, so only a process still running is killed.
    close_fd(input_);
    close_fd(output_);
    if (pid_ <= 0 || wait_for(milliseconds(0))) {
        return;
    }
    kill();
    if (wait_for(milliseconds(1000))) {
        return;
    }
    // Not even gone after a kill (stuck in the kernel): reap it whenever it ends.
    std::thread([pid = pid_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::string Process::write_and_close_input(std::string_view text) noexcept {
    if (input_ < 0) {
        return "ввод помощника уже закрыт";
    }
    std::string error;
    const char* data = text.data();
    std::size_t left = text.size();
    // A short write moves on through the text. The pipe does not block, so when it is full the
    // loop stops with that error instead of waiting, and part of the text may already have been
    // sent.
    while (left > 0) {
        const ssize_t n = write_quietly(input_, data, left);
        if (n < 0) {
            error = system_text(errno);
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Closed after failure too, so the child sees the end of its input and a later call gets the
    // "already closed" text.
    close_fd(input_);
    return error;
}

std::optional<std::size_t> Process::read(char* buffer, std::size_t size,
                                         std::optional<milliseconds> timeout) {
    if (output_ < 0) {
        return 0;
    }
    const auto deadline = Clock::now() + timeout.value_or(milliseconds(0));
    for (;;) {
        // poll takes -1 as no limit. With a timeout the remainder is worked out anew on each turn,
        // so interruptions do not lengthen the wait.
        int wait = -1;
        if (timeout) {
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::max<long long>(0, left));
        }
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (ready == 0) {
            return std::nullopt;
        }
        // poll also reports a closed pipe as ready; the read then returns 0, which is the end of
        // the output.
        const ssize_t n = ::read(output_, buffer, size);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
}

void Process::close_output() noexcept {
    close_fd(output_);
}

// The caller must hold mutex_. Once code_ is set, waitpid is not called again, since the number
// may by then belong to another process. An exit with 3 gives 3, an end by SIGKILL gives -9, and a
// running process gives nothing.
std::optional<int> Process::poll_locked() noexcept {
    if (code_ || pid_ <= 0) {
        return code_;
    }
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        if (WIFEXITED(status)) {
            code_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            code_ = -WTERMSIG(status);
        } else {
            return std::nullopt;  // stopped or continued: still there
        }
    } else if (r < 0 && errno == ECHILD) {
        code_ = -1;  // reaped by somebody else; the code is lost
    }
    return code_;
}

// Checks at least once, so a zero timeout is a plain query. The pauses grow 2, 4, 8, 16 and then
// stay at 20 ms, cut short at the deadline. The lock is released while sleeping, so another thread
// can send a signal meanwhile.
std::optional<int> Process::wait_for(milliseconds timeout) noexcept {
    const auto deadline = Clock::now() + timeout;
    auto pause = milliseconds(2);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (auto code = poll_locked()) {
                return code;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, milliseconds(20));
    }
}

std::string Process::send_signal(int signal) noexcept {
    // The lock is held from the check to the signal, so no other thread can reap the child in
    // between and free its number. A process that has already ended counts as success.
    std::lock_guard lock(mutex_);
    // A reaped process's number may already belong to another one.
    if (poll_locked()) {
        return {};
    }
    if (::kill(pid_, signal) != 0) {
        return system_text(errno);
    }
    return {};
}

std::string Process::kill() noexcept {
    // Only sends the signal; a wait_for afterwards is what reaps the process.
    return send_signal(SIGKILL);
}

}  // namespace nostrel::child
