// "tasklist /fi "imagename eq NAME"" for the swap tests: Wine's own is a
// stub that lists nothing. Prints one line per running process of that name.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    std::wstring name;
    for (int i = 1; i + 1 < argc; ++i) {
        if (_wcsicmp(argv[i], L"/fi") == 0) {
            std::wstring filter = argv[i + 1];
            const std::wstring prefix = L"imagename eq ";
            if (filter.size() > prefix.size() &&
                _wcsnicmp(filter.c_str(), prefix.c_str(), prefix.size()) == 0) {
                name = filter.substr(prefix.size());
            }
        }
    }
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        return 1;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool any = false;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        if (name.empty() || _wcsicmp(entry.szExeFile, name.c_str()) == 0) {
            char line[600];
            int n =
                WideCharToMultiByte(CP_OEMCP, 0, entry.szExeFile, -1, line, 500, nullptr, nullptr);
            if (n > 0) {
                std::printf("%s %lu\n", line, static_cast<unsigned long>(entry.th32ProcessID));
                any = true;
            }
        }
    }
    CloseHandle(snap);
    if (!any) {
        std::printf("INFO: No tasks are running which match the specified criteria.\n");
    }
    return 0;
}
