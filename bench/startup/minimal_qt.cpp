// Baseline for the start-up benchmark: QApplication, a local server on the
// name in ORVANTA_REC_LOCK_NAME, the event loop. With "--window" it also
// shows one small window of text and a button before the loop, the least a
// program that shows a panel at start pays (fonts, layout, a first paint).
#include <QApplication>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    std::unique_ptr<QWidget> window;
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0) {
        window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        auto* box = new QVBoxLayout(window.get());
        box->addWidget(new QLabel(QStringLiteral("Готов к записи")));
        box->addWidget(new QLabel(QStringLiteral("Записей в очереди: 0")));
        box->addWidget(new QPushButton(QStringLiteral("Начать запись")));
        window->adjustSize();
        window->show();
    }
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
