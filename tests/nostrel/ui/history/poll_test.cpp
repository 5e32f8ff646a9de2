// The history window's poll and its reading pane against the stand-in
// server: what a list answer changes and what it leaves alone, answers out
// of order, the transcript, the banner and state texts, failures, marks,
// renaming and the local recordings.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/ui/history/spisok.h"
#include "nostrel/ui/letter/pometki_ui.h"
#include "tests/nostrel/ui/history/history_fixture.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/small_windows.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace И = nostrel::ui::история;
namespace П = nostrel::ui::пометки;
using testing_support::HistoryTest;
using testing_support::ScriptedWindows;
using testing_support::settle;
using testing_support::wait_for;
using testing_support::when_modal;
using tolvern::Json;

namespace {

// Reads the state text the row keeps under its own role, not the visible text of the item.
QString state_line(const QListWidget* list, int row) {
    return list->item(row)->data(nostrel::ui::список::РОЛЬ_СОСТОЯНИЯ).toString();
}

// Two hundred paragraphs make the letter far taller than the pane, because the scroll checks need
// a bar that can move.
std::string long_letter() {
    std::string letter;
    for (int i = 0; i < 200; ++i) {
        letter += "<p>Абзац " + std::to_string(i) + ": договорились о сроках.</p>";
    }
    return letter;
}

// Double-clicks the pane at `at`; true when the answer window opened (it is
// worked by `answer`, or closed).
bool double_click(nostrel::ui::HistoryWindow& w, const QString& at,
                  std::function<void(П::ОтветНаПометку&)> answer = {}) {
    QTextEdit* view = w.вид();
    // Finds the text in the plain document. A missing text fails the check but does not stop the
    // helper, which then clicks at the start of the document.
    const auto where = view->toPlainText().indexOf(at);
    EXPECT_GE(where, 0) << at.toStdString();
    QTextCursor cursor(view->document());
    // One position further in, so that the click lands inside the searched text and not on its
    // left edge.
    cursor.setPosition(static_cast<int>(where) + 1);
    bool opened = false;
    // Held through a QPointer, which turns null when the watching timer is deleted elsewhere. The
    // delete at the end is then harmless.
    QPointer<QTimer> watch = when_modal([&opened, answer](QWidget* modal) {
        opened = true;
        auto* dialog = dynamic_cast<П::ОтветНаПометку*>(modal);
        if (dialog && answer) {
            answer(*dialog);
        } else {
            // Reached when the caller gave no answer or when some other window opened. It still
            // has to be closed, or the double click would not return.
            modal->close();
        }
    });
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(cursor).center());
    // When no window opened, the watch is still waiting. Left alone, it could catch the next modal
    // window of the test.
    delete watch.data();
    return opened;
}

}  // namespace

TEST_F(HistoryTest, UnchangedPollLeavesPaneScrollAndTitleAlone) {
    Json many = Json::array();
    // Forty rows do not fit into the list, so it can be scrolled.
    for (int i = 0; i < 40; ++i) {
        many.push_back(ready("Встреча " + std::to_string(i), long_letter()));
    }
    const auto ids = seed(many);
    auto w = open();
    const long long middle = ids[20];
    w->список()->setCurrentRow(row_of(*w, middle));
    ASSERT_TRUE(letter_of(*w, middle));
    QScrollBar* list_bar = w->список()->verticalScrollBar();
    // Scrolled after the selection, because making a row current scrolls the list to it.
    list_bar->setValue(list_bar->maximum() / 2);
    const int list_scroll = list_bar->value();
    // At zero the later comparisons would prove nothing, since a list thrown back to the top would
    // also be at zero.
    ASSERT_GT(list_scroll, 0);
    QScrollBar* pane_bar = w->вид()->verticalScrollBar();
    pane_bar->setValue(pane_bar->maximum() / 3);
    const int pane_scroll = pane_bar->value();
    ASSERT_GT(pane_scroll, 0);
    const QString title = w->название()->text();

    const long long seq = standin->last_seq();
    poll(*w);
    settle();
    // An answer equal to the last one must not rebuild the rows, and the check below adds that the
    // details are not asked for again.
    EXPECT_FALSE(w->последний_список_заново());
    EXPECT_EQ(count("GET", path(middle), seq), 0u);
    EXPECT_EQ(pane_bar->value(), pane_scroll);
    EXPECT_EQ(list_bar->value(), list_scroll);
    EXPECT_EQ(w->название()->text(), title);

    // A new meeting changes the list: rebuilt, yet the view stays where it
    // was scrolled and the selection stays.
    seed(Json::array({ready("Новая")}));
    poll(*w);
    settle();
    EXPECT_TRUE(w->последний_список_заново());
    EXPECT_EQ(w->выбранная(), middle);
    // The new meeting goes in at the top and moves the other rows down by one, yet the value of
    // the bar has to stay as it was.
    EXPECT_EQ(list_bar->value(), list_scroll);
    EXPECT_EQ(pane_bar->value(), pane_scroll);
    // Counted from the mark before the first poll, so this covers both polls.
    EXPECT_EQ(count("GET", path(middle), seq), 0u);
}

TEST_F(HistoryTest, ProgressUpdatesTheRowANewNoteFetchesAgain) {
    const auto ids = seed(
        Json::array({{{"title", "Распознаётся"}, {"status", "transcribing"}, {"progress", 0.1}}}));
    auto w = open();
    ASSERT_TRUE(wait_for([&] { return w->в_панели() == И::Панель::состояние; }));
    // Kept as a whole to show below that a progress step leaves the pane alone.
    const QString pane = w->вид()->toPlainText();
    EXPECT_TRUE(pane.startsWith(QStringLiteral("Состояние: "))) << pane.toStdString();
    const QString row_before = state_line(w->список(), 0);

    long long seq = standin->last_seq();
    set(ids[0], {{"progress", 0.2}});
    poll(*w);
    settle();
    // Going from 0.1 to 0.2 changes the text of the row in place: the list is not rebuilt and no
    // details are fetched.
    EXPECT_NE(state_line(w->список(), 0), row_before);
    EXPECT_FALSE(w->последний_список_заново());
    EXPECT_EQ(w->вид()->toPlainText(), pane);
    EXPECT_EQ(count("GET", path(ids[0]), seq), 0u);

    set(ids[0], {{"note", "ждёт свободного распознавателя"}});
    poll(*w);
    // A changed note, unlike progress, makes the window ask for the meeting again. The mark is
    // older than the progress step, so this is the first such request of the two polls.
    EXPECT_TRUE(wait_for([&] { return count("GET", path(ids[0]), seq) == 1; }));
}

TEST_F(HistoryTest, TickDuringARunningRequestIsSkipped) {
    seed(Json::array({ready("Одна")}));
    auto w = open();
    // Lets the answers that follow opening arrive first, so that the requests counted from the
    // next mark belong to this test.
    settle();
    const long long seq = standin->last_seq();
    // The answer is held for 1500 ms, which keeps the request running while the two ticks are
    // fired.
    standin->fault({{"method", "GET"}, {"path", "/meetings"}, {"kind", "delay"}, {"ms", 1500}});
    w->reload();
    ASSERT_TRUE(w->список_идёт());
    w->_тик();
    w->_тик();
    const int before = lists;
    ASSERT_TRUE(wait_for([&] { return lists > before; }));
    // One request although there were two ticks: a tick during a running request is dropped, not
    // put off until later.
    EXPECT_EQ(count("GET", "/meetings", seq), 1u);

    // A reload after an action still goes while a poll runs.
    standin->fault({{"method", "GET"}, {"path", "/meetings"}, {"kind", "delay"}, {"ms", 800}});
    w->reload();
    w->reload();
    ASSERT_TRUE(wait_for([&] { return !w->список_идёт(); }));
    // The mark has not moved since the first part, so this is 1 + 2 = 3. An explicit reload is
    // sent even while another one runs, unlike a tick.
    EXPECT_EQ(count("GET", "/meetings", seq), 3u);
}

TEST_F(HistoryTest, FirstAnswerEmptyListAndVanishedMeeting) {
    const long long seq = standin->last_seq();
    auto w = open();
    EXPECT_EQ(w->список()->count(), 0);
    EXPECT_FALSE(w->выбранная());
    EXPECT_FALSE(w->кнопка_ещё()->isEnabled());
    settle();
    for (const Json& e : standin->log(seq)) {
        // rfind with position 0 tests for a prefix. Paths of single meetings start with
        // "/meetings/", while the list's own path has no final slash, so the check passes if no
        // details were asked for while the list was empty.
        EXPECT_EQ(e.value("path", "").rfind("/meetings/", 0), std::string::npos)
            << e.value("path", "");
    }

    const auto ids = seed(Json::array({ready("Старая"), ready("Новая", "<p>Новое письмо</p>")}));
    poll(*w);
    EXPECT_EQ(w->выбранная(), ids[1]);  // the first row: the newest
    ASSERT_TRUE(letter_of(*w, ids[1]));
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Новое письмо"));
    EXPECT_TRUE(w->карандаш()->isEnabled());

    // Deleted past the window, by a separate client, so the window learns of it from the next
    // poll.
    nostrel::client::Client(me).delete_meeting(ids[1]);
    poll(*w);
    // The other meeting is still in the list, but the selection does not jump to it. The controls
    // are disabled, and the pane keeps the text that was being read.
    EXPECT_FALSE(w->выбранная());
    EXPECT_EQ(w->список()->count(), 1);
    EXPECT_FALSE(w->карандаш()->isEnabled());
    EXPECT_FALSE(w->вкладка_саммари()->isEnabled());
    EXPECT_FALSE(w->кнопка_ещё()->isEnabled());
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Новое письмо"));
}

TEST_F(HistoryTest, ClicksFasterThanAnswersShowTheLastOne) {
    const auto ids = seed(Json::array({ready("A", "<p>Письмо A</p>"), ready("B", "<p>Письмо B</p>"),
                                       ready("X", "<p>Письмо X</p>")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[2]));
    // The order of the clicks is A, B, A. The answer for B is held for 400 ms, so it can come
    // after the last click on A and must not replace what is shown.
    standin->fault({{"method", "GET"}, {"path", path(ids[0])}, {"kind", "delay"}, {"ms", 900}});
    standin->fault({{"method", "GET"}, {"path", path(ids[1])}, {"kind", "delay"}, {"ms", 400}});
    w->список()->setCurrentRow(row_of(*w, ids[0]));
    w->список()->setCurrentRow(row_of(*w, ids[1]));
    w->список()->setCurrentRow(row_of(*w, ids[0]));
    ASSERT_TRUE(letter_of(*w, ids[0]));
    // Longer than both delays, so the late answers have had their chance to overwrite the pane
    // before it is checked.
    settle(1300);
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Письмо A"));
    EXPECT_EQ(w->название()->text(), QStringLiteral("A"));
}

TEST_F(HistoryTest, TranscriptBannerAndStateTexts) {
    // One meeting for each kind of pane: a failure with its error, a meeting waiting for speaker
    // names, and a finished one. The finished one was seeded last, so the window opens with it.
    const auto ids = seed(Json::array(
        {{{"title", "Сбой"}, {"status", "failed"}, {"error", "Файл повреждён"}},
         {{"title", "Голоса"}, {"status", "needs_speakers"}, {"transcript", "Голос 1: да"}},
         ready("Готова", "<p>Письмо</p>", "Голос 1: расшифровка")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[2]));

    // The transcript survives a refresh.
    w->вкладка_расшифровки()->click();
    ASSERT_TRUE(wait_for([&] { return w->в_панели() == И::Панель::расшифровка; }));
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Голос 1: расшифровка"));
    EXPECT_TRUE(w->вкладка_расшифровки()->isChecked());
    const long long seq = standin->last_seq();
    poll(*w);
    settle();
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Голос 1: расшифровка"));
    // The poll brings nothing new about this meeting, so neither the transcript nor the details
    // are asked for again.
    EXPECT_EQ(count("GET", path(ids[2], "/transcript"), seq), 0u);
    EXPECT_EQ(count("GET", path(ids[2]), seq), 0u);
    w->вкладка_саммари()->click();
    ASSERT_TRUE(letter_of(*w, ids[2]));

    // Waiting for the speakers: the banner, an empty pane.
    w->список()->setCurrentRow(row_of(*w, ids[1]));
    // isHidden() looks at the banner's own flag, so the answer does not depend on whether its
    // parents are on screen.
    ASSERT_TRUE(wait_for([&] { return !w->плашка()->isHidden(); }));
    EXPECT_TRUE(
        w->текст_плашки()->text().contains(QStringLiteral("Осталось проверить, кто говорил.")));
    EXPECT_TRUE(w->кнопка_кто_говорил()->isEnabled());
    EXPECT_TRUE(w->вид()->toPlainText().isEmpty());

    // Failed: the state text with the server's error.
    w->список()->setCurrentRow(row_of(*w, ids[0]));
    ASSERT_TRUE(wait_for([&] { return w->в_панели() == И::Панель::состояние; }));
    EXPECT_TRUE(w->плашка()->isHidden());
    // The state comes first and the server's error on the next line.
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Состояние: не получилось\nФайл повреждён"));
    // Send is hidden here, while a colleague's letter leaves it in place and greyed.
    EXPECT_TRUE(w->кнопка_отправить()->isHidden());
}

TEST_F(HistoryTest, FailedPollThenGoodOneBringsTheLetterBack) {
    const auto ids = seed(Json::array({ready("Пилот", "<p>Договорились о пилоте</p>")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[0]));
    standin->fault({{"method", "GET"},
                    {"path", "/meetings"},
                    {"status", 500},
                    {"body", {{"detail", "Сервер прилёг"}}}});
    poll(*w);
    ASSERT_TRUE(wait_for([&] { return w->в_панели() == И::Панель::ошибка; }));
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Сервер прилёг"));
    // The pane holds an error text now, so marks must not be answerable although the meeting is
    // still selected.
    EXPECT_FALSE(w->можно_отвечать());
    // The list is the same as before the failure. The letter must return all the same, so an
    // unchanged list may not be taken to mean that the pane is up to date.
    poll(*w);
    ASSERT_TRUE(letter_of(*w, ids[0]));
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Договорились о пилоте"));
}

TEST_F(HistoryTest, MarksAreAnsweredOnlyInTheOwnShownLetter) {
    // The same marked word is put into the letters, the transcript and both error texts. A double
    // click can find it in every pane, and what decides is where it stands.
    const std::string mark_letter = "<p>Договорились с Кварцлайн (?) о пилоте.</p>";
    const Json colleague = standin->control("POST", "/_test/employees",
                                            {{"login", "kolleg"},
                                             {"name", "Коллега Кол"},
                                             {"email", "kolleg@orvanta.test"},
                                             {"role", "user"},
                                             {"password", "demo"}});
    (void)colleague;
    const auto theirs = seed(Json::array({ready("Чужая", mark_letter)}), "kolleg");
    nostrel::client::Client(standin->sign_in("kolleg")).share(theirs[0], "ivanova");
    // Signs in as ivanova again after the colleague's session and before open(), which takes its
    // client from `me`.
    me = standin->sign_in("ivanova");
    const auto ids = seed(Json::array(
        {{{"title", "Сбой"}, {"status", "failed"}, {"error", "Кварцлайн (?) не разобран"}},
         ready("Своя", mark_letter, "Кварцлайн (?) сказал")}));
    auto w = open();
    ScriptedWindows windows;
    const long long own = ids[1];
    ASSERT_TRUE(letter_of(*w, own));
    EXPECT_TRUE(w->можно_отвечать());

    // Not in the transcript, a state text, an error text or a colleague's letter.
    w->вкладка_расшифровки()->click();
    ASSERT_TRUE(wait_for([&] { return w->в_панели() == И::Панель::расшифровка; }));
    EXPECT_FALSE(double_click(*w, QStringLiteral("Кварцлайн (?)")));
    w->вкладка_саммари()->click();
    w->список()->setCurrentRow(row_of(*w, ids[0]));
    ASSERT_TRUE(wait_for([&] { return w->в_панели() == И::Панель::состояние; }));
    EXPECT_FALSE(double_click(*w, QStringLiteral("Кварцлайн (?)")));
    w->список()->setCurrentRow(row_of(*w, theirs[0]));
    ASSERT_TRUE(letter_of(*w, theirs[0]));
    EXPECT_FALSE(w->можно_отвечать());
    EXPECT_FALSE(double_click(*w, QStringLiteral("Кварцлайн (?)")));
    // The error of a failed poll contains the mark too, which tests the error pane in the same way
    // as the others.
    standin->fault({{"method", "GET"},
                    {"path", "/meetings"},
                    {"status", 500},
                    {"body", {{"detail", "Кварцлайн (?) недоступен"}}}});
    poll(*w);
    EXPECT_FALSE(double_click(*w, QStringLiteral("Кварцлайн (?)")));
    // Besides no window opening, no letter may have been saved for the colleague's meeting or the
    // failed one.
    EXPECT_EQ(count("POST", path(theirs[0], "/letter")) + count("POST", path(ids[0], "/letter")),
              0u);

    // The own letter: answered, saved once.
    w->список()->setCurrentRow(row_of(*w, own));
    ASSERT_TRUE(letter_of(*w, own));
    EXPECT_TRUE(double_click(*w, QStringLiteral("Кварцлайн (?)"), [](П::ОтветНаПометку& d) {
        d.поле()->setText(QStringLiteral("Кварц-Лайн"));
        d.кнопка_сохранить()->click();
    }));
    // Counted over the whole log, so the earlier double click in this meeting's transcript has not
    // saved anything either.
    EXPECT_EQ(count("POST", path(own, "/letter")), 1u);
    EXPECT_TRUE(w->вид()->toPlainText().contains(QStringLiteral("Кварц-Лайн")));
}

TEST_F(HistoryTest, RenamingPausesThePollAndSavesTheTrimmedTitle) {
    const auto ids = seed(Json::array({ready("Старое название")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[0]));
    // The field is as wide as its title and 28 px, never under 160.
    QLineEdit* field = w->название();
    // Worked out from the field's own font, so it holds on any platform. A title 100 px wide gives
    // 160, and one of 200 px gives 228.
    const int width =
        std::max(160, QFontMetrics(field->font()).horizontalAdvance(field->text()) + 28);
    EXPECT_EQ(field->text(), QStringLiteral("Старое название"));
    // Equal minimum and maximum fix the width, so the layout can neither stretch nor squeeze the
    // field.
    EXPECT_EQ(field->minimumWidth(), width);
    EXPECT_EQ(field->maximumWidth(), width);
    ScriptedWindows windows;
    w->карандаш()->click();
    EXPECT_FALSE(w->название()->isReadOnly());
    EXPECT_EQ(w->карандаш()->toolTip(), QStringLiteral("Сохранить название"));
    const long long seq = standin->last_seq();
    // Even an explicit reload is held back while the title is being edited, so a list answer
    // cannot disturb the text being typed.
    w->reload();
    settle();
    EXPECT_EQ(count("GET", "/meetings", seq), 0u);

    w->название()->setText(QStringLiteral("  Новое название  "));
    QTest::keyClick(w->название(), Qt::Key_Return);
    EXPECT_TRUE(w->название()->isReadOnly());
    EXPECT_EQ(w->карандаш()->toolTip(), QStringLiteral("Переименовать встречу"));
    EXPECT_EQ(w->название()->text(), QStringLiteral("Новое название"));
    // The mark is from before the held-back reload, so the single request counted here is the one
    // that follows saving.
    ASSERT_TRUE(wait_for([&] { return count("GET", "/meetings", seq) == 1; }));
    EXPECT_EQ(nostrel::client::Client(me).history().at(0).title, "Новое название");
    // A new mark, so that the request after the refused title is not mixed up with the one after
    // the good title.
    const long long again = standin->last_seq();

    // A refusal is shown under "Название", and the list is asked for again.
    standin->fault({{"method", "POST"},
                    {"path", path(ids[0], "/title")},
                    {"status", 400},
                    {"body", {{"detail", "Название слишком длинное"}}}});
    w->карандаш()->click();
    w->название()->setText(QStringLiteral("Другое"));
    // The pencil starts the edit and, pressed again, saves it, just as the Return key did above.
    w->карандаш()->click();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Название"));
    EXPECT_EQ(windows.asked()[0].текст, QStringLiteral("Название слишком длинное"));
    EXPECT_TRUE(wait_for([&] { return count("GET", "/meetings", again) == 1; }));
}

TEST_F(HistoryTest, LocalRecordingsAndTranscribe) {
    // The label below shows the start as 14:00, which is the local time of +03:00. In another time
    // zone the expected text would differ.
    testing_support::ScopedEnv tz("TZ", "Europe/Moscow");
    testing_support::TempDir root;
    auto manifest = [&](const std::string& name, const std::string& state, const std::string& title,
                        const std::string& owner) {
        const fs::path folder = root / name;
        fs::create_directories(folder);
        nostrel::recordings_store::Manifest m;
        m.version = 1;
        m.recording_id = "rid-" + name;
        m.state = state;
        m.folder = folder;
        // An empty title or owner is left unset instead of being stored as an empty text. The
        // label and the button treat those recordings differently, as checked below.
        if (!title.empty()) {
            m.title = title;
        }
        m.started_at = "2026-05-04T14:00:00+03:00";
        if (!owner.empty()) {
            m.owner = owner;
        }
        nostrel::recordings_store::write(folder, m);
    };
    // The three share one start time and are expected in the order c, b, a, so row 0 is c and row
    // 2 is a.
    manifest("c", "queued", "Еженедельная планёрка отдела продаж", "ivanova");
    manifest("b", "draft", "", "ivanova");
    manifest("a", "queued", "Без владельца", "");
    std::vector<std::string> prepared;
    int retried = 0;
    // The two callbacks only record their calls: the first collects the recording ids it is given,
    // the second counts retries.
    auto w = open(
        root.path(), [&](const std::string& id) { prepared.push_back(id); }, [&] { ++retried; });
    ASSERT_EQ(w->локальные()->count(), 3);
    EXPECT_FALSE(w->локальные()->isHidden());
    EXPECT_FALSE(w->подпись_локальных()->isHidden());
    const QString full = QStringLiteral("Еженедельная планёрка отдела продаж · ждёт отправки");
    // A long label is cut to 31 characters plus an ellipsis, 32 in all, and the tooltip keeps the
    // full text.
    EXPECT_EQ(w->локальные()->item(0)->text(), full.left(31) + QStringLiteral("…"));
    EXPECT_EQ(w->локальные()->item(0)->toolTip(), full);
    // Without a title the start time takes its place. "04.05 14:00 · сохранено, ждёт о" is exactly
    // 31 characters, followed by the ellipsis.
    EXPECT_EQ(w->локальные()->item(1)->text(), QStringLiteral("04.05 14:00 · сохранено, ждёт о…"));
    EXPECT_EQ(w->локальные()->currentRow(), 0);

    // The expected values are running totals, since the recorded calls are not reset between the
    // clicks.
    struct Case {
        int row;
        std::vector<std::string> prepared;
        int retried;
    };
    // Row 0 is queued and has an owner, so the click retries the sending. Row 1 is a draft and row
    // 2 has no owner, so both go to the prepare callback with their ids, rid-b and then rid-a. The
    // retry count stays at 1.
    for (const Case& c : {Case{0, {}, 1}, Case{1, {"rid-b"}, 1}, Case{2, {"rid-b", "rid-a"}, 1}}) {
        w->локальные()->setCurrentRow(c.row);
        w->кнопка_расшифровать()->click();
        EXPECT_EQ(prepared, c.prepared) << c.row;
        EXPECT_EQ(retried, c.retried) << c.row;
        // The click must not move the selection, or a second click would act on another recording.
        EXPECT_EQ(w->локальные()->currentRow(), c.row);
    }

    // The folders are removed behind the window's back. The next poll has to notice it and hide
    // the empty list together with its button.
    fs::remove_all(root / "a");
    fs::remove_all(root / "b");
    fs::remove_all(root / "c");
    poll(*w);
    EXPECT_TRUE(w->локальные()->isHidden());
    EXPECT_TRUE(w->кнопка_расшифровать()->isHidden());
}
