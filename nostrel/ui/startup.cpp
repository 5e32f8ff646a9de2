/*
 * Brings the widget up, from logging to the event loop. main() sets up logging, finds the records
 * folder and passes it to run(), which creates the application object, names it and makes the
 * folder before anything else. A launch that reaches a running copy ends there with 0, settings
 * that cannot be loaded end it with 1, and otherwise the event loop decides the exit code. The
 * settings error is shown through a replaceable view kept in one function-local static.
 */
#include "nostrel/ui/startup.h"

#include <QDir>
#include <QIcon>
#include <QMessageBox>

#include "nostrel/app.h"
#include "nostrel/process_name.h"
#include "nostrel/settings.h"
#include "nostrel/single_instance.h"
#include "nostrel/ui/application.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::ui {

namespace {

void show_error_box(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ИМЯ), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

StartupErrorView& error_view() {
    static StartupErrorView view = show_error_box;
    return view;
}

}  // namespace

void set_startup_error_view(StartupErrorView view) {
    // An empty view puts the message box back, so run() has something callable whatever was passed
    // here.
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
    // QApplication refers to argc and argv for its whole life, so they are static rather than
    // temporaries.
    static int argc = 1;
    static char name[] = "orvanta-rec-widget";
    static char* argv[] = {name, nullptr};
    Application app(argc, argv);
    // Without this, closing the last window would end app.exec() and the widget with it.
    app.setQuitOnLastWindowClosed(false);
    назваться();
    fs::create_directories(records);

    if (позвать_работающий()) {
        tolvern::journal::info(SHELL, "Виджет уже запущен — попросил его показать панель");
        return 0;
    }

    try {
        (void)load();
    } catch (const SettingsError& e) {
        tolvern::journal::error(SHELL, e.what());
        error_view()(QString::fromUtf8(e.what()));
        return 1;
    }

    auto launches = слушать_запуски([] { tolvern::journal::info(SHELL, "Запрошен показ панели"); });

    return app.exec();
}

int main() {
    setup_logging();
    fs::path records = records_folder();
    tolvern::journal::info(SHELL, "Виджет запущен, записи лежат в " + tolvern::path_text(records));
    return run(records);
}

}  // namespace nostrel::ui
