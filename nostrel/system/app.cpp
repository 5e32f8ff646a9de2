#include "nostrel/system/app.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "nostrel/system/settings.h"
#include "tolvern/build_config.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

#ifdef __linux__
#include <unistd.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace nostrel {

const char* ВЕРСИЯ() {
    return tolvern::build::VERSION;
}

fs::path records_folder() {
    return profile_folder() / tolvern::u8path("Записи");
}

fs::path log_path() {
    return profile_folder() / tolvern::u8path("журнал.txt");
}

fs::path executable_folder() {
#if defined(__linux__)
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
#elif defined(__APPLE__)
    char buf[4096];
    uint32_t size = sizeof buf;
    if (_NSGetExecutablePath(buf, &size) == 0) {
        return fs::path(buf).parent_path();
    }
    return fs::current_path();
#elif defined(_WIN32)
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
    return fs::path(std::wstring(buf, n)).parent_path();
#else
    return fs::current_path();
#endif
}

namespace {

void on_terminate() {
    report_crash(std::current_exception());
    std::abort();
}

#ifndef _WIN32
void on_fatal_signal(int sig) {
    // Best effort: the process is going down anyway.
    std::signal(sig, SIG_DFL);
    tolvern::journal::write(
        tolvern::journal::Level::Error, SHELL, "Виджет упал",
        "Сигнал " + std::to_string(sig) + "\nСтек вызовов:\n" + tolvern::journal::stack_trace(1));
    std::raise(sig);
}
#endif

}  // namespace

fs::path assets_folder() {
    fs::path beside = executable_folder() / "assets";
    std::error_code ec;
    if (fs::is_directory(beside, ec)) {
        return beside;
    }
#ifdef ORVANTA_NOSTREL_ASSETS_SOURCE
    return tolvern::u8path(ORVANTA_NOSTREL_ASSETS_SOURCE);
#else
    return beside;
#endif
}

void report_crash(std::exception_ptr error) {
    tolvern::journal::exception(SHELL, "Виджет упал", error);
}

void install_crash_hook() {
    std::set_terminate(on_terminate);
#ifndef _WIN32
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(sig, on_fatal_signal);
    }
#endif
}

void setup_logging() {
    const bool closed = make_profile_folder();
    tolvern::journal::set_min_level(tolvern::journal::Level::Info);
    tolvern::journal::set_component_level(tolvern::journal::HTTP, tolvern::journal::Level::Warning);
    tolvern::journal::set_stderr(true);
    tolvern::journal::open_file(log_path());
    install_crash_hook();
    if (closed) {
        tolvern::journal::info(SHELL, "Папка профиля закрыта от других пользователей: " +
                                          tolvern::path_text(profile_folder()));
    }
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);  // a helper that died must not take the widget with it
#endif
}

}  // namespace nostrel
