// The start-up clock on Windows (and under Wine, where the launch listener's
// named pipe cannot be reached from the Linux side): starts a program and
// measures the time until its launch listener takes a connection and closes
// it, which only its running event loop does; then, after two seconds of
// idling, its working set. Prints "<milliseconds> <KiB>" and ends the program.
//
//   bench_launch_timer.exe PIPE_NAME PROGRAM [ARGUMENT...]
#include <windows.h>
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_launch_timer PIPE_NAME PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const std::wstring pipe = std::wstring(L"\\\\.\\pipe\\") + argv[1];
    std::wstring command;
    for (int i = 2; i < argc; ++i) {
        command += (i > 2 ? L" " : L"") + quoted(argv[i]);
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
            std::fprintf(stderr, "the program ended before its event loop ran\n");
            return 1;
        }
        HANDLE h = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            char byte;
            DWORD read = 0;
            // The listener aborts every connection it takes: the read ends then.
            ReadFile(h, &byte, 1, &read, nullptr);
            CloseHandle(h);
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
