// A stand-in widget for the control channel's tests: a control server over
// the scripted action layer, listening on ORVANTA_REC_CONTROL_NAME (or the
// user's own name). Usage: control_test_widget [operations.db]
// Prints "ready" once it listens; "app.quit" ends it.
#include <QCoreApplication>
#include <QTimer>
#include <iostream>

#include "nostrel/control/control_server.h"
#include "tests/nostrel/control/test_actions.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    control_test::TestActions actions;
    actions.on_quit = [] { QTimer::singleShot(100, [] { QCoreApplication::quit(); }); };
    std::unique_ptr<nostrel::control::ControlServer> server;
    if (argc > 1) {
        server =
            std::make_unique<nostrel::control::ControlServer>(actions, tolvern::u8path(argv[1]));
    } else {
        server = std::make_unique<nostrel::control::ControlServer>(actions);
    }
    try {
        server->listen();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    return app.exec();
}
