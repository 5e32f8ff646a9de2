// The tray's dealings with the sign-in: the check at start, the sign-in
// window and onboarding, and the template chosen during onboarding.
#include <string>

#include "nostrel/server/template_records.h"
#include "nostrel/signin/auth.h"
#include "nostrel/system/potok.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/shell/tray.h"
#include "nostrel/ui/signin/onboarding_window.h"
#include "nostrel/ui/signin/signin_panel.h"
#include "nostrel/ui/signin/signin_window.h"
#include "tolvern/journal.h"

namespace nostrel::ui {

namespace {

const char* const SHELL = "nostrel";
const QString ВХОД = QStringLiteral("вход");
const QString ОНБОРДИНГ = QStringLiteral("онбординг");

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// The flag is set before any work, so a second call returns at once, even while the first check is
// still running. Without ready settings there is no session to test, and onboarding becomes due
// instead.
void Tray::проверить_вход() {
    if (login_checked_) {
        return;
    }
    login_checked_ = true;
    if (!settings_.ready()) {
        onboarding_due_ = true;
        _позвать_войти();
        return;
    }
    // The copy and the session pointer record what was checked, for comparison when the answer
    // arrives.
    const Settings kept = settings_;
    std::shared_ptr<auth::Session> session = auth::session_for(kept);
    // A token obtained without an exception needs no action, hence the empty success handler; the
    // outcome matters only when access_token() throws.
    поток::в_потоке(
        this, [session] { session->access_token(); }, [] {},
        [this, kept, session](std::exception_ptr error) {
            // The settings or the session may have changed while the check ran. A late failure
            // then belongs to the former sign-in and must not raise a prompt for the present one.
            if (!(kept == settings_) || auth::session_for(settings_) != session) {
                return;
            }
            try {
                // Only LoginRequired leads to a prompt. Other standard exceptions are logged and
                // leave login_reason_ as it was, so a failed check alone does not ask the person
                // to sign in.
                std::rethrow_exception(error);
            } catch (const auth::LoginRequired& e) {
                login_reason_ = q(e.what());
                refresh();
                _позвать_войти();
            } catch (const std::exception& e) {
                tolvern::journal::warning(
                    SHELL, std::string("Не удалось проверить вход при запуске: ") + e.what());
            }
        });
}

// While the tray is busy it returns with the flags untouched, so the prompt stays due for a later
// call. One call opens at most one window, onboarding first: with onboarding_due_ set and a reason
// waiting, the first idle call shows onboarding and the next one the sign-in window.
void Tray::_позвать_войти() {
    if (занят()) {
        return;
    }
    if (onboarding_due_) {
        onboarding_due_ = false;
        show_onboarding();
        return;
    }
    // The mark is set before the window opens, so repeated calls do not bring the same prompt back
    // after it is closed.
    if (!login_reason_.isEmpty() && !login_prompted_) {
        login_prompted_ = true;
        show_login(login_reason_, true);
    }
}

// The reason and the waiting() count are read only when a window is built; one already visible is
// raised with the text it has.
void Tray::show_login(const QString& reason, bool repeated) {
    windows_->open(ВХОД, [this, reason, repeated]() -> QWidget* {
        auto* window = new SigninWindow(settings_, repeated, reason, waiting());
        window->панель()->файл_настроек(env_.settings_file);
        connect(window, &SigninWindow::signedIn, this, [this] { настройки_приняты(); });
        return window;
    });
}

void Tray::show_onboarding() {
    windows_->open(ОНБОРДИНГ, [this]() -> QWidget* {
        ОкружениеОнбординга env = ОкружениеОнбординга::обычное();
        env.файл_настроек = env_.settings_file;
        // The client is made at each call from settings_ as they stand then, not as they were when
        // the window opened.
        auto* window = new OnboardingWindow(
            settings_, [this] { return client(); }, env);
        connect(window, &OnboardingWindow::signedIn, this, [this] { настройки_приняты(); });
        connect(window, &OnboardingWindow::templateChosen, this,
                [this](const QVariantMap& choice) { _выбрать_шаблон_в_фоне(choice); });
        return window;
    });
}

// A choice with "ключ" names an existing template, which becomes the default; otherwise one is
// composed from "описание" and "название". An empty choice does nothing.
void Tray::_выбрать_шаблон_в_фоне(const QVariantMap& choice) {
    if (choice.isEmpty()) {
        return;
    }
    // The work below captures this copy by value and so does not read the tray's settings_ while
    // it runs.
    const client::Client c = client();
    const Settings kept = settings_;
    if (choice.contains(QStringLiteral("ключ"))) {
        const std::string key = choice.value(QStringLiteral("ключ")).toString().toStdString();
        // Success is silent here; only a failure is notified.
        поток::в_потоке(
            this, [c, key] { c.основной_шаблон(key); }, [] {},
            [this](std::exception_ptr error) {
                сообщить(QStringLiteral("Не удалось назначить шаблон по умолчанию: ") +
                             q(тексты::перед_фразой(поток::текст_ошибки(error))) +
                             QStringLiteral(". Выберите его в «Настройки → Саммари»."),
                         8000);
            });
        return;
    }
    const std::string description =
        choice.value(QStringLiteral("описание")).toString().toStdString();
    const std::string title = choice.value(QStringLiteral("название")).toString().toStdString();
    поток::в_потоке(
        this,
        [c, description, title] {
            // An answer without a template is a failure: no empty default.
            auto made = шаблоны::прочитать_готовый(c.сочинить_шаблон(description, title));
            if (!made) {
                throw client::ServerError(std::string(шаблоны::БЕЗ_ШАБЛОНА));
            }
            // Made the default before the title is returned, so the success notice appears only
            // after both server calls went through.
            c.основной_шаблон(made->шаблон.ключ);
            return made->шаблон.название;
        },
        [this, kept](std::string made_title) {
            // If the settings changed meanwhile, the template belongs to the former settings, and
            // the notice is dropped.
            if (!(kept == settings_)) {
                return;
            }
            сообщить(QStringLiteral("Шаблон «") + q(made_title) +
                         QStringLiteral("» готов и выбран по умолчанию."),
                     8000);
        },
        [this](std::exception_ptr error) {
            сообщить(QStringLiteral("Не удалось собрать шаблон: ") +
                         q(тексты::перед_фразой(поток::текст_ошибки(error))) +
                         QStringLiteral(". Повторите в «Настройки → Саммари»."),
                     8000);
        });
}

}  // namespace nostrel::ui
