/*
 * Runs the widget from the system tray: one object holds the settings, the recorder, the panel and
 * the tray icon. refresh() redraws them on a timer from the recorder and the progress counters. A
 * stopped recording, an imported file and a saved recording all meet in ask_and_queue(), which
 * shows the finish window and leaves an upload task in the recording's folder. flush() then sends
 * waiting tasks in the background, one pass at a time. Jobs that talk to the server work on a copy
 * of settings_, and their success handlers drop the answer if the settings have changed since.
 */
#include "nostrel/ui/shell/tray.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QUuid>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "nostrel/recording/pack.h"
#include "nostrel/recording/platforma.h"
#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/signin/auth.h"
#include "nostrel/system/app.h"
#include "nostrel/system/autostart.h"
#include "nostrel/system/desktop_notices.h"
#include "nostrel/system/potok.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/look/znachki.h"
#include "nostrel/ui/look/zvonok.h"
#include "nostrel/ui/shell/mini_window.h"
#include "nostrel/ui/shell/nezamiraya.h"
#include "nostrel/ui/shell/window_registry.h"
#include "nostrel/ui/updates/okno_obnovleniya.h"
#include "nostrel/updates/sparkle_bridge.h"
#include "tolvern/dorozhki_zoom.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::ui {

namespace {

const char* const SHELL = "nostrel";
const QString ЗАПИСЬ = QStringLiteral("Запись");

// QString::fromStdString() reads the bytes as UTF-8, which the Russian texts and paths in this
// program depend on.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString q(const fs::path& p) {
    return QString::fromStdString(tolvern::path_text(p));
}

std::string текст(const std::exception_ptr& e) {
    return поток::текст_ошибки(e);
}

}  // namespace

// --- Free rules ---

std::string выбрать_шаблон(const std::vector<client::Profile>& шаблоны,
                           const std::string& последний) {
    // The first template flagged as the main one beats the last used one, but the result must
    // exist in the list. With keys a and b, b flagged and "a" used last, the result is b. With
    // nothing flagged and a last key "z" that is not in the list, it is a, the front one. An empty
    // list cannot confirm anything, so the last key comes back unchanged.
    std::string основной;
    for (const auto& t : шаблоны) {
        if (t.основной) {
            основной = t.key;
            break;
        }
    }
    std::string candidate = основной.empty() ? последний : основной;
    if (!шаблоны.empty()) {
        bool known = false;
        for (const auto& t : шаблоны) {
            known = known || t.key == candidate;
        }
        if (!known) {
            return шаблоны.front().key;
        }
    }
    return candidate;
}

// The signed-in person's name comes first, the author from the settings second; both are trimmed,
// so a name of spaces counts as absent. With neither there is no author at all. The e-mail comes
// only from the signed-in person, so it stays empty when nobody is known, even if the settings
// gave a name.
std::optional<тексты::Участник> автор_записи(const std::optional<client::Я>& я,
                                             const std::string& автор) {
    QString name = я ? q(я->name).trimmed() : QString();
    if (name.isEmpty()) {
        name = q(автор).trimmed();
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    std::string email = я ? q(я->email).trimmed().toStdString() : std::string();
    return тексты::Участник{name.toStdString(), {}, email};
}

// Fills in the folder only. Hooks left empty here get their real implementations in the Tray
// constructor, so a caller can replace any of them before passing the environment on.
ОкружениеТрея ОкружениеТрея::обычное(const fs::path& records) {
    ОкружениеТрея env;
    env.records = records;
    return env;
}

// --- Construction ---

Tray::Tray(ОкружениеТрея окружение, QObject* parent) : QObject(parent), env_(std::move(окружение)) {
    // Each empty hook gets its real implementation, a supplied one is left alone. The preparation
    // step is defaulted only together with the capture: a caller who brings their own capture
    // without a preparation gets none, and подготовить_захват() then returns at once.
    if (!env_.захват) {
        env_.захват = платформа::захват();
        if (!env_.подготовить_захват) {
            env_.подготовить_захват = [] { платформа::подготовить(); };
        }
    }
    if (!env_.устройства) {
        env_.устройства = [] { return платформа::устройства(); };
    }
    if (!env_.найти_устройства) {
        env_.найти_устройства = [] { return платформа::найти_устройства(); };
    }
    if (!env_.упаковать) {
        // The lambda holds its own copy of the packing_ pointer and not `this`, so the progress
        // counter can be reached wherever the packing runs.
        env_.упаковать = [packing = packing_](const fs::path& m, const fs::path& s,
                                              const fs::path& t) {
            packing->start();
            // A shared_ptr built from nullptr with a deleter still runs that deleter. It serves as
            // a scope guard: finish() is called both on a normal return and when pack() throws, so
            // the progress display does not hang on a dead job.
            std::shared_ptr<void> done(nullptr, [packing](void*) { packing->finish(); });
            return pack::pack(m, s, t, [packing](double fraction) { packing->advance(fraction); });
        };
    }
    if (!env_.окно_завершения) {
        env_.окно_завершения = [](const ЗаказОкна& з) {
            return std::make_unique<FinishWindow>(з.номер, з.шаблоны, з.выбрать, з.поиск, nullptr,
                                                  з.начало, з.точная_дата, з.автор);
        };
    }
    if (!env_.выйти) {
        env_.выйти = [] { QCoreApplication::exit(0); };
    }
    if (!env_.выбрать_файл) {
        env_.выбрать_файл = [] {
            return QFileDialog::getOpenFileName(
                nullptr, QStringLiteral("Выберите запись"), QString(),
                QStringLiteral("Звук и видео (*.opus *.m4a *.mp3 *.wav *.ogg *.mp4 *.webm);;"
                               "Все файлы (*)"));
        };
    }

    // 1. Settings.
    settings_ = nostrel::load(env_.settings_file);
    login_reason_.clear();
    login_prompted_ = false;

    // 2. The recorder; a recording cut off by a crash is marked first.
    recorder_ =
        std::make_unique<recorder::Recorder>(env_.records, env_.захват, env_.часы, env_.монотонные);
    finishing::mark_cut_off(env_.records, settings_);

    // The registry of open windows; the panel lights the buttons of the open ones.
    windows_ = std::make_unique<WindowRegistry>();
    connect(windows_.get(), &WindowRegistry::changed, this, [this] { подсветить(); });

    // 3. Icons and menu.
    // The recording icon is read with the first recording.
    idle_icon_ = значки::значок_программы();
    icon_ = new QSystemTrayIcon(idle_icon_, this);
    // The menu has no parent, and setContextMenu() does not take ownership of it, so the
    // destructor deletes it by hand. The tray icon, in contrast, is a child of this object.
    menu_ = new QMenu();
    стиль::оформить(menu_);  // it has no window to take the look from
    toggle_action_ = menu_->addAction(QStringLiteral("Начать запись"), this, [this] { toggle(); });
    menu_->addAction(QStringLiteral("Мои записи"), this, [this] { show_history(); });
    menu_->addAction(QStringLiteral("Настройки"), this, [this] { show_setup(); });
    menu_->addAction(QStringLiteral("Показать окно"), this, [this] { toggle_panel(); });
    menu_->addAction(QStringLiteral("Выход"), this, [this] { quit(); });

    // 4. The panel.
    panel_ = new MiniWindow();
    connect(panel_, &MiniWindow::record, this, [this] { toggle(); });
    connect(panel_, &MiniWindow::upload, this, [this] { upload(); });
    connect(panel_, &MiniWindow::showRecords, this, [this] { show_history(); });
    connect(panel_, &MiniWindow::openSettings, this, [this] { show_setup(); });
    connect(panel_, &MiniWindow::hidePanel, panel_, &QWidget::hide);
    connect(panel_, &MiniWindow::openSoundSettings, this, [this] { check_sound(); });
    panel_->move(settings_.panel_position.first, settings_.panel_position.second);
    panel_->show();
    // The first recording must start as quickly as the next ones; the
    // sound is made ready a little after the panel shows and the event loop
    // turns (counted from then: a slow start-up must not end in it), so that
    // the widget's own first seconds stay as light as they are.
    QTimer::singleShot(0, this, [this] {
        QTimer::singleShot(ПОДГОТОВКА_МС, this, [this] { подготовить_захват(); });
    });

    // 5. The tray icon.
    icon_->setContextMenu(menu_);
    // Every kind of click except the context one brings up the panel; the context click is left to
    // the menu set above.
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::Context) {
                    показать_панель();
                }
            });
    icon_->show();

    // 6. Clocks.
    status_clock_.setInterval(TICK_MS);
    // This tick does more than redraw: refresh() also stops an overdue recording, looks for
    // silence and retries prompts that had to wait.
    connect(&status_clock_, &QTimer::timeout, this, &Tray::refresh);
    status_clock_.start();
    upload_clock_.setInterval(RETRY_MS);
    connect(&upload_clock_, &QTimer::timeout, this, &Tray::flush);
    upload_clock_.start();
    version_clock_.setInterval(СУТКИ_МС);
    connect(&version_clock_, &QTimer::timeout, this, &Tray::_спросить_версию);
    version_clock_.start();

    // 7. Updates: our leftover staging folders go; macOS gets its updater.
    offer_file_ = profile_folder() / tolvern::u8path("предложенная_версия.txt");
    if (обновление::по_файлам(env_.обновления)) {
        обновление::убрать_старые_загрузки();
    }
    if (sparkle_mac::доступно(env_.обновления.платформа == обновление::Платформа::macos,
                              env_.обновления.установлено)) {
        try {
            mac_updates_ = std::make_unique<sparkle_mac::MacUpdates>(
                [this] { return settings_; }, [this] { return занят_для_обновления(); },
                env_.библиотека_обновлений.empty() ? sparkle_mac::library_path()
                                                   : env_.библиотека_обновлений);
            // The updater is also the context object of this connection, so if it is destroyed
            // first the connection goes with it and close() is not called on a dead object.
            connect(qApp, &QCoreApplication::aboutToQuit, mac_updates_.get(),
                    &sparkle_mac::MacUpdates::close);
        } catch (const std::exception&) {
            // A failed hookup does not stop start-up. mac_updates_ stays empty, and where updates
            // do not go by files either, _предложить_отложенное_обновление() then offers nothing.
            tolvern::journal::exception(SHELL, "Не удалось подключить обновления macOS");
        }
    }

    // 8. The first look: the state shown and an upload pass.
    refresh();
    // This returns at once when the settings are not ready; настройки_приняты() starts a pass
    // again after they change.
    flush();
    _спросить_версию();
}

// The panel and the menu have no Qt parent and are deleted here. The window registry goes before
// the panel, because the handler of its changed signal uses panel_, which must not be a dangling
// pointer by then.
Tray::~Tray() {
    *alive_ = false;
    mac_updates_.reset();
    windows_.reset();
    delete panel_;
    delete menu_;
}

// --- State ---

int Tray::waiting() const {
    // The outbox is asked on every call and no count is kept here, so tasks added or removed by
    // another process show up with the next refresh.
    return static_cast<int>(outbox::waiting(env_.records).size());
}

bool Tray::panel_visible() const {
    return panel_ && panel_->isVisible();
}

// Busy means a running recording or any folder marked through занять(). A running upload is not
// counted here; the update window adds upload_running_ to this check itself.
bool Tray::занят() const {
    return recorder_->active() || busy_.any();
}

bool Tray::занята(const fs::path& folder) const {
    return busy_.busy(folder);
}

// The folder stays marked for as long as the returned pointer is held, so the caller must keep it
// in a variable. An empty pointer means that someone else is already preparing this folder.
std::shared_ptr<void> Tray::занять(const fs::path& folder) {
    return busy_.mark(folder);
}

// Redraws the icon, the tooltip, the panel and the menu from the current state. It is called by
// the clock and also directly after each change, so it has to give the same picture however often
// it runs.
void Tray::refresh() {
    const bool recording = recorder_->active();
    double seconds = 0;
    if (recording) {
        seconds = static_cast<double>(recorder_->elapsed_seconds());
        if (recorder_->overdue()) {
            // stop() calls refresh() itself once the recorder has ended, so this pass leaves here
            // and does not draw values read before the stop.
            stop();
            return;
        }
    }
    const int count = waiting();
    QString text = q(тексты::state_text(recording, seconds, count));
    QString silent;
    if (recording) {
        // A track that broke off shows at once, not only when the recording stops.
        if (const std::string problem = recorder_->track_problem(); !problem.empty()) {
            text += QStringLiteral(" · ") + q(problem);
        }
        silent = тишина();
        if (!silent.isEmpty()) {
            text += QStringLiteral(" · ") + silent;
        }
    }
    // The sign-in hint waits until the recording is over, so the status line of a running
    // recording stays about the recording.
    const bool login = !login_reason_.isEmpty() && !recording;
    if (login) {
        text += QStringLiteral(" · Войдите через SSO в настройках; запись сохранится локально");
    }
    // status_ keeps the text without the progress part; the percentages are added only to what the
    // tooltip and the panel show.
    status_ = text;
    const QString shown = text + progress_text();
    icon_->setToolTip(shown);
    panel_->refresh(recording, seconds, count, shown);
    panel_->показать_тишину(silent);
    // The bar can show one job, and packing takes precedence over uploading. progress_text() names
    // both when both are running.
    std::optional<double> going = packing_->fraction();
    if (!going) {
        going = uploading_->fraction();
    }
    panel_->показать_ход(going);
    panel_->позвать_войти(login);
    if (recording && recording_icon_.isNull()) {
        recording_icon_ = значки::из_png(стиль::ЗНАЧКИ() / tolvern::u8path("значок-запись.png"));
    }
    icon_->setIcon(recording ? recording_icon_ : idle_icon_);
    toggle_action_->setText(recording ? QStringLiteral("Остановить запись")
                                      : QStringLiteral("Начать запись"));
    // A prompt that came due while the tray was busy.
    _позвать_войти();
    recording_now_ = recording;
    // Retried at the end of each full refresh. A version put off because of a recording or an open
    // finish window is therefore offered by a later tick, once nothing is busy.
    _предложить_отложенное_обновление();
}

// Answers two questions. look_for_silence() yields a finding to announce, which goes to the
// journal and to a notification with sound. silence().now() yields the present state, which is
// returned for the status line, so the warning can stay visible on ticks that have nothing new to
// announce.
QString Tray::тишина() {
    if (const auto found = recorder_->look_for_silence()) {
        const std::string warning = silent_side::warning(*found);
        tolvern::journal::warning(SHELL, "Во время записи: " + warning);
        сообщить(q(warning), 10000, true);
    }
    const auto now = recorder_->silence().now();
    return now ? q(silent_side::warning(*now)) : QString();
}

// Called shortly after start-up and again after each normally stopped recording. The job takes a
// copy of the hook, so it does not read env_ from the background. Success needs no action, and a
// failure is only noted in the journal.
void Tray::подготовить_захват() {
    if (!env_.подготовить_захват) {
        return;
    }
    поток::в_потоке(
        this, [prepare = env_.подготовить_захват] { prepare(); }, [] {},
        [](std::exception_ptr e) {
            // The first recording will say what is wrong, if anything still is.
            tolvern::journal::info(SHELL, "Звук заранее не подготовлен: " + поток::текст_ошибки(e));
        });
}

// Packing and uploading are separate jobs and can overlap, so each adds its own part, packing
// first. With neither running the text is empty and the status line is shown as it is.
QString Tray::progress_text() const {
    QString text;
    if (const auto packed = packing_->fraction()) {
        text += QStringLiteral(" · упаковка записи: %1 %").arg(progress::percent(*packed));
    }
    if (const auto sent = uploading_->fraction()) {
        text += QStringLiteral(" · отправка: %1 %").arg(progress::percent(*sent));
    }
    return text;
}

// --- Recording ---

void Tray::toggle() {
    if (recorder_->active()) {
        stop();
    } else {
        start();
    }
}

capture::DevicePair Tray::devices() const {
    // One configured name is enough to switch both sides to lookup by name, the other side then
    // being looked up with an empty name. Automatic choice is used only when both names are blank.
    if (!settings_.microphone.empty() || !settings_.system.empty()) {
        auto all = env_.устройства();
        return {capture::by_name(all, settings_.microphone, capture::MICROPHONE),
                capture::by_name(all, settings_.system, capture::SYSTEM)};
    }
    return capture::pick_devices(env_.найти_устройства());
}

// Returns whether the recording began. The devices are passed as a function, so they are chosen
// inside finishing::start() and not before the call.
bool Tray::start() {
    try {
        finishing::start(
            *recorder_, [this] { return devices(); }, settings_);
    } catch (const finishing::Error& e) {
        окна::предупредить(nullptr, ЗАПИСЬ, QString::fromUtf8(e.what()));
        // For this code alone the display is redrawn after a failure; the other codes leave it as
        // it was before the attempt.
        if (e.code == "RECORDING_STATE_FAILED") {
            refresh();
        }
        return false;
    }
    refresh();
    return true;
}

// There are three ways out. An Error is shown and ends the method. An interrupted recording is
// reported, and no finish window opens for it. A normal stop leads to ask_and_queue(). A manifest
// that could not be saved is only journalled in the last two cases and does not change the way
// taken.
void Tray::stop() {
    finishing::Stopped result;
    try {
        result = finishing::stop(*recorder_, settings_);
    } catch (const finishing::Error& e) {
        окна::предупредить(nullptr, ЗАПИСЬ, QString::fromUtf8(e.what()));
        return;
    }
    if (!result.interruption.empty()) {
        if (!result.manifest_error.empty()) {
            tolvern::journal::warning(SHELL, "Не удалось сохранить состояние оборванной записи: " +
                                                 result.manifest_error);
        }
        refresh();
        окна::предупредить(nullptr, ЗАПИСЬ, QString::fromUtf8(result.interruption));
        return;
    }
    if (!result.manifest_error.empty()) {
        tolvern::journal::warning(
            SHELL, "Не удалось сохранить состояние остановленной записи: " + result.manifest_error);
    }
    const recorder::Recording& stopped = result.recording;
    // This must come before ask_and_queue(), which stays in the modal finish window until the
    // person answers; the tray and the panel would go on showing a running recording until then.
    refresh();
    tolvern::journal::info(
        SHELL, "Запись остановлена: " + tolvern::path_text(stopped.folder.filename()) + ", " +
                   std::to_string(stopped.seconds) + " с");
    // Started before the finish window opens, so the sound can be made ready for the next
    // recording while the person fills in this one.
    подготовить_захват();
    ask_and_queue(stopped.folder, std::nullopt, stopped.started_at, stopped, RECORDED);
    // ask_and_queue() has released its mark on the folder by now, so a sign-in prompt that was
    // held back meanwhile gets another chance without waiting for the next tick.
    _позвать_войти();
}

// --- Panel and windows ---

void Tray::показать_панель() {
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}

void Tray::toggle_panel() {
    if (panel_->isVisible()) {
        panel_->hide();
    } else {
        показать_панель();
    }
}

void Tray::подсветить() {
    panel_->подсветить(windows_->keys());
}

// Brings the tray in line with a changed settings file. The cached catalogue and person are
// dropped because they may belong to another account, and the sign-in state is reset so that a
// prompt can appear again. The old autostart value has to be read before the reload, or there
// would be nothing to compare with. If an upload is still running, flush() here does nothing; the
// handler of that pass sees the changed settings and starts a new one.
void Tray::настройки_приняты() {
    const bool started_at_sign_in = settings_.autostart;
    try {
        settings_ = nostrel::load(env_.settings_file);
    } catch (const SettingsError& e) {
        // The settings already in memory stay in force when the file cannot be read. In the
        // constructor the same error is not caught and leaves it.
        tolvern::journal::warning(SHELL,
                                  std::string("Не удалось перечитать настройки: ") + e.what());
    }
    if (settings_.autostart != started_at_sign_in) {
        применить_автозапуск();
    }
    cached_templates_.reset();
    cached_me_.reset();
    login_reason_.clear();
    login_prompted_ = false;
    refresh();
    flush();
}

void Tray::применить_автозапуск() {
    try {
        autostart::apply(settings_.autostart);
        tolvern::journal::info(SHELL, settings_.autostart ? "Запуск при входе в систему включён"
                                                          : "Запуск при входе в систему выключен");
    } catch (const std::exception& e) {
        tolvern::journal::warning(SHELL, e.what());
    }
}

// Tries the desktop notification service first and falls back to the tray icon's own message when
// the service did not take the notice. The service object is created with the first notice, and
// opening a notice brings up the panel.
void Tray::сообщить(const QString& text, int ms, bool звук) {
    // Support reads in the journal what the person was told.
    tolvern::journal::info(SHELL, "Уведомление: " + text.toStdString());
    if (!notices_) {
        notices_ = std::make_unique<notices::DesktopNotices>();
        connect(notices_.get(), &notices::DesktopNotices::opened, this,
                [this] { показать_панель(); });
    }
    notices::Notice notice{ИМЯ, text, q(стиль::ЗНАЧОК()), ms, звук};
    notices_->show(notice, [this, text, ms, звук](bool taken) {
        if (!taken) {
            icon_->showMessage(ИМЯ, text, idle_icon_, ms);
        }
        // Who makes the sound depends on who showed the notice. A taken notice carries the sound
        // flag with it and only a journal line is added here; otherwise the program rings by
        // itself, and the line is written only if that worked.
        if (!звук) {
            return;
        }
        // The service plays the sound theme's sound with the notification;
        // without one, the system's own sound.
        if (taken) {
            tolvern::journal::info(SHELL, std::string("Подан звук уведомления: ") + notices::SOUND);
        } else if (звонок::позвонить()) {
            tolvern::journal::info(SHELL, "Подан звук уведомления");
        }
    });
    emit notified(text);
}

// Every failure on the way out is journalled and none blocks the exit. No message box or finish
// window appears here, so leaving does not wait for an answer.
void Tray::quit() {
    // Losing nothing: a running recording is stopped and kept as a draft
    // that can be prepared later from the history.
    if (recorder_->active()) {
        try {
            finishing::Stopped stopped = finishing::stop(*recorder_, settings_);
            if (!stopped.interruption.empty()) {
                tolvern::journal::warning(
                    SHELL, "Запись при выходе остановлена с ошибкой: " + stopped.interruption);
            }
            if (!stopped.manifest_error.empty()) {
                tolvern::journal::warning(SHELL,
                                          "Не удалось сохранить состояние остановленной записи: " +
                                              stopped.manifest_error);
            } else if (stopped.interruption.empty()) {
                // The success line is written only when neither the interruption nor the manifest
                // error is set; both can be set at once, and then both warnings appear.
                tolvern::journal::info(SHELL,
                                       "Запись остановлена при выходе и сохранена: " +
                                           tolvern::path_text(stopped.recording.folder.filename()));
            }
        } catch (const finishing::Error& e) {
            tolvern::journal::warning(
                SHELL, std::string("Запись при выходе остановлена с ошибкой: ") + e.what());
        }
    }
    // The position goes into a copy first, and settings_ takes it over only after the file has
    // been written, so memory does not run ahead of the disk. ask_and_queue() saves the chosen
    // template in the same way.
    Settings next = settings_;
    next.panel_position = {panel_->x(), panel_->y()};
    try {
        nostrel::save(next, env_.settings_file);
        settings_ = next;
    } catch (const std::exception& e) {
        tolvern::journal::warning(
            SHELL, std::string("Не удалось сохранить положение панели: ") + e.what());
    }
    emit quitting();
    env_.выйти();
}

// --- Finishing ---

long long Tray::next_number() const {
    // Counts the folders among the records; plain files do not count. The folder being finished
    // already exists, so three folders, this one included, give 3 and not 4. Errors go to `ec` and
    // end the count without throwing, and an empty or unreadable directory gives 1.
    long long n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(env_.records, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            ++n;
        }
    }
    return std::max(1LL, n);
}

// Fetches the templates and the person's details while the finish window is open. The window is
// held by QPointer, which becomes null when the window is destroyed, because the answer may arrive
// after it has closed.
void Tray::спросить_каталог(QPointer<FinishWindow> window) {
    const Settings kept = settings_;
    поток::в_потоке(
        this,
        [kept] {
            client::Client c(kept);
            std::pair<std::vector<client::Profile>, std::optional<client::Я>> out;
            // Without an answer the window keeps what it has.
            try {
                // The two requests are caught separately, so a failed catalogue does not cost the
                // person's details, nor the other way round.
                out.first = c.profiles();
            } catch (const std::exception& e) {
                tolvern::journal::info(SHELL,
                                       std::string("Каталог шаблонов не получен: ") + e.what());
            }
            try {
                out.second = c.me();
            } catch (const std::exception& e) {
                tolvern::journal::info(
                    SHELL, std::string("Сведения о сотруднике не получены: ") + e.what());
            }
            return out;
        },
        [this, kept, window](std::pair<std::vector<client::Profile>, std::optional<client::Я>> r) {
            // An answer fetched under other settings may describe another account or server and
            // must not reach the caches.
            if (!(kept == settings_)) {
                return;
            }
            // An empty list counts as no answer and leaves the cached catalogue in place. The
            // window is updated only while it is visible, so a choice already confirmed or
            // cancelled is not altered.
            if (!r.first.empty()) {
                cached_templates_ = r.first;
                if (window && window->isVisible()) {
                    window->apply_profiles(r.first);
                }
            }
            // The open window already has its author, so these details serve the next one that is
            // opened.
            if (r.second) {
                cached_me_ = r.second;
            }
        },
        [](std::exception_ptr) {});
}

// Decides which file is uploaded, in this order: the first Zoom track, the recording packed from
// its two tracks, the given file. Trouble with Zoom is only journalled and falls through to
// packing. A failed packing has already been shown to the person when the empty result comes back,
// so the caller just leaves.
std::optional<fs::path> Tray::путь_загрузки(const fs::path& folder,
                                            const std::optional<fs::path>& file,
                                            const std::optional<recorder::Recording>& recording,
                                            std::vector<std::pair<std::string, fs::path>>& zoom) {
    if (recording) {
        // Zoom's own per-participant tracks, when Zoom recorded the meeting.
        try {
            fs::path root = settings_.zoom_folder.empty()
                                ? tolvern::дорожки_zoom::папка_по_умолчанию()
                                : tolvern::u8path(settings_.zoom_folder);
            // Zoom's recording is looked for by the time span of ours. The start goes through
            // milliseconds since the epoch into local time, and the end is the start plus the
            // length: 10:00:00 and 1800 seconds give 10:00:00 to 10:30:00.
            auto начало = tolvern::зум::местное(std::chrono::system_clock::time_point(
                std::chrono::milliseconds(recording->started_at.toMSecsSinceEpoch())));
            auto конец = начало + std::chrono::seconds(recording->seconds);
            zoom = не_замирая(
                [&] { return tolvern::дорожки_zoom::взять(root, начало, конец, folder); });
        } catch (const std::exception& e) {
            tolvern::journal::warning(SHELL,
                                      std::string("Не удалось забрать запись Zoom: ") + e.what());
            // Discards whatever was collected before the failure, because a non-empty list would
            // make the code below skip packing and upload from it.
            zoom.clear();
        }
        if (!zoom.empty()) {
            QStringList names;
            for (const auto& [name, path] : zoom) {
                names << q(name);
            }
            сообщить(QStringLiteral("Взял запись Zoom: ") + names.join(QStringLiteral(", ")), 6000);
        }
    }
    try {
        // Only the first track becomes the upload file. ask_and_queue() then lists all of them,
        // this one included, in task.tracks.
        if (!zoom.empty()) {
            return zoom.front().second;
        }
        if (recording) {
            auto target = folder / tolvern::u8path("запись.opus");
            auto mic = recording->microphone_path;
            auto sys = recording->system_path;
            auto pack_it = env_.упаковать;
            return не_замирая([&] { return pack_it(mic, sys, target); });
        }
        return file;
    } catch (const std::exception& e) {
        tolvern::journal::warning(SHELL, std::string("Упаковка не удалась: ") + e.what());
        окна::предупредить(
            nullptr, ЗАПИСЬ,
            QStringLiteral("Не удалось упаковать запись: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The common path of all sources: checks, finish window, choice of the file, queue. Nothing is
// queued until the person confirms and a file is ready, and each early return leaves the recording
// in its folder.
void Tray::ask_and_queue(const fs::path& folder, const std::optional<fs::path>& file,
                         const QDateTime& начало,
                         const std::optional<recorder::Recording>& recording,
                         const std::string& source, bool точная_дата) {
    // Held through the modal window and the packing, while the event loop still turns and the same
    // recording could be picked again. Each early return releases it through the destructor.
    auto guard = занять(folder);
    if (!guard) {
        окна::предупредить(nullptr, ЗАПИСЬ, QStringLiteral("Эта запись уже готовится к отправке"));
        return;
    }
    // Only the owner prepares a recording.
    if (const auto before = recordings_store::read(folder);
        before && finishing::someone_elses(*before, settings_)) {
        окна::предупредить(
            nullptr, QStringLiteral("Запись сохранена"),
            QStringLiteral("Войдите под владельцем записи, чтобы подготовить её к отправке"));
        return;
    }
    // The finish window: the cached catalogue (or the last template as a
    // placeholder), its preselection, the start and the author.
    std::vector<client::Profile> templates;
    // The placeholder uses the key of the last template, so выбрать_шаблон() finds it in the list
    // and preselects it even with no connection.
    if (cached_templates_) {
        templates = *cached_templates_;
    } else {
        templates.push_back({.key = settings_.profile,
                             .title = "Последний выбранный шаблон",
                             .description = "каталог загрузится при наличии связи"});
    }
    ЗаказОкна заказ;
    заказ.номер = next_number();
    заказ.шаблоны = templates;
    заказ.выбрать = выбрать_шаблон(templates, settings_.profile);
    // Contact search is offered only when the settings are ready. The function owns a copy of
    // them, so it does not depend on later changes to settings_.
    if (settings_.ready()) {
        заказ.поиск = [kept = settings_](const std::string& text) {
            return client::Client(kept).contacts(text);
        };
    }
    заказ.начало = начало;
    заказ.точная_дата = точная_дата;
    заказ.автор = автор_записи(cached_me_, settings_.author);
    std::unique_ptr<FinishWindow> window = env_.окно_завершения(заказ);
    // A side that was not heard is told before anything is sent.
    window->показать_тишину(q(finishing::silence_verdict(folder)));
    // Must be asked before exec(), which does not return until the window is closed; only then can
    // the answer still update the open list.
    if (settings_.ready()) {
        спросить_каталог(window.get());
    }
    // Wait for the person; a cancel keeps the draft.
    const bool confirmed = window->exec() == QDialog::Accepted;
    if (!confirmed) {
        tolvern::journal::info(
            SHELL, "Отправку отменили, запись осталась в " + tolvern::path_text(folder));
        сообщить(QStringLiteral("Запись сохранена, но не отправлена: ") + q(folder), 6000);
        return;
    }
    // Meanwhile the command line may have queued or even uploaded it.
    if (auto now = recordings_store::read(folder); now && finishing::queued_already(*now)) {
        окна::сказать(nullptr, ЗАПИСЬ,
                      QStringLiteral("Запись уже поставлена в очередь отправки — второй раз она "
                                     "не отправится"));
        return;
    }
    finishing::Task task;
    task.title = window->title();
    // With no template chosen in the window the one from the settings is used.
    task.profile = window->profile().value_or(settings_.profile);
    task.participants = window->participants();
    task.started = recordings_store::local_time_text(window->начало());
    task.source = source;
    task.auto_self = settings_.auto_self;
    // Everything needed from the window has been copied into the task. Destroying it now also
    // clears the pointer held by спросить_каталог(), so a late answer finds no window during the
    // packing.
    window.reset();

    // The file to upload: Zoom's tracks, or the packed recording, or the file.
    std::vector<std::pair<std::string, fs::path>> zoom;
    auto upload_file = путь_загрузки(folder, file, recording, zoom);
    if (!upload_file) {
        return;
    }
    task.file = *upload_file;
    for (const auto& [name, path] : zoom) {
        // Only the file name is stored, without its directory.
        task.tracks.emplace_back(name, tolvern::path_text(path.filename()));
    }
    // The upload task and the "queued" manifest. Zoom's tracks replace the
    // own ones only once the server has taken the upload; until then
    // "микрофон.wav" and "система.wav" are the fallback (the upload cycle
    // removes them).
    auto fail = [&](const std::string& what) { окна::предупредить(nullptr, ЗАПИСЬ, q(what)); };
    try {
        finishing::queue(folder, task);
    } catch (const finishing::Error& e) {
        fail(e.what());
        return;
    }
    // The chosen template is remembered.
    if (settings_.profile != task.profile) {
        Settings next = settings_;
        next.profile = task.profile;
        try {
            nostrel::save(next, env_.settings_file);
            settings_ = next;
        } catch (const std::exception& e) {
            tolvern::journal::warning(SHELL,
                                      std::string("Не удалось запомнить шаблон: ") + e.what());
            fail(std::string("Запись поставлена в очередь, но шаблон не запомнился: ") + e.what());
        }
    }
    // Accepted: an upload pass starts and the person is told of the queue.
    tolvern::journal::info(SHELL,
                           "Задание положено в очередь: " + tolvern::path_text(folder.filename()));
    // Released before refresh(), because while the folder is marked занят() is true and a waiting
    // update offer would be put off once more.
    guard.reset();
    flush();
    refresh();
    окна::сказать(nullptr, QStringLiteral("Запись принята"), q(тексты::принято(task.title)));
}

// Copies a chosen file into a records folder of its own and then treats it like a recording. An
// empty path means that the choice was cancelled.
void Tray::upload() {
    const QString chosen = env_.выбрать_файл();
    if (chosen.isEmpty()) {
        return;
    }
    const fs::path source = tolvern::u8path(chosen.toStdString());
    tolvern::journal::info(SHELL,
                           "Выбран файл для отправки: " + tolvern::path_text(source.filename()));
    // Read once, so the folder name and the time handed to the import come from the same moment. A
    // supplied clock replaces the system one, as it does for the recorder.
    const QDateTime now = env_.часы ? env_.часы() : QDateTime::currentDateTime();
    // A folder of that second; a second file chosen within the same second
    // gets a numbered folder of its own. A large file is copied while the
    // event loop turns.
    finishing::Imported imported;
    try {
        imported = finishing::import_file(
            env_.records, source, finishing::import_name(now), now, std::nullopt, settings_, busy_,
            [](const std::function<void()>& job) { не_замирая(job); });
    } catch (const finishing::Error& e) {
        if (e.code == "IMPORT_FAILED") {
            tolvern::journal::warning(SHELL, "Не удалось скопировать запись: " + e.reason);
            окна::предупредить(nullptr, ЗАПИСЬ,
                               QStringLiteral("Не удалось прочитать файл: ") + q(e.reason));
        } else {
            окна::предупредить(nullptr, ЗАПИСЬ, QString::fromUtf8(e.what()));
        }
        return;
    }
    // There is no Recording here, so путь_загрузки() skips both Zoom and packing and returns the
    // imported copy.
    ask_and_queue(imported.folder, imported.copy, imported.start, std::nullopt, UPLOADED,
                  imported.exact);
}

// Prepares something already on disk, chosen by its id. Old tasks and old recordings without an
// owner need the person's confirmation first; declining it changes nothing.
void Tray::prepare_local(const std::string& id) {
    // rfind() with position 0 can match only at the start, so this tests for the prefix. Such an
    // id stands for a ready task that lacks only its owner, so after the confirmation it goes
    // straight to the upload, with no finish window.
    if (id.rfind(finishing::LEGACY, 0) == 0) {
        try {
            auto [folder, task] = finishing::legacy_task(env_.records, id, settings_);
            if (!окна::спросить(nullptr, QStringLiteral("Владелец записи"),
                                QStringLiteral("У старого задания не указан владелец. Подтвердите, "
                                               "что запись ваша."),
                                QStringLiteral("Это моя запись"))) {
                return;
            }
            finishing::adopt_legacy(folder, task, settings_);
        } catch (const std::exception& e) {
            окна::предупредить(nullptr, ЗАПИСЬ, QString::fromUtf8(e.what()));
            return;
        }
        flush();
        return;
    }

    recordings_store::Found found;
    try {
        found = finishing::saved(env_.records, id, settings_);
        if (finishing::ownerless(found, settings_)) {
            if (!окна::спросить(nullptr, QStringLiteral("Владелец записи"),
                                QStringLiteral("У старой записи не указан владелец. Подтвердите, "
                                               "что она ваша."),
                                QStringLiteral("Это моя запись"))) {
                return;
            }
            // A true result ends here with an upload pass. A false one goes on to the finish
            // window below, now that ownership has been confirmed.
            if (finishing::claim(found, env_.records, settings_)) {
                flush();
                return;
            }
        }
    } catch (const std::exception& e) {
        окна::предупредить(nullptr, ЗАПИСЬ, QString::fromUtf8(e.what()));
        return;
    }
    // The comparison is by id, so other saved recordings can still be prepared while a new one is
    // running.
    if (recorder_->active() && recorder_->recording_id() == id) {
        окна::предупредить(nullptr, ЗАПИСЬ, QStringLiteral("Сначала остановите текущую запись"));
        return;
    }
    finishing::Local local;
    try {
        local = finishing::local(found);
    } catch (const finishing::Error& e) {
        окна::предупредить(nullptr, ЗАПИСЬ, QString::fromUtf8(e.what()));
        return;
    }
    ask_and_queue(local.folder, local.file, local.start, local.recording, local.source,
                  local.exact);
}

// --- Upload cycle ---

namespace {

// What one upload pass brings back from the background. A non-empty reason means that the person
// has to sign in; a default-made value means that there is nothing to report.
struct Итог {
    int sent = 0;
    std::vector<client::MeetingCard> meetings;
    std::string reason;
    std::string called;  // the version an administrator calls everybody to
};

// Maps a meeting status to its notification, with %1 standing for the title. A status not in the
// table is not announced. The table is built on first use, not during static initialisation.
const std::map<std::string, QString>& ПОВОДЫ() {
    static const std::map<std::string, QString> table{
        {"needs_speakers", QStringLiteral("Расшифровка готова: %1. Проверьте, кто говорил.")},
        {"ready", QStringLiteral("Протокол готов: %1. Откройте «Мои записи».")},
    };
    return table;
}

}  // namespace

// One pass: check the sign-in, send the waiting tasks, remove replaced tracks, read the meetings,
// send letters, ask about a called version. upload_running_ allows one pass at a time, and a call
// during a pass is dropped, not queued; the retry clock comes round again. Both handlers must
// clear the flag, or no later pass could start.
void Tray::flush() {
    if (!settings_.ready() || upload_running_.load()) {
        return;
    }
    upload_running_ = true;
    const Settings kept = settings_;
    // Kept to recognise a change of session later: the handlers compare it with the session of the
    // settings in force when the pass ends.
    std::shared_ptr<auth::Session> session = auth::session_for(kept);
    const fs::path root = env_.records;
    const bool ask_call = обновление::по_файлам(env_.обновления);
    поток::в_потоке(
        this,
        [kept, session, root, ask_call, uploading = uploading_]() -> Итог {
            client::Client c(kept);
            try {
                // The token is checked before any task is touched. A needed sign-in comes back as
                // a reason for the person; other sign-in trouble is only journalled and gives an
                // empty result.
                session->access_token();
            } catch (const auth::LoginRequired& e) {
                return {0, {}, e.what(), {}};
            } catch (const auth::AuthError& e) {
                tolvern::journal::info(SHELL, std::string("Вход не проверен: ") + e.what());
                return {};
            }
            Итог r;
            // Zoom-replaced own tracks go once the server has the upload.
            std::vector<fs::path> zoom_folders;
            // Gathered before the sending, because the check further down looks for folders whose
            // task file has gone, and those are no longer waiting.
            for (const auto& p : outbox::waiting(root)) {
                if (!p.дорожки.empty()) {
                    zoom_folders.push_back(p.folder);
                }
            }
            {
                // The guard ends the progress display even if the sending throws, and its block
                // closes before the requests below, which are not part of the upload progress.
                std::shared_ptr<void> done(nullptr, [uploading](void*) { uploading->finish(); });
                r.sent =
                    outbox::flush(root, c, [uploading](std::uint64_t sent, std::uint64_t total) {
                        uploading->update(sent, total);
                    }).uploaded;
            }
            for (const auto& folder : zoom_folders) {
                std::error_code ec;
                auto m = recordings_store::read(folder);
                // The own tracks are removed only when the task file is gone and a readable
                // manifest says that the upload is done. If either is missing they stay as the
                // fallback.
                if (!fs::exists(folder / tolvern::u8path(outbox::TASK), ec) && m &&
                    m->state == recordings_store::UPLOADED) {
                    fs::remove(folder / tolvern::u8path(recordings_store::MICROPHONE_TRACK), ec);
                    fs::remove(folder / tolvern::u8path(recordings_store::SYSTEM_TRACK), ec);
                }
            }
            // An answer that cannot be read is as quiet as a refusal: the
            // count of sent meetings and the first look must survive it.
            const auto отказ = окна::отказ_сервера([&] { r.meetings = c.history(); });
            // An ordinary refusal stays silent; only an answer that could not be understood is
            // journalled. In that case there may be no meetings to go through below.
            if (отказ && отказ->ответ_не_понят) {
                tolvern::journal::warning(
                    SHELL, "Список встреч не прочитан: " + отказ->текст.toStdString());
            }
            for (long long id : тексты::пора_отправить_себе(r.meetings)) {
                // Each letter is handled separately, so one refusal does not keep the others from
                // going out.
                if (const auto не_ушёл = окна::отказ_сервера([&] { c.send_letter(id, "self"); })) {
                    tolvern::journal::warning(
                        SHELL, "Протокол по встрече " + std::to_string(id) +
                                   " не ушёл автору: " + не_ушёл->текст.toStdString());
                } else {
                    tolvern::journal::info(SHELL, "Протокол по встрече " + std::to_string(id) +
                                                      " отправлен автору сам");
                }
            }
            // A build that fixes what stopped people's work is called for
            // at once, not at the next daily check; every failure is silent.
            std::string called;
            // The order of the conditions matters: the request fills `called`, and only then can
            // it be tested. A version that is empty or not newer than the running one is ignored.
            if (ask_call && !окна::отказ_сервера([&] { called = c.зовут_обновиться(); }) &&
                !called.empty() && обновление::новее(called, ВЕРСИЯ())) {
                r.called = called;
            }
            return r;
        },
        [this, kept, session](Итог r) {
            // Cleared first, because flush() below returns at once while the flag is set.
            upload_running_ = false;
            // The result belongs to an earlier account or session, so neither its sign-in reason
            // nor its meetings are shown, and a new pass starts right away under the current
            // settings.
            if (!(kept == settings_) || auth::session_for(settings_) != session) {
                flush();
                return;
            }
            // An empty reason clears an earlier one, so the sign-in hint disappears after a pass
            // that did not need it.
            login_reason_ = q(r.reason);
            _позвать_войти();
            объявить_готовые(r.meetings);
            if (!r.called.empty()) {
                _узнали_версию(q(r.called));
            }
            if (r.sent > 0) {
                сообщить(QStringLiteral("Отправлено встреч: %1").arg(r.sent), 4000);
            }
            refresh();
        },
        [this, kept, session](std::exception_ptr e) {
            upload_running_ = false;
            if (!(kept == settings_) || auth::session_for(settings_) != session) {
                flush();
                return;
            }
            // The tasks are not touched here; the retry clock starts the next pass.
            tolvern::journal::warning(SHELL, "Отправка не удалась: " + текст(e));
        });
}

// --- Updates ---

void Tray::_спросить_версию() {
    // macOS: the updater library checks by itself; Linux: the package does.
    if (!settings_.ready() || !обновление::по_файлам(env_.обновления)) {
        return;
    }
    const Settings kept = settings_;
    поток::в_потоке(
        this, [kept] { return client::Client(kept).версия_сборки(); },
        [this, kept](std::string published) {
            if (!(kept == settings_)) {
                return;
            }
            const std::string newer = обновление::новее(published, ВЕРСИЯ()) ? published : "";
            // Also called with false, which takes the mark off the panel when the published build
            // is no longer newer.
            panel_->позвать_обновиться(!newer.empty());
            if (!newer.empty()) {
                tolvern::journal::info(SHELL, "Есть новая версия виджета: " + newer);
            }
            _узнали_версию(q(newer));
        },
        [](std::exception_ptr e) {
            tolvern::journal::debug(SHELL, "Не удалось узнать версию сборки: " + текст(e));
        });
}

// Records a known version; an empty text means that there is none. This method only ever switches
// the panel mark on, and _спросить_версию() is where it is switched off. With an offer wanted, the
// version is put in deferred_version_ and tried at once, so the same path serves both a free and a
// busy tray.
void Tray::_узнали_версию(const QString& версия, bool предложить) {
    new_version_ = версия;
    if (!версия.isEmpty()) {
        panel_->позвать_обновиться(true);
    }
    if (предложить) {
        deferred_version_ = версия;
        _предложить_отложенное_обновление();
    }
}

void Tray::_предложить_отложенное_обновление() {
    // A window in the middle of a meeting or of a finishing would be closed unread.
    if (deferred_version_.isEmpty() || занят()) {
        return;
    }
    // Without updates by files and without the macOS updater an accepted offer could not be
    // carried out, so none is made.
    if (!обновление::по_файлам(env_.обновления) && !mac_updates_) {
        return;
    }
    QString offered;
    try {
        // A missing or unreadable file leaves `offered` empty, which counts as nothing offered
        // yet. Trimming lets a version match even if the file ends with a line break.
        offered = q(tolvern::read_file(offer_file_)).trimmed();
    } catch (const std::exception&) {
    }
    // Copied and then cleared, because refresh() calls this method again and would otherwise go on
    // offering the same version.
    const QString version = deferred_version_;
    deferred_version_.clear();
    if (version == offered) {
        return;  // each version is offered once, across restarts too
    }
    try {
        // Written when the offer is made, not when it is accepted, so a declined version is not
        // offered again after a restart. If the write fails, the offer is still shown.
        tolvern::write_file_atomic(offer_file_, version.toStdString());
    } catch (const std::exception&) {
        tolvern::journal::debug(SHELL, "Не удалось запомнить предложенную версию");
    }
    windows_->open(QStringLiteral("предложение_обновления"), [this, version]() -> QWidget* {
        auto* offer = new ПредложениеОбновления(version);
        connect(offer, &QDialog::accepted, this, [this] { _начать_обновление(); });
        return offer;
    });
}

// With the macOS updater present the whole update is left to it; otherwise the program's own
// update window opens.
void Tray::_начать_обновление() {
    if (mac_updates_) {
        mac_updates_->check();
        return;
    }
    windows_->open(QStringLiteral("обновление"), [this]() -> QWidget* {
        СредаОбновления среда;
        среда.установлено = env_.обновления.установлено;
        // Through the tray's own end: a running recording is kept, not cut.
        среда.выйти = [this] { quit(); };
        // The busy check is passed as a function, so the window gets the state at the moment it
        // asks. It is stricter than занят(): a running upload counts too.
        return new UpdateWindow(
            client(), [this] { return занят() || upload_running_.load(); }, nullptr, среда);
    });
}

// Remembers pairs of meeting and status, so each pair is announced at most once. A meeting that
// goes from "needs_speakers" to "ready" is announced twice, once per status, while a later pass
// that finds it still "ready" stays quiet.
void Tray::объявить_готовые(const std::vector<client::MeetingCard>& meetings) {
    bool announced = false;
    for (const auto& m : meetings) {
        auto it = ПОВОДЫ().find(m.status);
        if (it == ПОВОДЫ().end()) {
            continue;
        }
        if (!announced_.insert({m.id, m.status}).second) {
            continue;
        }
        // The pair is already remembered by the insert above, so what was ready at the first look
        // is neither announced now nor taken for news on the next pass.
        if (first_look_) {
            continue;
        }
        // One sound for the whole batch, with its first notification.
        сообщить(it->second.arg(q(m.title)), 8000, !announced);
        announced = true;
    }
    if (announced) {
        panel_->позвать_в_записи(true);
    }
    first_look_ = false;
}

}  // namespace nostrel::ui
