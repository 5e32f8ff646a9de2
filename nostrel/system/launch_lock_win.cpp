// The launch lock on Windows: a named mutex of the session. Windows hands an
// abandoned mutex to the next waiter, so a widget that died holds nothing.
#include <windows.h>

#include "nostrel/system/single_instance.h"
#include "tolvern/journal.h"

namespace nostrel {

std::shared_ptr<void> занять_запуск(std::chrono::milliseconds wait) {
    const std::wstring name = L"Local\\orvanta-rec-launch-" + lock_name().toStdWString();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
        tolvern::journal::warning("nostrel", "Не удалось создать замок запусков");
        return nullptr;
    }
    const DWORD got = WaitForSingleObject(mutex, static_cast<DWORD>(wait.count()));
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        tolvern::journal::warning("nostrel", "Замок запусков занят слишком долго");
        CloseHandle(mutex);
        return nullptr;
    }
    return std::shared_ptr<void>(new HANDLE(mutex), [](HANDLE* held) {
        ReleaseMutex(*held);
        CloseHandle(*held);
        delete held;
    });
}

}  // namespace nostrel
