// The tray's opener of "Мои записи": the panel's call to the records goes
// out, and the one history window opens (or comes to the front) with a
// client, the records folder for the local list, and the tray's own
// preparing and sending of local recordings.
#include "nostrel/ui/history/history_window.h"
#include "nostrel/ui/shell/mini_window.h"
#include "nostrel/ui/shell/tray.h"

namespace nostrel::ui {

void Tray::show_history() {
    panel_->позвать_в_записи(false);
    windows_->open(QStringLiteral("записи"), [this]() -> QWidget* {
        auto* window = new HistoryWindow(
            client(), nullptr, env_.records, [this](const std::string& id) { prepare_local(id); },
            [this] { flush(); });
        return window;
    });
}

}  // namespace nostrel::ui
