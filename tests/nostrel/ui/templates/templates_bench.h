// What the templates window and panel tests share: the stand-in with an
// employee signed in, templates made through the server, a processed meeting,
// and a way to work a modal window the code under test opens with exec().
#pragma once

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <string>

#include "nostrel/server/client.h"
#include "standin.h"
#include "support.h"

namespace templates_bench {

constexpr int WAIT_MS = 60000;

class TemplatesTest : public testing_support::StandInTest {
protected:
    nostrel::client::Client client() const { return nostrel::client::Client(me); }
    // A personal template made by the stand-in's model; its key.
    std::string make_template(const std::string& title);
    // A meeting of the employee with a transcript, ready to try templates on.
    long long processed_meeting();
    // Requests of the API for a route since `since`.
    std::size_t count(const std::string& method, const std::string& path, long long since) {
        return standin->requests(method, path, since).size();
    }

    testing_support::TempDir folder;
};

// Every label of a window that shows text shows it as plain text: titles,
// descriptions, hints and messages come from the server or the model.
inline void expect_plain_labels(const QWidget& window) {
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

// Calls `what` with the modal window of type W once it is shown (the code
// under test waits in its exec()). Gives up after WAIT_MS.
template <class W>
void when_shown(std::function<void(W&)> what) {
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, what] {
        if (auto* w = dynamic_cast<W*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            what(*w);
        } else if ((*waited += 10) > WAIT_MS) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the window never opened";
        }
    });
    timer->start();
}

}  // namespace templates_bench
