/*
 * Lets launches of the same user find each other through a local socket whose name comes from
 * lock_name. A launch takes the lock, tries to reach a running widget, and if nobody answers
 * starts its own listener before it lets the lock go. The connection itself is the whole message,
 * no bytes are exchanged.
 */
#include "nostrel/system/single_instance.h"

#include <QLocalSocket>

#include "nostrel/system/launch_lock.h"
#include "nostrel/system/local_endpoint.h"
#include "tolvern/journal.h"

namespace nostrel {

namespace {
constexpr std::string_view COMPONENT = "nostrel";

// Turns a failure into a journal line and an empty name, which the callers must test for before
// using it.
QString resolved(const QString& name) {
    try {
        return local_endpoint(name);
    } catch (const std::exception& e) {
        tolvern::journal::warning(COMPONENT,
                                  std::string("Нет личной папки для запусков: ") + e.what());
        return {};
    }
}
}  // namespace

QString lock_name() {
    // Through Qt: on Windows the variable is read as UTF-16.
    if (qEnvironmentVariableIsSet("ORVANTA_REC_LOCK_NAME")) {
        return qEnvironmentVariable("ORVANTA_REC_LOCK_NAME");
    }
    return QString::fromUtf8(LOCK_NAME);
}

std::shared_ptr<void> занять_запуск(std::chrono::milliseconds wait) {
    try {
#ifdef _WIN32
        const std::string name = lock_name().toStdString();
#else
        // The lock takes its name from the resolved endpoint, so launches that would share a
        // socket also share the lock.
        const QString endpoint = resolved(lock_name());
        if (endpoint.isEmpty()) {
            return nullptr;
        }
        const std::string name = endpoint.toStdString() + ".lock";
#endif
        return launch_lock::take(name, wait);
    } catch (const std::exception& e) {
        tolvern::journal::warning(COMPONENT, std::string("Замок запусков: ") + e.what());
        return nullptr;
    }
}

bool позвать_работающий() {
    QString endpoint = resolved(lock_name());
    if (endpoint.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(endpoint);
    if (!socket.waitForConnected(ОТКЛИК_МС)) {
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

std::unique_ptr<QLocalServer> слушать_запуски(std::function<void()> show_panel) {
    auto server = std::make_unique<QLocalServer>();
    QString endpoint = resolved(lock_name());
    if (endpoint.isEmpty()) {
        tolvern::journal::warning(COMPONENT, "Не удалось слушать запуски: нет личной папки");
        return nullptr;
    }
    // On Unix a socket file left by a crashed run would make listen fail. Removal would also cut
    // off a live listener, so call this only after позвать_работающий has found nobody.
    QLocalServer::removeServer(endpoint);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(endpoint)) {
        tolvern::journal::warning(
            COMPONENT, "Не удалось слушать запуски: " + server->errorString().toStdString());
        return nullptr;
    }
    QLocalServer* raw = server.get();
    // One signal may stand for several waiting connections, hence the loop.
    QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, show_panel]() {
        while (QLocalSocket* connection = raw->nextPendingConnection()) {
            connection->abort();
            connection->deleteLater();
            if (show_panel) {
                show_panel();
            }
        }
    });
    return server;
}

}  // namespace nostrel
