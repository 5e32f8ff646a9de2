// The Windows child processes (nostrel/system/child_process_win.cpp) with a
// real program, argv_echo.exe beside this one: the quoting table read back
// from its argv, reads that never block, exit codes, standard input, and
// the job object ending a process with what it started.
#include <windows.h>

#include <shellapi.h>

#include <chrono>

#include "nostrel/system/child_process.h"
#include "tests/nostrel/system/windows_quoting_table.h"
#include "tests/wine/wine_check.h"

using namespace nostrel::child;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the path from this module's own location, so the working directory does not matter.
std::filesystem::path echo_program() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / L"argv_echo.exe";
}

std::string hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters for UTF-8: a signed byte 0xD0 would be negative and index before
    // DIGITS, while here it gives "d0".
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

std::wstring utf16(const std::string& text) {
    // The length is passed explicitly, so no closing zero is counted. For the table's empty word
    // the call returns 0 and the result is an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

bool running(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) {
        return false;
    }
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // is not proof of life. The zero wait times out just when the process has not ended yet.
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// Polls every 20 ms, because a process may need a moment to disappear after it is told to end.
bool gone_within(DWORD pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (running(pid)) {
        if (Clock::now() > until) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

}  // namespace

WINE_TEST(QuotingTableThroughCommandLineToArgvW) {
    for (const auto& [word, quoted] : testing_quoting::windows_quoting_table()) {
        // The word stands between two known ones, so bad quoting shows in the count or in a
        // neighbour. If the last backslash of "trailing backslash\" were not doubled, it would
        // escape the closing quote and "end" would be drawn into the word.
        const std::wstring line = utf16(windows_command_line({"C:\\p.exe", word, "end"}));
        int count = 0;
        wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
        CHECK_EQ(count, 3);
        if (words && count == 3) {
            CHECK(std::wstring(words[0]) == L"C:\\p.exe");
            CHECK(std::wstring(words[1]) == utf16(word));
            CHECK(std::wstring(words[2]) == L"end");
        }
        // CommandLineToArgvW returns the array and its strings as one block, so a single LocalFree
        // releases them; a null pointer is accepted too.
        LocalFree(words);
    }
}

WINE_TEST(QuotingTableThroughARealProgram) {
    std::vector<std::string> args;
    std::string expected;
    // The helper looks for its switches in the first argument, which here is "plain", so the words
    // are echoed. An empty word must come back as an empty line.
    for (const auto& entry : testing_quoting::windows_quoting_table()) {
        args.push_back(entry.word);
        expected += hex(entry.word) + "\n";
    }
    const Result r = run(echo_program(), args, 20000ms);
    CHECK_EQ(r.code, 0);
    std::string output = r.output;
    // The C runtime writes text mode: its line ends are CRLF.
    for (std::size_t at; (at = output.find("\r\n")) != std::string::npos;) {
        output.erase(at, 1);
    }
    CHECK_EQ(output, expected);
}

WINE_TEST(ProgramInAFolderWithBlanksAndCyrillic) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / L"Папка с пробелами";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / L"эхо.exe";
    std::filesystem::copy_file(echo_program(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    const Result r = run(copy, {"один"}, 20000ms);
    CHECK_EQ(r.code, 0);
    // Compares the beginning alone, as a line end follows the digits.
    CHECK(r.output.find(hex("один")) == 0);
    std::filesystem::remove_all(folder);
}

WINE_TEST(ExitCodesAndStartErrors) {
    CHECK_EQ(run(echo_program(), {"--exit", "3"}, 20000ms).code, 3);
    bool refused = false;
    try {
        Process::start(echo_program().parent_path() / L"нет такой.exe", {}, {});
    } catch (const StartError& e) {
        refused = std::string(e.what()).size() > 0;
    }
    CHECK(refused);
}

WINE_TEST(ReadsNeverBlockPastTheirTime) {
    // The helper sleeps 1500 ms before it prints, so the 100 ms read below must come back with
    // nothing while the output is still open.
    auto process = Process::start(echo_program(), {"--wait-ms", "1500", "late"}, {});
    char buffer[256];
    const auto before = Clock::now();
    CHECK(!process->read(buffer, sizeof buffer, 100ms).has_value());
    CHECK(Clock::now() - before < 1000ms);
    LineReader lines(*process);
    const auto line = lines.next();
    CHECK(line.has_value());
    if (line) {
        // The line is cut at "\n", which leaves the "\r" of the text-mode line end in place.
        CHECK_EQ(*line, hex("late") + "\r");
    }
    CHECK(!lines.next().has_value());
    // If the process has not ended in time, -1 stands in for the code and the check fails.
    CHECK_EQ(process->wait_for(5000ms).value_or(-1), 0);
}

WINE_TEST(StandardInputReachesTheProgram) {
    auto process = Process::start(echo_program(), {"--cat"}, {.input_pipe = true});
    CHECK_EQ(process->write_and_close_input("строка один\n"), std::string());
    CHECK_EQ(process->write_and_close_input("again"), std::string("ввод помощника уже закрыт"));
    std::string output;
    char buffer[256];
    // An empty optional means that the time ran out, and zero bytes mean the end of the output;
    // either one ends the loop.
    while (auto n = process->read(buffer, sizeof buffer, 5000ms)) {
        if (*n == 0) {
            break;
        }
        output.append(buffer, *n);
    }
    // The helper copies with WriteFile, not printf, so "\n" comes back without a "\r".
    CHECK_EQ(output, std::string("строка один\n"));
    CHECK_EQ(process->wait_for(5000ms).value_or(-1), 0);
}

WINE_TEST(KillEndsTheWholeJob) {
    auto process = Process::start(echo_program(), {"--grandchild"}, {});
    LineReader lines(*process);
    const auto line = lines.next();
    CHECK(line.has_value());
    const DWORD grandchild = line ? DWORD(std::stoul(*line)) : 0;
    // Shows that the grandchild was alive first; otherwise its absence later would prove nothing.
    // Without a line the number is 0, which cannot be opened, so this check fails.
    CHECK(running(grandchild));
    CHECK_EQ(process->kill(), std::string());
    // The fallback is 0 here because the expected code is itself negative.
    CHECK_EQ(process->wait_for(5000ms).value_or(0), -9);
    CHECK(gone_within(grandchild, 5000ms));
}

WINE_TEST(LettingGoEndsWhatStillRuns) {
    auto process = Process::start(echo_program(), {"--grandchild"}, {});
    LineReader lines(*process);
    const auto line = lines.next();
    CHECK(line.has_value());
    // The number has to be read before reset() destroys the object. No kill() is called: letting
    // go of the object must be enough to end both processes.
    const DWORD child = DWORD(process->pid());
    const DWORD grandchild = line ? DWORD(std::stoul(*line)) : 0;
    process.reset();
    CHECK(gone_within(child, 5000ms));
    CHECK(gone_within(grandchild, 5000ms));
}

WINE_TEST(TimedOutRunIsEnded) {
    const auto before = Clock::now();
    bool timed_out = false;
    try {
        run(echo_program(), {"--wait-ms", "30000"}, 500ms);
    } catch (const TimedOut&) {
        timed_out = true;
    }
    CHECK(timed_out);
    // The helper would sleep for 30 s, so returning within 5 s shows that run() did not simply
    // wait for it to finish.
    CHECK(Clock::now() - before < 5000ms);
}

int wmain(int argc, wchar_t** argv) {
    return testing_wine::run_wine_tests(argc, argv);
}
