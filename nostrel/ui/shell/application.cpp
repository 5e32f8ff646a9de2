/*
 * Wraps event delivery in a catch-all, since Qt does not support exceptions crossing its event
 * loop; a failed delivery counts as unhandled.
 */
#include "nostrel/ui/shell/application.h"

#include "nostrel/system/app.h"

namespace nostrel::ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_crash(std::current_exception());
        return false;
    }
}

}  // namespace nostrel::ui
