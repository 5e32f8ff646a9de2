// The contact picker against the stand-in's directory: one search per pause
// in typing, the rows, choosing, and adding a missing person.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "nostrel/ui/contact_picker/vybor_kontakta.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/small_windows.h"
#include "tests/support/spin.h"

using nostrel::client::Client;
using testing_support::field;
using testing_support::ScriptedWindows;
using testing_support::when_modal;
using tolvern::Json;
namespace В = nostrel::ui::выбор_контакта;

namespace {

// Collects the cell texts of one row from left to right, so a test can compare every column in one
// check. Every cell of the row must hold an item, because item() gives null for an unset cell and
// text() is called on the result directly.
QStringList row(const QTableWidget* table, int r) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        out << table->item(r, c)->text();
    }
    return out;
}

}  // namespace

class PickerTest : public testing_support::StandInTest {
protected:
    // Covers searches only. Adding a person is a POST to the same path, which the tests ask for
    // separately.
    Json directory_requests() { return standin->requests("GET", "/directory", seq); }
    long long seq = 0;
};

TEST_F(PickerTest, OneSearchPerPauseAndTheRows) {
    seq = standin->last_seq();
    // The blanks around the word are deliberate: the request checked below must carry "Кварц"
    // without them.
    В::ВыборКонтакта window(nullptr, Client(me), QStringLiteral(" Кварц "));
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Выбрать из справочника"));
    // There is no wait between show() and this check, so the opening search must already have
    // reached the server by now.
    ASSERT_EQ(directory_requests().size(), 1u) << "once on opening";
    EXPECT_EQ(field(directory_requests()[0]["query"], "q"), "Кварц");
    EXPECT_EQ(window.заметка()->text(), QStringLiteral("Показано: 2"));
    ASSERT_EQ(window.таблица()->rowCount(), 2);
    EXPECT_EQ(row(window.таблица(), 0),
              (QStringList{QStringLiteral("Ли Вэй"), QStringLiteral("Кварц-Лайн"),
                           QStringLiteral("аналитик"), QStringLiteral("адрес не найден")}));
    // The first row is selected without any click, so the choose button has something to act on
    // straight after a search.
    EXPECT_EQ(window.таблица()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(window.таблица()->selectionModel()->selectedRows()[0].row(), 0);

    // Moves the mark past the opening search, which would otherwise be counted with the typed
    // ones.
    seq = standin->last_seq();
    window.поиск()->clear();
    QTest::keyClicks(window.поиск(), QStringLiteral("nwind"));
    // Clearing the field and typing five letters are separate text changes, and none of them may
    // send a request while the pause still runs.
    EXPECT_EQ(directory_requests().size(), 0u);
    EXPECT_TRUE(window.пауза().isActive());
    EXPECT_TRUE(window.пауза().isSingleShot());
    EXPECT_EQ(window.пауза().interval(), В::ПАУЗА);
    // A single-shot QTimer stops itself before it emits its timeout, both within one event. Once
    // it is seen inactive the search has therefore run, and the request can be counted at once. A
    // repeating timer would stay active and this wait would run out after 5000 ms.
    ASSERT_TRUE(testing_support::spin_until([&] { return !window.пауза().isActive(); }, 5000));
    ASSERT_EQ(directory_requests().size(), 1u) << "one request after the pause";
    EXPECT_EQ(field(directory_requests()[0]["query"], "q"), "nwind");
    ASSERT_EQ(window.таблица()->rowCount(), 1);

    EXPECT_EQ(window.таблица()->item(0, 0)->text(), QStringLiteral("Орлова Мария"));

    // Choosing a person without an address gives an empty address.
    window.поиск()->setText(QStringLiteral("Ли Вэй"));
    // Searches at once instead of waiting for the pause, so the click below acts on the rows for
    // the new text.
    window.обновить();
    window.кнопка_выбрать()->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    ASSERT_TRUE(window.результат);
    EXPECT_EQ(window.результат->name, "Ли Вэй");
    // The table shows "адрес не найден" for this person, but that is display text and must not
    // leak into the chosen address.
    EXPECT_EQ(window.результат->email, "");
}

TEST_F(PickerTest, NothingToChooseAndRefusedSearch) {
    В::ВыборКонтакта window(nullptr, Client(me), QStringLiteral("нет-такого-человека"));
    window.show();
    EXPECT_EQ(window.таблица()->rowCount(), 0);
    EXPECT_EQ(window.заметка()->text(), QStringLiteral("Показано: 0"));
    // With no rows there is no selection, so the click must neither close the window nor set a
    // result.
    window.кнопка_выбрать()->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.результат);

    window.поиск()->setText(QString());
    window.обновить();
    // An empty search lists the whole directory. The number is kept to compare with the table
    // after the failed search.
    const int rows = window.таблица()->rowCount();
    EXPECT_EQ(rows, 3);
    // Set up before the next search so that it gets the 500. The note must then show the "detail"
    // of the body, and the old rows must stay.
    standin->fault({{"method", "GET"},
                    {"path", "/directory"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", {{"detail", "Справочник недоступен"}}}});
    window.обновить();
    EXPECT_EQ(window.заметка()->text(), QStringLiteral("Справочник недоступен"));
    EXPECT_EQ(window.таблица()->rowCount(), rows) << "the table keeps its rows";
}

TEST_F(PickerTest, AddingMissingPerson) {
    ScriptedWindows windows;
    // The search text becomes the name proposed in the form, without its outer blanks, as the form
    // check below shows.
    В::ВыборКонтакта window(nullptr, Client(me), QStringLiteral("  Новикова Ирина "));
    window.show();

    // An empty name is refused by the form, which stays open.
    seq = standin->last_seq();
    // Armed before the click on the add button, because that click opens a modal form and does not
    // return until the form is closed.
    when_modal([&windows](QWidget* w) {
        auto* form = dynamic_cast<В::НовыйКонтакт*>(w);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Новый контакт"));
        EXPECT_EQ(form->поле_имени()->text(), QStringLiteral("Новикова Ирина"));
        // Blanks alone count as no name, so the form warns and sends nothing.
        form->поле_имени()->setText(QStringLiteral("   "));
        form->кнопка_добавить()->click();
        EXPECT_TRUE(form->isVisible());
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Контакт"));
        EXPECT_EQ(windows.asked()[0].текст, QStringLiteral("Без имени контакт не записать"));
        // The form is still open after the warning. It has to be cancelled here, or the click that
        // opened it would not return.
        form->кнопка_отмены()->click();
    });
    window.кнопка_добавить()->click();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(standin->requests("POST", "/directory", seq).size(), 0u);

    // A refusal of the server: the picker stays open.
    when_modal([](QWidget* w) {
        auto* form = dynamic_cast<В::НовыйКонтакт*>(w);
        ASSERT_NE(form, nullptr);
        form->поле_почты()->setText(QStringLiteral("не адрес"));
        form->кнопка_добавить()->click();
    });
    window.кнопка_добавить()->click();
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[1].заголовок, QStringLiteral("Контакт"));
    EXPECT_EQ(windows.asked()[1].текст, QStringLiteral("Это не похоже на адрес почты: не адрес"));

    // Added: the new person is the result.
    when_modal([](QWidget* w) {
        auto* form = dynamic_cast<В::НовыйКонтакт*>(w);
        ASSERT_NE(form, nullptr);
        // The company is typed with blanks and must come back as "Север".
        form->поле_компании()->setText(QStringLiteral(" Север "));
        form->поле_почты()->setText(QStringLiteral("novikova@nwind.test"));
        form->кнопка_добавить()->click();
    });
    window.кнопка_добавить()->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    ASSERT_TRUE(window.результат);
    EXPECT_EQ(window.результат->name, "Новикова Ирина");
    EXPECT_EQ(window.результат->company, "Север");
    EXPECT_EQ(window.результат->scope, "personal");
    const Json saved = standin->requests("POST", "/directory", seq);
    // The mark was set before the first attempt. The empty name sent nothing, the bad address was
    // sent and refused, and the last one was accepted: two requests, with the accepted one at
    // index 1.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(field(saved[1]["form"], "scope"), "personal");
    // Asks the server through a new client, which shows that the person was stored and not just
    // returned by the window.
    const auto found = Client(me).directory("Новикова").people;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].email, "novikova@nwind.test");
}

TEST_F(PickerTest, PickAPersonOrNothing) {
    when_modal([](QWidget* w) {
        auto* picker = dynamic_cast<В::ВыборКонтакта*>(w);
        ASSERT_NE(picker, nullptr);
        picker->таблица()->selectRow(0);
        picker->кнопка_выбрать()->click();
    });
    // The call blocks while the picker is open, so the lambda above has to be in place first. It
    // picks a row and confirms, and the person comes back as the return value.
    const auto chosen = В::выбрать_человека(nullptr, Client(me), QStringLiteral("Орлова"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->email, "orlova@nwind.test");

    when_modal([](QWidget* w) {
        auto* picker = dynamic_cast<В::ВыборКонтакта*>(w);
        ASSERT_NE(picker, nullptr);
        picker->кнопка_отмены()->click();
    });
    // Cancelling gives an empty value, which is how the caller tells "nobody chosen" from a person
    // without an address.
    EXPECT_FALSE(В::выбрать_человека(nullptr, Client(me)));

    // A double click on a row chooses it.
    В::ВыборКонтакта window(nullptr, Client(me));
    window.show();
    // The click position comes from the laid-out rows, so the window has to be on screen before it
    // is computed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.таблица()->rowCount(), 3);
    QTableWidget* table = window.таблица();
    // A press on the row, then the double click itself, as the system sends them.
    const QPoint at = table->visualItemRect(table->item(1, 0)).center();
    // visualItemRect() answers in viewport coordinates, so both the click and the double click go
    // to the viewport and not to the table itself.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, table->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers the event before it returns, so the result can be checked on the next
    // line without a wait.
    QApplication::sendEvent(table->viewport(), &twice);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    ASSERT_TRUE(window.результат);
    EXPECT_EQ(window.результат->name, "Орлова Мария");
}
