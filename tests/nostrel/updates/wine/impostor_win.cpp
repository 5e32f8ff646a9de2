// A program that must never run: copied into the swap script's working
// folder under the names of the system tools the script calls. It leaves
// "impostor.txt" beside itself and answers like a tool that found something.
#include <windows.h>

#include <filesystem>
#include <string>

int wmain() {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    const std::filesystem::path marker = std::filesystem::path(buf).parent_path() / L"impostor.txt";
    HANDLE f = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        CloseHandle(f);
    }
    return 0;
}
