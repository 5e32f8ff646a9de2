#include "nostrel/ui/shell/startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nostrel/control/control_server.h"
#include "nostrel/system/app.h"
#include "nostrel/system/process_name.h"
#include "nostrel/system/settings.h"
#include "nostrel/system/single_instance.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/znachki.h"
#include "nostrel/ui/shell/application.h"
#include "nostrel/ui/shell/client_control.h"
#include "nostrel/ui/shell/media_backend.h"
#include "nostrel/ui/shell/tray.h"
#include "tolvern/files.h"
#include "tolvern/http.h"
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

// How long each start-up step took, for the start-up benchmark: written at
// the first turn of the event loop to the file that ORVANTA_REC_STARTUP_STEPS
// names (one "step<TAB>milliseconds" line each); nothing without it.
class StartupSteps {
public:
    void begin() { clock_.start(); }
    void mark(const char* step) {
        if (!clock_.isValid()) {
            return;
        }
        const qint64 now = clock_.nsecsElapsed();
        steps_.emplace_back(step, now - last_);
        last_ = now;
    }
    void write() {
        const QByteArray file = qgetenv("ORVANTA_REC_STARTUP_STEPS");
        if (file.isEmpty()) {
            return;
        }
        if (std::FILE* out = std::fopen(file.constData(), "w")) {
            for (const auto& [step, ns] : steps_) {
                std::fprintf(out, "%s\t%.3f\n", step.c_str(), static_cast<double>(ns) / 1e6);
            }
            std::fclose(out);
        }
    }

private:
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<std::pair<std::string, qint64>> steps_;
};

StartupSteps& steps() {
    static StartupSteps s;
    return s;
}

}  // namespace

void set_startup_error_view(StartupErrorView view) {
    error_view() = view ? std::move(view) : StartupErrorView(show_error_box);
}

void назваться() {
    // The display name is the application name by default. Set on its own,
    // Qt would append it to every window title ("Встреча записана — Orvanta
    // Rec"), and the titles are to stand as they are.
    QApplication::setApplicationName(QString::fromUtf8(ИМЯ));
    QApplication::setOrganizationName(QString::fromUtf8(ORGANISATION));
#ifdef __linux__
    QGuiApplication::setDesktopFileName(QString::fromUtf8(DESKTOP_FILE_NAME));
#endif
    // The window icon, decoded once for every window and the tray.
    значки::значок_программы();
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
    steps().mark("Qt application");
    назваться();
    steps().mark("names and window icon");
    fs::create_directories(records);

    // Held until our own listener listens: a launch at the same moment
    // waits for it and then finds this widget.
    std::shared_ptr<void> launch_turn = занять_запуск();
    steps().mark("launch lock");
    const bool handed_over = позвать_работающий();
    steps().mark("call to a running widget");
    if (handed_over) {
        tolvern::journal::info(SHELL, "Виджет уже запущен — попросил его показать панель");
        return 0;
    }

    // The tray: settings, panel, tray icon, clocks, the first upload cycle.
    std::unique_ptr<Tray> tray;
    try {
        tray = std::make_unique<Tray>(ОкружениеТрея::обычное(records));
    } catch (const SettingsError& e) {
        launch_turn.reset();  // the next launch need not wait for this box
        tolvern::journal::error(SHELL, e.what());
        error_view()(QString::fromUtf8(e.what()));
        return 1;
    }
    steps().mark("tray (settings, recorder, panel, icon, clocks)");

    auto launches = слушать_запуски([t = tray.get()] {
        tolvern::journal::info(SHELL, "Запрошен показ панели");
        t->показать_панель();
    });
    launch_turn.reset();
    steps().mark("launch listener");

    // The control channel; the widget works without it.
    ClientControl actions(*tray);
    control::ControlServer server(actions);
    try {
        server.listen();
    } catch (const control::ListenError&) {
        tolvern::journal::exception(SHELL, "Локальное управление недоступно");
    }
    steps().mark("control channel");

    // The sign-in window or onboarding never opens before the loop runs.
    QTimer::singleShot(0, tray.get(), [t = tray.get()] {
        steps().mark("first turn of the event loop");
        t->проверить_вход();
        steps().mark("sign-in check (onboarding or sign-in window when due)");
        // The windows shown so far are painted before the next timer runs.
        QTimer::singleShot(0, [] {
            steps().mark("first paint");
            steps().write();
        });
    });

    const int code = app.exec();
    // Quitting: server calls still running on pool threads end now, or the
    // control server and the application would wait out their time-outs
    // (minutes for a template being composed) and a swap script waiting for
    // the widget to end would give up.
    tolvern::http::set_leaving();
    launches.reset();
    return code;
}

int main() {
    steps().begin();
    setup_logging();
    steps().mark("journal");
    fs::path records = records_folder();
    tolvern::journal::info(SHELL, "Виджет запущен, записи лежат в " + tolvern::path_text(records));
    // Support (and the package check) see which data files this run took.
    tolvern::journal::info(SHELL, "Файлы программы лежат в " + tolvern::path_text(assets_folder()));
    return run(records);
}

}  // namespace nostrel::ui
