// Background requests: slow work (nearly always a call to the agency's
// server) runs on Qt's global thread pool, and its result or its error comes
// back on the window thread by a queued signal.
//
//   в_потоке(this, [c] { return c.history(); },
//            [this](std::vector<MeetingCard> list) { show(list); },
//            [this](std::exception_ptr e) { сказать(текст_ошибки(e)); });
//
// Handlers are bound to a context object (the window): when it is gone by the
// time the answer arrives, neither handler is called. A job's error reaches
// the error handler unchanged (std::rethrow_exception gives back its type);
// an error thrown by a handler is journalled and goes no further.
#pragma once

#include <QObject>
#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "nostrel/system/potok_courier.h"

namespace nostrel::поток {

using ОбработчикОшибки = std::function<void(std::exception_ptr)>;

// The text of an error as a person should see it.
std::string текст_ошибки(const std::exception_ptr& error);

namespace detail {
using potok_detail::Courier;
}  // namespace detail

// One started job, kept by the module until its answer has been delivered.
class Дело {
public:
    std::uint64_t номер() const { return номер_; }

private:
    friend struct ДелоДоступ;
    std::uint64_t номер_ = 0;
    std::function<std::any()> job_;
    detail::Courier* courier_ = nullptr;
};

namespace detail {

std::shared_ptr<Дело> start(QObject* context, std::function<std::any()> job,
                            std::function<void(std::any)> done, ОбработчикОшибки failed);

// Wraps a callable that may be move-only into a copyable std::function target.
template <class F>
auto shared_callable(F&& f) {
    return std::make_shared<std::decay_t<F>>(std::forward<F>(f));
}

}  // namespace detail

// Jobs whose answer has not yet been delivered (the registry's size).
std::size_t идут();

// Runs `дело` on a pool thread; then, on this thread, calls `готово` with its
// result or `не_вышло` with its error — exactly one of them, once, unless the
// context object has been destroyed meanwhile. Without an error handler a
// failure is journalled as a warning "Запрос не удался: <text>". `context` may
// be null (handlers then always run). The returned record need not be kept.
template <class Job, class Done>
std::shared_ptr<Дело> в_потоке(QObject* context, Job&& дело, Done&& готово,
                               ОбработчикОшибки не_вышло = {}) {
    using R = std::invoke_result_t<std::decay_t<Job>&>;
    auto job = detail::shared_callable(std::forward<Job>(дело));
    auto done = detail::shared_callable(std::forward<Done>(готово));
    if constexpr (std::is_void_v<R>) {
        return detail::start(
            context,
            [job]() -> std::any {
                (*job)();
                return {};
            },
            [done](std::any) { (*done)(); }, std::move(не_вышло));
    } else {
        return detail::start(
            context, [job]() -> std::any { return std::make_shared<R>((*job)()); },
            [done](std::any value) {
                (*done)(std::move(*std::any_cast<std::shared_ptr<R>>(value)));
            },
            std::move(не_вышло));
    }
}

// A line of requests of one kind in which the last request wins: only the
// answer of the newest request is delivered, older answers are dropped.
class Очередь {
public:
    Очередь();
    ~Очередь();  // closes the line
    Очередь(const Очередь&) = delete;
    Очередь& operator=(const Очередь&) = delete;

    // Starts the next request; returns its number. A line without an error
    // handler drops errors silently.
    template <class Job, class Done>
    int запустить(QObject* context, Job&& дело, Done&& готово, ОбработчикОшибки не_вышло = {}) {
        using R = std::invoke_result_t<std::decay_t<Job>&>;
        int number = ++state_->номер;
        std::weak_ptr<State> weak = state_;
        auto done = detail::shared_callable(std::forward<Done>(готово));
        ОбработчикОшибки on_error = [weak, number,
                                     handler = std::move(не_вышло)](std::exception_ptr e) {
            if (auto s = latest(weak, number); s && handler) {
                handler(std::move(e));
            }
        };
        std::shared_ptr<Дело> record;
        if constexpr (std::is_void_v<R>) {
            record = в_потоке(
                context, std::forward<Job>(дело),
                [weak, number, done] {
                    if (latest(weak, number)) {
                        (*done)();
                    }
                },
                std::move(on_error));
        } else {
            record = в_потоке(
                context, std::forward<Job>(дело),
                [weak, number, done](R value) {
                    if (latest(weak, number)) {
                        (*done)(std::move(value));
                    }
                },
                std::move(on_error));
        }
        state_->живые[number] = std::move(record);
        return number;
    }

    // The owner is going away: every answer still on its way is dropped.
    void закрыть();

    // The number of the latest request (0 before the first).
    int свежий() const { return state_->номер; }

    // Requests of this line that have not answered yet.
    std::size_t живых() const { return state_->живые.size(); }

private:
    struct State {
        int номер = 0;
        std::map<int, std::shared_ptr<Дело>> живые;
    };

    // Forgets the request; the state when it is still the latest, else null.
    static std::shared_ptr<State> latest(const std::weak_ptr<State>& weak, int number);

    std::shared_ptr<State> state_;
};

}  // namespace nostrel::поток
