#include "nostrel/ui/shell/startup.h"

#include <QDir>
#include <QIcon>
#include <memory>

#include "nostrel/control/control_server.h"
#include "nostrel/system/app.h"
#include "nostrel/system/process_name.h"
#include "nostrel/system/settings.h"
#include "nostrel/system/single_instance.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/shell/application.h"
#include "nostrel/ui/shell/client_control.h"
#include "nostrel/ui/shell/media_backend.h"
#include "nostrel/ui/shell/tray.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::ui {

namespace {

void show_error_box(const QString& text) {
    окна::предупредить(nullptr, QString::fromUtf8(ИМЯ), text);
}

StartupErrorView& error_view() {
    static StartupErrorView view = show_error_box;
    return view;
}

}  // namespace

void set_startup_error_view(StartupErrorView view) {
    error_view() = view ? std::move(view) : StartupErrorView(show_error_box);
}

void назваться() {
    QApplication::setApplicationName(QString::fromUtf8(ИМЯ));
    QApplication::setApplicationDisplayName(QString::fromUtf8(ИМЯ));
    QApplication::setOrganizationName(QString::fromUtf8(ORGANISATION));
#ifdef __linux__
    QGuiApplication::setDesktopFileName(QString::fromUtf8(DESKTOP_FILE_NAME));
#endif
    fs::path icon = assets_folder() / tolvern::u8path("значок.png");
    QApplication::setWindowIcon(QIcon(QString::fromStdString(tolvern::path_text(icon))));
    if (!platform::назвать_процесс(L"Orvanta.Rec")) {
        tolvern::journal::debug(SHELL, "Не удалось назвать процесс для Windows");
    }
}

int run(const fs::path& records) {
    static int argc = 1;
    static char name[] = "orvanta-rec-widget";
    static char* argv[] = {name, nullptr};
    выбрать_медиа_основу();
    Application app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    назваться();
    fs::create_directories(records);

    if (позвать_работающий()) {
        tolvern::journal::info(SHELL, "Виджет уже запущен — попросил его показать панель");
        return 0;
    }

    // The tray: settings, panel, tray icon, clocks, the first upload cycle.
    std::unique_ptr<Tray> tray;
    try {
        tray = std::make_unique<Tray>(ОкружениеТрея::обычное(records));
    } catch (const SettingsError& e) {
        tolvern::journal::error(SHELL, e.what());
        error_view()(QString::fromUtf8(e.what()));
        return 1;
    }

    auto launches = слушать_запуски([t = tray.get()] {
        tolvern::journal::info(SHELL, "Запрошен показ панели");
        t->показать_панель();
    });

    // The control channel; the widget works without it.
    ClientControl actions(*tray);
    control::ControlServer server(actions);
    try {
        server.listen();
    } catch (const control::ListenError& e) {
        tolvern::journal::warning(SHELL, e.what());
    }

    // The one-time sign-in check on the first turn of the event loop comes
    // with the sign-in prompts.

    const int code = app.exec();
    launches.reset();
    return code;
}

int main() {
    setup_logging();
    fs::path records = records_folder();
    tolvern::journal::info(SHELL, "Виджет запущен, записи лежат в " + tolvern::path_text(records));
    return run(records);
}

}  // namespace nostrel::ui
