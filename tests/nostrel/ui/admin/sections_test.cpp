// Staff, access journal and glossary against the stand-in; and every section
// of a window whose administrator lost the role.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "admin_fixture.h"
#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/admin/razdely.h"
#include "nostrel/ui/admin/svodka_panel.h"
#include "nostrel/ui/admin/zhurnaly.h"
#include "small_windows.h"
#include "support.h"
#include "tests/support/spin.h"

namespace {

using admin_testing::AdminTest;
using admin_testing::WAIT_MS;
using testing_support::ScriptedWindows;
using tolvern::Json;
namespace ui = nostrel::ui;

using Sections = AdminTest;

// The row whose first column reads `text`, -1 when none.
int row_of(const QTableWidget* t, const QString& text, int column = 0) {
    // Searches from the top and returns the first match. Cells without an item give a null pointer
    // and are skipped.
    for (int r = 0; r < t->rowCount(); ++r) {
        if (t->item(r, column) && t->item(r, column)->text() == text) {
            return r;
        }
    }
    // item() returns null for row -1, so a result that may be missing has to be checked before it
    // is used as a row.
    return -1;
}

TEST_F(Sections, StaffShowsRolesAndLastContact) {
    ui::СотрудникиПанель panel(admin());
    auto* t = panel.таблица();
    // Rows are looked up by name, so the test does not depend on the order of the staff list.
    const int ivanova = row_of(t, "Иванова Анна Сергеевна");
    const int kozlov = row_of(t, "Козлов Дмитрий");
    ASSERT_GE(ivanova, 0);
    ASSERT_GE(kozlov, 0);
    EXPECT_EQ(t->item(ivanova, 2)->text(), "администратор");
    EXPECT_EQ(t->item(kozlov, 2)->text(), "сотрудник");
    EXPECT_EQ(t->item(kozlov, 3)->text(), "—");  // never in touch
    EXPECT_EQ(t->item(ivanova, 1)->text(), "ivanova@orvanta.test");
    EXPECT_EQ(t->horizontalHeaderItem(3)->text(), "Был на связи");
}

TEST_F(Sections, AccessJournalFiltersByPersonAndMarksRefusals) {
    // Four cases: a refusal, an ordinary entry, a code and a login the panel does not know, and an
    // event with no login at all.
    seed({{"events",
           {{{"event", "denied_device"}, {"login", "petrov"}, {"detail", "чужая сессия входа"}},
            {{"event", "in"}, {"login", "smirnova"}, {"detail", "версия 0.3.23"}},
            {{"event", "strange_code"}, {"login", "ghost"}},
            {{"event", "in"}, {"login", ""}}}}});
    ui::ЖурналПанель panel(admin());
    auto* t = panel.таблица();
    auto* filter = panel.фильтр();
    EXPECT_EQ(filter->itemText(0), "— все сотрудники —");
    EXPECT_EQ(filter->itemData(0).toString(), "");
    // Column 1 shows the person's name where the login is known, so the search is by name and not
    // by login.
    const int smirnova = row_of(t, "Смирнова Ольга", 1);
    const int petrov = row_of(t, "Петров Сергей Игоревич", 1);
    const int ghost = row_of(t, "ghost", 1);  // unknown to the filter: the login
    ASSERT_GE(smirnova, 0);
    ASSERT_GE(petrov, 0);
    ASSERT_GE(ghost, 0);
    EXPECT_GE(row_of(t, "—", 1), 0);  // no login
    EXPECT_EQ(t->item(petrov, 2)->text(), "отказ: чужой компьютер");
    // A code without wording of its own is shown as it came, so a new kind of event still appears
    // in the table.
    EXPECT_EQ(t->item(ghost, 2)->text(), "strange_code");
    const QColor alarm("#DB2323");
    // The whole row of a refusal is coloured, all four columns, while an ordinary row must not
    // have that colour in any of them.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(t->item(petrov, c)->foreground().color(), alarm) << c;
        EXPECT_NE(t->item(smirnova, c)->foreground().color(), alarm) << c;
    }

    filter->setCurrentIndex(filter->findData("petrov"));
    // Without this check an empty table would pass the loop below without comparing anything.
    ASSERT_GT(t->rowCount(), 0);
    for (int r = 0; r < t->rowCount(); ++r) {
        EXPECT_EQ(t->item(r, 1)->text(), "Петров Сергей Игоревич");
    }
    // The latest request must carry the login: the choice is passed to the server and not merely
    // applied to rows already loaded.
    const auto journal = standin->requests("GET", "/journal", since_);
    EXPECT_EQ(testing_support::field(journal.back()["query"], "login"), "petrov");
    // The first entry lifts the filter, so other people's rows must come back.
    filter->setCurrentIndex(0);
    EXPECT_GE(row_of(t, "Смирнова Ольга", 1), 0);
}

TEST_F(Sections, GlossaryRenamesForgetsAndRestores) {
    // Two names, added as answers to marks in a meeting of the administrator.
    testing_support::TempDir folder;
    testing_support::write_text(folder / "встреча.opus", "OggS");
    auto c = admin();
    auto card = c.send(folder / "встреча.opus", "Встреча", "letter", "");
    // The second argument is the name to use and the third the form that was heard; the panel
    // shows them in columns 0 and 1.
    c.add_name(card.id, "Кварц-Лайн", "кварц лайн");
    c.add_name(card.id, "Сидорчук", "сидор чук");

    ScriptedWindows windows;
    ui::СловарьПанель panel(c);
    auto* t = panel.таблица();
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(panel.счёт()->text(), "Названий: 2 из 500");
    const int row = row_of(t, "Сидорчук");
    ASSERT_GE(row, 0);
    EXPECT_EQ(t->item(row, 1)->text(), "сидор чук");
    // Only the name can be edited in place; the heard form is read-only.
    EXPECT_FALSE(t->item(row, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(t->item(row, 0)->flags() & Qt::ItemIsEditable);

    // Blanks only: the old form comes back without a request.
    t->item(row, 0)->setText("   ");
    // setText() raises the table's change signal just as a finished edit does. The turn gives the
    // panel time to react before requests are counted.
    AdminTest::turn(30);
    // The two names added above are expected under ids 1 and 2. Both are counted, so it does not
    // matter which of them the edited row has.
    EXPECT_EQ(asked("PATCH", "/glossary/" + std::to_string(2)) +
                  asked("PATCH", "/glossary/" + std::to_string(1)),
              0u);
    EXPECT_GE(row_of(t, "Сидорчук"), 0);

    // A correction goes to the server.
    t->item(row_of(t, "Сидорчук"), 0)->setText("  Сидорчук И. П. ");
    // The blanks around the new name must be gone from the table afterwards: "  Сидорчук И. П. "
    // becomes "Сидорчук И. П.".
    AdminTest::turn(30);
    EXPECT_GE(row_of(t, "Сидорчук И. П."), 0);
    EXPECT_TRUE(windows.asked().empty());

    // A refusal shows the server's reason and the server's state afterwards.
    standin->fault({{"method", "PATCH"},
                    {"path", "/glossary/*"},
                    {"kind", "status"},
                    {"status", 409},
                    {"body", R"({"detail":"Такое название уже есть"})"}});
    // The row is looked up again because the table may have been refilled since `row` was found.
    // The new text repeats a name already in the list, in keeping with the scripted 409.
    t->item(row_of(t, "Кварц-Лайн"), 0)->setText("Сидорчук И. П.");
    AdminTest::turn(30);
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Словарь названий");
    EXPECT_EQ(windows.asked()[0].текст, "Такое название уже есть");
    // The rejected text must not stay in the cell: the old name is back.
    EXPECT_GE(row_of(t, "Кварц-Лайн"), 0);

    // Delete without a selected row does nothing; with one it asks first.
    t->clearSelection();
    // sendEvent() delivers at once and does not take ownership, so this one event on the stack can
    // be sent twice.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(t, &del);
    EXPECT_EQ(windows.asked().size(), 1u);
    t->selectRow(row_of(t, "Кварц-Лайн"));
    // The answer has to be set before the key is sent, because the question is asked while the
    // event is being handled.
    windows.answer(ScriptedWindows::cancel());
    QApplication::sendEvent(t, &del);
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[1].текст,
              "Убрать «Кварц-Лайн» из словаря?\n\nНазвание перестанет попадать в правила модели, "
              "и на следующих встречах слово снова придёт так, как его расслышала машина.");
    EXPECT_EQ(windows.asked()[1].да, "Убрать");
    EXPECT_EQ(t->rowCount(), 2);
    windows.answer(ScriptedWindows::yes());
    // The button leads to the same removal as the key; this time the answer is yes and the row
    // goes.
    panel.кнопка_убрать()->click();
    EXPECT_EQ(t->rowCount(), 1);
    EXPECT_EQ(row_of(t, "Кварц-Лайн"), -1);
}

// With no names the counter gives way to a hint on how names get here, instead of "0 из 500".
TEST_F(Sections, EmptyGlossary) {
    ui::СловарьПанель panel(admin());
    EXPECT_EQ(panel.таблица()->rowCount(), 0);
    EXPECT_EQ(panel.счёт()->text(),
              "Словарь пуст: ответьте на пометку в саммари — название попадёт сюда");
}

TEST_F(Sections, ADemotedAdministratorSeesTheServersWordsInEverySection) {
    ScriptedWindows windows;
    // Opened on the staff section while the role is still held, so the sections tried below are
    // first shown after it is lost.
    ui::ОкноАдминистратора window(admin(), nullptr, std::nullopt, "сотрудники");
    window.show();
    // Another administrator takes the role away.
    standin->control("POST", "/_test/employees", {{"login", "ivanova"}, {"role", "user"}});
    // Marks where the windows raised after the demotion begin; earlier ones are left out of the
    // comparison.
    const std::size_t before = windows.asked().size();
    for (const char* key : {"журнал", "журналы_виджета", "словарь"}) {
        window.показать_раздел(key);
    }
    // The funnel raises no message window: it reports a refusal in its queue label, which is why
    // it is handled apart from the loop.
    window.показать_раздел("сводка");
    auto* funnel = static_cast<ui::СводкаПанель*>(window.панель("сводка"));
    funnel->загрузить();
    // The load runs in the background, so the test waits both for it to finish and for the refusal
    // to reach the label.
    ASSERT_TRUE(testing_support::spin_until(
        [&] { return !funnel->грузится() && funnel->очередь()->text().contains("Сервер"); },
        WAIT_MS));
    std::vector<QString> titles;
    for (std::size_t i = before; i < windows.asked().size(); ++i) {
        titles.push_back(windows.asked()[i].заголовок);
        EXPECT_EQ(windows.asked()[i].вид, nostrel::ui::окна::Вид::предупредить);
        EXPECT_FALSE(windows.asked()[i].текст.isEmpty());
    }
    // The glossary itself is open to everybody; its changes are not.
    EXPECT_EQ(titles, (std::vector<QString>{"Журнал доступа", "Журналы виджета"}));
    // Takes the wording from the first refused section and looks for it in the funnel, so both
    // must pass on the same words from the server.
    const std::string refusal = windows.asked()[before].текст.toStdString();
    EXPECT_TRUE(funnel->очередь()->text().contains(QString::fromStdString(refusal)))
        << funnel->очередь()->text().toStdString() << " / " << refusal;
    window.close();
}

}  // namespace
