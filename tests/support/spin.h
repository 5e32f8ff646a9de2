// Waiting in tests that need the event loop to turn meanwhile.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

namespace testing_support {

// Turns the event loop until `done` holds or `ms` milliseconds have passed;
// whether it holds.
template <typename Pred>
bool spin_until(Pred done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents leaves objects given to deleteLater at this loop
        // level alive; QTest::qWait deletes them too, and so does this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

}  // namespace testing_support
