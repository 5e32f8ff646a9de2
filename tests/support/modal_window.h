// Working a modal window that the code under test opens with exec(): the
// test's steps run once the window is shown, inside its event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>

namespace testing_support {

// Calls `what` with the modal window of type W once it is shown. Gives up
// after `wait_ms`.
template <class W>
void when_shown(std::function<void(W&)> what, int wait_ms = 60000) {
    auto* timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, what, wait_ms] {
        if (auto* w = dynamic_cast<W*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            what(*w);
        } else if ((*waited += 10) > wait_ms) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the window never opened";
        }
    });
    timer->start();
}

}  // namespace testing_support
