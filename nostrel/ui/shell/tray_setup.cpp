// The tray's side of the settings window: opening it (or raising the open
// one) on a section or with the reason a sign-in is needed, and taking in
// what it changed.
#include "nostrel/system/settings.h"
#include "nostrel/ui/settings/setup_window.h"
#include "nostrel/ui/shell/tray.h"
#include "tolvern/journal.h"

namespace nostrel::ui {

namespace {

const char* const SHELL = "nostrel";
const QString НАСТРОЙКИ = QStringLiteral("настройки");

// Tells a section key from free text, which lets show_setup take either in one argument.
bool раздел_ли(const QString& text) {
    for (const Раздел& р : SetupWindow::РАЗДЕЛЫ) {
        if (text == QString::fromUtf8(р.ключ)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A non-empty section has two readings: a key listed in SetupWindow::РАЗДЕЛЫ switches to that
// section, and any other text is shown as the reason to sign in. A mistyped key would therefore
// appear as such a reason.
void Tray::show_setup(const QString& section) {
    QWidget* opened = windows_->open(НАСТРОЙКИ, [this]() -> QWidget* {
        ОкружениеНастроек env;
        env.файл_настроек = env_.settings_file;
        env.обновления = env_.обновления;
        env.выйти = [this] { quit(); };
        std::optional<client::Client> c;
        // Without ready settings the window gets an empty optional in place of a client.
        if (settings_.ready()) {
            c = client();
        }
        auto* window = new SetupWindow(
            settings_, nullptr, c, mac_updates_.get(),
            [this] { return занят() || upload_running_.load(); }, env);
        connect(window, &SetupWindow::session_changed, this, [this] { настройки_приняты(); });
        connect(window, &SetupWindow::settingsChanged, this, [this] {
            // If load throws, the assignment never happens: settings_ keeps its previous values,
            // and the refresh below still runs.
            try {
                settings_ = nostrel::load(env_.settings_file);
            } catch (const SettingsError& e) {
                tolvern::journal::warning(
                    SHELL, std::string("Не удалось перечитать настройки: ") + e.what());
            }
            refresh();
        });
        // With false the version is only remembered, not offered.
        connect(window, &SetupWindow::versionLearned, this,
                [this](const QString& version) { _узнали_версию(version, false); });
        window->показать_обновление(new_version_);
        if (!login_reason_.isEmpty()) {
            window->предложить_вход(login_reason_);
        }
        return window;
    });
    // Applied after open(), so the section also reaches a window that was already open, for which
    // the builder above does not run.
    auto* window = qobject_cast<SetupWindow*>(opened);
    if (!window || section.isEmpty()) {
        return;
    }
    if (раздел_ли(section)) {
        window->показать_раздел(section);
    } else {
        window->предложить_вход(section);
    }
}

}  // namespace nostrel::ui
