// macOS and Linux: the application's beep (on macOS the system's alert sound).
#include <QApplication>
#include <exception>
#include <string>

#include "nostrel/ui/look/zvonok.h"
#include "tolvern/journal.h"

namespace nostrel::ui::звонок {

bool позвонить() {
    try {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            return false;
        }
        QApplication::beep();
        return true;
    } catch (const std::exception& e) {
        tolvern::journal::warning("nostrel",
                                  std::string("Не удалось подать звук уведомления: ") + e.what());
        return false;
    }
}

}  // namespace nostrel::ui::звонок
