// A stand-in of the widget's control endpoint on Windows: the named pipe
// "\\.\pipe\<name>", as the widget's local server makes it, serving a fixed
// number of connections one after another. For connection N it keeps the
// request bytes in <folder>\request-N.bin and whether the client runs as our
// user in <folder>\peer-N.txt, then answers with the bytes of
// <folder>\answer-N.bin, or closes without answering when there is none.
// <folder>\ready appears once the pipe exists.
//
//   pipe_peer <folder> <name> <connections>
//   pipe_peer        (started as the widget by "app launch": one connection,
//                     the folder from ORVANTA_WINE_PEER_FOLDER, the name from
//                     ORVANTA_REC_CONTROL_NAME)
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "nostrel/wire/frames.h"
#include "nostrel/wire/peer.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of one frame: its length field and its body.
std::string read_frame(HANDLE pipe) {
    std::string got;
    char buf[65536];
    for (;;) {
        const auto length = nostrel::control::announced_length(got);
        if (length && got.size() >= 4 + *length) {
            return got;
        }
        DWORD n = 0;
        if (!ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) {
            return got;
        }
        got.append(buf, n);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* folder_text = argc == 4 ? argv[1] : _wgetenv(L"ORVANTA_WINE_PEER_FOLDER");
    const wchar_t* name = argc == 4 ? argv[2] : _wgetenv(L"ORVANTA_REC_CONTROL_NAME");
    if ((argc != 4 && argc != 1) || !folder_text || !name) {
        return 2;
    }
    const fs::path folder = folder_text;
    const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
    const int connections = argc == 4 ? _wtoi(argv[3]) : 1;
    HANDLE pipe = CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
        65536, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return 1;
    }
    write_file(folder / "ready", "ready");
    for (int i = 1; i <= connections; ++i) {
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            return 1;
        }
        const std::string n = std::to_string(i);
        const bool same = nostrel::control::peer_is_same_user(reinterpret_cast<std::intptr_t>(pipe),
                                                              nostrel::control::OurEnd::Server);
        write_file(folder / ("peer-" + n + ".txt"), same ? "same" : "other");
        write_file(folder / ("request-" + n + ".bin"), read_frame(pipe));
        std::ifstream answer(folder / ("answer-" + n + ".bin"), std::ios::binary);
        if (answer) {
            const std::string bytes((std::istreambuf_iterator<char>(answer)),
                                    std::istreambuf_iterator<char>());
            DWORD written = 0;
            WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            FlushFileBuffers(pipe);
        }
        DisconnectNamedPipe(pipe);
    }
    CloseHandle(pipe);
    return 0;
}
