// Onboarding: the template step after a real sign-in (offered only while the
// employee has chosen nothing), the header after a sign-out, template
// answers that fail, the own description, and the permissions step asking
// the stand-in capture helper.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "nostrel/recording/mac_capture.h"
#include "nostrel/ui/signin/onboarding_window.h"
#include "nostrel/ui/signin/permissions_panel.h"
#include "nostrel/ui/signin/signin_panel.h"
#include "nostrel/ui/signin/template_choice.h"
#include "nostrel/ui/templates/template_card.h"
#include "signin_bench.h"
#include "spin.h"

using namespace nostrel;
using namespace nostrel::ui;
using signin_bench::SigninTest;
using signin_bench::WAIT_MS;
using tolvern::Json;

namespace {

QStringList texts(const QList<QLabel*>& labels) {
    QStringList out;
    for (const QLabel* l : labels) {
        out << l->text();
    }
    return out;
}

// Reads the dynamic "state" property that marks a step as "done" or "cur". A label without the
// property yields an empty string, so an empty entry in an expected list means a step still ahead.
QStringList states(const QList<QLabel*>& labels) {
    QStringList out;
    for (const QLabel* l : labels) {
        out << l->property("state").toString();
    }
    return out;
}

}  // namespace

// Building the window and signing in are two separate calls, so that a test can attach its signal
// spies and look at the first step in between. The system is passed as a word, so the macOS order
// of steps can be checked on another system as well.
class OnboardingTest : public SigninTest {
protected:
    // An onboarding window for this stand-in; the client follows the
    // settings file, as the tray's does after it reloads them.
    std::unique_ptr<OnboardingWindow> window(const std::string& system = "linux",
                                             int template_wait_ms = 30000) {
        ОкружениеОнбординга env;
        env.система = system;
        env.файл_настроек = settings_file();
        // How long the window waits for the template list before it goes on without it. The
        // default of 30 seconds outlasts the 4-second delay used in the last test; the "slow" case
        // lowers it to 500 ms.
        env.ожидание_шаблонов_мс = template_wait_ms;
        // Both permissions stay undecided here, so a window built for "macos" asks no real helper
        // and stops on its permissions page.
        env.спросить_разрешения = [] {
            return Json{{"microphone", "undetermined"}, {"system", "undetermined"}};
        };
        env.открыть_адрес = [](const QString&) {};
        auto file = settings_file();
        // The client factory holds its own copy of the path, since the window calls it after this
        // function has returned. It reads the file anew on each call, so what a sign-in writes
        // there reaches the next request.
        auto w = std::make_unique<OnboardingWindow>(
            fresh(), [file] { return client::Client(load(file)); }, env);
        w->show();
        return w;
    }

    // Signs in on the first step and waits until the window moved on.
    void sign_in(OnboardingWindow& w) {
        browser_signs_in(true);
        w.панель_входа()->кнопка_войти()->click();
        // A fatal assertion leaves only this function, not the test that called it, and it needs a
        // void return type. That is why the callers check the current page again afterwards. On a
        // timeout the panel's own error text is printed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.текущий() != "вход"; }, WAIT_MS))
            << w.панель_входа()->ошибка()->text().toStdString();
    }
};

// The whole path of an employee without a default template: sign-in, a template other than the
// preselected one, the final page, and the dialog closed as accepted.
TEST_F(OnboardingTest, ANewcomerChoosesATemplate) {
    auto w = window();
    EXPECT_EQ(w->шаги(), (QStringList{"вход", "шаблон"})) << "no permissions off macOS";
    EXPECT_EQ(texts(w->номера()), (QStringList{"1", "2"}));
    EXPECT_EQ(texts(w->подписи()), (QStringList{"Вход", "Саммари"}));
    // The first step is current and the second has no mark yet.
    EXPECT_EQ(states(w->номера()), (QStringList{"cur", ""}));
    QSignalSpy signed_in(w.get(), &OnboardingWindow::signedIn);
    QSignalSpy chosen(w.get(), &OnboardingWindow::templateChosen);
    QSignalSpy completed(w.get(), &OnboardingWindow::completed);
    const long long since = standin->last_seq();

    sign_in(*w);
    EXPECT_EQ(signed_in.count(), 1);
    ASSERT_EQ(w->текущий(), "шаблон");
    // The sign-in has to lead to exactly one request for the list; a second one would mean that
    // the step loads its cards twice.
    EXPECT_EQ(standin->requests("GET", "/templates", since).size(), 1u);
    EXPECT_EQ(states(w->номера()), (QStringList{"done", "cur"}));
    EXPECT_EQ(states(w->подписи()), (QStringList{"done", "cur"}));

    TemplateChoice& choice = *w->выбор();
    // Fetched by a separate client, and only after the window's requests were counted, so that
    // this listing is not taken for one of them.
    const std::size_t items = client::Client(me).шаблоны()["items"].size();
    // One card for each template of the server plus the card for an own description, which comes
    // last.
    ASSERT_EQ(choice.карточки().size(), items + 1);
    EXPECT_EQ(choice.карточки().front()->ключ(), choice.выбранный()) << "the first is selected";
    TemplateCard* own = choice.карточки().back();
    EXPECT_EQ(own->ключ(), СВОЙ);
    EXPECT_EQ(own->название(), "Описать свой");
    EXPECT_EQ(own->метки(), QStringList{"Новый"});
    for (const TemplateCard* card : choice.карточки()) {
        EXPECT_FALSE(card->можно_поправить()) << "no amend link in onboarding";
        EXPECT_TRUE(card->ссылка_правки()->isHidden());
    }
    EXPECT_TRUE(choice.форма()->isHidden());

    // The second card is pressed because the first is already selected: an answer that ignored the
    // press would carry the first key and fail below.
    const QString second = choice.карточки()[1]->ключ();
    choice.карточки()[1]->нажать();
    EXPECT_TRUE(choice.карточки()[1]->выбрана());
    // Selecting one card has to release the other, as only one answer can be sent.
    EXPECT_FALSE(choice.карточки()[0]->выбрана());
    choice.кнопка_продолжить()->click();
    ASSERT_EQ(chosen.count(), 1);
    // The first argument of the first signal. A ready template is answered by its key alone, an
    // own description by its text and name, and a skipped step by an empty map.
    EXPECT_EQ(chosen[0][0].toMap(), (QVariantMap{{"ключ", second}}));
    EXPECT_EQ(w->текущий(), "готово");
    // The final page has no number of its own, so on reaching it both steps are done and none is
    // current.
    EXPECT_EQ(states(w->номера()), (QStringList{"done", "done"}));

    // The last button both emits the signal and ends the dialog with Accepted, and a caller may
    // rely on either.
    w->готово()->кнопка_начать()->click();
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(w->result(), QDialog::Accepted);
}

TEST_F(OnboardingTest, AfterASignOutAKnownDefaultSkipsTheTemplateStep) {
    client::Client(me).основной_шаблон("letter");
    struct Case {
        std::string system;
        QString page;
        QStringList numbers, captions;
    };
    // With the template step dropped, Linux and Windows keep the sign-in alone and go straight to
    // the final page. On macOS the permissions step takes number 2, so the numbers run on without
    // a gap.
    for (const Case& c :
         {Case{"linux", "готово", {"1"}, {"Вход"}}, Case{"windows", "готово", {"1"}, {"Вход"}},
          Case{"macos", "разрешения", {"1", "2"}, {"Вход", "Разрешения"}}}) {
        auto w = window(c.system);
        sign_in(*w);
        EXPECT_EQ(w->текущий(), c.page) << c.system;
        EXPECT_EQ(texts(w->номера()), c.numbers) << c.system;
        EXPECT_EQ(texts(w->подписи()), c.captions) << c.system;
        // The panel exists only where its step does; elsewhere the accessor returns null, so code
        // using it has to check first.
        EXPECT_EQ(w->разрешения() != nullptr, c.system == "macos") << c.system;
    }
}

// Whatever goes wrong with the list, the employee still gets through: the step disappears and the
// window ends on the final page without any template question.
TEST_F(OnboardingTest, TroubleWithTheTemplateListDropsTheStep) {
    struct Case {
        const char* what;
        Json fault;
        int wait_ms;
    };
    // Four kinds of trouble: an error status, a body that cannot be parsed, a well-formed answer
    // with the wrong types (a string for the items, a number for the default), and an answer that
    // takes 8000 ms while the window waits only 500 ms.
    for (const Case& c : {
             Case{"refused",
                  {{"method", "GET"}, {"path", "/templates"}, {"kind", "status"}, {"status", 500}},
                  30000},
             Case{"cut short",
                  {{"method", "GET"}, {"path", "/templates"}, {"kind", "malformed"}},
                  30000},
             Case{"odd",
                  {{"method", "GET"},
                   {"path", "/templates"},
                   {"kind", "status"},
                   {"status", 200},
                   {"body", Json{{"items", "много"}, {"default", 7}}}},
                  30000},
             Case{"slow",
                  {{"method", "GET"}, {"path", "/templates"}, {"kind", "delay"}, {"ms", 8000}},
                  500},
         }) {
        // The fault has to be in place before the sign-in, because the list is requested right
        // after it.
        standin->fault(c.fault);
        auto w = window("linux", c.wait_ms);
        sign_in(*w);
        EXPECT_EQ(w->текущий(), "готово") << c.what;
        // The step is taken out of the list itself, not merely passed over: two steps at the
        // start, one after the fault.
        EXPECT_EQ(w->шаги(), QStringList{"вход"}) << c.what;
        // Removes this case's fault so that the next window meets only its own.
        standin->control("DELETE", "/_test/faults");
    }
}

// The chooser alone, without server or window. The length is counted after trimming, so 19
// characters are refused and 20 are accepted.
TEST(TemplateChoiceTest, TheOwnDescriptionNeedsTwentyCharacters) {
    TemplateChoice choice;
    шаблоны::Шаблон letter;
    letter.ключ = "letter";
    // Markup in a name and an ampersand in a description are ordinary characters. The plain text
    // format checked below keeps the tags from being rendered.
    letter.название = "Письмо <b>участникам</b>";
    letter.описание = "Итоги & решения";
    choice.заполнить({letter});
    QSignalSpy chosen(&choice, &TemplateChoice::chosen);
    for (const TemplateCard* card : choice.карточки()) {
        EXPECT_EQ(card->строка_названия()->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(choice.карточка("letter")->название(), "Письмо <b>участникам</b>");

    choice.карточка(СВОЙ)->нажать();
    EXPECT_TRUE(choice.карточка(СВОЙ)->выбрана());
    EXPECT_FALSE(choice.форма()->isHidden());
    const QString nineteen = QStringLiteral("  Нужны сроки и люди.\n ");  // 19 after trimming
    ASSERT_EQ(nineteen.trimmed().size(), 19);
    choice.поле()->setPlainText(nineteen);
    choice.кнопка_продолжить()->click();
    // A refused description emits nothing; the chooser stays open with its error.
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(choice.ошибка()->text(),
              "Опишите подробнее, чего хотите от саммари: по двум словам шаблон не собрать.");
    // The added exclamation mark makes 20 characters after trimming, while the spaces around it do
    // not count. Setting the text alone has to clear the old error, before the button is pressed
    // again.
    choice.поле()->setPlainText(" " + nineteen.trimmed() + "!  ");
    EXPECT_TRUE(choice.ошибка()->text().isEmpty()) << "typing clears the error";
    choice.кнопка_продолжить()->click();
    ASSERT_EQ(chosen.count(), 1);
    // The text is sent trimmed, and the name is empty because none was typed.
    EXPECT_EQ(chosen[0][0].toMap(),
              (QVariantMap{{"описание", "Нужны сроки и люди.!"}, {"название", ""}}));

    choice.карточка("letter")->нажать();
    EXPECT_TRUE(choice.форма()->isHidden());
    // Skipping wins over the selection: the letter card is still pressed, yet the answer is empty.
    choice.кнопка_пропустить()->click();
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_TRUE(chosen[1][0].toMap().isEmpty()) << "skipped: no choice";
}

// Runs the panel against a fake helper program, once for each answer, and checks its words, its
// hint and which buttons are offered.
TEST(PermissionsPanelTest, StatesHintsAndButtons) {
    const auto helper = testing_support::program("fake_sonatap");
    if (!std::filesystem::exists(helper)) {
        GTEST_SKIP() << "fake_sonatap is not built";
    }
    const std::string mic_path = mac_capture::ГДЕ_ВКЛЮЧИТЬ.at(capture::MICROPHONE);
    const std::string sys_path = mac_capture::ГДЕ_ВКЛЮЧИТЬ.at(capture::SYSTEM);
    // What the helper answers and what the panel has to show for it: the two states, the hint, the
    // button and the title, whether the step is complete, and whether and where the settings
    // button leads.
    struct Case {
        const char* answer;  // raw answer of the helper; empty: it fails
        QString mic, sys, hint, button, title;
        bool ready, settings;
        QString opens;
    };
    const QString again = QStringLiteral("Потом нажмите «Проверить снова».");
    // A refusal brings a hint, the settings button and the words for checking again; with the
    // microphone denied, the address opened is the microphone's. A permission still undetermined
    // is no refusal, so the last row has no hint and no settings button, and the step stays
    // incomplete.
    const std::vector<Case> cases = {
        {R"({"microphone":"denied","system":"granted"})", "Запрещено", "Разрешено",
         "Микрофон не разрешён. Включите: " + QString::fromStdString(mic_path) + ". " + again,
         "Проверить снова", "Разрешите записывать звук", false, true, АДРЕС_МИКРОФОНА},
        {R"({"microphone":"granted","system":"denied"})", "Разрешено", "Запрещено",
         "Запись звука системы не разрешена. Включите: " + QString::fromStdString(sys_path) + ". " +
             again,
         "Проверить снова", "Разрешите записывать звук", false, true, АДРЕС_ЗВУКА_СИСТЕМЫ},
        {R"({"microphone":"granted","system":"granted"})",
         "Разрешено",
         "Разрешено",
         "",
         "Разрешить доступ",
         "Разрешения выданы",
         true,
         false,
         {}},
        {R"({"microphone":"granted","system":"undetermined"})",
         "Разрешено",
         "Нужно разрешить",
         "",
         "Разрешить доступ",
         "Разрешите записывать звук",
         false,
         false,
         {}},
    };
    for (const Case& c : cases) {
        // The answer must stay set until the waiting below is over, since the helper runs during
        // that time. It is withdrawn at the end of each round.
        testing_support::ScopedEnv answer("FAKE_SONATAP_PERMISSIONS", std::string(c.answer));
        QString opened;
        mac_capture::Окружение env;
        env.помощник = helper;
        // A fixed system version keeps the result independent of the computer that runs the test.
        env.версия = [] { return std::string("14.4"); };
        // The environment is copied into the first callback, whereas the second writes to a local
        // variable by reference, which therefore has to be declared before the panel.
        PermissionsPanel panel([env] { return mac_capture::запросить_разрешения(env); },
                               [&opened](const QString& address) { opened = address; });
        EXPECT_EQ(panel.состояние_микрофона()->text(), "Нужно разрешить");
        EXPECT_EQ(panel.кнопка_разрешить()->text(), "Разрешить доступ");
        EXPECT_FALSE(panel.кнопка_готово()->isEnabled());
        panel.кнопка_разрешить()->click();
        // Checked straight after the click, before the event loop runs again: the panel has to
        // show that it is asking, and block a second request, before the answer arrives.
        EXPECT_EQ(panel.кнопка_разрешить()->text(), "Подтвердите запросы macOS…");
        EXPECT_FALSE(panel.кнопка_разрешить()->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.спрашивает(); }, WAIT_MS));
        EXPECT_EQ(panel.состояние_микрофона()->text(), c.mic) << c.answer;
        EXPECT_EQ(panel.состояние_звука()->text(), c.sys) << c.answer;
        EXPECT_EQ(panel.подсказка()->text(), c.hint) << c.answer;
        EXPECT_EQ(panel.подсказка()->isHidden(), c.hint.isEmpty()) << c.answer;
        EXPECT_EQ(panel.кнопка_разрешить()->text(), c.button) << c.answer;
        EXPECT_EQ(panel.заголовок()->text(), c.title) << c.answer;
        EXPECT_EQ(panel.кнопка_готово()->isEnabled(), c.ready) << c.answer;
        // The summary takes the place of the ask and later buttons once both permissions are
        // granted, and only then.
        EXPECT_EQ(panel.итог()->isHidden(), !c.ready) << c.answer;
        EXPECT_EQ(panel.кнопка_позже()->isHidden(), c.ready) << c.answer;
        EXPECT_EQ(panel.кнопка_разрешить()->isHidden(), c.ready) << c.answer;
        EXPECT_EQ(panel.кнопка_настроек()->isHidden(), !c.settings) << c.answer;
        if (c.settings) {
            panel.кнопка_настроек()->click();
            EXPECT_EQ(opened, c.opens) << c.answer;
        }
    }

    // The platform layer may also say "restricted" (a policy of the
    // computer): refused all the same.
    EXPECT_EQ(слово_разрешения("restricted"), "Запрещено");
    // A word the panel does not know counts as not yet decided, never as granted or refused.
    EXPECT_EQ(слово_разрешения("unknown"), "Нужно разрешить");

    // A helper that fails: its text is the hint.
    testing_support::ScopedEnv fails("FAKE_SONATAP_EXIT", std::string("2"));
    mac_capture::Окружение env;
    env.помощник = helper;
    env.версия = [] { return std::string("14.4"); };
    PermissionsPanel panel([env] { return mac_capture::запросить_разрешения(env); },
                           [](const QString&) {});
    // A failed helper is no refusal: the button returns to its first words and does not offer to
    // check again.
    panel.кнопка_разрешить()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.спрашивает(); }, WAIT_MS));
    EXPECT_FALSE(panel.подсказка()->text().isEmpty());
    EXPECT_FALSE(panel.подсказка()->isHidden());
    EXPECT_EQ(panel.кнопка_разрешить()->text(), "Разрешить доступ");
}

// The signal comes before the template list does, and in between the first step must not look as
// if nobody had signed in. The delay of 4000 ms lies well within the window's own limit, so the
// step appears in the end.
TEST_F(OnboardingTest, WhileTheTemplatesLoadTheSignInStepSaysSignedIn) {
    // A slow template list keeps the window on its first step for a while.
    standin->fault({{"method", "GET"}, {"path", "/templates"}, {"kind", "delay"}, {"ms", 4000}});
    auto w = window();
    QSignalSpy signed_in(w.get(), &OnboardingWindow::signedIn);
    SigninPanel& panel = *w->панель_входа();
    browser_signs_in(true);
    panel.кнопка_войти()->click();
    ASSERT_TRUE(testing_support::spin_until([&] { return signed_in.count() == 1; }, WAIT_MS))
        << panel.ошибка()->text().toStdString();
    ASSERT_EQ(w->текущий(), "вход") << "the list is still on its way";
    EXPECT_TRUE(panel.вошёл());
    EXPECT_EQ(panel.заголовок()->text(), "Вход выполнен");
    EXPECT_NE(panel.заголовок()->text(), "Записывайте встречи без ботов");
    EXPECT_FALSE(panel.кнопка_войти()->isEnabled());
    EXPECT_EQ(panel.кнопка_войти()->text(), "Вы вошли");
    EXPECT_TRUE(panel.когда()->isHidden());
    EXPECT_TRUE(panel.кнопка_отменить()->isHidden());

    // Pressing it anyway starts no second sign-in in the browser.
    panel.кнопка_войти()->click();
    // A disabled button ignores click(), so the panel neither waits nor has a sign-in running.
    EXPECT_FALSE(panel.ждёт());
    EXPECT_EQ(panel.идущих(), 0);
    ASSERT_TRUE(testing_support::spin_until([&] { return w->текущий() != "вход"; }, WAIT_MS));
    EXPECT_EQ(w->текущий(), "шаблон");
    EXPECT_EQ(addresses().size(), 1u) << "one sign-in in the browser";
}
