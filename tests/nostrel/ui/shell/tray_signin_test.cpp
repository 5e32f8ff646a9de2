// The tray's sign-in prompts against the stand-in: the check at start, the
// sign-in window held back while the tray is busy, and the template chosen
// during onboarding made the default (or composed) in the background.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "nostrel/server/template_records.h"
#include "nostrel/signin/auth.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/settings/setup_window.h"
#include "nostrel/ui/signin/onboarding_window.h"
#include "nostrel/ui/signin/signin_panel.h"
#include "nostrel/ui/signin/signin_window.h"
#include "small_windows.h"
#include "standin.h"
#include "tests/support/spin.h"
#include "tray_bench.h"

using testing_support::ScriptedWindows;
using tolvern::Json;
using tray_bench::Bench;

namespace {

constexpr int WAIT_MS = 120000;

class TraySignin : public testing_support::StandInTest {
protected:
    static void settle(Tray& tray) {
        EXPECT_TRUE(testing_support::spin_until(
            [&] { return !tray.upload_running() && nostrel::поток::идут() == 0; }, WAIT_MS))
            << "the upload or background work still runs";
    }
    // Requests to the identity provider's token endpoint since `since`.
    std::size_t token_requests(long long since) {
        std::size_t n = 0;
        for (const Json& e : standin->log(since)) {
            if (e.value("path", std::string()).find("/token") != std::string::npos) {
                ++n;
            }
        }
        return n;
    }
    // An employee the server knows, whose refresh token the store lacks.
    Settings lost() const {
        Settings s = me;
        s.subject = "другая-сессия";
        return s;
    }
};

}  // namespace

TEST_F(TraySignin, NobodySignedInGetsOnboardingAndNoTokenIsAsked) {
    Settings nobody;
    nobody.server = standin->server();
    Bench b(nobody);
    auto tray = b.make();
    const long long since = standin->last_seq();
    tray->проверить_вход();
    auto* onboarding = qobject_cast<ui::OnboardingWindow*>(tray->windows().window("онбординг"));
    ASSERT_NE(onboarding, nullptr);
    EXPECT_TRUE(onboarding->isVisible());
    EXPECT_EQ(tray->windows().window("вход"), nullptr);
    onboarding->close();
    tray->проверить_вход();  // once per run
    QTest::qWait(50);
    EXPECT_EQ(tray->windows().window("онбординг"), nullptr);
    settle(*tray);
    EXPECT_EQ(token_requests(since), 0u);
    // The settings button opens the settings window, which offers the sign-in.
    tray->show_setup();
    auto* setup = qobject_cast<ui::SetupWindow*>(tray->windows().window("настройки"));
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->текущий_раздел(), "аккаунт");
    EXPECT_EQ(setup->строка_входа()->text(), "Вход не выполнен");
    setup->reject();
}

TEST_F(TraySignin, ALostSessionOpensTheSignInWindowOnceAndNeverWhileRecording) {
    Bench b(lost());
    auto tray = b.make();
    ScriptedWindows windows;
    // The recording starts before the first upload cycle or the check can
    // answer: both find the sign-in lost while it runs.
    ASSERT_TRUE(tray->start());
    tray->проверить_вход();
    settle(*tray);
    tray->refresh();
    EXPECT_EQ(tray->вход_нужен(), "Вход не выполнен — нужно войти") << "the session's own words";
    EXPECT_EQ(tray->windows().window("вход"), nullptr) << "never during a recording";
    tray->stop();  // the bench cancels the finish window
    auto* window = qobject_cast<ui::SigninWindow*>(tray->windows().window("вход"));
    ASSERT_NE(window, nullptr) << "right after the stop";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->панель()->заголовок()->text(), "Войдите снова");
    EXPECT_EQ(window->панель()->когда()->text(), tray->вход_нужен());
    window->reject();
    QTest::qWait(50);
    tray->refresh();
    tray->flush();
    settle(*tray);
    tray->refresh();
    EXPECT_EQ(tray->windows().window("вход"), nullptr) << "once per settings state";
    // The settings window says why and offers the sign-in by hand.
    tray->show_setup();
    auto* setup = qobject_cast<ui::SetupWindow*>(tray->windows().window("настройки"));
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->строка_входа()->text(),
              "Вход не выполнен — нужно войти. Нажмите «Войти», чтобы открыть браузер.");
    EXPECT_EQ(setup->кнопка_войти()->text(), "Войти");
    // Asked for a section, the open window turns to it instead of opening another.
    tray->show_setup("обновления");
    EXPECT_EQ(tray->windows().window("настройки"), setup);
    EXPECT_EQ(setup->текущий_раздел(), "обновления");
    setup->reject();
}

TEST_F(TraySignin, ALostSessionFoundAtStartIsOfferedAtOnce) {
    Bench b(lost());
    auto tray = b.make();
    tray->проверить_вход();
    ASSERT_TRUE(testing_support::spin_until(
        [&] { return tray->windows().window("вход") != nullptr; }, WAIT_MS));
    settle(*tray);
    auto* window = qobject_cast<ui::SigninWindow*>(tray->windows().window("вход"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->панель()->кнопка_не_сейчас()->isHidden()) << "a repeated sign-in";
}

TEST_F(TraySignin, AnotherFailureOfTheCheckIsAWarning) {
    Bench b(me);
    auto tray = b.make();
    settle(*tray);
    auto session = auth::session_for(me);
    session->invalidate(session->access_token());
    standin->fault({{"method", "POST"},
                    {"path", "/realms/kavri-ai/protocol/openid-connect/token"},
                    {"kind", "unavailable"},
                    {"count", -1}});
    testing_support::JournalCapture journal;
    tray->проверить_вход();
    settle(*tray);
    EXPECT_TRUE(journal.contains("WARNING nostrel: Не удалось проверить вход при запуске: "))
        << journal.text();
    EXPECT_EQ(tray->windows().window("вход"), nullptr);
    standin->control("DELETE", "/_test/faults");
}

TEST_F(TraySignin, TheTemplateChosenInOnboarding) {
    Bench b(me);
    auto tray = b.make();
    settle(*tray);
    QSignalSpy notes(tray.get(), &Tray::notified);
    const std::string key =
        nostrel::шаблоны::прочитать_список(client::Client(me).шаблоны()).шаблоны.at(1).ключ;

    // By key: the default on the server, nothing to tell.
    tray->_выбрать_шаблон_в_фоне({{"ключ", QString::fromStdString(key)}});
    settle(*tray);
    EXPECT_EQ(client::Client(me).шаблоны()["default"], key);
    EXPECT_EQ(notes.count(), 0);

    // Its failure names where to do it by hand.
    standin->fault({{"method", "POST"},
                    {"path", "/templates/default"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", Json{{"detail", "Сервер занят"}}}});
    tray->_выбрать_шаблон_в_фоне({{"ключ", "letter"}});
    settle(*tray);
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes[0][0].toString(),
              "Не удалось назначить шаблон по умолчанию: Сервер занят. "
              "Выберите его в «Настройки → Саммари».");
    // A server's text that ends its own sentence gets no second full stop.
    standin->fault({{"method", "POST"},
                    {"path", "/templates/default"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", Json{{"detail", "Сервер занят. "}}}});
    tray->_выбрать_шаблон_в_фоне({{"ключ", "letter"}});
    settle(*tray);
    ASSERT_EQ(notes.count(), 2);
    EXPECT_EQ(notes[1][0].toString(),
              "Не удалось назначить шаблон по умолчанию: Сервер занят. "
              "Выберите его в «Настройки → Саммари».");
    notes.removeLast();  // the counts below go on from the first notification

    // An own description: composed, made the default, told by name.
    const QVariantMap own{{"описание", "Коротко: решения и поручения с ответственными и сроками"},
                          {"название", "Коротко"}};
    tray->_выбрать_шаблон_в_фоне(own);
    settle(*tray);
    ASSERT_EQ(notes.count(), 2);
    EXPECT_EQ(notes[1][0].toString(), "Шаблон «Коротко» готов и выбран по умолчанию.");
    const Json list = client::Client(me).шаблоны();
    EXPECT_NE(list["default"], key);
    EXPECT_NE(list["default"], nullptr);

    // A refusal and an answer without a template both fail, and the default
    // stays.
    struct Case {
        Json fault;
        QString told;
    };
    for (const Case& c :
         {Case{{{"method", "POST"},
                {"path", "/templates"},
                {"kind", "status"},
                {"status", 400},
                {"body", Json{{"detail", "Модель занята"}}}},
               "Не удалось собрать шаблон: Модель занята. Повторите в «Настройки → Саммари»."},
          Case{{{"method", "POST"},
                {"path", "/templates"},
                {"kind", "status"},
                {"status", 201},
                {"body", Json{{"template", Json::object()}, {"comment", ""}}}},
               "Не удалось собрать шаблон: Сервер не прислал шаблон. Попробуйте ещё раз. "
               "Повторите в «Настройки → Саммари»."}}) {
        standin->fault(c.fault);
        const int before = notes.count();
        tray->_выбрать_шаблон_в_фоне(own);
        settle(*tray);
        ASSERT_EQ(notes.count(), before + 1);
        EXPECT_EQ(notes.last()[0].toString(), c.told);
        EXPECT_EQ(client::Client(me).шаблоны()["default"], list["default"]);
    }
    tray->_выбрать_шаблон_в_фоне({});
    settle(*tray);
    EXPECT_EQ(notes.count(), 4) << "an empty choice does nothing";
}
