// The contacts section against the stand-in: the paused search, the new row,
// editing and deleting, importing spreadsheets made here through the review,
// and the files it saves.
#include <gtest/gtest.h>

#include <xlsxwriter.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "nostrel/system/potok.h"
#include "settings_bench.h"
#include "small_windows.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"

using namespace nostrel;
using namespace nostrel::ui;
using settings_bench::expect_plain_labels;
using settings_bench::SettingsTest;
using settings_bench::settle;
using settings_bench::WAIT_MS;
using testing_support::ScriptedWindows;
using tolvern::Json;

namespace fs = std::filesystem;

namespace {

// A missing cell gives an empty string, so the list has one entry per row and can be compared by
// position.
QStringList column(const QTableWidget& table, int c) {
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r) {
        out << (table.item(r, c) ? table.item(r, c)->text() : QString());
    }
    return out;
}

// The index into люди() doubles as the table row, but just while no new row is open: a new row
// takes row 0 and shifts everybody down by one. Gives -1 when the name is absent, so callers check
// before using it.
int row_of(const ПанельКонтактов& panel, const std::string& name) {
    for (std::size_t i = 0; i < panel.люди().size(); ++i) {
        if (panel.люди()[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

class ContactsTest : public SettingsTest {
protected:
    // The panel as the settings window places it, with file dialogs that
    // answer with the paths set here.
    std::unique_ptr<ПанельКонтактов> panel() {
        // The lambdas read the two paths when a dialog is asked for, not when the panel is built,
        // so a test can change them between actions. An answer comes at once, with no real file
        // dialog.
        ФайловыеДиалоги dialogs{
            .сохранить = [this](QWidget*, const QString&, const QString&,
                                const QString&) { return save_to; },
            .открыть = [this](QWidget*, const QString&, const QString&) { return open_from; },
        };
        auto p = std::make_unique<ПанельКонтактов>(client(), nullptr, dialogs);
        p->show();
        // Tests read the rows as soon as they get the panel, so the first load has to finish here.
        settle();
        return p;
    }
    // Asks the server directly instead of reading the table, so checks on it are about what was
    // really stored.
    std::vector<client::Person> mine() { return client().directory({}, ЛИЧНЫЙ).people; }

    QString save_to, open_from;
};

TEST_F(ContactsTest, OneSearchPerPauseAndNoneWhileANewRowIsOpen) {
    auto p = panel();
    EXPECT_EQ(p->таблица()->rowCount(), 3) << "the whole shared base at once";
    EXPECT_EQ(p->заметка()->text(), "Общая база Orvanta: 3 · Мои контакты: 0");
    EXPECT_EQ(column(*p->таблица(), 4), (QStringList{"общее", "общее", "общее"}));
    EXPECT_TRUE(column(*p->таблица(), 3).contains(ПанельКонтактов::НЕТ_АДРЕСА));

    // Taken before the typing, so that any request sent by a single keystroke would be counted.
    const long long since = standin->last_seq();
    QTest::keyClicks(p->поиск(), "quart");  // key events know ASCII only
    EXPECT_EQ(count("GET", "/directory", since), 0u) << "nothing before the pause";
    ASSERT_TRUE(testing_support::spin_until([&] { return count("GET", "/directory", since) == 1u; },
                                            WAIT_MS));
    settle();
    // Waits for one more full pause, so that a second, late search would show up in the count
    // below.
    QTest::qWait(ПанельКонтактов::ПАУЗА + 100);
    const Json asked = standin->requests("GET", "/directory", since);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(testing_support::field(asked[0]["query"], "q"), "quart");
    EXPECT_EQ(column(*p->таблица(), 0), QStringList{"Сидорчук Иван Петрович"});
    EXPECT_EQ(p->заметка()->text(), "Общая база Orvanta: 3 · Мои контакты: 0 · нашлось: 1");

    // A new row: typing and the layer wait for it.
    p->добавить();
    ASSERT_TRUE(p->черновик());
    // While a new row is open the two buttons change roles: adding becomes saving, and exporting
    // becomes cancelling.
    EXPECT_EQ(p->кнопка_добавить()->text(), "Сохранить");
    EXPECT_EQ(p->кнопка_выгрузить()->text(), "Отмена");
    // The search still holds, so the table has the new row plus the one person found.
    EXPECT_EQ(p->таблица()->rowCount(), 2);
    p->таблица()->setCurrentCell(1, 0);
    ASSERT_TRUE(p->выбранный());
    EXPECT_EQ(p->выбранный()->name, p->люди()[0].name) << "the second row is the first person";
    p->таблица()->setCurrentCell(0, 0);
    EXPECT_FALSE(p->выбранный()) << "the new row is nobody yet";
    const long long drafting = standin->last_seq();
    // Both changes are held back, not dropped: once the new row is saved, the reload uses this
    // text and this layer.
    p->поиск()->setText("вер");
    p->слой()->setCurrentIndex(2);
    QTest::qWait(ПанельКонтактов::ПАУЗА + 150);
    EXPECT_EQ(count("GET", "/directory", drafting), 0u);

    // Without a name nothing is sent and the row stays.
    ScriptedWindows windows;
    p->таблица()->item(0, 1)->setText("Безымянная компания");
    // With a new row already open, this call tries to save it instead of opening another.
    p->добавить();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].текст, "Без имени контакт не записать");
    EXPECT_EQ(count("POST", "/directory", drafting), 0u);
    // What was typed survives the refusal; the company entered above is stored with the contact
    // further down.
    EXPECT_TRUE(p->черновик());

    p->таблица()->item(0, 0)->setText("  Новикова Вера ");
    p->таблица()->item(0, 3)->setText("vera@nwind.test");
    p->добавить();
    EXPECT_FALSE(p->черновик());
    EXPECT_EQ(p->кнопка_добавить()->text(), "Добавить");
    settle();
    const auto own = mine();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].name, "Новикова Вера");
    EXPECT_EQ(own[0].company, "Безымянная компания");
    EXPECT_EQ(column(*p->таблица(), 0), QStringList{"Новикова Вера"}) << "reloaded: «вер», mine";
    EXPECT_EQ(column(*p->таблица(), 4), QStringList{"моё"});

    // Escape closes a new row and reloads.
    p->добавить();
    // The table can take the keyboard focus only in an active window, and Escape has to reach the
    // table rather than a cell editor.
    p->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(p.get()));
    p->таблица()->setFocus();  // the cell editor closes
    QTest::keyClick(p->таблица(), Qt::Key_Escape);
    EXPECT_FALSE(p->черновик());
    settle();
    // The text «вер» and the personal layer are still set, so the reload finds the one saved
    // contact.
    EXPECT_EQ(p->таблица()->rowCount(), 1);
}

TEST_F(ContactsTest, EditingAnOwnContactChangesThatEntryAndSharedOnesStayAlone) {
    // Saved before the panel is built, so the panel's first load already includes it.
    client().save_person({0, "Орлов Пётр", "Ветер", "", "", "personal"});
    auto p = panel();
    const int row = row_of(*p, "Орлов Пётр");
    ASSERT_GE(row, 0);
    EXPECT_EQ(p->таблица()->item(row, 3)->text(), ПанельКонтактов::НЕТ_АДРЕСА);

    const long long since = standin->last_seq();
    p->таблица()->setCurrentCell(row, 3);
    p->править(row);
    // The placeholder is display text, not an address. Left in the cell, it would be edited as
    // though it were one, so opening the row blanks it without the change being taken for an edit.
    EXPECT_EQ(p->таблица()->item(row, 3)->text(), "") << "the placeholder goes quietly";
    EXPECT_EQ(count("POST", "/directory", since), 0u) << "clearing it is not an edit";
    p->таблица()->item(row, 3)->setText("orlov@wind.test");
    settle();
    ASSERT_TRUE(testing_support::spin_until(
        [&] { return count("POST", "/directory", since) == 1u; }, WAIT_MS));
    // The request has been seen, but the reply and the reload follow it; the next row lookup needs
    // the reloaded table.
    settle();
    auto own = mine();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].email, "orlov@wind.test");

    // A changed address and name update the same entry, not a second one.
    const int again = row_of(*p, "Орлов Пётр");
    ASSERT_GE(again, 0);
    // The current cell is the name while the change goes into the address column, so the edit must
    // be picked up for the row and not just for the current cell.
    p->таблица()->setCurrentCell(again, 0);
    p->править(again);
    p->таблица()->item(again, 3)->setText("petr.orlov@wind.test");
    settle();
    // `since` already covers the first edit's request, so a count of one would not wait for this
    // one; the stored value does.
    ASSERT_TRUE(testing_support::spin_until(
        [&] { return mine().at(0).email == "petr.orlov@wind.test"; }, WAIT_MS));
    const int third = row_of(*p, "Орлов Пётр");
    ASSERT_GE(third, 0);
    p->править(third);
    p->таблица()->item(third, 0)->setText("Орлов Пётр Ильич");
    settle();
    ASSERT_TRUE(testing_support::spin_until([&] { return mine().at(0).name == "Орлов Пётр Ильич"; },
                                            WAIT_MS));
    settle();
    own = mine();
    ASSERT_EQ(own.size(), 1u) << "no duplicate";
    EXPECT_EQ(own[0].id, p->люди()[static_cast<std::size_t>(row_of(*p, "Орлов Пётр Ильич"))].id);

    // The shared base is neither edited nor deleted from here.
    ScriptedWindows windows;
    const long long shared_since = standin->last_seq();
    const int shared = row_of(*p, "Ли Вэй");
    ASSERT_GE(shared, 0);
    // Both the attempt to edit and the attempt to delete end in a message, which makes the two
    // windows counted below.
    p->править(shared);
    p->таблица()->setCurrentCell(shared, 0);
    p->удалить();
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Общая база Orvanta");
    EXPECT_TRUE(windows.asked()[0].текст.startsWith("Этой записью можно пользоваться как есть"));
    EXPECT_EQ(windows.asked()[1].текст,
              "Из общей базы агентства удалять отсюда нельзя: её ведут отдельно, на сервере.");
    EXPECT_FALSE(p->таблица()->item(shared, 0)->flags() & Qt::ItemIsEditable);
    // Gives a request sent by mistake the time to arrive, since a count of zero taken at once
    // would prove little.
    settle();
    EXPECT_EQ(count("POST", "/directory", shared_since), 0u);
    EXPECT_EQ(standin->requests("DELETE", "/directory/*", shared_since).size(), 0u);

    // An own one is deleted after asking.
    windows.answer(ScriptedWindows::yes());
    // The row is looked up again by its new name, because the number found at the start belongs to
    // an older list.
    p->таблица()->setCurrentCell(row_of(*p, "Орлов Пётр Ильич"), 0);
    p->удалить();
    EXPECT_EQ(windows.asked().back().текст, "Убрать «Орлов Пётр Ильич» из справочника?");
    settle();
    EXPECT_TRUE(mine().empty());
}

TEST_F(ContactsTest, AListArrivingUnderAnOpenEditKeepsTheEdit) {
    client().save_person({0, "Орлов Пётр", "Ветер", "", "", "personal"});
    auto p = panel();
    const int row = row_of(*p, "Орлов Пётр");
    ASSERT_GE(row, 0);

    // The list asked for just before (as after the previous edit) comes
    // back while the editor is open.
    standin->fault({{"method", "GET"}, {"path", "/directory"}, {"kind", "delay"}, {"ms", 600}});
    // The load starts after the delay is set and before the row is opened, so its reply is still
    // on the way when editing begins.
    p->загрузить();
    const long long since = standin->last_seq();
    p->таблица()->setCurrentCell(row, 0);
    p->править(row);
    settle();
    // Still uses the row number found at the start: the list that arrives must leave the open row
    // in place, otherwise this text would land in a replaced cell and be lost.
    p->таблица()->item(row, 0)->setText("Орлов Пётр Ильич");
    ASSERT_TRUE(testing_support::spin_until(
        [&] { return count("POST", "/directory", since) == 1u; }, WAIT_MS))
        << "the change was lost";
    settle();
    const auto own = mine();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].name, "Орлов Пётр Ильич");
    EXPECT_GE(row_of(*p, "Орлов Пётр Ильич"), 0) << "the table is loaded again after the edit";
}

TEST_F(ContactsTest, ImportGoesThroughTheReview) {
    const fs::path book = folder / "люди.xlsx";
    {
        lxw_workbook* wb = workbook_new(book.c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(wb, nullptr);
        // The first line is the header, so the review shows three people. Its columns are shifted
        // by one against the file, because column 0 there holds the tick: the name is 1 and the
        // company 2.
        const char* rows[][4] = {{"ФИО", "Компания", "Должность", "Почта"},
                                 {"Первый", "Альфа", "", "first@alpha.test"},
                                 {"Второй", "Бета", "", ""},
                                 {"Третий", "Гамма", "", ""}};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                       rows[r][c], nullptr);
            }
        }
        // Closing is what writes the workbook to disk, so it must succeed before the panel is
        // given the path.
        ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    }
    ScriptedWindows windows;
    auto p = panel();

    // Untick the second, empty the third's name, correct the first.
    open_from = QString::fromStdString(tolvern::path_text(book));
    // Armed before the import starts, because the review opens later, when the server has read the
    // file.
    settings_bench::when_shown<ПросмотрВвоза>([](ПросмотрВвоза& review) {
        QTableWidget* t = review.таблица();
        EXPECT_EQ(t->rowCount(), 3);
        t->item(0, 2)->setText(" Альфа-Групп ");
        t->item(1, 0)->setCheckState(Qt::Unchecked);
        t->item(2, 1)->setText("  ");
        review.кнопка_утвердить()->click();
    });
    p->загрузить_из_файла();
    EXPECT_FALSE(p->кнопка_загрузить()->isEnabled()) << "until the server has read the file";
    ASSERT_TRUE(testing_support::spin_until([&] { return !p->ввоз_идёт(); }, WAIT_MS));
    settle();
    ASSERT_FALSE(windows.asked().empty());
    // Three rows were read; one was unticked and one lost its name, which leaves 3 - 1 - 1 = 1.
    EXPECT_EQ(windows.asked().back().текст, "Записано контактов: 1");
    auto own = mine();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].name, "Первый");
    EXPECT_EQ(own[0].company, "Альфа-Групп");

    // A CSV with every tick removed saves nothing and counts nothing.
    const fs::path csv = folder / "люди.csv";
    testing_support::write_text(csv, "Имя;Почта\nЧетвёртый;four@x.test\n");
    open_from = QString::fromStdString(tolvern::path_text(csv));
    // The message about the first import is already recorded, so the check below compares with
    // this number and not with zero.
    const std::size_t asked = windows.asked().size();
    const long long since = standin->last_seq();
    settings_bench::when_shown<ПросмотрВвоза>([](ПросмотрВвоза& review) {
        EXPECT_EQ(review.таблица()->item(0, 1)->text(), "Четвёртый");
        review.таблица()->item(0, 0)->setCheckState(Qt::Unchecked);
        review.кнопка_утвердить()->click();
    });
    p->загрузить_из_файла();
    ASSERT_TRUE(testing_support::spin_until([&] { return !p->ввоз_идёт(); }, WAIT_MS));
    settle();
    EXPECT_EQ(windows.asked().size(), asked);
    // With nothing ticked the bulk request is not sent at all, not even with an empty list.
    EXPECT_EQ(count("POST", "/directory/bulk", since), 0u);

    // The window closes while the server still reads: no review comes.
    standin->fault(
        {{"method", "POST"}, {"path", "/directory/parse"}, {"kind", "delay"}, {"ms", 800}});
    p->загрузить_из_файла();
    // Called while the delayed reply is still 800 ms away. The import must still come to its end,
    // or the wait below would run out.
    p->остановить();
    ASSERT_TRUE(testing_support::spin_until([&] { return !p->ввоз_идёт(); }, WAIT_MS));
    // A short extra wait, so that a review opened late would be caught by the next check.
    QTest::qWait(100);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(windows.asked().size(), asked);
}

TEST_F(ContactsTest, FilesAreWrittenWholeOrAnErrorIsShown) {
    client().save_person({0, "Орлова Мария", "Северный ветер", "", "maria@nwind.test", "personal"});
    ScriptedWindows windows;
    auto p = panel();

    save_to = QString::fromStdString(tolvern::path_text(folder / "шаблон.xlsx"));
    p->выгрузить_шаблон();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_TRUE(windows.asked()[0].текст.startsWith("Сохранено: " + save_to + "\n\n"));
    // The template is stored exactly as the server sends it, byte for byte.
    EXPECT_EQ(tolvern::read_file(folder / "шаблон.xlsx"), client().directory_template());

    // The server's CSV may already start with the mark: one is enough.
    save_to = QString::fromStdString(tolvern::path_text(folder / "контакты.csv"));
    // Index 2 is the personal layer; the export follows this choice, so people from the shared
    // base stay out of the file.
    p->слой()->setCurrentIndex(2);
    settle();
    p->выгрузить_в_файл();
    const std::string csv = tolvern::read_file(folder / "контакты.csv");
    // rfind with position 0 can match at the very start and nowhere else, so this tests that the
    // file begins with the three-byte UTF-8 mark.
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
    // A doubled mark would occupy bytes 3 to 5.
    EXPECT_NE(csv.substr(3, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.find("Орлова Мария"), std::string::npos);
    EXPECT_EQ(csv.find("Сидорчук"), std::string::npos) << "only the chosen layer";
    // This reply already begins with the mark, so the file must equal it exactly. It goes to the
    // same path, so the earlier export has to be replaced in full.
    standin->fault({{"method", "GET"},
                    {"path", "/directory/export"},
                    {"kind", "status"},
                    {"status", 200},
                    {"content_type", "text/csv"},
                    {"body", "\xEF\xBB\xBFИмя\r\nКто-то\r\n"}});
    p->выгрузить_в_файл();
    EXPECT_EQ(tolvern::read_file(folder / "контакты.csv"), "\xEF\xBB\xBFИмя\r\nКто-то\r\n");

    // A folder that cannot be written: an error under the action's title.
    const fs::path closed = folder / "закрытая";
    settings_bench::ReadOnlyFolder read_only(closed);
    // Some accounts, such as root, can write whatever the folder's permissions say; the error
    // cannot be provoked there, so the rest is skipped.
    if (!read_only.ready()) {
        GTEST_SKIP() << "no folder here refuses writes";
    }
    // Successful saves above have left their own messages, so the errors are counted from here.
    const std::size_t before = windows.asked().size();
    // The order fixes the indexes used below: the template's error is at `before` and the export's
    // at `before + 1`.
    for (const bool template_file : {true, false}) {
        save_to = QString::fromStdString(tolvern::path_text(closed / "файл"));
        template_file ? p->выгрузить_шаблон() : p->выгрузить_в_файл();
    }
    ASSERT_EQ(windows.asked().size(), before + 2);
    EXPECT_EQ(windows.asked()[before].заголовок, "Шаблон");
    EXPECT_EQ(windows.asked()[before + 1].заголовок, "Выгрузка");
    for (std::size_t i = before; i < windows.asked().size(); ++i) {
        EXPECT_EQ(windows.asked()[i].вид, окна::Вид::предупредить);
        EXPECT_FALSE(windows.asked()[i].текст.contains("Сохранено")) << i;
    }
    // A failed save must not leave a partial or temporary file behind.
    EXPECT_TRUE(fs::is_empty(closed));
}
