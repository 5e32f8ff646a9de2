// The history window's header against the stand-in server: whose title,
// pencil and "Отправить…" they are while a newly selected meeting's details
// are slow or fail, after a refused rename, a failed transcript and a
// deletion; rows of titles with line breaks and of absurd numbers; a new
// letter read from its top; the faint pencil. Renderings are kept under
// build/<preset>/test-artefacts/history/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "nostrel/ui/history/spisok.h"
#include "tests/nostrel/ui/history/history_fixture.h"
#include "tests/support/pictures.h"
#include "tests/support/small_windows.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"

namespace И = nostrel::ui::история;
namespace fs = std::filesystem;
using testing_support::HistoryTest;
using testing_support::ScriptedWindows;
using testing_support::spin_until;
using tolvern::Json;

namespace {

// Pending events run first, so queued layout and state changes are in the picture. A failed save
// is reported but does not stop the test, and the image is returned either way for comparison.
QImage keep(QWidget* w, const std::string& name) {
    QApplication::processEvents();
    const QImage image = w->grab().toImage();
    EXPECT_TRUE(image.save(QString::fromStdString(
        tolvern::path_text(testing_support::artefacts("history") / (name + ".png")))))
        << name;
    return image;
}

}  // namespace

class HistoryHeaderTest : public HistoryTest {
protected:
    // Goes through the list's current row, so the window reacts by its own selection handling. It
    // does not wait for the details, which lets a test look at the header in between. Selecting
    // the row that is already current signals nothing.
    void select(HistoryWindow& w, long long id) { w.список()->setCurrentRow(row_of(w, id)); }

    // The header holds nothing of any meeting and nothing in it acts.
    static void expect_cleared(HistoryWindow& w, const char* when) {
        // Expectations rather than assertions, so one run reports each leftover, and the text in
        // when tells which moment it belongs to.
        EXPECT_TRUE(w.название()->text().isEmpty()) << when;
        EXPECT_TRUE(w.когда()->text().isEmpty()) << when;
        EXPECT_FALSE(w.карандаш()->isEnabled()) << when;
        EXPECT_FALSE(w.кнопка_редактировать()->isEnabled()) << when;
        EXPECT_FALSE(w.кнопка_отправить()->isEnabled()) << when;
    }

    // Counts only requests after the sequence number since, so it has to be taken with last_seq()
    // before the action under test.
    std::size_t renames(long long id, long long since) {
        return standin->requests("POST", path(id, "/title"), since).size();
    }
};

TEST_F(HistoryHeaderTest, SlowDetailsOfANewMeetingLeaveNothingOfThePreviousOne) {
    const auto ids = seed(Json::array({ready("Пустой звонок"), ready("Планёрка")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[1]));
    // The header must first hold a title and a live pencil; otherwise finding it empty later would
    // prove nothing.
    ASSERT_EQ(w->название()->text(), QStringLiteral("Планёрка"));
    ASSERT_TRUE(w->карандаш()->isEnabled());

    // Delays only the first meeting's details, by 1.5 s, which is the time the checks below have
    // while loading lasts.
    standin->fault({{"method", "GET"}, {"path", path(ids[0])}, {"kind", "delay"}, {"ms", 1500}});
    const long long seq = standin->last_seq();
    select(*w, ids[0]);
    // No events are processed between the selection and this check, so the header has to be
    // cleared within the selection itself, not when the answer arrives.
    expect_cleared(*w, "while the details load");
    // Pencil, then Enter: nothing to rename, the field stays read-only.
    w->переименовать();
    EXPECT_TRUE(w->название()->isReadOnly());
    QTest::keyClick(w->название(), Qt::Key_Return);
    keep(w.get(), "header-while-loading");

    ASSERT_TRUE(letter_of(*w, ids[0]));
    // The delayed answer must still fill the header; 5 s leaves ample room beyond the 1.5 s delay.
    ASSERT_TRUE(
        spin_until([&] { return w->название()->text() == QStringLiteral("Пустой звонок"); }, 5000));
    EXPECT_TRUE(w->карандаш()->isEnabled());
    EXPECT_TRUE(w->кнопка_отправить()->isEnabled());
    // Both meetings are checked, since a stray Enter could save onto the new one or the previous
    // one.
    EXPECT_EQ(renames(ids[0], seq), 0u);
    EXPECT_EQ(renames(ids[1], seq), 0u);
    // Asks the server through a client of its own, so the result does not rest on what the window
    // shows.
    EXPECT_EQ(nostrel::client::Client(me).meeting(ids[0])["title"], "Пустой звонок");
}

TEST_F(HistoryHeaderTest, FailedDetailsKeepTheHeaderCleared) {
    const auto ids = seed(Json::array({ready("Пустой звонок"), ready("Планёрка")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[1]));
    standin->fault({{"method", "GET"},
                    {"path", path(ids[0])},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", {{"detail", "Сервер занят"}}}});
    const long long seq = standin->last_seq();
    select(*w, ids[0]);
    // Waits for the error panel, so the header is judged after the failure was handled and not
    // while loading.
    ASSERT_TRUE(spin_until([&] { return w->в_панели() == И::Панель::ошибка; }, 10000));
    expect_cleared(*w, "after the details failed");
    w->переименовать();
    EXPECT_TRUE(w->название()->isReadOnly());
    // Forces the field open and types the other meeting's title. Even then Enter must send
    // nothing, because no rename was started for this meeting.
    w->название()->setReadOnly(false);
    w->название()->setText(QStringLiteral("Планёрка"));
    QTest::keyClick(w->название(), Qt::Key_Return);
    EXPECT_EQ(renames(ids[0], seq), 0u) << "the other meeting's title is never saved onto this one";
    EXPECT_EQ(nostrel::client::Client(me).meeting(ids[0])["title"], "Пустой звонок");
}

TEST_F(HistoryHeaderTest, RefusedRenameGivesTheOldTitleBack) {
    const auto ids = seed(Json::array({ready("Планёрка")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[0]));
    ASSERT_TRUE(spin_until([&] { return w->карандаш()->isEnabled(); }, 5000));
    // Set only once the meeting is open; it affects just the POST of this meeting's title.
    standin->fault({{"method", "POST"},
                    {"path", path(ids[0], "/title")},
                    {"kind", "status"},
                    {"status", 400},
                    {"body", {{"detail", "Название занято"}}}});
    // Has to exist before the click, as it collects the message window that the refusal brings up.
    ScriptedWindows windows;
    w->карандаш()->click();
    ASSERT_FALSE(w->название()->isReadOnly());
    w->название()->setText(QStringLiteral("Отказное имя"));
    QTest::keyClick(w->название(), Qt::Key_Return);
    // Checked without waiting: the request, its refusal and the message are all done by the time
    // the key press returns.
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Название"));
    EXPECT_EQ(windows.asked()[0].текст, QStringLiteral("Название занято"));
    EXPECT_EQ(w->название()->text(), QStringLiteral("Планёрка"));
    EXPECT_TRUE(w->название()->isReadOnly());
}

TEST_F(HistoryHeaderTest, FailedTranscriptGoesBackToTheLetter) {
    const auto ids = seed(Json::array({ready("Планёрка", "<p>Итог встречи</p>")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[0]));
    // The letter being shown is not taken as proof that the transcript tab is ready, so that is
    // awaited separately.
    ASSERT_TRUE(spin_until([&] { return w->вкладка_расшифровки()->isEnabled(); }, 5000));
    standin->fault({{"method", "GET"},
                    {"path", path(ids[0], "/transcript")},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", {{"detail", "Расшифровка недоступна"}}}});
    ScriptedWindows windows;
    w->вкладка_расшифровки()->click();
    // Unlike the refused rename, this failure arrives later, so the message has to be waited for.
    ASSERT_TRUE(spin_until([&] { return !windows.asked().empty(); }, 10000));
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Расшифровка"));
    ASSERT_TRUE(letter_of(*w, ids[0]));
    // The mode, both tabs and the text are checked one by one, because a click can switch a tab
    // button while the rest stays behind, or the other way round.
    EXPECT_EQ(w->режим(), QString::fromUtf8(И::САММАРИ));
    EXPECT_TRUE(w->вкладка_саммари()->isChecked());
    EXPECT_FALSE(w->вкладка_расшифровки()->isChecked());
    EXPECT_EQ(w->вид()->toPlainText(), QStringLiteral("Итог встречи"));
    EXPECT_EQ(w->название()->text(), QStringLiteral("Планёрка"));
}

TEST_F(HistoryHeaderTest, DeletedMeetingLeavesNoHeaderAndNoLiveSend) {
    const auto ids = seed(Json::array({ready("Останется"), ready("Удаляемая")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[1]));
    ASSERT_TRUE(spin_until([&] { return w->кнопка_отправить()->isEnabled(); }, 5000));
    ScriptedWindows windows;
    // The yes is queued before the call, because the question is asked inside удалить.
    windows.answer(ScriptedWindows::yes());
    w->удалить(ids[1]);
    ASSERT_EQ(windows.asked().size(), 1u);
    // Comes before any waiting, so the header must be empty before the list has dropped the row.
    expect_cleared(*w, "right after the deletion");
    ASSERT_TRUE(spin_until([&] { return w->список()->count() == 1; }, 10000));
    EXPECT_NE(w->название()->text(), QStringLiteral("Удаляемая"));
    // The test leaves open whether the remaining row gets selected. If it does, the header may
    // rightly show that meeting, so emptiness is required only without a selection.
    if (!w->выбранная()) {
        expect_cleared(*w, "nothing selected");
    }
}

TEST_F(HistoryHeaderTest, RowsShowOneLineTitlesAndBoundedNumbers) {
    // 1e300 is far beyond the range of a 64-bit integer, so progress and duration must be bounded
    // before they are turned into whole numbers.
    const Json absurd = {{"title", "Пилот\nКварц"}, {"status", "transcribing"},
                         {"progress", 1e300},       {"started", "2026-05-04T14:00:00+03:00"},
                         {"duration", 1e300},       {"source", "recorded"}};
    seed(Json::array({absurd}));
    auto w = open();
    ASSERT_EQ(w->список()->count(), 1);
    QListWidgetItem* row = w->список()->item(0);
    EXPECT_EQ(row->text(), QStringLiteral("Пилот Кварц"));
    const QString time = row->data(nostrel::ui::список::РОЛЬ_ВРЕМЕНИ).toString();
    const QString state = row->data(nostrel::ui::список::РОЛЬ_СОСТОЯНИЯ).toString();
    for (const QString& line : {time, state}) {
        // These are the leading digits of 9223372036854775807, the largest signed 64-bit integer,
        // which an unbounded conversion could leave in the text.
        EXPECT_FALSE(line.contains(QStringLiteral("922337"))) << line.toStdString();
    }
    EXPECT_EQ(state, QStringLiteral("распознаётся — 100%"));
    EXPECT_TRUE(time.endsWith(QStringLiteral(" мин"))) << time.toStdString();

    // Drawn as the same title on one line would be.
    const QImage drawn = keep(w->список()->viewport(), "row-title-with-line-break");
    row->setText(QStringLiteral("Пилот Кварц"));
    const QImage one_line = keep(w->список()->viewport(), "row-title-on-one-line");
    EXPECT_TRUE(drawn == one_line);
}

TEST_F(HistoryHeaderTest, ANewLetterIsReadFromItsTop) {
    std::string letter;
    // 120 paragraphs make the letter taller than the view.
    for (int i = 0; i < 120; ++i) {
        letter += "<p>Абзац " + std::to_string(i) + " длинного письма.</p>";
    }
    const auto ids = seed(Json::array({ready("Короткая"), ready("Длинная", letter)}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[1]));
    QApplication::processEvents();
    // Proves that there is something to scroll; in a letter that fits, a position of 0 would mean
    // nothing.
    EXPECT_GT(w->вид()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(w->вид()->verticalScrollBar()->value(), 0);
    // The cursor counts too, since a text view scrolls to keep it visible and one left at the end
    // could pull the letter down.
    EXPECT_EQ(w->вид()->textCursor().position(), 0);
}

TEST_F(HistoryHeaderTest, DisabledPencilLooksDisabled) {
    const auto ids = seed(Json::array({ready("Планёрка")}));
    auto w = open();
    ASSERT_TRUE(letter_of(*w, ids[0]));
    ASSERT_TRUE(spin_until([&] { return w->карандаш()->isEnabled(); }, 5000));
    // Both pictures are kept only for looking at; the verdict comes from the icon below.
    keep(w->карандаш(), "pencil-enabled");
    w->карандаш()->setEnabled(false);
    keep(w->карандаш(), "pencil-disabled");
    // The button's own disabled background differs from the window's, so the
    // icon is judged by itself: how much of it is drawn in each state.
    const QIcon icon = w->карандаш()->icon();
    const QSize size = w->карандаш()->iconSize();
    const auto drawn = [](const QImage& image) {
        long long sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Sums opacity and ignores colour: an opaque pixel adds 255, a transparent one 0,
                // so a fainter icon gives a smaller sum.
                sum += qAlpha(image.pixel(x, y));
            }
        }
        return sum;
    };
    const long long enabled = drawn(icon.pixmap(size, QIcon::Normal).toImage());
    const long long disabled = drawn(icon.pixmap(size, QIcon::Disabled).toImage());
    ASSERT_GT(enabled, 0);
    // Whole-number form of "less than 60 %". With 10000 enabled, 5999 disabled passes (59990 <
    // 60000) and 6000 does not.
    EXPECT_LT(disabled * 10, enabled * 6) << enabled << " " << disabled;
}
