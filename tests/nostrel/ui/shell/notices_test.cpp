// Notifications reach a desktop notification service of our own on the test
// bus: what arrives (icon, desktop entry, urgency, sound, the default action),
// the action bringing the panel up, and the tray balloon when no service runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QObject>
#include <QVariantMap>

// moc reads this file for the service below; it cannot read the Cyrillic names.
#ifndef Q_MOC_RUN
#include "nostrel/system/desktop_notices.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/shell/mini_window.h"
#include "records.h"
#include "spin.h"
#include "support.h"
#include "tolvern/files.h"
#include "tray_bench.h"
#endif

using namespace nostrel;
using namespace tray_bench;

using testing_support::spin_until;

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

// A notification service that records every call.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        calls.push_back({app, icon, summary, body, actions, hints, timeout,
                         static_cast<uint>(calls.size() + 41)});
        return calls.back().id;
    }
    QStringList GetCapabilities() { return {"actions", "body", "sound"}; }
    void CloseNotification(uint) {}
};

// The server on a connection of its own, so that calls go through the bus.
class OnTheBus {
public:
    OnTheBus()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("notices-test-server"))) {
        ok_ = bus_.isConnected() &&
              bus_.registerObject(PATH, &server, QDBusConnection::ExportAllSlots) &&
              bus_.registerService(SERVICE);
    }
    ~OnTheBus() {
        bus_.unregisterService(SERVICE);
        bus_.unregisterObject(PATH);
        QDBusConnection::disconnectFromBus(QStringLiteral("notices-test-server"));
    }
    bool ok() const { return ok_; }
    void invoke(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(PATH, SERVICE, "ActionInvoked");
        signal << id << action;
        bus_.send(signal);
    }
    NotificationServer server;

private:
    QDBusConnection bus_;
    bool ok_ = false;
};

}  // namespace

TEST(DesktopNotices, TheServiceGetsIconHintsUrgencyAndActionAndItsClickShowsThePanel) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    }
    OnTheBus service;
    ASSERT_TRUE(service.ok()) << "cannot own " << SERVICE.toStdString();
    Bench b;
    auto tray = b.make();
    tray->panel()->hide();
    testing_support::JournalCapture journal;

    tray->объявить_готовые({});  // the first look only records
    tray->объявить_готовые({card(7, "Планёрка", "ready"), card(8, "Созвон", "needs_speakers")});
    ASSERT_TRUE(spin_until([&] { return service.server.calls.size() == 2; }));
    // A copy: a later notification may move the calls.
    const auto first = service.server.calls[0];
    EXPECT_EQ(first.app, QStringLiteral("Orvanta Rec"));
    EXPECT_EQ(first.summary, QStringLiteral("Orvanta Rec"));
    EXPECT_EQ(first.body, QStringLiteral("Протокол готов: Планёрка. Откройте «Мои записи»."));
    // A build folder has no icon theme of its own: the icon file itself.
    EXPECT_EQ(first.icon, QFileInfo(QString::fromStdString(tolvern::path_text(ui::стиль::ЗНАЧОК())))
                              .absoluteFilePath());
    EXPECT_TRUE(QFileInfo::exists(first.icon));
    EXPECT_EQ(first.actions, (QStringList{"default", "Открыть панель"}));
    EXPECT_EQ(first.hints.value("desktop-entry").toString(), QStringLiteral("orvanta-rec"));
    EXPECT_EQ(first.hints.value("urgency").userType(), QMetaType::UChar);
    EXPECT_EQ(first.hints.value("urgency").toInt(), 1);
    EXPECT_EQ(first.hints.value("sound-name").toString(), QStringLiteral("message-new-instant"));
    EXPECT_EQ(first.timeout, 8000);
    // One sound for the batch.
    EXPECT_FALSE(service.server.calls[1].hints.contains("sound-name"));
    ASSERT_TRUE(spin_until(
        [&] { return journal.contains("Подан звук уведомления: message-new-instant"); }));

    // A click on somebody else's notification does nothing; on ours, the panel comes up.
    service.invoke(999, "default");
    service.invoke(first.id, "other");
    spin_until([] { return false; }, 300);
    EXPECT_FALSE(tray->panel_visible());
    service.invoke(first.id, "default");
    EXPECT_TRUE(spin_until([&] { return tray->panel_visible(); }));
}

TEST(DesktopNotices, WithoutAServiceTheTrayBalloonAndTheChimeServe) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    }
    if (QDBusConnection::sessionBus().interface()->isServiceRegistered(SERVICE)) {
        GTEST_SKIP() << "a notification service runs on this bus";
    }
    Bench b;
    auto tray = b.make();
    testing_support::JournalCapture journal;
    tray->сообщить(QStringLiteral("Отправлено встреч: 2"), 4000, true);
    ASSERT_TRUE(spin_until([&] { return journal.contains("Служба уведомлений не приняла"); }))
        << journal.text();
    EXPECT_TRUE(journal.contains("Уведомление: Отправлено встреч: 2"));
    EXPECT_TRUE(journal.contains("Подан звук уведомления\n")) << journal.text();
}

#include "notices_test.moc"
