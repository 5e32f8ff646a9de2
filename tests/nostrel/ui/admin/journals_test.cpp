// Sending one's own journal and reading the journals employees sent.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "admin_fixture.h"
#include "nostrel/admin/zhurnal_vidzheta.h"
#include "nostrel/ui/admin/zhurnaly.h"
#include "small_windows.h"
#include "support.h"

namespace {

using admin_testing::AdminTest;
using testing_support::ScriptedWindows;
using tolvern::Json;
namespace ui = nostrel::ui;

class Journals : public AdminTest {
protected:
    // Each call signs in again, so a test that wants one session for several sends keeps the
    // returned client, as the administrator's test does.
    nostrel::client::Client employee() {
        return nostrel::client::Client(standin->sign_in("petrov"));
    }
    testing_support::TempDir profile;
};

TEST_F(Journals, SendsExactlyWhatItShows) {
    // A non-breaking space would turn into a plain one if the text were read
    // back from the text area.
    const std::string text = "2026-12-15 09:00:00,001 INFO nostrel: запуск\xC2\xA0виджета\n";
    testing_support::write_text(profile / "журнал.txt", text);
    // Stands in for the message windows and records them, so the click below can be followed by
    // checks on asked().
    ScriptedWindows windows;
    ui::ОтправкаЖурнала window(employee(), nullptr, profile / "журнал.txt");
    EXPECT_EQ(window.windowTitle(), "Отправить журнал администратору");
    EXPECT_EQ(window.текст(), text);
    // Read back, the text area would give a plain space instead.
    EXPECT_EQ(window.поле()->toPlainText(),
              QString::fromStdString(text).replace(QChar(0x00A0), QChar(' ')));
    EXPECT_TRUE(window.кнопка_отправить()->isEnabled());
    // The outer blanks are there to be trimmed: the administrator must receive "не ушла запись"
    // without them.
    window.примечание()->setText("  не ушла запись  ");
    window.кнопка_отправить()->click();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Журнал");
    EXPECT_EQ(windows.asked()[0].текст,
              "Журнал отправлен. Администратор увидит его в разделе «Журналы виджета».");
    EXPECT_EQ(window.result(), QDialog::Accepted);

    // Checked from the administrator's side: the list gives the id and the note, and the text
    // takes a second call with that id.
    const auto sent = admin().присланные_журналы("petrov");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].note, "не ушла запись");
    EXPECT_EQ(admin().присланный_журнал(sent[0].id).text, text);  // U+00A0 kept
}

// Two ways of having nothing to send: a file that does not exist and a file holding only
// whitespace. Both must leave the button disabled.
TEST_F(Journals, MissingJournalCannotBeSent) {
    ui::ОтправкаЖурнала window(employee(), nullptr, profile / "нет.txt");
    EXPECT_EQ(window.поле()->toPlainText(), "Журнал пуст — программа ещё ничего не записала.");
    EXPECT_FALSE(window.кнопка_отправить()->isEnabled());
    // This file is four bytes long, so a check of its size alone would let it through.
    testing_support::write_text(profile / "пробелы.txt", " \n\t\n");
    ui::ОтправкаЖурнала blank(employee(), nullptr, profile / "пробелы.txt");
    EXPECT_FALSE(blank.кнопка_отправить()->isEnabled());
}

TEST_F(Journals, AFailedSendKeepsTheWindowAndTheNote) {
    testing_support::write_text(profile / "журнал.txt", "строка\n");
    ScriptedWindows windows;
    ui::ОтправкаЖурнала window(employee(), nullptr, profile / "журнал.txt");
    window.show();
    window.примечание()->setText("не уходит");
    // Armed after the window is built and just before the click, so that the send is what meets
    // the fault.
    standin->fault({{"path", "/diagnostics"}, {"kind", "unavailable"}});
    window.кнопка_отправить()->click();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].вид, ui::окна::Вид::предупредить);
    EXPECT_EQ(windows.asked()[0].заголовок, "Журнал");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.примечание()->text(), "не уходит");
    // QDialog::Rejected is 0 as well, so this check shows only that the dialog was not accepted;
    // isVisible() above shows that it was not dismissed.
    EXPECT_EQ(window.result(), 0);
}

TEST_F(Journals, TheJournalSentAfterSignInAndUploadHoldsNoToken) {
    // What the journal takes while an employee signs in and uploads, a
    // failure included, written to the journal file as the program does.
    testing_support::JournalCapture journal;
    // The capture is already running here, so whatever sign-in writes is part of the text searched
    // later.
    const auto settings = standin->sign_in("petrov");
    nostrel::client::Client c(settings);
    testing_support::write_text(profile / "встреча.opus", "OggS");
    c.send(profile / "встреча.opus", "Встреча", "letter", "");
    c.history();
    // The fault is set for three requests, so one or two repeats by the client would still end in
    // the ServerError expected below.
    standin->fault({{"path", "/meetings"}, {"kind", "unauthorized"}, {"count", 3}});
    EXPECT_THROW(c.history(), nostrel::client::ServerError);
    std::string bearer;
    // Takes what follows the first space of the header value: "Bearer a.b.c" gives "a.b.c".
    for (const auto& [name, value] : c._пропуск()) {
        if (name == "Authorization") {
            bearer = value.substr(value.find(' ') + 1);
        }
    }
    // Stops the test when no token was found: find() of an empty string returns 0, so the searches
    // below would fail for the wrong reason.
    ASSERT_GT(bearer.size(), 20u);
    // The added last line keeps the file from being blank even if nothing was captured; a blank
    // journal could not be sent.
    testing_support::write_text(profile / "журнал.txt", journal.text() + "конец\n");

    ScriptedWindows windows;
    ui::ОтправкаЖурнала window(c, nullptr, profile / "журнал.txt");
    ASSERT_FALSE(window.текст().empty());
    window.кнопка_отправить()->click();
    const auto sent = admin().присланные_журналы("petrov");
    ASSERT_EQ(sent.size(), 1u);
    const std::string text = admin().присланный_журнал(sent[0].id).text;
    EXPECT_EQ(text.find(bearer), std::string::npos);
    // Tokens share their header with others; the signature is what must never appear.
    EXPECT_EQ(text.find(bearer.substr(bearer.rfind('.') + 1)), std::string::npos);
    EXPECT_EQ(text.find("Bearer "), std::string::npos);
}

TEST_F(Journals, AdministratorListsAndReadsOneAtATime) {
    auto petrov = employee();
    // Exactly 2048 bytes, which the size column must show as "2 КБ". The order of the three sends
    // matters too, since the rows are checked by number.
    petrov.прислать_журнал(std::string(2048, 'x'), "не ушла запись");
    petrov.прислать_журнал("короткий журнал");
    nostrel::client::Client(standin->sign_in("smirnova")).прислать_журнал("журнал Смирновой");

    ScriptedWindows windows;
    ui::ЖурналыВиджетаПанель panel(admin());
    auto* t = panel.таблица();
    ASSERT_EQ(t->rowCount(), 3);
    // Building the panel is enough to load the list, and one request does it.
    EXPECT_EQ(asked("GET", "/diagnostics"), 1u);
    // Newest first: Смирнова, then petrov's short one, then the 2 KiB one.
    EXPECT_EQ(t->item(1, 1)->text(), "petrov");
    EXPECT_EQ(t->item(1, 3)->text(), "—");
    EXPECT_EQ(t->item(2, 3)->text(), "не ушла запись");
    EXPECT_EQ(t->item(2, 4)->text(), "2 КБ");
    EXPECT_TRUE(panel.текст()->toPlainText().isEmpty());

    // Nothing chosen: nothing read.
    t->setCurrentCell(-1, -1);
    panel.кнопка_прочитать()->click();
    // The id of a journal is kept as UserRole data in the first column. The top row is checked
    // because a fallback from "no row" to the first one would read it.
    EXPECT_EQ(
        asked("GET", "/diagnostics/" + t->item(0, 0)->data(Qt::UserRole).toString().toStdString()),
        0u);

    t->setCurrentCell(1, 0);
    // Emitting the signal does not move the current cell, so the line above sets it first.
    emit t->cellDoubleClicked(1, 0);
    EXPECT_EQ(panel.текст()->toPlainText(), "короткий журнал");

    // Switching the filter reloads the list and leaves the text.
    auto* filter = panel.фильтр();
    // Entries are found by the login kept as their data, not by the caption shown.
    filter->setCurrentIndex(filter->findData("smirnova"));
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(t->item(0, 1)->text(), "smirnova");
    EXPECT_EQ(panel.текст()->toPlainText(), "короткий журнал");

    // A failed read keeps what was shown.
    standin->fault({{"path", "/diagnostics/*"}, {"kind", "unavailable"}});
    // This row is smirnova's, so a successful read would have replaced petrov's text; that makes
    // the last check meaningful.
    t->setCurrentCell(0, 0);
    panel.кнопка_прочитать()->click();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Журналы виджета");
    EXPECT_EQ(panel.текст()->toPlainText(), "короткий журнал");
}

}  // namespace
