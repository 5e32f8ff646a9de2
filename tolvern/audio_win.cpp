/*
 * Gives the audio module its system calls on Windows. Text crosses the border here: callers use
 * UTF-8, the system is asked in UTF-16, and wide and narrow convert between them. Children are
 * tied to this process through one job object, created at the first call of end_with_this_process
 * and shared by all later ones.
 */
#include <windows.h>

#include <cstdlib>
#include <string>

#include "tolvern/audio.h"
#include "tolvern/audio_platform.h"

namespace fs = std::filesystem;

namespace tolvern::audio {

const char* const INSTALL_HINT = "winget install ffmpeg";

namespace platform {
namespace {

std::wstring wide(const std::string& utf8) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    // The first call only counts the characters and the second fills the buffer. With the length
    // given, no terminator is counted or written.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

}  // namespace

fs::path program_file() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut off and the buffer's full size returned, so only a
        // smaller result is complete. Otherwise the buffer doubles, from 260 to 520 and on.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            return {};
        }
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> get_env(const char* name) {
    std::wstring key = wide(name);
    // A result of 0 does not by itself mean a missing variable. The error code decides, so an
    // older one must be cleared first.
    SetLastError(0);
    DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) {
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                        : std::optional<std::string>("");
    }
    // The first count includes the terminator and the second does not: a value of 4 characters
    // gives 5, then 4, and the resize drops the extra place.
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(key.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

void set_env(const char* name, const std::string& value) {
    // Both the C runtime's copy and the process block: children started
    // through either see the change.
    _wputenv_s(wide(name).c_str(), wide(value).c_str());
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

bool is_program(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

bool same_folder(const fs::path& a, const fs::path& b) {
    auto norm = [](const fs::path& p) {
        std::wstring s = p.lexically_normal().wstring();
        // Stops at three characters to keep "C:\" whole, since "C:" means the current folder of
        // that drive.
        while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) {
            s.pop_back();
        }
        return s;
    };
    const std::wstring x = norm(a);
    const std::wstring y = norm(b);
    // Letter case as the file system ignores it, for every alphabet (the C
    // runtime's towlower folds only A-Z).
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

bool end_with_this_process(long long pid) {
    // One job for the process's lifetime: its handle is never closed here, so
    // the system closes it when the process ends and the job kills its members.
    static HANDLE job = [] {
        // Runs once, even when several threads arrive together. A failure is kept as well: each
        // later call then returns false.
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (h) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return h;
    }();
    if (!job) {
        return false;
    }
    // These two rights are the ones that assigning a process to a job requires.
    HANDLE child =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!child) {
        return false;
    }
    const bool tied = AssignProcessToJobObject(job, child) != FALSE;
    // Membership in the job does not depend on this handle, so closing it leaves the child tied.
    CloseHandle(child);
    return tied;
}

}  // namespace platform
}  // namespace tolvern::audio
