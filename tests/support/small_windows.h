// Answers the program's small windows (nostrel/ui/look/okna.h) by script and
// keeps what they asked. Only for tests that link nostrel_ui.
//
//   ScriptedWindows windows;
//   windows.answer(ScriptedWindows::yes());
//   window.delete_meeting();
//   EXPECT_EQ(windows.asked().at(0).текст, "Удалить встречу?");
//
// Questions without a scripted answer are answered as if the person closed
// the window (cancel). The real windows come back at the end of the scope.
#pragma once

#include <deque>
#include <vector>

#include "nostrel/ui/look/okna.h"

namespace testing_support {

class ScriptedWindows {
public:
    using Вопрос = nostrel::ui::окна::Вопрос;
    using Ответ = nostrel::ui::окна::Ответ;

    ScriptedWindows() {
        previous_ = nostrel::ui::окна::заменить_ответчика([this](const Вопрос& q) {
            asked_.push_back(q);
            if (answers_.empty()) {
                return Ответ{};
            }
            Ответ a = answers_.front();
            answers_.pop_front();
            return a;
        });
    }
    ~ScriptedWindows() { nostrel::ui::окна::заменить_ответчика(std::move(previous_)); }
    ScriptedWindows(const ScriptedWindows&) = delete;
    ScriptedWindows& operator=(const ScriptedWindows&) = delete;

    // The next answers, in order.
    ScriptedWindows& answer(Ответ a) {
        answers_.push_back(std::move(a));
        return *this;
    }

    static Ответ yes() { return {.принят = true}; }
    static Ответ cancel() { return {}; }
    static Ответ row(int n) { return {.принят = true, .номер = n}; }
    static Ответ key(const QString& k) { return {.принят = true, .ключ = k}; }

    // Every question asked so far, in order.
    const std::vector<Вопрос>& asked() const { return asked_; }
    // Scripted answers not used yet.
    std::size_t unused() const { return answers_.size(); }

private:
    nostrel::ui::окна::Ответчик previous_;
    std::deque<Ответ> answers_;
    std::vector<Вопрос> asked_;
};

}  // namespace testing_support
