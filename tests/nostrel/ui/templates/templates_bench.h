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

#include "modal_window.h"
#include "nostrel/server/client.h"
#include "standin.h"
#include "support.h"

namespace templates_bench {

constexpr int WAIT_MS = 60000;

class TemplatesTest : public testing_support::StandInTest {
protected:
    // The employee has chosen the agency's letter: the stand-in names a
    // default only once one was chosen.
    void SetUp() override {
        StandInTest::SetUp();
        if (!IsSkipped()) {
            client().основной_шаблон("letter");
        }
    }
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

using testing_support::when_shown;

}  // namespace templates_bench
