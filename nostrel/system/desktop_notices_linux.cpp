// The freedesktop notification service over D-Bus (Qt D-Bus, which Qt Gui
// loads on Linux anyway).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QVariantMap>

#include "nostrel/system/app.h"
#include "nostrel/system/desktop_notices.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace nostrel::notices {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");
const QString DEFAULT_ACTION = QStringLiteral("default");
// D-Bus arguments are typed and the service expects the urgency as a byte, so this must stay a
// uchar.
constexpr uchar URGENCY_NORMAL = 1;

// The theme's name when this installation put its icon into the icon theme,
// else the file itself (a build folder, a package unpacked elsewhere).
QString application_icon(const QString& file) {
    // For a program in /usr/bin this looks under /usr/share/icons. The error_code overload below
    // makes a path that cannot be examined count as absent instead of throwing.
    const auto theme_icon =
        executable_folder().parent_path() / "share/icons/hicolor/scalable/apps/orvanta-rec.svg";
    std::error_code ec;
    if (std::filesystem::is_regular_file(theme_icon, ec)) {
        return QString::fromUtf8(DESKTOP_ENTRY);
    }
    // Absolute, because the service is another process with its own working folder.
    return file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
}

}  // namespace

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {}

DesktopNotices::~DesktopNotices() = default;

void DesktopNotices::show(const Notice& notice, std::function<void(bool taken)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (done) {
            done(false);
        }
        return;
    }
    // Reached only with a connected bus, so a call without one leaves the flag unset and a later
    // notice subscribes. Subscribing comes before the first Notify so that a click on that
    // notification is not missed.
    if (!connected_) {
        connected_ = true;
        bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                    SLOT(actionInvoked(uint, QString)));
        bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                    SLOT(notificationClosed(uint, uint)));
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(DESKTOP_ENTRY));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(URGENCY_NORMAL));
    if (notice.sound) {
        hints.insert(QStringLiteral("sound-name"), QString::fromUtf8(SOUND));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    // Application, no notification to replace, icon, summary, body, actions, hints, time-out.
    call.setArguments({QString::fromUtf8(ИМЯ), uint(0), application_icon(notice.icon_file),
                       notice.title, notice.text,
                       QStringList{DEFAULT_ACTION, QString::fromUtf8(OPEN_PANEL)}, hints,
                       int(notice.ms)});
    // The watcher is a child of this object, and `this` is also the context of the connection, so
    // destroying the object drops the pending answer and `done` is not called.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done](QDBusPendingCallWatcher* answered) {
                // Deferred, since the watcher is still emitting this signal.
                answered->deleteLater();
                QDBusPendingReply<uint> reply = *answered;
                if (reply.isError()) {
                    // Once, not with every notification of a desktop that has no service.
                    if (!refused_told_) {
                        refused_told_ = true;
                        tolvern::journal::info("nostrel",
                                               "Служба уведомлений не приняла уведомление: " +
                                                   reply.error().message().toStdString());
                    }
                } else {
                    // A success re-arms the journal line, so a service that stops answering later
                    // is reported once more.
                    refused_told_ = false;
                    shown_.insert(reply.value());
                }
                if (done) {
                    done(!reply.isError());
                }
            });
}

// The service's signals can concern notifications of other programs. Only ids that show recorded
// from its replies count, and only the default action emits opened.
void DesktopNotices::actionInvoked(uint id, const QString& action) {
    if (shown_.contains(id) && action == DEFAULT_ACTION) {
        emit opened();
    }
}

// May run for ids of other programs too, where the removal does nothing. Without it `shown_` would
// keep the id of each closed notification.
void DesktopNotices::notificationClosed(uint id, uint) {
    shown_.remove(id);
}

}  // namespace nostrel::notices
