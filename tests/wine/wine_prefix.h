// Runs Windows programs built with MinGW under Wine, each test run in a
// private prefix of its own (a copy of one booted once per user and Wine),
// with a Russian locale made into a private LOCPATH (Wine takes its code
// pages from the locale: ru_RU.UTF-8 gives the OEM code page 866 and
// Cyrillic command lines, C.UTF-8 gives 437).
//
//   WinePrefix wine;                      // skips the test when Wine is missing
//   wine.run({"Z:\\...\\prog.exe", "arg"});
//   wine.wait();                          // every process of the prefix ended
//
// The destructor stops the prefix's wineserver and everything still running.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace testing_wine {

// The wine64 program, or empty when it is not installed.
std::string wine_program();

class WinePrefix {
public:
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    // Why the prefix could not be made (empty when it is ready).
    const std::string& problem() const { return problem_; }

    // A Linux path as Windows programs see it (drive Z: is the root).
    static std::string windows_path(const std::filesystem::path& path);
    // Programs of the tests' own put into the system folder over Wine's
    // (e.g. "tasklist.exe,find.exe"): loaded as they are, never as Wine's built-in ones.
    void prefer_native(const std::string& modules) { native_ = modules; }
    // A variable for every program started from now on, over the
    // process's own and over what the runner sets (e.g. DISPLAY, which it
    // otherwise leaves out so that nothing opens a window).
    void set_env(const std::string& name, const std::string& value);
    // Where %SystemRoot%\System32 leads inside the prefix.
    std::filesystem::path system_folder() const {
        return prefix_ / "drive_c" / "windows" / "system32";
    }

    // Runs a program to its end; returns its exit code (-1 on a time-out,
    // after which the prefix is stopped). Output goes to `output` and the
    // standard error to `errors` when given.
    int run(const std::vector<std::string>& command,
            std::chrono::seconds limit = std::chrono::seconds(120), std::string* output = nullptr,
            std::string* errors = nullptr);
    // Starts a program and returns at once; its standard output goes to the
    // file `output` when one is given.
    pid_t start(const std::vector<std::string>& command, const std::filesystem::path& output = {});
    // Waits for a started program to end; its exit code, or -1 when it ran
    // past `limit` (it is killed then).
    int finish(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120));
    // Waits until every process of the prefix has ended; false on a time-out.
    bool wait(std::chrono::seconds limit = std::chrono::seconds(120));
    // Ends every process of the prefix and its wineserver.
    void stop();

private:
    // Makes a booted prefix with its locales in `master`; why it failed, or empty.
    std::string boot(const std::filesystem::path& master);
    std::vector<std::string> environment() const;
    pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd = -1);

    std::filesystem::path root_;
    std::filesystem::path prefix_;
    std::filesystem::path locales_;
    std::string problem_;
    std::string native_;
    std::vector<std::pair<std::string, std::string>> extra_env_;
};

}  // namespace testing_wine
