// Background requests: delivery on the starting thread, the last-request-wins
// line, closed lines and owners that went away, errors kept whole.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <future>

#include "nostrel/system/potok.h"
#include "tests/support/spin.h"
#include "tests/support/support.h"

using namespace nostrel::поток;
using testing_support::JournalCapture;

using testing_support::spin_until;

namespace {

// Lets the pending deliveries and deferred deletions run.
void settle() {
    // A delivery can post further events, so the queue is drained several times. processEvents()
    // called outside a running event loop leaves deferred deletions queued, which is why they are
    // sent by hand; without that the Courier count would not fall to zero.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A job that answers `value` once its gate is opened.
struct Gate {
    // Must stay declared before `opened`, whose initialiser takes its future from this promise.
    std::promise<void> open;
    // Shared, so a job can hold its own copy and wait on it from another thread.
    std::shared_future<void> opened = open.get_future().share();
    // Works once per gate: a second set_value() on the same promise throws.
    void release() { open.set_value(); }
};

class ServerError : public std::runtime_error {
public:
    ServerError(const std::string& text, bool login)
        : std::runtime_error(text), нужен_вход(login) {}
    bool нужен_вход;
};

}  // namespace

TEST(Potok, DeliversOnTheStartingThreadAndReleases) {
    QThread* ui = QThread::currentThread();
    // Atomic because the job writes it on another thread; the two variables below are written by
    // the handler on this one.
    std::atomic<QThread*> ran_on{nullptr};
    QThread* answered_on = nullptr;
    // Zero means "no answer yet", so the job has to return something else.
    int value = 0;
    {
        // The caller drops the record at once; the registry keeps it.
        (void)в_потоке(
            nullptr,
            [&] {
                ran_on = QThread::currentThread();
                return 42;
            },
            [&](int v) {
                answered_on = QThread::currentThread();
                value = v;
            });
    }
    ASSERT_TRUE(spin_until([&] { return value != 0; }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(ran_on.load(), ui);
    EXPECT_EQ(answered_on, ui);
    settle();
    EXPECT_EQ(идут(), 0u);
    EXPECT_EQ(detail::Courier::living(), 0) << "a carrier outlived its delivery";
}

TEST(Potok, ErrorsKeepTheirTypeAndMoveOnlyResultsWork) {
    std::exception_ptr got;
    bool wrong_handler = false;
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not match the int handler.
    в_потоке(
        nullptr, []() -> int { throw ServerError("Сервер недоступен", true); },
        [&](int) { wrong_handler = true; }, [&](std::exception_ptr e) { got = e; });
    std::unique_ptr<std::string> moved;
    в_потоке(
        nullptr, [] { return std::make_unique<std::string>("ответ"); },
        [&](std::unique_ptr<std::string> v) { moved = std::move(v); });
    bool void_done = false;
    в_потоке(
        nullptr, [] {}, [&] { void_done = true; });
    ASSERT_TRUE(spin_until([&] { return got && moved && void_done; }));
    EXPECT_FALSE(wrong_handler);
    try {
        // Rethrowing shows the dynamic type: an error cut down to std::runtime_error would miss
        // the catch below and fail the test.
        std::rethrow_exception(got);
    } catch (const ServerError& e) {
        EXPECT_STREQ(e.what(), "Сервер недоступен");
        EXPECT_TRUE(e.нужен_вход);
    }
    EXPECT_EQ(*moved, "ответ");
    EXPECT_EQ(текст_ошибки(got), "Сервер недоступен");
    settle();
    EXPECT_EQ(идут(), 0u);
}

TEST(Potok, FailureWithoutHandlerIsOneWarning) {
    JournalCapture journal;
    bool finished = false;
    в_потоке(
        nullptr, []() -> int { throw std::runtime_error("нет сети"); }, [](int) {});
    // A second job after it, to know the first has been delivered.
    в_потоке(
        nullptr, [] { QThread::msleep(20); }, [&] { finished = true; });
    ASSERT_TRUE(spin_until([&] { return finished && идут() == 0; }));
    settle();
    std::string text = journal.text();
    EXPECT_NE(text.find("WARNING поток: Запрос не удался: нет сети"), std::string::npos) << text;
    // First and last occurrence coincide, so there is exactly one; the check above rules out both
    // being npos.
    EXPECT_EQ(text.find("Запрос не удался"), text.rfind("Запрос не удался"));
}

TEST(Potok, OwnerGoneMeansNoHandlerAndThrowingHandlerIsJournalled) {
    JournalCapture journal;
    Gate gate;
    bool called = false;
    auto* window = new QObject;
    // The job is held at the gate until the owner has been deleted, so the answer surely comes
    // after the deletion.
    в_потоке(
        window,
        [f = gate.opened] {
            f.wait();
            return 1;
        },
        [&](int) { called = true; }, [&](std::exception_ptr) { called = true; });
    delete window;
    gate.release();
    // The request must leave the count even though neither of its handlers may run.
    ASSERT_TRUE(spin_until([] { return идут() == 0; }));
    EXPECT_FALSE(called);

    bool after = false;
    в_потоке(
        nullptr, [] { return 1; }, [](int) { throw std::runtime_error("сбой в окне"); });
    // This later job also shows that deliveries go on after a handler has thrown.
    в_потоке(
        nullptr, [] { QThread::msleep(20); }, [&] { after = true; });
    ASSERT_TRUE(spin_until([&] { return after && идут() == 0; }));
    EXPECT_TRUE(journal.contains("Обработчик фонового запроса упал"));
    EXPECT_TRUE(journal.contains("сбой в окне"));
}

TEST(Potok, LineDeliversOnlyTheLatest) {
    // Answers arriving 3, 1, 2 and 1, 2, 3: only request 3 is delivered.
    for (std::vector<int> order : {std::vector<int>{3, 1, 2}, std::vector<int>{1, 2, 3}}) {
        Очередь line;
        Gate gates[3];
        std::vector<int> delivered;
        for (int i = 0; i < 3; ++i) {
            // Request numbers on a line start at 1, and each job answers with its own number, so
            // `delivered` names the requests that got through.
            int number = line.запустить(
                nullptr,
                [i, f = gates[i].opened] {
                    f.wait();
                    return i + 1;
                },
                [&](int v) { delivered.push_back(v); });
            EXPECT_EQ(number, i + 1);
        }
        EXPECT_EQ(line.свежий(), 3);
        // The pause and settle() let one answer arrive before the next gate opens. For 3, 1, 2 the
        // gates open at indexes 2, 0, 1: requests 1 and 2 come after the newest answer. For 1, 2,
        // 3 they come first, but are already outdated.
        for (int n : order) {
            gates[n - 1].release();
            QThread::msleep(20);
            settle();
        }
        ASSERT_TRUE(spin_until([&] { return line.живых() == 0 && идут() == 0; }));
        EXPECT_EQ(delivered, std::vector<int>{3});
    }
}

TEST(Potok, LineErrorsAndClosing) {
    JournalCapture journal;
    {
        // The latest request fails on a line without an error handler: nothing at all.
        Очередь line;
        line.запустить(
            nullptr, []() -> int { throw std::runtime_error("молчит"); }, [](int) {});
        ASSERT_TRUE(spin_until([&] { return line.живых() == 0; }));
        settle();
    }
    EXPECT_FALSE(journal.contains("молчит"));

    std::vector<std::string> errors;
    Очередь line;
    line.запустить(
        nullptr, []() -> int { throw std::runtime_error("старый"); }, [](int) {},
        [&](std::exception_ptr e) { errors.push_back(текст_ошибки(e)); });
    // Started before this thread handles events again, so the first failure is outdated by the
    // time it could be delivered and only "новый" is recorded.
    line.запустить(
        nullptr, []() -> int { throw std::runtime_error("новый"); }, [](int) {},
        [&](std::exception_ptr e) { errors.push_back(текст_ошибки(e)); });
    ASSERT_TRUE(spin_until([&] { return line.живых() == 0; }));
    EXPECT_EQ(errors, std::vector<std::string>{"новый"});

    // Closed while running: the answer reaches nobody, even once the line is gone.
    bool called = false;
    Gate gate;
    auto owned = std::make_unique<Очередь>();
    int last = owned->запустить(
        nullptr,
        [f = gate.opened] {
            f.wait();
            return 5;
        },
        [&](int) { called = true; }, [&](std::exception_ptr) { called = true; });
    owned->закрыть();
    // Closing uses up a number: the only request here is 1 and the line now stands at 2, so the
    // answer no longer belongs to the newest.
    EXPECT_EQ(owned->свежий(), last + 1);
    // The line goes while its job still waits at the gate, so the delivery must not depend on the
    // line being alive.
    owned.reset();
    gate.release();
    ASSERT_TRUE(spin_until([] { return идут() == 0; }));
    settle();
    EXPECT_FALSE(called);
}
