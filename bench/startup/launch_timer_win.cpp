// The start-up clock on Windows and under Wine: starts a program and
// measures the time until it shows its first window; then, after two seconds
// of idling, its working set. Prints "<milliseconds> <KiB>" and ends the
// program. (Its launch listener's named pipe is no clock under Wine, where a
// connection made before the listener waits for one is never taken.)
//
//   bench_launch_timer.exe PROGRAM [ARGUMENT...]
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <cstdio>
#include <string>

namespace {

// Arguments as the C runtime splits them back: quoted, with backslashes
// before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

struct Search {
    DWORD process;
    bool found;
};

BOOL CALLBACK look_at(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && IsWindowVisible(window)) {
        search->found = true;
        return FALSE;
    }
    return TRUE;
}

// True once the process has a visible top-level window.
bool shows_a_window(DWORD process) {
    Search search{process, false};
    EnumWindows(look_at, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_launch_timer PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::wstring command;
    for (int i = 1; i < argc; ++i) {
        command += (i > 1 ? L" " : L"") + quoted(argv[i]);
    }
    LARGE_INTEGER frequency, started, ready;
    QueryPerformanceFrequency(&frequency);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    QueryPerformanceCounter(&started);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
        return 1;
    }
    for (;;) {
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
            std::fprintf(stderr, "the program ended before it showed a window\n");
            return 1;
        }
        if (shows_a_window(process.dwProcessId)) {
            break;
        }
        Sleep(1);
    }
    QueryPerformanceCounter(&ready);
    Sleep(2000);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
    const double ms = 1000.0 * static_cast<double>(ready.QuadPart - started.QuadPart) /
                      static_cast<double>(frequency.QuadPart);
    std::printf("%.1f %llu\n", ms, static_cast<unsigned long long>(memory.WorkingSetSize / 1024));
    std::fflush(stdout);
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
