// A helper for the child-process checks: prints each argument it got (the C
// runtime's argv, parsed from the command line by the Windows rules) as
// hexadecimal UTF-8, one a line. With a first argument of
//   --wait-ms N   it waits N ms first (and prints the arguments after N);
//   --exit N      it ends with code N;
//   --cat         it copies standard input to standard output as it is;
//   --grandchild  it starts itself with --wait-ms 60000, prints that process's
//                 number and waits for it.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring first = argc > 1 ? argv[1] : L"";
    int shown = 1;
    if (first == L"--wait-ms" && argc > 2) {
        Sleep(DWORD(_wtoi(argv[2])));
        shown = 3;
    } else if (first == L"--exit" && argc > 2) {
        return _wtoi(argv[2]);
    } else if (first == L"--cat") {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
               n > 0) {
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, n, &written, nullptr);
        }
        return 0;
    } else if (first == L"--grandchild") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" --wait-ms 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info)) {
            return 1;
        }
        std::printf("%lu\n", info.dwProcessId);
        std::fflush(stdout);
        WaitForSingleObject(info.hProcess, INFINITE);
        return 0;
    }
    for (int i = shown; i < argc; ++i) {
        for (unsigned char c : utf8(argv[i])) {
            std::printf("%02x", c);
        }
        std::printf("\n");
    }
    return 0;
}
