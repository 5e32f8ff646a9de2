/*
 * Decides whether both ends of a named pipe run under one account. The pipe gives the peer's
 * process id, the process gives its token, and the token gives a user SID, which is compared byte
 * by byte with our own; a failed step ends in false.
 */
#include <windows.h>

#include <memory>
#include <vector>

#include "nostrel/wire/peer.h"

namespace nostrel::control {

namespace {

// Tests both values because Windows calls differ in which one they return on failure.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user SID of a process's token, as bytes (empty when unknown).
std::vector<unsigned char> token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return {};
    }
    Handle token(raw);
    DWORD size = 0;
    // Expected to fail: with no buffer it just reports the size needed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
    if (!IsValidSid(user->User.Sid)) {
        return {};
    }
    DWORD length = GetLengthSid(user->User.Sid);
    auto* bytes = static_cast<unsigned char*>(user->User.Sid);
    // The SID lies inside buffer, so its bytes are copied out before buffer is destroyed.
    return std::vector<unsigned char>(bytes, bytes + length);
}

}  // namespace

bool peer_is_same_user(std::intptr_t descriptor, OurEnd end) {
    auto pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG pid = 0;
    // Each end asks for the opposite one: a server for its client's process, a client for its
    // server's.
    BOOL got = end == OurEnd::Server ? GetNamedPipeClientProcessId(pipe, &pid)
                                     : GetNamedPipeServerProcessId(pipe, &pid);
    if (!got || pid == 0) {
        return false;
    }
    Handle peer(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!peer) {
        return false;
    }
    std::vector<unsigned char> theirs = token_user(peer.get());
    std::vector<unsigned char> ours = token_user(GetCurrentProcess());
    // If neither token could be read, two empty results would compare equal; the first test turns
    // that into a refusal.
    return !ours.empty() && theirs == ours;
}

}  // namespace nostrel::control
