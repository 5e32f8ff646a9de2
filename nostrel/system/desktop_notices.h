// Notifications through the desktop's own notification service, where the
// system has one that a program reaches directly (Linux: the freedesktop
// service org.freedesktop.Notifications on the session bus). Elsewhere, and
// where no such service answers, the caller shows the tray's balloon instead.
//
// Nothing touches the bus before the first notice: the connection and the
// service's signals are set up on first use, so start-up pays nothing for it.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace nostrel::notices {

// The desktop entry of the widget (orvanta-rec.desktop) and its theme icon.
inline constexpr const char* DESKTOP_ENTRY = "orvanta-rec";
// The sound theme's sound of a message that wants the person's attention.
inline constexpr const char* SOUND = "message-new-instant";
// The label of the default action (a click on the notification).
inline constexpr const char* OPEN_PANEL = "Открыть панель";

struct Notice {
    QString title;
    QString text;
    // The application's icon file; the theme icon is named instead when the
    // installation has one.
    QString icon_file;
    int ms = 0;
    // Play the notification sound with it (the sound theme's, by the service).
    bool sound = false;
};

class DesktopNotices : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotices(QObject* parent = nullptr);
    ~DesktopNotices() override;

    // Hands the notice to the desktop's service without waiting for it.
    // `done` runs on this thread with whether the service took it: false (no
    // session bus, no service, an error) leaves the showing to the caller.
    // It runs at once or when the answer comes, never after this object went.
    void show(const Notice& notice, std::function<void(bool taken)> done);

signals:
    // The person clicked one of our notifications (its default action).
    void opened();

private slots:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    bool connected_ = false;
    bool refused_told_ = false;
    QSet<uint> shown_;
};

}  // namespace nostrel::notices
