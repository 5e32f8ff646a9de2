#include "nostrel/system/potok.h"

#include <QThreadPool>
#include <unordered_map>

#include "tolvern/crypto.h"
#include "tolvern/journal.h"

namespace nostrel::potok_detail {

namespace {
std::atomic<int> couriers{0};
}  // namespace

Courier::Courier() {
    ++couriers;
}
Courier::~Courier() {
    --couriers;
}
int Courier::living() {
    return couriers.load();
}

}  // namespace nostrel::potok_detail

namespace nostrel::поток {

namespace {

constexpr std::string_view COMPONENT = "поток";

// Every job whose answer has not been delivered, by its number. Used on the
// window thread only.
std::unordered_map<std::uint64_t, std::shared_ptr<Дело>>& registry() {
    static std::unordered_map<std::uint64_t, std::shared_ptr<Дело>> running;
    return running;
}

// Runs a handler; whatever it throws is journalled and stops there.
template <class F>
void guarded(F&& handler) {
    try {
        handler();
    } catch (...) {
        tolvern::journal::exception(COMPONENT, "Обработчик фонового запроса упал");
    }
}

}  // namespace

struct ДелоДоступ {
    static std::uint64_t& номер(Дело& d) { return d.номер_; }
    static std::function<std::any()>& job(Дело& d) { return d.job_; }
    static detail::Courier*& courier(Дело& d) { return d.courier_; }
};

namespace {

// Out of the registry, carrier disconnected and deleted on the next pass of
// the event loop. Holds the record by its number only.
void release(std::uint64_t number) {
    auto it = registry().find(number);
    if (it == registry().end()) {
        return;
    }
    std::shared_ptr<Дело> record = std::move(it->second);
    registry().erase(it);
    detail::Courier* courier = ДелоДоступ::courier(*record);
    courier->disconnect();
    courier->deleteLater();
}

}  // namespace

std::string текст_ошибки(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}

std::size_t идут() {
    return registry().size();
}

std::shared_ptr<Дело> detail::start(QObject* context, std::function<std::any()> job,
                                    std::function<void(std::any)> done, ОбработчикОшибки failed) {
    static std::uint64_t counter = 0;
    auto record = std::make_shared<Дело>();
    std::uint64_t number = ++counter;
    ДелоДоступ::номер(*record) = number;
    ДелоДоступ::job(*record) = std::move(job);
    auto* courier = new Courier();
    ДелоДоступ::courier(*record) = courier;
    registry().emplace(number, record);

    // The caller's handler first, then the release; both run on this thread.
    QObject* receiver = context != nullptr ? context : courier;
    QObject::connect(courier, &Courier::done, receiver, [done = std::move(done)](std::any value) {
        guarded([&] { done(std::move(value)); });
    });
    if (failed) {
        QObject::connect(courier, &Courier::failed, receiver,
                         [failed = std::move(failed)](std::exception_ptr error) {
                             guarded([&] { failed(std::move(error)); });
                         });
    } else {
        QObject::connect(courier, &Courier::failed, courier, [](std::exception_ptr error) {
            tolvern::journal::warning(COMPONENT, "Запрос не удался: " + текст_ошибки(error));
        });
    }
    QObject::connect(courier, &Courier::done, courier, [number] { release(number); });
    QObject::connect(courier, &Courier::failed, courier, [number] { release(number); });

    QThreadPool::globalInstance()->start([record, courier] {
        // The job and whatever it captured are released here, at once.
        std::function<std::any()> work = std::move(ДелоДоступ::job(*record));
        try {
            std::any value = work();
            work = nullptr;
            emit courier->done(std::move(value));
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            try {
                work = nullptr;
            } catch (...) {
            }
            emit courier->failed(std::move(error));
        }
        // The crypto library's state of this thread (OpenSSL's error queue
        // and random generators) goes with the job. Left to the thread's own end it may be lost: a
        // pool thread can still be ending while the program exits.
        tolvern::crypto::release_thread_state();
    });
    return record;
}

Очередь::Очередь() : state_(std::make_shared<State>()) {}

Очередь::~Очередь() {
    закрыть();
}

void Очередь::закрыть() {
    ++state_->номер;
    state_->живые.clear();
}

std::shared_ptr<Очередь::State> Очередь::latest(const std::weak_ptr<State>& weak, int number) {
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
        return nullptr;
    }
    state->живые.erase(number);
    return number == state->номер ? state : nullptr;
}

}  // namespace nostrel::поток
