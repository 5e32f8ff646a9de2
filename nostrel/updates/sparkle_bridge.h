// The macOS updater bridge (`sparkle_mac`): the updater library
// libOrvantaUpdater.dylib installs new versions of the bundle by itself; the
// widget loads it, keeps it supplied with a fresh access token, tells it when
// it is busy and starts a check when the employee asks. Portable Qt code (the
// library is loaded with QLibrary), so the tests run it on Linux against a
// library of their own.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "nostrel/system/settings.h"

namespace nostrel::sparkle_mac {

// The library's place: Frameworks/ beside the folder of the executable
// (Contents/Frameworks in a bundle).
std::filesystem::path library_path();

// True only for an installed build on macOS.
bool доступно();
bool доступно(bool macos, bool installed);

// The thin binding to the library's four functions. Construction loads the
// library (never unloaded: its threads may outlive us), binds the functions
// and calls kavri_updater_create; any failure throws std::runtime_error and
// leaves nothing bound. Callbacks reach this object through a process-wide
// pointer that `close` clears, so one binding lives at a time.
class NativeSparkle {
public:
    // `busy` and `event` are called on the library's threads.
    NativeSparkle(const std::filesystem::path& library, std::function<bool()> busy,
                  std::function<void(int kind, const std::string& text)> event);
    ~NativeSparkle();
    NativeSparkle(const NativeSparkle&) = delete;
    NativeSparkle& operator=(const NativeSparkle&) = delete;

    void authorize(const std::string& token, double seconds);
    bool check();
    // Calls kavri_updater_close once; later calls do nothing.
    void close();

    struct Functions;

private:
    std::unique_ptr<Functions> f_;
    bool closed_ = false;
};

// A text from the library, fit for one journal line: undecodable bytes
// replaced, control characters (line breaks too) turned into blanks.
std::string чистый_текст(const char* text);

// The bridge as the tray and the settings window use it.
class MacUpdates : public QObject {
    Q_OBJECT
public:
    // `settings` gives the current settings record; `busy` is called from
    // the library's threads too and must read only thread-safe flags.
    MacUpdates(std::function<Settings()> settings, std::function<bool()> busy,
               const std::filesystem::path& library = library_path(), QObject* parent = nullptr);
    ~MacUpdates() override;

    // The employee asked for a check (or accepted the update offer).
    void check();
    // Brings the library's token up to date.
    void refresh_credentials();
    // For the application's about-to-quit notification.
    void close();

signals:
    // Short texts for the employee (the settings window's update line).
    void message(QString text);

private:
    void _served();

    std::function<Settings()> settings_;
    std::function<bool()> busy_;
    std::unique_ptr<NativeSparkle> native_;
    QTimer timer_;
    bool refreshing_ = false;
    bool closed_ = false;
    bool pending_ = false;
};

}  // namespace nostrel::sparkle_mac
