// Helper programs started by the widget with pipes to their standard input
// and output: the long-running capture helper (one reader thread per process)
// and short one-shot commands whose whole output is collected.
//
// macOS and Linux (child_process_posix.cpp): posix_spawn, pipes, waitpid and
// signals. Windows (child_process_win.cpp): CreateProcessW with the command
// line quoted by the Windows rules, each process in a job object that ends
// it, with everything it started, when its owner lets go or the widget ends
// in any way. Nothing here ever raises SIGPIPE, blocks without a time-out on
// a write, or leaves a process unreaped: a process that is still running
// when its last owner lets go is killed and reaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nostrel::child {

using std::chrono::milliseconds;

// The process could not be started; the text is the system's reason.
class StartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A one-shot command did not finish in time (it has been killed).
class TimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Process {
public:
    struct Options {
        bool input_pipe = false;  // otherwise standard input is empty
    };

    // Starts `program` with `args` (UTF-8, without the program itself).
    // Standard output is a pipe, standard error is discarded; the child gets
    // every signal at its default disposition and an empty signal mask, so an
    // ignored SIGPIPE of the widget does not carry over. Throws StartError.
    static std::shared_ptr<Process> start(const std::filesystem::path& program,
                                          const std::vector<std::string>& args, Options options);

    // Closes the pipes; a process still running is killed and reaped.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const { return pid_; }

    // Writes `text` to standard input and closes it, without blocking and
    // without SIGPIPE. Returns the error text, empty on success.
    std::string write_and_close_input(std::string_view text) noexcept;

    // Reads what standard output has, waiting at most `timeout` (forever
    // without one). Returns the number of bytes, 0 at the end of the output
    // (or on a read error), nothing when the time ran out. Only one thread
    // reads, and nobody closes the output while it does.
    std::optional<std::size_t> read(char* buffer, std::size_t size,
                                    std::optional<milliseconds> timeout = std::nullopt);
    void close_output() noexcept;

    // The exit code once the process has ended (minus the signal number
    // when a signal ended it), waiting at most `timeout`. Any thread.
    std::optional<int> wait_for(milliseconds timeout) noexcept;
    std::optional<int> exit_code() noexcept { return wait_for(milliseconds(0)); }

    // Sends a signal unless the process has already been reaped. Returns the
    // error text, empty on success. Windows has no signals: any signal ends
    // the process's job at once, its exit code minus the signal's number.
    std::string send_signal(int signal) noexcept;
    // Ends the process at once (SIGKILL; on Windows its whole job). Returns
    // the error text, empty on success.
    std::string kill() noexcept;

private:
    Process() = default;
    std::optional<int> poll_locked() noexcept;

    int pid_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;
    void* job_ = nullptr;
    void* input_ = nullptr;
    void* output_ = nullptr;
#else
    int input_ = -1;
    int output_ = -1;
#endif
    std::mutex mutex_;  // guards the reaping and code_
    std::optional<int> code_;
};

// Splits a process's output into lines (without the line end). The last
// line may lack its newline.
class LineReader {
public:
    // A helper that never ends its line must not fill the memory.
    static constexpr std::size_t MAX_LINE = 64 * 1024;

    explicit LineReader(Process& process) : process_(process) {}
    // The next line, or nothing at the end of the output. Throws
    // std::runtime_error when more than MAX_LINE bytes come without a newline.
    std::optional<std::string> next();

private:
    Process& process_;
    std::string buffer_;
    bool ended_ = false;
};

struct Result {
    int code = 0;
    std::string output;  // standard output, bytes as they came
};

// The command line that hands `words` (UTF-8; the program first) to a
// Windows program as its argv, by the rules of CommandLineToArgvW and the C
// runtime: a word with a blank, a tab, a line end or a quote, or an empty
// one, goes in quotes; a quote inside is escaped with a backslash, and the
// backslashes before a quote or the closing quote are doubled. The program
// itself is quoted whole (its parsing knows no escapes; a path never holds
// a quote).
std::string windows_command_line(const std::vector<std::string>& words);

// Runs a command to its end with empty standard input, collecting standard
// output. When it takes longer than `timeout` it is killed and TimedOut is
// raised. Throws StartError.
Result run(const std::filesystem::path& program, const std::vector<std::string>& args,
           milliseconds timeout);

}  // namespace nostrel::child
