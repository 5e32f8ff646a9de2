// The history window against the stand-in server: meetings made at once by
// the stand-in's test control, the window opened for real on the offscreen
// platform, and waiting for its background answers.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTextEdit>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/system/potok.h"
#include "nostrel/ui/history/history_window.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"
#include "tolvern/json_format.h"

namespace testing_support {

// Turns the event loop until `ok` holds; false after `ms`.
inline bool wait_for(const std::function<bool()>& ok, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!ok()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Turns the event loop for a while (answers that should not come get their chance).
inline void settle(int ms = 300) {
    wait_for([] { return false; }, ms);
}

class HistoryTest : public StandInTest {
protected:
    using Json = tolvern::Json;
    using HistoryWindow = nostrel::ui::HistoryWindow;

    void TearDown() override {
        // Answers still on their way must not reach the next test's stand-in.
        wait_for([] { return nostrel::поток::идут() == 0; });
    }

    // Meetings of an employee without audio; their numbers in the given order
    // (the list shows the newest first).
    std::vector<long long> seed(const Json& meetings, const std::string& login = "ivanova") {
        const Json r =
            standin->control("POST", "/_test/meetings", {{"login", login}, {"meetings", meetings}});
        std::vector<long long> ids;
        for (const Json& id : r.at("ids")) {
            ids.push_back(id.get<long long>());
        }
        return ids;
    }
    static Json ready(const std::string& title, const std::string& letter = "<p>Итог встречи</p>",
                      const std::string& transcript = "Голос 1: добрый день") {
        return {{"title", title},           {"status", "ready"},
                {"summary", "итог"},        {"letter", letter},
                {"transcript", transcript}, {"started", "2026-05-04T14:00:00+03:00"},
                {"duration", 1800.0},       {"source", "recorded"}};
    }
    void set(long long id, const Json& body) {
        standin->control("POST", "/_test/meetings/" + std::to_string(id), body);
    }
    static std::string path(long long id, const std::string& tail = {}) {
        return "/meetings/" + std::to_string(id) + tail;
    }
    std::size_t count(const std::string& method, const std::string& p, long long since = 0) {
        return standin->requests(method, p, since).size();
    }

    // The window, shown, after its first list answer.
    std::unique_ptr<HistoryWindow> open(std::optional<std::filesystem::path> root = std::nullopt,
                                        HistoryWindow::Подготовить prepare = {},
                                        HistoryWindow::Отправить retry = {}) {
        auto w = std::make_unique<HistoryWindow>(nostrel::client::Client(me), nullptr, root,
                                                 std::move(prepare), std::move(retry));
        w->после_списка = [this] { ++lists; };
        // The tests poll by hand: a tick of the clock would add requests
        // that they count.
        w->часы().stop();
        w->show();
        EXPECT_TRUE(wait_for([this] { return lists > 0; }));
        return w;
    }
    // One poll, after its answer.
    void poll(HistoryWindow& w) {
        const int before = lists;
        w.reload();
        ASSERT_TRUE(wait_for([&] { return lists > before; }));
    }
    // Waits until the pane shows the letter of `id`.
    static bool letter_of(HistoryWindow& w, long long id) {
        return wait_for([&] {
            return w.показана() == id && w.в_панели() == nostrel::ui::история::Панель::письмо;
        });
    }
    static int row_of(const HistoryWindow& w, long long id) {
        for (int i = 0; i < w.список()->count(); ++i) {
            if (w.список()->item(i)->data(nostrel::ui::история::РОЛЬ_НОМЕРА).toLongLong() == id) {
                return i;
            }
        }
        return -1;
    }

    int lists = 0;
};

}  // namespace testing_support
