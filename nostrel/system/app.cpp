#include "nostrel/system/app.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "nostrel/system/settings.h"
#include "tolvern/build_config.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

#ifndef _WIN32
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
// A crash can come with the journal's lock held or inside the allocator, so
// the fatal-signal handler takes no lock and allocates nothing: it writes one
// line, formatted by hand, with write(2) to the journal file that is already
// open and to standard error, then lets the signal do its default work.
// Everything else it needs is prepared when the hook is installed.
std::atomic<long> utc_offset{0};  // seconds east of UTC at start-up

char* put_number(char* at, long long value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 24);
    while (n < width) {
        digits[n++] = '0';
    }
    while (n > 0) {
        *at++ = digits[--n];
    }
    return at;
}

char* put_text(char* at, const char* text) {
    while (*text) {
        *at++ = *text++;
    }
    return at;
}

// The local time in the journal's form, 2026-12-15 09:30:00,123.
char* put_time(char* at) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = static_cast<long long>(now.tv_sec) + utc_offset.load();
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    at = put_number(at, year, 4);
    *at++ = '-';
    at = put_number(at, month, 2);
    *at++ = '-';
    at = put_number(at, day, 2);
    *at++ = ' ';
    at = put_number(at, rest / 3600, 2);
    *at++ = ':';
    at = put_number(at, rest / 60 % 60, 2);
    *at++ = ':';
    at = put_number(at, rest % 60, 2);
    *at++ = ',';
    return put_number(at, now.tv_nsec / 1000000, 3);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
    }
    return "?";
}

void on_fatal_signal(int sig) {
    const int saved = errno;
    char line[256];
    char* at = put_time(line);
    at = put_text(at, " ERROR ");
    at = put_text(at, SHELL);
    at = put_text(at, ": Виджет упал: сигнал ");
    at = put_number(at, sig, 1);
    at = put_text(at, " (");
    at = put_text(at, signal_name(sig));
    at = put_text(at, ")\n");
    const auto size = static_cast<std::size_t>(at - line);
    if (const int fd = tolvern::journal::file_descriptor(); fd >= 0) {
        [[maybe_unused]] auto written = ::write(fd, line, size);
    }
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line, size);
    errno = saved;
    // The handler was reset on entry: the signal now ends the process as it
    // would have without us (and leaves a core where the system keeps them).
    ::raise(sig);
}
#endif

}  // namespace

fs::path assets_folder() {
    fs::path beside = executable_folder() / "assets";
    std::error_code ec;
    if (fs::is_directory(beside, ec)) {
        return beside;
    }
    // An installation: bin/ and share/orvanta-rec/ under one prefix, wherever
    // that prefix is (/usr, /usr/local, a folder a package was unpacked into).
    fs::path installed = executable_folder().parent_path() / INSTALLED_DATA;
    if (fs::is_directory(installed, ec)) {
        return installed;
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
    time_t now = ::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local)) {
        utc_offset = local.tm_gmtoff;
    }
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        ::sigaction(sig, &action, nullptr);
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
