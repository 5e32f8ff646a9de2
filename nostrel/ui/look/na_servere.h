// The one way the windows call the agency's server and learn of its
// failures: a refusal (ServerError) or an answer that cannot be read
// (AnswerError). Other exceptions pass.
//
// на_сервере makes a call on the window thread and tells its failure in a
// small window under the action's title, as a message or, with `warn`, as a
// warning. A window that tells the failure in its own place (a line of its
// own, a list of refusals) or says nothing takes the failure as a value from
// отказ_сервера, which also serves background jobs on any thread.
#pragma once

#include <QString>
#include <QWidget>
#include <concepts>
#include <exception>
#include <optional>
#include <utility>

#include "nostrel/server/client.h"
#include "nostrel/server/client_records.h"
#include "nostrel/ui/look/okna.h"

namespace nostrel::ui::окна {

// A failed server call: the text fit to show, and whether the server
// answered, only not what the call expects (AnswerError), rather than
// refused or was not reached (ServerError).
struct Отказ {
    QString текст;
    bool ответ_не_понят = false;
};

// The failure of `call`; nothing when it went through.
template <std::invocable Call>
std::optional<Отказ> отказ_сервера(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const client::ServerError& e) {
        return Отказ{QString::fromStdString(e.what())};
    } catch (const client::AnswerError& e) {
        return Отказ{QString::fromStdString(e.what()), true};
    }
    return std::nullopt;
}

// The failure a server call ended with elsewhere; nothing when `error` is
// not a failure of the server.
inline std::optional<Отказ> отказ_сервера(const std::exception_ptr& error) {
    if (!error) {
        return std::nullopt;
    }
    try {
        return отказ_сервера([&] { std::rethrow_exception(error); });
    } catch (...) {
        return std::nullopt;
    }
}

// Makes the call; on its failure tells it under `заголовок` and gives false.
template <std::invocable Call>
bool на_сервере(QWidget* окно, const QString& заголовок, Call&& call, bool warn = false) {
    const std::optional<Отказ> отказ = отказ_сервера(std::forward<Call>(call));
    if (!отказ) {
        return true;
    }
    if (warn) {
        предупредить(окно, заголовок, отказ->текст);
    } else {
        сказать(окно, заголовок, отказ->текст);
    }
    return false;
}

}  // namespace nostrel::ui::окна
