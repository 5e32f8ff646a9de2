/*
 * Builds finish windows from made-up profiles and search functions, works their widgets as a
 * person would, and reads the outcome through title, profile, people and начало. Search text goes
 * from the field through искать to the search function, and the answer fills the list of
 * suggestions, from which a person moves to the chosen list. Answers arrive later, so those tests
 * must let the event loop run before they look. Several searches can be under way at once, and
 * only the latest text counts.
 */
#include "nostrel/ui/shell/finish_window.h"
#include "records.h"
#include "tests/support/stock_icons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using nostrel::client::Contact;
using nostrel::client::Profile;
using nostrel::ui::FinishWindow;

namespace {

// The last argument of the second profile makes its label start with "Свой · "; the first profile
// leaves it out.
std::vector<Profile> catalogue() {
    return {profile("letter", "Письмо", "коротко"),
            profile("protocol", "Протокол", "подробно", true)};
}

// Answers later for shorter texts, so the answers arrive out of order.
std::vector<Contact> slow_search(const std::string& text) {
    // size() counts UTF-8 bytes, and a Cyrillic letter takes two. "пе" is 4 bytes and "пет" is 6,
    // so both wait 400 ms; "петр ива" is 15 and waits 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(text.size() < 8 ? 400 : 20));
    return {contact("Ответ на " + text, "Каври", "p@kavri.test")};
}

// Calls искать directly, so the tests do not have to wait for typing to trigger a search.
void type(FinishWindow& w, const QString& text) {
    w.поле_поиска()->setText(text);
    w.искать();
}

}  // namespace

TEST(FinishWindow, BuildsFromItsInputsAndReadsResults) {
    const QDateTime start(QDate(2026, 9, 14), QTime(10, 3, 27));
    FinishWindow w(7, catalogue(), "protocol", nullptr, nullptr, start, false,
                   nostrel::тексты::Участник{"  Иванова Анна ", "", "ivanova@orvanta.test"});
    // The start passed with false shows the date hint; the window built without a start further
    // down keeps it hidden.
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Встреча записана"));
    EXPECT_EQ(w.кнопка_готово()->text(), QStringLiteral("Расшифровать"));
    EXPECT_EQ(w.список_шаблонов()->itemText(1), QStringLiteral("Свой · Протокол — подробно"));
    EXPECT_EQ(w.profile(), "protocol");
    EXPECT_FALSE(w.подсказка_даты()->isHidden());
    EXPECT_EQ(w.people().size(), 1u);
    // The spaces around the name are trimmed, and the empty company keeps its place between the
    // separators.
    EXPECT_EQ(w.participants(), "Иванова Анна; ; ivanova@orvanta.test");

    // A title of spaces only counts as empty, and the default "Встреча" takes its place.
    w.поле_названия()->setText("   ");
    EXPECT_EQ(w.title(), "Встреча");
    // The day before keeps the time of day.
    w.поле_дня()->setDate(QDate(2026, 9, 13));
    EXPECT_EQ(w.начало(), QDateTime(QDate(2026, 9, 13), QTime(10, 3, 27)));

    FinishWindow exact(1, {}, "", nullptr);
    EXPECT_TRUE(exact.подсказка_даты()->isHidden());
    // With no profiles there is nothing to choose, and the result is an empty optional rather than
    // an empty string.
    EXPECT_FALSE(exact.profile().has_value());
}

// The title stands as given and the main button carries no stock icon,
// even under a desktop theme that gives them.
TEST(FinishWindow, TitleAndButtonAsThePersonSeesThem) {
    // Must exist before the window is built, so that its buttons are created under this theme.
    testing_support::StockIconsOnButtons desktop;
    FinishWindow w(7, catalogue(), "letter", nullptr);
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Встреча записана"));
    EXPECT_EQ(w.кнопка_готово()->text(), QStringLiteral("Расшифровать"));
    EXPECT_TRUE(w.кнопка_готово()->icon().isNull());
    w.close();
}

TEST(FinishWindow, EnterInTheSearchAddsTheNameAndNeverConfirms) {
    FinishWindow w(1, catalogue(), "letter", nullptr);
    w.show();
    QSignalSpy accepted(&w, &QDialog::accepted);
    w.поле_поиска()->setText(QStringLiteral("Пётр"));
    // In a QDialog, Enter normally presses the default button. The search field has to keep the
    // key for itself, or adding a name would close the window.
    QTest::keyClick(w.поле_поиска(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(w.people().size(), 1u);
    EXPECT_EQ(w.people()[0].name, "Пётр");
    EXPECT_TRUE(w.поле_поиска()->text().isEmpty());
    // An empty field adds nothing and still does not confirm.
    QTest::keyClick(w.поле_поиска(), Qt::Key_Enter);
    EXPECT_EQ(w.people().size(), 1u);
    EXPECT_EQ(accepted.count(), 0);
    // The same name again keeps one entry.
    w.поле_поиска()->setText(QStringLiteral(" Пётр "));
    QTest::keyClick(w.поле_поиска(), Qt::Key_Return);
    EXPECT_EQ(w.people().size(), 1u);
    // Without a client typing shows no suggestions.
    w.поле_поиска()->setText(QStringLiteral("пет"));
    w.искать();
    // Waits past the typing delay, so a search that was merely postponed would show up too.
    QTest::qWait(FinishWindow::DELAY_MS + 100);
    EXPECT_TRUE(w.подсказки()->isHidden());
    // Removing takes the person at the same row.
    w.выбранные()->setCurrentRow(0);
    w.кнопка_убрать()->click();
    EXPECT_TRUE(w.people().empty());
    EXPECT_EQ(w.выбранные()->count(), 0);
}

TEST(FinishWindow, OnlyTheAnswerForTheLatestTextIsShown) {
    FinishWindow w(1, catalogue(), "letter", slow_search);
    w.show();
    type(w, QStringLiteral("пе"));
    type(w, QStringLiteral("пет"));
    type(w, QStringLiteral("петр ива"));
    // The answer for the last text comes first, after about 20 ms, and those for the shorter texts
    // after about 400 ms. Waiting 700 ms lets the stale answers arrive and try to replace it.
    QTest::qWait(700);
    ASSERT_EQ(w.подсказки()->count(), 1);
    EXPECT_EQ(w.подсказки()->item(0)->text(),
              QStringLiteral("Ответ на петр ива — Каври — p@kavri.test"));
    EXPECT_TRUE(w.подсказки()->isVisible());

    // Down, then Enter takes the suggestion with all three fields.
    QTest::keyClick(w.поле_поиска(), Qt::Key_Down);
    EXPECT_EQ(w.подсказки()->currentRow(), 0);
    // The key goes to the list and not to the field, where Enter would add the typed text as a
    // bare name.
    QTest::keyClick(w.подсказки(), Qt::Key_Return);
    ASSERT_EQ(w.people().size(), 1u);
    EXPECT_EQ(w.people()[0].company, "Каври");
    EXPECT_EQ(w.people()[0].email, "p@kavri.test");
    EXPECT_TRUE(w.подсказки()->isHidden());
}

TEST(FinishWindow, LateAnswersNeverReachAClosedWindow) {
    std::atomic<int> answered{0};
    {
        // The counter is atomic and declared outside the block, because the search may finish on
        // another thread after the window is destroyed.
        FinishWindow w(1, catalogue(), "letter", [&](const std::string& text) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ++answered;
            return std::vector<Contact>{contact(text)};
        });
        type(w, QStringLiteral("пётр"));
    }
    QTest::qWait(400);  // the answer arrives after the window is gone; no crash
    // The search already started runs to its end, and exactly once; only its answer is dropped.
    EXPECT_EQ(answered.load(), 1);
}

TEST(FinishWindow, AFreshCatalogueKeepsTheSelectionWhenItCan) {
    FinishWindow w(1, {profile("letter", "Последний выбранный шаблон")}, "letter", nullptr);
    // An empty catalogue is ignored, so the profile known so far stays available.
    w.apply_profiles({});
    EXPECT_EQ(w.список_шаблонов()->count(), 1);
    w.apply_profiles(catalogue());
    EXPECT_EQ(w.список_шаблонов()->count(), 2);
    // The selection follows the profile's id: "letter" stays chosen although its label has
    // changed.
    EXPECT_EQ(w.profile(), "letter");
    w.список_шаблонов()->setCurrentIndex(1);
    // The chosen "protocol" is missing from this catalogue, so the first entry, "summary", is
    // taken, not the earlier "letter".
    w.apply_profiles({profile("summary", "Саммари"), profile("letter", "П")});
    EXPECT_EQ(w.profile(), "summary");
}

// A side that was not heard is said above everything, before anything is
// sent; without one the window is as it always was.
TEST(FinishWindow, TellsASideThatWasNotHeard) {
    FinishWindow w(7, catalogue(), "letter", nullptr);
    // isVisible is false for any child of a window that is not shown, so the checks below need
    // this.
    w.show();
    EXPECT_FALSE(w.строка_тишины()->isVisible());
    w.показать_тишину(QStringLiteral("Микрофона не было слышно всю запись (2 мин)"));
    EXPECT_TRUE(w.строка_тишины()->isVisible());
    // The window adds the closing sentence itself; callers pass only the first part, without a
    // full stop.
    EXPECT_EQ(w.строка_тишины()->text(),
              QStringLiteral("Микрофона не было слышно всю запись (2 мин). Расшифровка может "
                             "оказаться неполной"));
    // Showing the line only schedules a new layout. Without activating it here the positions
    // compared next could be old ones.
    w.layout()->activate();
    EXPECT_LT(w.строка_тишины()->mapTo(&w, QPoint(0, 0)).y(),
              w.поле_названия()->mapTo(&w, QPoint(0, 0)).y());
    // An empty text hides the line again.
    w.показать_тишину({});
    EXPECT_FALSE(w.строка_тишины()->isVisible());
}
