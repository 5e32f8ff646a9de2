// Starting the swap script on Windows: written in code page 866 beside the
// staging folder, run by the command processor without a console window.
#include <windows.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "nostrel/updates/pomoshchnik.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::обновление {

namespace {

fs::path своя_программа() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) {
        throw std::runtime_error("Не удалось узнать имя программы для помощника обновления");
    }
    buf.resize(n);
    return fs::path(buf);
}

std::wstring командный_процессор() {
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetEnvironmentVariableW(L"ComSpec", buf.data(), static_cast<DWORD>(buf.size()));
    if (n > 0 && n < buf.size()) {
        buf.resize(n);
        return buf;
    }
    n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0 || n >= buf.size()) {
        throw std::runtime_error("Не удалось найти командный процессор Windows");
    }
    buf.resize(n);
    return buf + L"\\cmd.exe";
}

}  // namespace

fs::path применить(const fs::path& программа, const fs::path& загрузка,
                   const std::string& имя_клиента, const fs::path& результат) {
    Помощник что{программа, загрузка, tolvern::path_text(своя_программа().filename()), имя_клиента,
                 результат};
    const std::string байты = текст_помощника_866(что);
    const fs::path папка = загрузка.parent_path();
    const fs::path скрипт = папка / tolvern::u8path(ПОМОЩНИК);
    {
        std::ofstream out(скрипт, std::ios::binary | std::ios::trunc);
        out.write(байты.data(), static_cast<std::streamsize>(байты.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(скрипт, ec);
            throw std::runtime_error("Не удалось записать помощника обновления: " +
                                     tolvern::path_text(скрипт));
        }
    }
    tolvern::journal::info("обновление",
                           "Запускаю помощника обновления: " + tolvern::path_text(скрипт));

    // A console of its own but no window: "timeout" needs a console, and a
    // detached process or redirected handles would take it away. The doubled
    // quotes survive cmd's stripping of the outer pair, so "&" or blanks in
    // the path stay inside.
    const std::wstring cmd = командный_процессор();
    std::wstring строка = L"\"" + cmd + L"\" /c \"\"" + скрипт.wstring() + L"\"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(cmd.c_str(), строка.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, папка.wstring().c_str(), &si, &pi)) {
        const DWORD код = GetLastError();
        std::error_code ec;
        fs::remove(скрипт, ec);
        throw std::runtime_error("Не удалось запустить помощника обновления (код " +
                                 std::to_string(код) + ")");
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return скрипт;
}

}  // namespace nostrel::обновление
