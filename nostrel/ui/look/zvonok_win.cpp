// Windows: the message beep of the information kind, which the sound scheme
// maps to the notification sound of mail and calendar. The plain beep is the
// error sound there and would say that something broke.
#include <windows.h>

#include <string>

#include "nostrel/ui/look/zvonok.h"
#include "tolvern/journal.h"

namespace nostrel::ui::звонок {

bool позвонить() {
    if (MessageBeep(MB_ICONASTERISK)) {
        return true;
    }
    tolvern::journal::warning(
        "nostrel", "Не удалось подать звук уведомления: код " + std::to_string(GetLastError()));
    return false;
}

}  // namespace nostrel::ui::звонок
