// The new people of a meeting: the caption's word, what gets written, and
// the refusals.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "nostrel/ui/new_contacts/novye_kontakty.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/small_windows.h"

using nostrel::client::Client;
using nostrel::client::Person;
using nostrel::ui::NewContactsWindow;
using testing_support::field;
using testing_support::ScriptedWindows;
using tolvern::Json;
namespace Н = nostrel::ui::новые_контакты;

namespace {

// Sets three fields; the others keep their defaults, so a position or scope found later in the
// directory did not come from here.
Person person(const char* name, const char* company, const char* email) {
    Person p;
    p.name = name;
    p.company = company;
    p.email = email;
    return p;
}

}  // namespace

// The word follows the last digit (1; 2 to 4; the rest), except that 11 to 14 in the last two
// digits take "человек". So 22 gives "человека", while 112, which ends in 12, gives "человек"; 104
// ends in 04 and gives "человека".
TEST(NewContacts, CountWords) {
    const std::pair<long long, const char*> cases[] = {
        {1, "человек"},  {2, "человека"}, {3, "человека"},  {5, "человек"},   {11, "человек"},
        {12, "человек"}, {21, "человек"}, {22, "человека"}, {112, "человек"}, {104, "человека"},
    };
    for (const auto& [n, word] : cases) {
        EXPECT_EQ(Н::_сколько(n), QString::fromUtf8(word)) << n;
    }
    EXPECT_EQ(Н::подпись(3),
              QStringLiteral("На этой встрече 3 человека, которых нет в справочнике. Снимите "
                             "галочку с тех, кого заводить не надо, и поправьте поля — они "
                             "заполнены тем, что известно со встречи. Запишем в «Мои контакты»."));
}

class NewContactsTest : public testing_support::StandInTest {
protected:
    // The order matters, since tests address people by row: row 0 has a good address, while rows 1
    // and 2 have addresses that get refused.
    std::vector<Person> three() {
        return {person("Сомов Пётр", "Север", "somov@nwind.test"),
                person("Блинова Ада", "Юг", "не адрес"), person("Жуков Лев", "", "zhukov@x,y")};
    }
    // Looks at requests after `seq` alone, so a test sets `seq` just before the click it wants to
    // measure.
    Json posts() { return standin->requests("POST", "/directory", seq); }
    long long seq = 0;
};

TEST_F(NewContactsTest, TableAndNothingChecked) {
    NewContactsWindow window(Client(me), three());
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Новые люди со встречи"));
    EXPECT_TRUE(window.надпись()->text().startsWith(QStringLiteral("На этой встрече 3 человека,")));
    QTableWidget* table = window.таблица();
    ASSERT_EQ(table->rowCount(), 3);
    for (int r = 0; r < 3; ++r) {
        QTableWidgetItem* check = table->item(r, Н::ГАЛКА);
        EXPECT_EQ(check->checkState(), Qt::Checked);
        EXPECT_FALSE(check->flags() & Qt::ItemIsEditable);
        EXPECT_TRUE(table->item(r, Н::ИМЯ)->flags() & Qt::ItemIsEditable);
        // Unticks the rows one by one, so the click below finds nobody to write.
        check->setCheckState(Qt::Unchecked);
    }
    EXPECT_EQ(table->item(1, Н::ПОЧТА)->text(), QStringLiteral("не адрес"));
    seq = standin->last_seq();
    window.кнопка_добавить()->click();
    // Adding with no row ticked ends the same way as declining: rejected, with nothing sent.
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_EQ(posts().size(), 0u);
}

TEST_F(NewContactsTest, EditedRowsAndTwoOfThreeRefused) {
    // Has to exist before the click, because refusals open a message window; a real one would
    // block the test here.
    ScriptedWindows windows;
    NewContactsWindow window(Client(me), three());
    window.show();
    seq = standin->last_seq();
    window.таблица()->item(0, Н::ДОЛЖНОСТЬ)->setText(QStringLiteral("  главный инженер "));
    window.кнопка_добавить()->click();
    EXPECT_EQ(window.result(), QDialog::Accepted) << "closes by consent after writing";
    // Rows with bad addresses are sent too, and one refusal does not stop the rows after it.
    EXPECT_EQ(posts().size(), 3u);
    // Refusals are gathered into a single window, with one "name: reason" line per person.
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Контакты"));
    EXPECT_EQ(windows.asked()[0].текст,
              QStringLiteral("Записались не все:\nБлинова Ада: Это не похоже на адрес почты: не "
                             "адрес\nЖуков Лев: Это не похоже на адрес почты: zhukov@x,y"));
    // Read back from the directory, which shows that the position was trimmed before it was
    // stored.
    const auto found = Client(me).directory("Сомов").people;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].position, "главный инженер");
    EXPECT_EQ(found[0].scope, "personal");
}

TEST_F(NewContactsTest, EmptiedNameIsSkippedAndNotNowWritesNothing) {
    ScriptedWindows windows;
    NewContactsWindow window(
        Client(me), {person("Сомов Пётр", "Север", "somov@nwind.test"), person("Зуев Ян", "", "")});
    window.show();
    seq = standin->last_seq();
    // A name made of spaces counts as empty: the row is left out without a message, though its
    // tick is still on.
    window.таблица()->item(0, Н::ИМЯ)->setText(QStringLiteral("   "));
    window.кнопка_добавить()->click();
    const Json sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(field(sent[0]["form"], "name"), "Зуев Ян");
    EXPECT_TRUE(windows.asked().empty());
    EXPECT_EQ(window.result(), QDialog::Accepted);

    NewContactsWindow later(Client(me), three());
    later.show();
    // Moves the mark past the first window's request, so the zero below speaks for the second
    // window alone.
    seq = standin->last_seq();
    later.кнопка_не_сейчас()->click();
    EXPECT_EQ(later.result(), QDialog::Rejected);
    EXPECT_EQ(posts().size(), 0u);
}
