// The Qt application of the widget. An exception that escapes an event
// handler is written to the journal as a crash and the widget keeps running.
#pragma once

#include <QApplication>

namespace nostrel::ui {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace nostrel::ui
