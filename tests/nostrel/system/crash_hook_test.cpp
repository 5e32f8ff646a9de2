// The fatal-signal handler in a child process of its own: it must end the
// process and leave its line in the journal even when the crash comes while
// the journal's lock is held.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <chrono>
#include <regex>
#include <thread>

#include "nostrel/system/app.h"
#include "tests/support/support.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

TEST(CrashHook, ACrashInsideTheJournalEndsTheProcessWithOneLine) {
    TempDir dir;
    const fs::path log = dir / "журнал.txt";
    const QString before = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        tolvern::journal::set_stderr(false);
        tolvern::journal::open_file(log);
        nostrel::install_crash_hook();
        // A receiver of journal lines that crashes: the journal's lock is held.
        tolvern::journal::add_sink([](const std::string&) { ::raise(SIGSEGV); });
        tolvern::journal::info("проба", "перед падением");
        ::_exit(0);
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the crashed process hung instead of dying";
    }
    const QString after = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::string text = tolvern::read_file(log);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        text, m,
        std::regex("\n(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d):\\d\\d,\\d{3} ERROR nostrel: "
                   "Виджет упал: сигнал 11 \\(SIGSEGV\\)\n$")))
        << text;
    // The line carries the local time, as every other line of the journal.
    EXPECT_TRUE(m[1] == before.toStdString() || m[1] == after.toStdString()) << m[1];
    EXPECT_NE(text.find(" INFO проба: перед падением\n"), std::string::npos) << text;
}
