// The widget's stand-in for the swap tests under Wine: runs the real
// `применить` from the installation folder and ends (or stays, as a widget
// that never ends would), and, started again by the swap script without
// arguments, leaves "restarted.txt" beside itself.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "nostrel/updates/pomoshchnik.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace {

fs::path own_folder() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return fs::path(buf).parent_path();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        HANDLE f = CreateFileW((own_folder() / L"restarted.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) {
            return 1;
        }
        CloseHandle(f);
        return 0;
    }
    const std::wstring mode = argv[1];
    if (mode == L"sleep") {
        Sleep(INFINITE);
        return 0;
    }
    if (mode != L"apply" || argc < 4) {
        std::fprintf(stderr,
                     "usage: apply <program> <staging> [--cli] [--result <file>] [--stay]\n");
        return 2;
    }
    std::string client;
    fs::path result;
    bool stay = false;
    for (int i = 4; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--cli") {
            client = nostrel::обновление::КЛИЕНТ;
        } else if (a == L"--stay") {
            stay = true;
        } else if (a == L"--result" && i + 1 < argc) {
            result = fs::path(argv[++i]);
        }
    }
    try {
        fs::path script =
            nostrel::обновление::применить(fs::path(argv[2]), fs::path(argv[3]), client, result);
        std::printf("%s\n", tolvern::path_text(script).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 3;
    }
    std::fflush(stdout);
    if (stay) {
        Sleep(INFINITE);
    }
    return 0;
}
