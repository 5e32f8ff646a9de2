/*
 * Finds the client's own path, starts the widget without a console and reads the command line as
 * UTF-8 words, through the wide-character Windows calls.
 */
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <stdexcept>

#include "nostrel/cli/client/launch.h"
#include "nostrel/wire/wide_text.h"

namespace nostrel::cli {

std::filesystem::path own_program() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            throw std::runtime_error("Не удалось узнать путь к программе");
        }
        // A truncated path returns the full buffer size, so only a smaller n is a whole path;
        // otherwise the buffer doubles, from 260 to 520 and so on.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void start_detached(const std::filesystem::path& program) {
    std::wstring path = program.wstring();
    // Quoted so that a path with spaces stays one word; CreateProcessW needs a writable buffer
    // here.
    std::wstring command = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process)) {
        throw std::runtime_error("Не удалось запустить " + control::to_utf8(path));
    }
    // Closing the handles does not stop the widget.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

std::vector<std::string> command_line_words(int, char**) {
    // The UTF-16 command line, not the ANSI argv.
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    // Starts at 1 to skip the program name; a failed split gives an empty list.
    for (int i = 1; words != nullptr && i < count; ++i) {
        out.push_back(control::to_utf8(words[i], wcslen(words[i])));
    }
    if (words != nullptr) {
        LocalFree(words);
    }
    return out;
}

}  // namespace nostrel::cli
