/*
 * Carries one request and its answer over a Windows named pipe. open_pipe connects, the peer's
 * user is checked before anything is written, and transfer performs each overlapped read or write
 * with a time limit. exchange sends the frame in parts and reads until a whole answer can be
 * decoded, all against one deadline; knock only opens the pipe, checks the user and closes it.
 */
#include <windows.h>

#include <algorithm>

#include "nostrel/cli/client/connection.h"
#include "nostrel/wire/frames.h"
#include "nostrel/wire/peer.h"
#include "nostrel/wire/wide_text.h"

namespace nostrel::cli {

using tolvern::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Closes the handle at the end of the scope. Both empty values are checked because CreateFileW
// fails with INVALID_HANDLE_VALUE and CreateEventW with null.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) {
            CloseHandle(h);
        }
    }
};

DWORD remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cap stays below INFINITE (0xFFFFFFFF), so a distant deadline never becomes an endless
    // wait.
    return left.count() > 0 ? static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF)) : 0;
}

// The pipe path Qt's local server listens on for a name.
std::wstring pipe_path(const std::string& endpoint) {
    std::wstring name = control::to_wide(endpoint);
    const std::wstring prefix = L"\\\\.\\pipe\\";
    // A name that already carries the prefix is kept; "abc" becomes \\.\pipe\abc.
    if (name.rfind(prefix, 0) == 0) {
        return name;
    }
    return prefix + name;
}

// One overlapped read or write, waited for until the deadline; the number of
// bytes moved, 0 at the end of the pipe. Throws NoAnswer on timeout.
DWORD transfer(HANDLE pipe, bool write, void* data, DWORD size, Clock::time_point deadline) {
    Handle event;
    event.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event.h;
    DWORD moved = 0;
    // The byte count pointer is null because the call may still be running when it returns;
    // GetOverlappedResult below supplies the count in both cases.
    BOOL ok = write ? WriteFile(pipe, data, size, nullptr, &ov)
                    : ReadFile(pipe, data, size, nullptr, &ov);
    if (!ok) {
        DWORD error = GetLastError();
        // A pipe closed by the other side is reported as 0 bytes, not as an error, so that each
        // caller decides what it means.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
            error == ERROR_PIPE_NOT_CONNECTED) {
            return 0;
        }
        if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
            throw NoAnswer("Сбой соединения с виджетом");
        }
        if (error == ERROR_IO_PENDING &&
            WaitForSingleObject(event.h, remaining_ms(deadline)) != WAIT_OBJECT_0) {
            // The system may still use ov and the caller's buffer after a cancel. Waiting for the
            // operation to finish keeps it from writing into stack memory that is gone once the
            // exception leaves.
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &moved, TRUE);
            throw NoAnswer("Виджет не ответил вовремя");
        }
    }
    if (!GetOverlappedResult(pipe, &ov, &moved, TRUE)) {
        DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
            return 0;
        }
        // ERROR_MORE_DATA means the buffer was filled and more of the message remains: the bytes
        // moved are valid, and the next read brings the rest.
        if (error != ERROR_MORE_DATA) {
            throw NoAnswer("Сбой соединения с виджетом");
        }
    }
    return moved;
}

// Opens the widget's end of the pipe, waiting while it is busy; false when
// nothing listens there by the deadline.
bool open_pipe(const std::wstring& path, Clock::time_point deadline, Handle& pipe) {
    for (;;) {
        // Identification only: a server can learn who we are but cannot act as us.
        pipe.h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr);
        if (pipe.h != INVALID_HANDLE_VALUE) {
            return true;
        }
        // Only a busy pipe is worth another try; any other error, such as a missing pipe, ends the
        // attempt at once.
        if (GetLastError() != ERROR_PIPE_BUSY || remaining_ms(deadline) == 0) {
            return false;
        }
        // The result is not needed: another client may take the free instance first, so only the
        // next CreateFileW decides.
        WaitNamedPipeW(path.c_str(), remaining_ms(deadline));
    }
}

}  // namespace

bool knock(const std::string& endpoint, std::chrono::milliseconds timeout) {
    Handle pipe;
    if (!open_pipe(pipe_path(endpoint), Clock::now() + timeout, pipe)) {
        return false;
    }
    return control::peer_is_same_user(reinterpret_cast<std::intptr_t>(pipe.h),
                                      control::OurEnd::Client);
}

Json exchange(const std::string& endpoint, const std::string& frame, const Timeouts& timeouts) {
    Handle pipe;
    if (!open_pipe(pipe_path(endpoint), Clock::now() + timeouts.connect, pipe)) {
        throw Unreachable(
            "Виджет Orvanta Rec не отвечает: запустите его командой orvanta-rec app launch");
    }
    if (!control::peer_is_same_user(reinterpret_cast<std::intptr_t>(pipe.h),
                                    control::OurEnd::Client)) {
        throw ForeignPeer("Канал управления принадлежит другому пользователю; запрос не отправлен");
    }
    Clock::time_point deadline = Clock::now() + timeouts.answer;
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // At most 1 MiB per write, which also keeps the size within DWORD: a frame of 2.5 MiB
        // takes three full writes of 1, 1 and 0.5 MiB.
        DWORD part = static_cast<DWORD>(std::min<std::size_t>(frame.size() - sent, 1 << 20));
        DWORD n = transfer(pipe.h, true, const_cast<char*>(frame.data() + sent), part, deadline);
        // The widget closed its end while we were writing; it may have answered already, so go on
        // to read.
        if (n == 0) {
            break;
        }
        sent += n;
    }
    std::string buffer;
    char chunk[65536];
    for (;;) {
        std::optional<std::size_t> length = control::announced_length(buffer);
        // The buffer must hold the 4-byte prefix and the announced body. An announced length above
        // MAX_FRAME goes to decode_frame without waiting for more.
        if (length && (*length > control::MAX_FRAME || buffer.size() - 4 >= *length)) {
            auto [answer, rest] = control::decode_frame(buffer);
            if (answer) {
                return std::move(*answer);
            }
        }
        DWORD n = transfer(pipe.h, false, chunk, sizeof chunk, deadline);
        // The end of the pipe before a whole frame means there is no answer.
        if (n == 0) {
            throw NoAnswer("Виджет закрыл соединение, не ответив");
        }
        buffer.append(chunk, n);
    }
}

}  // namespace nostrel::cli
