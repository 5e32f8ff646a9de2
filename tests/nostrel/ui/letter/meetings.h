// For the window tests against the stand-in server: a meeting of the signed-in
// employee with a given letter and transcript, and a way to work a real modal
// window that a click opens.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

#include "nostrel/server/client.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"
#include "tolvern/json_format.h"

namespace testing_support {

// A ready meeting of `me` with this letter, transcript and participants (the
// server's "name; company; e-mail" lines). The recording is a stand-in file:
// the meeting is never processed.
inline long long ready_meeting(StandIn& standin, const nostrel::Settings& me,
                               const std::string& letter, const std::string& transcript = {},
                               const std::string& participants = {},
                               const std::string& title = "Пилот «Кварц»") {
    TempDir folder;
    const auto file = folder / "запись.opus";
    write_text(file, "not really opus");
    const long long id = nostrel::client::Client(me).send(file, title, "letter", participants).id;
    standin.control("POST", "/_test/meetings/" + std::to_string(id),
                    {{"status", "ready"}, {"letter", letter}, {"transcript", transcript}});
    return id;
}

// Runs `act` on the next modal window as soon as it is open (the code that
// opens it waits in its own event loop meanwhile). The watch ends with the
// first modal window; delete the returned timer to end it before.
inline QPointer<QTimer> when_modal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
    return timer;
}

}  // namespace testing_support
