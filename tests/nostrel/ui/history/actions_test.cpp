// The actions of the history window against the stand-in server: a shared
// meeting's greyed controls, deleting, rebuilding, sending from the list,
// the speakers and letter windows opened for real, and the new people.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QWidgetAction>

#include "nostrel/ui/history/spisok.h"
#include "nostrel/ui/letter/otpravka.h"
#include "nostrel/ui/letter/preview_window.h"
#include "nostrel/ui/new_contacts/novye_kontakty.h"
#include "nostrel/ui/share/podelitsya.h"
#include "nostrel/ui/speakers/kto_govoril.h"
#include "tests/nostrel/ui/history/history_fixture.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/nostrel/ui/speakers/speakers_meeting.h"
#include "tests/support/small_windows.h"

namespace И = nostrel::ui::история;
using testing_support::HistoryTest;
using testing_support::ScriptedWindows;
using testing_support::settle;
using testing_support::wait_for;
using testing_support::when_modal;
using tolvern::Json;

namespace {

// What a test compares of a menu entry. Whole menus are checked as vectors of these, so the order,
// the wording and the greying are covered by one comparison.
struct Entry {
    QString text;
    bool enabled;
    // Member by member comparison, which comparing two vectors of entries needs.
    bool operator==(const Entry&) const = default;
};

// Separators are left out, so indexes into the result count real entries. An entry that carries a
// widget is reported by the text and state of its action. The state of the widget itself has to be
// checked through delete_button().
std::vector<Entry> entries(QMenu* menu) {
    std::vector<Entry> out;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
            out.push_back({a->text(), a->isEnabled()});
        }
    }
    return out;
}

// Looks at the first widget entry and stops there. The result is null when the menu has no such
// entry, and also when that entry holds something other than a push button.
QPushButton* delete_button(QMenu* menu) {
    for (QAction* a : menu->actions()) {
        if (auto* w = qobject_cast<QWidgetAction*>(a)) {
            return qobject_cast<QPushButton*>(w->defaultWidget());
        }
    }
    return nullptr;
}

}  // namespace

class HistoryActionsTest : public HistoryTest {
protected:
    // A ready meeting of the colleague "kolleg" shared with ivanova.
    long long shared_meeting() {
        // The account has to exist before meetings can be seeded for its login and before it can
        // sign in.
        standin->control("POST", "/_test/employees",
                         {{"login", "kolleg"},
                          {"name", "Коллега Кол"},
                          {"email", "kolleg@orvanta.test"},
                          {"role", "user"},
                          {"password", "demo"}});
        const long long id = seed(Json::array({ready("Чужая")}), "kolleg").at(0);
        // Shared through the colleague's own session, since the meeting belongs to that account.
        nostrel::client::Client(standin->sign_in("kolleg")).share(id, "ivanova");
        // open() builds the window's client from `me`, so this must be done before the window is
        // opened for it to belong to ivanova.
        me = standin->sign_in("ivanova");
        return id;
    }
};

TEST_F(HistoryActionsTest, SharedMeetingGreysItsControlsNeverHidesThem) {
    const long long id = shared_meeting();
    auto w = open();
    // Waits until the letter is in the pane, so that the checks below see the controls as set for
    // this meeting and not the state before its answer.
    ASSERT_TRUE(letter_of(*w, id));
    EXPECT_TRUE(w->список()
                    ->item(0)
                    ->data(nostrel::ui::список::РОЛЬ_СОСТОЯНИЯ)
                    .toString()
                    .contains(QStringLiteral(" · автор: ")));
    for (QPushButton* b :
         {w->карандаш(), w->кнопка_редактировать(), w->кнопка_спикеры(), w->кнопка_отправить()}) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    }
    // Reading stays possible: the transcript tab is enabled while the four controls that change or
    // send the meeting are greyed.
    EXPECT_TRUE(w->вкладка_расшифровки()->isEnabled());

    // The flag chooses the menu. With true it is the full one of seven entries, and with false the
    // shorter one of four, without editing, transcript and renaming. Entries that are not allowed
    // stay in place, disabled.
    const std::vector<Entry> context = entries(w->заполнить_меню(id, true));
    EXPECT_EQ(context, (std::vector<Entry>{{"Редактировать саммари", false},
                                           {"Показать расшифровку", true},
                                           {"Кто говорил", false},
                                           {"Поделиться с коллегой", false},
                                           {"Переименовать", false},
                                           {"Собрать другим шаблоном", false},
                                           {"Удалить встречу", false}}));
    QMenu* more = w->заполнить_меню(id, false);
    EXPECT_EQ(entries(more), (std::vector<Entry>{{"Кто говорил", false},
                                                 {"Поделиться с коллегой", false},
                                                 {"Собрать другим шаблоном", false},
                                                 {"Удалить встречу", false}}));
    ASSERT_NE(delete_button(more), nullptr);
    EXPECT_EQ(delete_button(more)->objectName(), QStringLiteral("опасный"));
    // The button is a widget of its own inside the menu, so its state is checked apart from that
    // of its action.
    EXPECT_FALSE(delete_button(more)->isEnabled());

    // The delete key asks all the same; the server's refusal is shown.
    ScriptedWindows windows;
    // One answer is enough: the first window asks whether to delete, and the second just reports
    // the refusal.
    windows.answer(ScriptedWindows::yes());
    w->список()->setFocus();
    QTest::keyClick(w->список(), Qt::Key_Delete);
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[0].текст,
              QStringLiteral("Удалить «Чужая»?\n\nПропадут и запись, и расшифровка, и саммари. "
                             "Восстановить будет нечем."));
    EXPECT_EQ(windows.asked()[1].заголовок, QStringLiteral("Удаление"));
    EXPECT_FALSE(windows.asked()[1].текст.isEmpty());
    // The refused meeting must keep its row.
    EXPECT_EQ(w->список()->count(), 1);
}

TEST_F(HistoryActionsTest, DeleteActsOnTheMeetingItStartedWith) {
    const auto ids = seed(Json::array({ready("Первая"), ready("Вторая")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[1]));
    // While the question is open the selection moves on: the meeting asked
    // about is still the one deleted.
    QListWidget* list = w->список();
    const int other = row_of(*w, ids[0]);
    // ScriptedWindows hands out prepared answers, but here something must happen while the
    // question is open. The test therefore installs its own responder, which selects the other row
    // before it agrees.
    std::vector<nostrel::ui::окна::Вопрос> asked;
    auto previous = nostrel::ui::окна::заменить_ответчика([&](const nostrel::ui::окна::Вопрос& q) {
        asked.push_back(q);
        list->setCurrentRow(other);
        return nostrel::ui::окна::Ответ{.принят = true};
    });
    w->удалить();
    // Put back before the first assertion. A failed ASSERT leaves the test at once, and the
    // responder refers to local variables that would be gone by then.
    nostrel::ui::окна::заменить_ответчика(previous);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].текст.startsWith(QStringLiteral("Удалить «Вторая»?")));
    EXPECT_EQ(count("DELETE", path(ids[1])), 1u);
    EXPECT_EQ(count("DELETE", path(ids[0])), 0u);
    // The card goes right after the deletion, without waiting. The row goes with a later list
    // answer, which is why the next check waits.
    EXPECT_FALSE(w->cards().count(ids[1]));
    ASSERT_TRUE(wait_for([&] { return list->count() == 1; }));

    // Deleting the only meeting leaves an empty list and a cleared pane.
    ASSERT_TRUE(letter_of(*w, ids[0]));
    ScriptedWindows windows;
    windows.answer(ScriptedWindows::yes());
    w->удалить();
    ASSERT_TRUE(wait_for([&] { return list->count() == 0; }));
    EXPECT_TRUE(w->вид()->toPlainText().isEmpty());
}

TEST_F(HistoryActionsTest, RebuildAsksWithTheLowerCaseTitleAndSendsTheKey) {
    const auto ids = seed(Json::array({ready("Пилот")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[0]));
    // The expected texts are built from the server's own profiles, so the test does not depend on
    // their wording.
    const auto profiles = nostrel::client::Client(me).profiles();
    ASSERT_FALSE(profiles.empty());
    ScriptedWindows windows;
    // Answers are used in the order given: the first row of the template choice, then yes to the
    // warning.
    windows.answer(ScriptedWindows::row(0)).answer(ScriptedWindows::yes());
    const long long seq = standin->last_seq();
    w->пересобрать();
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[0].варианты.at(0),
              QString::fromStdString(profiles[0].title + " — " + profiles[0].description));
    // The title stands in the middle of a sentence here, so it is expected in lower case, while
    // the list of templates shows it unchanged.
    EXPECT_EQ(windows.asked()[1].текст,
              QStringLiteral("Обработать заново и собрать «") +
                  QString::fromStdString(profiles[0].title).toLower() +
                  QStringLiteral("» саммари?\n\nПравки в саммари будут перезаписаны."));
    EXPECT_EQ(windows.asked()[1].да, QStringLiteral("Пересобрать"));
    const auto rebuilds = standin->requests("POST", path(ids[0], "/rebuild"), seq);
    ASSERT_EQ(rebuilds.size(), 1u);
    // The request carries the profile's key, not the title the user saw.
    EXPECT_EQ(testing_support::field(rebuilds[0].value("form", Json::array()), "profile"),
              profiles[0].key);
    // The mark was taken before the rebuild, so this is the list request that follows it.
    EXPECT_TRUE(wait_for([&] { return count("GET", "/meetings", seq) == 1; }));
}

TEST_F(HistoryActionsTest, SendFromTheList) {
    // Three cases: a meeting without a letter yet, a letter with a "(?)" mark, and a letter
    // without marks. The list shows the newest first, so ids[2] is the top row and is the one the
    // window opens with.
    const auto ids =
        seed(Json::array({{{"title", "В работе"}, {"status", "transcribing"}, {"progress", 0.4}},
                          ready("С пометкой", "<p>Договорились с Кварцлайн (?) о пилоте.</p>"),
                          ready("Чистая", "<p>Договорились о пилоте.</p>")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[2]));
    ScriptedWindows windows;

    // No letter yet.
    w->отправить(ids[0]);
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Отправка"));
    EXPECT_TRUE(
        windows.asked()[0].текст.startsWith(QStringLiteral("Письмо ещё не готово. Состояние: ")));

    // Cancelled at the question whom to send to.
    when_modal([](QWidget* modal) {
        auto* ask = dynamic_cast<nostrel::ui::отправка::КомуОтправить*>(modal);
        ASSERT_NE(ask, nullptr);
        ask->кнопка_отмены()->click();
    });
    w->отправить(ids[2]);
    EXPECT_EQ(count("POST", path(ids[2], "/send")), 0u);

    // A mark: the warning declined sends nothing.
    when_modal([](QWidget* modal) {
        // The first button means sending to oneself, which the "self" in the request below
        // confirms.
        dynamic_cast<nostrel::ui::отправка::КомуОтправить*>(modal)->кнопки().at(0)->click();
    });
    w->отправить(ids[1]);
    // No answer was scripted for the warning, and the test relies on that counting as a refusal:
    // the question is recorded, and no letter is sent.
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[1].вид, nostrel::ui::окна::Вид::спросить);
    EXPECT_TRUE(windows.asked()[1].текст.contains(QStringLiteral("Кварцлайн")));
    EXPECT_EQ(count("POST", path(ids[1], "/send")), 0u);

    // To oneself: sent, the delivery reported, the list not asked again.
    const long long seq = standin->last_seq();
    when_modal([](QWidget* modal) {
        dynamic_cast<nostrel::ui::отправка::КомуОтправить*>(modal)->кнопки().at(0)->click();
    });
    w->отправить(ids[2]);
    const auto sends = standin->requests("POST", path(ids[2], "/send"), seq);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(testing_support::field(sends[0].value("form", Json::array()), "to"), "self");
    // The third window reports the delivery. A letter without marks brings no warning, so nothing
    // else is asked in between.
    ASSERT_EQ(windows.asked().size(), 3u);
    EXPECT_EQ(windows.asked()[2].заголовок, QStringLiteral("Отправка"));
    // Proving that a request does not come needs time. A count taken at once would be zero even if
    // one were about to be sent.
    settle();
    EXPECT_EQ(count("GET", "/meetings", seq), 0u);
}

TEST_F(HistoryActionsTest, SpeakersAcceptedReloadsRejectedDoesNot) {
    const long long id = testing_support::naming_meeting(
        *standin, me, "", Json::array({testing_support::voice_json("Голос 1")}));
    set(id, {{"transcript", "Голос 1: добрый день"}});
    auto w = open();
    // The banner appears when the answer about the meeting has arrived, and from then on the
    // speakers window can be opened.
    ASSERT_TRUE(wait_for([&] { return !w->плашка()->isHidden(); }));
    EXPECT_TRUE(w->кнопка_спикеры()->isEnabled());

    // This mark serves both halves of the test: zero list requests after "later", then one in
    // total after "done".
    long long seq = standin->last_seq();
    when_modal([](QWidget* modal) {
        dynamic_cast<nostrel::ui::кто_говорил::SpeakersWindow*>(modal)->кнопка_позже()->click();
    });
    w->кнопка_спикеры()->click();
    settle();
    EXPECT_EQ(count("GET", "/meetings", seq), 0u);

    // The second time the window is opened from the banner's button, a name is given to the first
    // voice, and accepting it sends the names and reloads the list.
    when_modal([](QWidget* modal) {
        auto* speakers = dynamic_cast<nostrel::ui::кто_говорил::SpeakersWindow*>(modal);
        speakers->карточки().at(0)->поле()->setText(QStringLiteral("Сомов Пётр"));
        speakers->кнопка_готово()->click();
    });
    w->кнопка_кто_говорил()->click();
    EXPECT_EQ(count("POST", path(id, "/speakers"), seq), 1u);
    EXPECT_TRUE(wait_for([&] { return count("GET", "/meetings", seq) == 1; }));
}

TEST_F(HistoryActionsTest, LetterWindowClosedGivesFreshDetails) {
    const auto ids = seed(Json::array({ready("Пилот", "<p>Старое письмо</p>")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[0]));
    const long long seq = standin->last_seq();
    // The letter is changed on the server while its window is open, and the window is then closed
    // without saving. The new text can reach the pane only if the details are fetched again even
    // after a rejected window.
    when_modal([this, &ids](QWidget* modal) {
        auto* letter = dynamic_cast<nostrel::ui::PreviewWindow*>(modal);
        ASSERT_NE(letter, nullptr);
        // Edited elsewhere meanwhile: the pane must not keep the old text.
        set(ids[0], {{"letter", "<p>Новое письмо</p>"}});
        letter->reject();
    });
    w->кнопка_редактировать()->click();
    ASSERT_TRUE(
        wait_for([&] { return w->вид()->toPlainText() == QStringLiteral("Новое письмо"); }));
    EXPECT_GE(count("GET", path(ids[0]), seq), 2u);  // the window's own and the fresh details
    // Marks can be answered again once the fresh letter is shown.
    EXPECT_TRUE(w->можно_отвечать());
}

TEST_F(HistoryActionsTest, NewPeopleCountAndWindow) {
    // The last argument lists the participants, one per line, as name, company and address. Two
    // lines give the count of 2 expected below.
    const long long id = testing_support::ready_meeting(
        *standin, me, "<p>Итог</p>", "Голос 1: да",
        "Сомов Пётр; Кварц; somov@quartz.test\nЛеснова Анна; Кварц; lesnova@quartz.test");
    set(id, {{"summary", "итог"}});
    auto w = open();
    ASSERT_TRUE(letter_of(*w, id));
    // The count is waited for separately from the letter, as it may arrive later. Until it is
    // known there is no value at all.
    ASSERT_TRUE(wait_for([&] { return w->новых_людей() == std::optional<std::size_t>(2); }));
    const auto more = entries(w->заполнить_меню(id, false));
    ASSERT_GE(more.size(), 2u);
    // Index 1 because entries() drops separators: the entry with the count comes second among the
    // real ones.
    EXPECT_EQ(more[1], (Entry{QStringLiteral("Новые люди · 2"), true}));

    when_modal([](QWidget* modal) {
        auto* people = dynamic_cast<nostrel::ui::NewContactsWindow*>(modal);
        ASSERT_NE(people, nullptr);
        people->кнопка_добавить()->click();
    });
    w->новые_люди();
    // After the people are added the count becomes empty, not zero.
    ASSERT_TRUE(wait_for([&] { return !w->новых_людей().has_value(); }));

    ScriptedWindows windows;
    // With nobody left to add, a message is shown in place of the window.
    w->новые_люди();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].текст,
              QStringLiteral("Все участники этой встречи уже в справочнике."));
}

TEST_F(HistoryActionsTest, SharingOpensForTheMeetingItStartedWith) {
    const auto ids = seed(Json::array({ready("Пилот «Кварц»"), ready("Другая")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[1]));
    const long long seq = standin->last_seq();
    // If no window opened, the lambda and its checks would not run and the test could still pass.
    // The flag makes that case fail.
    bool opened = false;
    when_modal([&](QWidget* modal) {
        auto* share = dynamic_cast<nostrel::ui::Поделиться*>(modal);
        ASSERT_NE(share, nullptr);
        opened = true;
        share->кнопка_готово()->click();
    });
    // The meeting shown is ids[1] and the one shared is ids[0], so the two counts below tell
    // whether the window took the id it was given or the selection.
    w->поделиться(ids[0]);
    EXPECT_TRUE(opened);
    EXPECT_EQ(count("GET", path(ids[0], "/shares"), seq), 1u);
    EXPECT_EQ(count("GET", path(ids[1], "/shares"), seq), 0u);
}
