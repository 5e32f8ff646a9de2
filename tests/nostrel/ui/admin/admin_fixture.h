// The administrator's windows against the stand-in server over real HTTP:
// each test starts from a reset stand-in with the administrator "ivanova"
// signed in (`me`).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <string>

#include "nostrel/server/client.h"
#include "tests/nostrel/server/standin.h"
#include "tolvern/json_format.h"

namespace admin_testing {

inline constexpr int WAIT_MS = 15000;

class AdminTest : public testing_support::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        since_ = standin->last_seq();
    }

    nostrel::client::Client admin() const { return nostrel::client::Client(me); }

    // API requests of a route since the test began.
    std::size_t asked(const std::string& method, const std::string& path) {
        return standin->requests(method, path, since_).size();
    }

    // A large or hand-made agency (the stand-in's test control).
    tolvern::Json seed(const tolvern::Json& body) {
        return standin->control("POST", "/_test/agency", body);
    }

    // Turns the event loop for a while.
    static void turn(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QTest::qWait(5);
        }
    }

    long long since_ = 0;
};

}  // namespace admin_testing
