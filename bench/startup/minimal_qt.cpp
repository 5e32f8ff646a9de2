// Baseline for the start-up benchmark: QApplication, a local server on the
// name in ORVANTA_REC_LOCK_NAME, the event loop.
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QLocalServer server;
    QString name = qEnvironmentVariable("ORVANTA_REC_LOCK_NAME");
    QLocalServer::removeServer(name);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name)) {
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* c = server.nextPendingConnection()) {
            c->abort();
            c->deleteLater();
        }
    });
    return app.exec();
}
