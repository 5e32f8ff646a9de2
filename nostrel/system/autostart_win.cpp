// Windows: the per-user Run key, HKCU\Software\Microsoft\Windows\CurrentVersion\Run,
// value "Orvanta Rec" holding the quoted path of this very program. The
// person may switch it off in the Task Manager's start-up list without us
// (Explorer\StartupApproved\Run: an odd first byte means off).
#include <windows.h>

#include <cwctype>
#include <optional>
#include <stdexcept>
#include <vector>

#include "nostrel/system/autostart.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace nostrel::autostart {

namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* VALUE = L"Orvanta Rec";
// What marks a command of that name as ours.
constexpr const wchar_t* OUR_PROGRAM = L"orvanta-rec-widget";

// The length is passed explicitly, so n counts no terminator and the result holds exactly the
// converted text. Empty input makes the first call return 0 and gives an empty string.
std::wstring utf16(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    }
    return out;
}

// Asks for the size first, then reads. An absent value, one that is not REG_SZ, or one that grew
// between the two calls gives nothing.
std::optional<std::wstring> command() {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = DWORD(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE, RRF_RT_REG_SZ, nullptr, text.data(),
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The buffer is longer than the text, so it is cut at the first terminator; otherwise trailing
    // zeros would stay part of the string.
    text.resize(wcslen(text.c_str()));
    return text;
}

// Paths on Windows ignore case, so the command is lowered before the search. OUR_PROGRAM must
// itself stay in lower case to be found.
bool ours(const std::wstring& text) {
    std::wstring lower = text;
    for (wchar_t& c : lower) {
        c = wchar_t(towlower(c));
    }
    return lower.find(OUR_PROGRAM) != std::wstring::npos;
}

bool switched_off_by_person() {
    BYTE data[64];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, APPROVED_KEY, VALUE, RRF_RT_REG_BINARY, nullptr, data,
                     &size) != ERROR_SUCCESS ||
        size == 0) {
        // No record means the person never touched the switch, so the entry counts as on.
        return false;
    }
    // Only the lowest bit decides: a first byte of 2 means on, 3 means off.
    return (data[0] & 1) != 0;
}

std::string system_text(LSTATUS status) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to its own buffer, hence the
    // cast; that buffer has to go back through LocalFree.
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(status), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = "ошибка " + std::to_string(status);
    if (buffer) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, nullptr, 0, nullptr, nullptr);
        // n includes the terminator, so 1 means an empty message, and the numbered text set above
        // stays.
        if (n > 1) {
            text.assign(std::size_t(n - 1), '\0');
            WideCharToMultiByte(CP_UTF8, 0, buffer, -1, text.data(), n, nullptr, nullptr);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
        }
        LocalFree(buffer);
    }
    return text;
}

fs::path own_program() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A result equal to the buffer size means the path was cut off, so the buffer doubles, 260
        // to 520 and so on, until the path fits.
        if (n < path.size()) {
            return fs::path(std::wstring(path.data(), n));
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

bool offered() {
    return true;
}

fs::path entry_path() {
    // A readable name for the registry value, not a file that can be opened.
    return fs::path(L"HKEY_CURRENT_USER") / RUN_KEY / VALUE;
}

std::string entry_text(const fs::path& program) {
    return "\"" + tolvern::path_text(program) + "\"";
}

bool enabled() {
    const auto text = command();
    return text && ours(*text) && !switched_off_by_person();
}

void apply(bool on, const fs::path& program) {
    LSTATUS status = ERROR_SUCCESS;
    if (on) {
        const fs::path target = program.empty() ? own_program() : program;
        const std::wstring text = utf16(entry_text(target));
        // The size is in bytes and includes the terminator: 10 characters give 22. The Task
        // Manager's own switch is not touched, so enabled() may still answer false after this.
        status = RegSetKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE, REG_SZ, text.c_str(),
                                 DWORD((text.size() + 1) * sizeof(wchar_t)));
    } else if (const auto text = command(); text && ours(*text)) {
        status = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE);
    }
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("Не удалось " + std::string(on ? "включить" : "выключить") +
                                 " запуск при входе в систему: " + system_text(status));
    }
}

}  // namespace nostrel::autostart
