// Windows and macOS: no notification service for programs to call here; the
// tray's balloon carries every notice (the system shows it as its own
// notification, with the system's sound played by the chime).
#include "nostrel/system/desktop_notices.h"

#ifndef __linux__

namespace nostrel::notices {

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {}

DesktopNotices::~DesktopNotices() = default;

void DesktopNotices::show(const Notice&, std::function<void(bool taken)> done) {
    if (done) {
        done(false);
    }
}

void DesktopNotices::actionInvoked(uint, const QString&) {}

void DesktopNotices::notificationClosed(uint, uint) {}

}  // namespace nostrel::notices

#endif
