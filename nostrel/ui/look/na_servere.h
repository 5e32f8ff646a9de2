// A server call made on the window thread whose failure is told in a small
// window: a refusal (ServerError) or an answer that cannot be read
// (AnswerError) is shown under the action's title, as a message or, with
// `warn`, as a warning, and the call gives false. Other exceptions pass.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

#include "nostrel/server/client.h"
#include "nostrel/server/client_records.h"
#include "nostrel/ui/look/okna.h"

namespace nostrel::ui::окна {

template <class Call>
bool на_сервере(QWidget* окно, const QString& заголовок, Call&& call, bool warn = false) {
    std::optional<QString> ошибка;
    try {
        std::forward<Call>(call)();
        return true;
    } catch (const client::ServerError& e) {
        ошибка = QString::fromStdString(e.what());
    } catch (const client::AnswerError& e) {
        ошибка = QString::fromStdString(e.what());
    }
    if (warn) {
        предупредить(окно, заголовок, *ошибка);
    } else {
        сказать(окно, заголовок, *ошибка);
    }
    return false;
}

}  // namespace nostrel::ui::окна
