// The POSIX process layer under the capture helper bridge.
#include "nostrel/system/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "tests/nostrel/system/windows_quoting_table.h"

using namespace nostrel::child;
using namespace std::chrono_literals;

namespace {

bool gone(int pid) {
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Ignores a signal for the scope, as the widget does with SIGPIPE.
class ScopedIgnore {
public:
    explicit ScopedIgnore(int sig) : sig_(sig) { old_ = ::signal(sig, SIG_IGN); }
    ~ScopedIgnore() { ::signal(sig_, old_); }

private:
    int sig_;
    void (*old_)(int);
};

}  // namespace

TEST(ChildProcess, CollectsOutputAndCode) {
    const Result r = run("/bin/sh", {"-c", "printf 'один\\nдва'; echo lost >&2; exit 7"}, 5000ms);
    EXPECT_EQ(r.output, "один\nдва");
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(run("/bin/sh", {"-c", "kill -TERM $$"}, 5000ms).code, -SIGTERM);
}

TEST(ChildProcess, TimeOutKillsAndReaps) {
    auto process = Process::start("/bin/sh", {"-c", "echo $$; exec sleep 30"}, {});
    // run() kills on its time-out; a process given up on the same way is gone.
    char buffer[32] = {};
    ASSERT_TRUE(process->read(buffer, sizeof buffer - 1, 5000ms));
    const int pid = std::stoi(buffer);
    EXPECT_FALSE(process->read(buffer, sizeof buffer, 50ms)) << "nothing more within the wait";
    process.reset();
    EXPECT_TRUE(gone(pid));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_THROW(run("/bin/sleep", {"30"}, 200ms), TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST(ChildProcess, StartFailureNamesTheReason) {
    try {
        (void)Process::start("/нет/такой/программы", {}, {});
        FAIL() << "started";
    } catch (const StartError& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

// Writing to a helper that already died gives an error, not a SIGPIPE.
TEST(ChildProcess, WritingToADeadProcessIsQuiet) {
    auto process = Process::start("/bin/true", {}, {.input_pipe = true});
    ASSERT_EQ(process->wait_for(5000ms), 0);
    EXPECT_EQ(process->write_and_close_input("stop\n"), "Broken pipe");
    EXPECT_EQ(process->write_and_close_input("stop\n"), "ввод помощника уже закрыт");
}

TEST(ChildProcess, LinesAndSignals) {
    auto process = Process::start("/bin/sh", {"-c", "echo a; echo; printf b; read x; echo $x"},
                                  {.input_pipe = true});
    LineReader lines(*process);
    EXPECT_EQ(lines.next(), "a");
    EXPECT_EQ(lines.next(), "");
    EXPECT_EQ(process->write_and_close_input("stop\n"), "");
    EXPECT_EQ(lines.next(), "bstop");
    EXPECT_EQ(lines.next(), std::nullopt);
    EXPECT_EQ(process->wait_for(5000ms), 0);
    EXPECT_EQ(process->send_signal(SIGTERM), "") << "a reaped process is left alone";
}

// The widget ignores SIGPIPE; its helpers must not inherit that.
TEST(ChildProcess, ChildGetsDefaultSignals) {
    ScopedIgnore ignore(SIGPIPE);
    const Result r = run("/bin/cat", {"/proc/self/status"}, 5000ms);
    const auto at = r.output.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignored = std::stoull(r.output.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

// A helper that writes without ever ending its line is cut off at 64 KiB.
TEST(ChildProcess, AnEndlessLineIsRefused) {
    auto process = Process::start(
        "/bin/sh", {"-c", "echo first; head -c 200000 /dev/zero | tr '\\0' a; echo; echo after"},
        {});
    LineReader lines(*process);
    EXPECT_EQ(lines.next(), "first");
    try {
        lines.next();
        ADD_FAILURE() << "no limit";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "строка вывода помощника длиннее 64 КиБ");
    }
    EXPECT_EQ(lines.next(), std::nullopt) << "nothing more is read from it";
    process->send_signal(SIGKILL);
    process->wait_for(5000ms);
}

// The Windows command line is plain text work, checked here; the Wine test
// hands the same words to a real Windows program.
TEST(ChildProcess, WindowsCommandLineQuoting) {
    for (const auto& [word, quoted] : testing_quoting::windows_quoting_table()) {
        EXPECT_EQ(windows_command_line({"C:\\p.exe", word}), "\"C:\\p.exe\" " + quoted) << word;
    }
    EXPECT_EQ(windows_command_line({"C:\\Program Files\\ffmpeg.exe", "-i", "a b.wav"}),
              "\"C:\\Program Files\\ffmpeg.exe\" -i \"a b.wav\"");
    EXPECT_EQ(windows_command_line({"C:\\p.exe"}), "\"C:\\p.exe\"");
}
