// The widget's centre: the tray icon with its menu, the mini panel, the
// recorder, the current settings and the registry of open windows, and the
// widget's clocks. Every action of the person (tray menu, panel) and of the
// command-line client reaches the program through it.
//
// After a recording stops, the finish step asks for the meeting's details,
// packs the two tracks and puts an upload task into the outbox; the upload
// cycle then runs in the background once a minute.
#pragma once

#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nostrel/ui/shell/window_registry.h"

// moc cannot read Cyrillic names outside the class; it needs none of these.
#ifndef Q_MOC_RUN
#include "nostrel/recording/capture.h"
#include "nostrel/recording/recorder.h"
#include "nostrel/records/finishing.h"
#include "nostrel/server/client.h"
#include "nostrel/server/client_records.h"
#include "nostrel/system/progress.h"
#include "nostrel/system/settings.h"
#include "nostrel/ui/shell/finish_window.h"
#include "nostrel/updates/obnovlenie.h"
#endif

class QAction;
class QMenu;
namespace nostrel::sparkle_mac {
class MacUpdates;
}
namespace nostrel::notices {
class DesktopNotices;
}
class QSystemTrayIcon;
class QWidget;

namespace nostrel::ui {

class MiniWindow;

#ifndef Q_MOC_RUN
// What the tray takes from the system. Start-up fills it with the real
// parts (`обычное`); tests put their own back ends in.
struct ОкружениеТрея {
    std::filesystem::path records;
    // The settings file; nothing: the profile's own.
    std::optional<std::filesystem::path> settings_file;
    capture::WriterFactory захват;
    std::function<std::vector<capture::Device>()> устройства;
    std::function<std::vector<capture::Device>()> найти_устройства;
    // Makes the capture library and the sound server ready ahead of the
    // first recording (a pool thread runs it once the panel shows, and again
    // after each stop); empty: nothing to make ready. The platform's own when
    // the platform's writers are taken.
    std::function<void()> подготовить_захват;
    recorder::Recorder::WallClock часы;
    recorder::Recorder::Monotonic монотонные;
    // Packs the two tracks into the target; the real packing by default.
    std::function<std::filesystem::path(const std::filesystem::path& microphone,
                                        const std::filesystem::path& system,
                                        const std::filesystem::path& target)>
        упаковать;
    // Builds the finish window; tests answer it by script.
    std::function<std::unique_ptr<FinishWindow>(const struct ЗаказОкна&)> окно_завершения;
    // Picks a file for upload; empty: nothing chosen.
    std::function<QString()> выбрать_файл;
    // Ends the event loop (tests keep theirs running).
    std::function<void()> выйти;
    // The platform and whether this is an installed build (tests set them).
    обновление::Среда обновления;
    // The macOS updater library (tests give one of their own).
    std::filesystem::path библиотека_обновлений;

    static ОкружениеТрея обычное(const std::filesystem::path& records);
};

// What the finish window is built from.
struct ЗаказОкна {
    long long номер = 1;
    std::vector<client::Profile> шаблоны;
    std::string выбрать;
    FinishWindow::Поиск поиск;
    QDateTime начало;
    bool точная_дата = true;
    std::optional<тексты::Участник> автор;
};

// Where the sound of a finished meeting comes from.
inline constexpr const char* RECORDED = finishing::RECORDED;
inline constexpr const char* UPLOADED = finishing::UPLOADED;

// The key to preselect: the catalogue's default, else the last choice; a key
// the catalogue no longer has gives its first template.
std::string выбрать_шаблон(const std::vector<client::Profile>& шаблоны,
                           const std::string& последний);
// The author entry of the finish window, or nothing without a name.
std::optional<тексты::Участник> автор_записи(const std::optional<client::Я>& я,
                                             const std::string& автор);

#endif

class Tray : public QObject {
    Q_OBJECT

public:
    static constexpr int TICK_MS = 1000;
    static constexpr int RETRY_MS = 60000;
    static constexpr int СУТКИ_МС = 86400000;
    // How long after the panel shows the sound is made ready.
    static constexpr int ПОДГОТОВКА_МС = 3000;
    static inline const QString ИМЯ = QStringLiteral("Orvanta Rec");

    explicit Tray(ОкружениеТрея окружение, QObject* parent = nullptr);
    ~Tray() override;

    // --- Recording ---
    void toggle();
    // True when a recording started.
    bool start();
    void stop();
    capture::DevicePair devices() const;
    recorder::Recorder& recorder() { return *recorder_; }
    const recorder::Recorder& recorder() const { return *recorder_; }

    // --- State ---
    void refresh();
    int waiting() const;
    const Settings& settings() const { return settings_; }
    const std::filesystem::path& records() const { return env_.records; }
    client::Client client() const { return client::Client(settings_); }
    QString status_text() const { return status_; }
    const QString& вход_нужен() const { return login_reason_; }

    // --- Finishing (after a stop, for a chosen file, for a local recording) ---
    void ask_and_queue(const std::filesystem::path& folder,
                       const std::optional<std::filesystem::path>& file, const QDateTime& начало,
                       const std::optional<recorder::Recording>& recording,
                       const std::string& source = UPLOADED, bool точная_дата = true);
    void upload();
    void prepare_local(const std::string& id);
    long long next_number() const;
    // A folder whose finishing runs now: a second finish, upload or queueing
    // of it is refused.
    bool занята(const std::filesystem::path& folder) const;
    // Marks a folder busy for the lifetime of the returned guard; nothing
    // when it is busy already.
    std::shared_ptr<void> занять(const std::filesystem::path& folder);
    finishing::BusyFolders& busy_folders() { return busy_; }
    // Busy: a recording runs or a finishing is under way (update offers and
    // sign-in windows wait).
    bool занят() const;

    // --- Updates ---
    void _спросить_версию();
    // Remembers a new version (empty: none); with `предложить`, offers it.
    void _узнали_версию(const QString& версия, bool предложить = true);
    void _предложить_отложенное_обновление();
    void _начать_обновление();
    const QString& новая_версия() const { return new_version_; }
    sparkle_mac::MacUpdates* mac_updates() const { return mac_updates_.get(); }
    // A recording, an upload pass or a finishing runs. Atomic flags only, so
    // it may be read from any thread (the macOS updater asks from its own,
    // the control actions from their workers).
    bool занят_для_обновления() const {
        return recording_now_.load() || busy_.any() || upload_running_.load();
    }
    // The platform and whether this is an installed build.
    const auto& обновления() const { return env_.обновления; }

    // --- Long work: how far packing and sending have come ---
    const progress::Fraction& packing_progress() const { return *packing_; }
    const progress::Transfer& upload_progress() const { return *uploading_; }
    // " · упаковка записи: 42 %" and the like, beside the state's text; empty when idle.
    QString progress_text() const;

    // --- Upload cycle ---
    void flush();
    bool upload_running() const { return upload_running_.load(); }
    void объявить_готовые(const std::vector<client::MeetingCard>& meetings);

    // --- Panel and windows ---
    void показать_панель();
    void toggle_panel();
    bool panel_visible() const;
    void show_history();
    void show_setup(const QString& section = {});
    void show_contacts() { show_setup(QStringLiteral("контакты")); }
    void check_sound() { show_setup(QStringLiteral("звук")); }
    // The open windows, one per key.
    WindowRegistry& windows() { return *windows_; }
    void настройки_приняты();
    // Writes or removes the start-at-sign-in entry after the setting changed.
    void применить_автозапуск();

    // --- Sign-in prompts ---
    // Once per run, on the first turn of the event loop: onboarding for
    // nobody signed in, the sign-in window for a lost session.
    void проверить_вход();
    // The sign-in window (key "вход") and onboarding (key "онбординг"). While
    // a recording runs or a finishing is under way they wait and open from
    // the status refresh once the tray is idle.
    void show_login(const QString& reason = {}, bool repeated = true);
    void show_onboarding();
    // Makes the template chosen in onboarding the default, or has one
    // composed from the description, in the background; the outcome is a
    // notification (the window may be gone by then).
    void _выбрать_шаблон_в_фоне(const QVariantMap& choice);

    // Remembers the panel position and ends the program. A running recording
    // is stopped first and kept as a draft.
    void quit();

    // Shows a notification (and tells it to tests): through the desktop's
    // notification service where there is one, else as the tray's balloon.
    // With `звук`, the notification sound goes with it.
    void сообщить(const QString& text, int ms, bool звук = false);

    // How the two tracks are packed (the real packing, or a test's).
    const auto& упаковщик() const { return env_.упаковать; }

    MiniWindow* panel() const { return panel_; }
    QSystemTrayIcon* icon() const { return icon_; }
    QMenu* menu() const { return menu_; }

signals:
    // Every tray notification, as shown.
    void notified(const QString& text);
    // The end of the event loop was asked for.
    void quitting();

private:
    // Opens a due sign-in prompt unless the tray is busy: the sign-in window
    // once per settings state, onboarding once asked for.
    void _позвать_войти();
    void подсветить();
    // Runs `подготовить_захват` on a pool thread.
    void подготовить_захват();
    // The silent-side rule looked at on every refresh of a recording: the
    // warning on the panel, in the tooltip, and a notification when found.
    QString тишина();
    std::optional<std::filesystem::path> путь_загрузки(
        const std::filesystem::path& folder, const std::optional<std::filesystem::path>& file,
        const std::optional<recorder::Recording>& recording,
        std::vector<std::pair<std::string, std::filesystem::path>>& zoom);
    void спросить_каталог(QPointer<FinishWindow> window);

    ОкружениеТрея env_;
    Settings settings_;
    std::unique_ptr<recorder::Recorder> recorder_;
    QIcon idle_icon_;
    QIcon recording_icon_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* toggle_action_ = nullptr;
    MiniWindow* panel_ = nullptr;
    std::unique_ptr<WindowRegistry> windows_;
    QString login_reason_;
    bool login_prompted_ = false;
    bool login_checked_ = false;
    bool onboarding_due_ = false;
    std::atomic<bool> upload_running_{false};
    std::set<std::pair<long long, std::string>> announced_;
    bool first_look_ = true;
    std::optional<std::vector<client::Profile>> cached_templates_;
    std::optional<client::Я> cached_me_;
    finishing::BusyFolders busy_;
    QString status_;
    QTimer status_clock_;
    QTimer upload_clock_;
    QTimer version_clock_;
    QString new_version_;
    QString deferred_version_;
    std::filesystem::path offer_file_;
    // The recorder's state as of the last refresh (every start and stop refreshes).
    std::atomic<bool> recording_now_{false};
    std::unique_ptr<sparkle_mac::MacUpdates> mac_updates_;
    // Made with the first notification.
    std::unique_ptr<notices::DesktopNotices> notices_;
    // Written by the packing thread and the upload cycle's worker.
    std::shared_ptr<progress::Fraction> packing_ = std::make_shared<progress::Fraction>();
    std::shared_ptr<progress::Transfer> uploading_ = std::make_shared<progress::Transfer>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nostrel::ui
