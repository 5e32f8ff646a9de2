// A named mutex of the session. Windows hands an abandoned mutex to the next
// waiter.
#include <windows.h>

#include <stdexcept>

#include "nostrel/system/launch_lock.h"
#include "nostrel/wire/wide_text.h"

namespace nostrel::launch_lock {

std::shared_ptr<void> take(const std::string& name, std::chrono::milliseconds wait) {
    const std::wstring mutex_name = L"Local\\orvanta-rec-launch-" + control::to_wide(name);
    // Created without an owner, so ownership comes only from the wait below, whether the mutex is
    // new or already existed.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (mutex == nullptr) {
        throw std::runtime_error("не создаётся, код " + std::to_string(GetLastError()));
    }
    const DWORD got = WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()));
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(mutex);
        throw std::runtime_error("занят слишком долго");
    }
    // A mutex belongs to the thread that waited for it, and ReleaseMutex fails on another, so the
    // last copy of the guard has to be dropped on the thread that called take.
    return std::shared_ptr<void>(new HANDLE(mutex), [](HANDLE* held) {
        ReleaseMutex(*held);
        CloseHandle(*held);
        delete held;
    });
}

}  // namespace nostrel::launch_lock
