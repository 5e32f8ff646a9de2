// What a person sees of a letter, rendered on the offscreen platform: a
// letter with a page colour on the dark letter window and history pane, the
// letter window opening at the top, a meeting of 150 people, and the delivery
// report of 150 recipients. Renderings are kept under
// build/<preset>/test-artefacts/letter/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include "nostrel/ui/history/history_window.h"
#include "nostrel/ui/letter/otpravka.h"
#include "nostrel/ui/letter/preview_window.h"
#include "nostrel/ui/look/stil.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/pictures.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"

using nostrel::client::Client;
using nostrel::ui::PreviewWindow;
using testing_support::spin_until;
namespace fs = std::filesystem;
namespace О = nostrel::ui::отправка;

namespace {

// Pending events run first, so that layout and painting still queued by show() are in the picture.
// A failed save is reported without stopping the test, and the image is returned either way for
// the caller to measure.
QImage keep(QWidget* w, const std::string& name) {
    QApplication::processEvents();
    const QImage image = w->grab().toImage();
    EXPECT_TRUE(image.save(QString::fromStdString(
        tolvern::path_text(testing_support::artefacts("letter") / (name + ".png")))))
        << name;
    return image;
}

// Compares channel by channel with the tolerance included, and ignores alpha. With tolerance 8, a
// grey of 247 in each channel is still near white, one of 246 is not.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The share of an image's pixels near a colour.
double share(const QImage& image, const QColor& colour, int tolerance = 12) {
    long long n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    // The division is done in double, as two integers would give 0 for each share below one. An
    // empty image gives 0/0, which is not a number: both "less than" and "greater than" then come
    // out false.
    return static_cast<double>(n) / (static_cast<double>(image.width()) * image.height());
}

// Whether some pixel of the image is near a colour.
bool has(const QImage& image, const QColor& colour, int tolerance) {
    // One pixel is enough, because smoothed letters have few pixels in the pure text colour and a
    // share would depend on the font.
    return share(image, colour, tolerance) > 0;
}

// The letters of one meeting each: a page colour given three ways.
const char* const PAGES[] = {
    "<html><body style=\"background-color:#fff\"><p>Итог встречи с белой страницей.</p>"
    "<p>Второй абзац письма.</p></body></html>",
    "<html><body bgcolor=\"#ffffff\"><p>Итог встречи с белой страницей.</p></body></html>",
    "<html><body style=\"background: #FFFFFF; color:#222\"><p>Итог встречи с белой "
    "страницей.</p></body></html>",
};

// One "name; company; e-mail" line per person, numbered from 0, so participants(150) ends with
// person149. Zero gives an empty string.
std::string participants(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "Участник Номер" + std::to_string(i) + "; Компания; person" + std::to_string(i) +
               "@example.test\n";
    }
    return out;
}

}  // namespace

class LetterLookTest : public testing_support::StandInTest {
protected:
    // The empty braces fill the transcript's place, so that `people` lands in the participants
    // argument.
    long long meeting(const std::string& letter, const std::string& people = {}) {
        return testing_support::ready_meeting(*standin, me, letter, {}, people);
    }
};

TEST_F(LetterLookTest, APageColourNeverTurnsTheLetterWhite) {
    const QColor white(Qt::white);
    // The expected colours are read from the palette the windows use, so a change of palette needs
    // no change here.
    const QColor field(QString::fromLatin1(nostrel::ui::стиль::ПАЛИТРА.поле));
    const QColor text(QString::fromLatin1(nostrel::ui::стиль::ПАЛИТРА.текст));
    int n = 0;
    for (const char* letter : PAGES) {
        const long long id = meeting(letter);
        PreviewWindow window(Client(me), id);
        window.show();
        // Only the viewport is measured: buttons, frames and scroll bars would otherwise count in
        // the shares.
        const QImage page = keep(window.вид()->viewport(), "page-colour-" + std::to_string(n));
        // In a viewport of 600 by 400 pixels this allows fewer than 2400 near-white pixels, while
        // a page painted white would fill nearly all 240000.
        EXPECT_LT(share(page, white, 8), 0.01) << letter;
        // A pixel near the bottom right corner lies away from the short text, so it shows the
        // background itself. The share above would also pass for a wrong colour that is merely not
        // white.
        EXPECT_TRUE(near(page.pixelColor(page.width() - 3, page.height() - 3), field, 3)) << letter;
        EXPECT_TRUE(has(page, text, 10)) << "the text in the window's text colour: " << letter;
        keep(&window, "letter-window-page-colour-" + std::to_string(n));
        window.close();

        // The same letter in the history window's reading pane.
        standin->control("POST", "/_test/meetings/" + std::to_string(id), {{"summary", "итог"}});
        nostrel::ui::HistoryWindow history{Client(me)};
        // Stopped before the window is shown, so that nothing driven by this clock changes the
        // pane while it is being pictured.
        history.часы().stop();
        history.show();
        // The meeting is found by the number kept in the item's data, not by position, since the
        // meetings of earlier turns are on the same server. Gives -1 while it is not listed.
        const auto row = [&] {
            for (int i = 0; i < history.список()->count(); ++i) {
                if (history.список()
                        ->item(i)
                        ->data(nostrel::ui::история::РОЛЬ_НОМЕРА)
                        .toLongLong() == id) {
                    return i;
                }
            }
            return -1;
        };
        // The list fills after show(), so the row is polled. Going on with -1 would select
        // nothing, and the next wait would only run out its time.
        ASSERT_TRUE(spin_until([&] { return row() >= 0; }, 15000));
        history.список()->setCurrentRow(row());
        ASSERT_TRUE(spin_until(
            [&] {
                // Both are needed: the right meeting must be chosen and the pane must have come to
                // its letter, or the picture could be of another state.
                return history.показана() == id &&
                       history.в_панели() == nostrel::ui::история::Панель::письмо;
            },
            15000));
        const QImage pane =
            keep(history.вид()->viewport(), "history-page-colour-" + std::to_string(n));
        EXPECT_LT(share(pane, white, 8), 0.01) << letter;
        EXPECT_TRUE(has(pane, text, 10)) << letter;
        history.close();
        // Lets the background work of this turn finish before the next window opens. The result is
        // not checked, so running out of time here fails nothing.
        spin_until([] { return nostrel::поток::идут() == 0; }, 10000);
        ++n;
    }
}

TEST_F(LetterLookTest, TheLetterWindowOpensAtTheTop) {
    std::string letter = "<h1>Итоги</h1>";
    // 120 paragraphs make the letter taller than the window. The check of the scroll bar's maximum
    // below confirms it, since in a letter that fits the position would be 0 anyway.
    for (int i = 0; i < 120; ++i) {
        letter += "<p>Абзац " + std::to_string(i) + " длинного письма.</p>";
    }
    letter += "<p>С уважением, подпись</p>";
    PreviewWindow window(Client(me), meeting(letter));
    window.show();
    QApplication::processEvents();
    keep(&window, "letter-window-opens-at-the-top");
    EXPECT_GT(window.вид()->verticalScrollBar()->maximum(), 0) << "the letter is long";
    EXPECT_EQ(window.вид()->verticalScrollBar()->value(), 0);
    // The cursor counts too: a text edit scrolls to its cursor when asked to keep it visible, so
    // one left at the signature could pull the view down.
    EXPECT_EQ(window.вид()->textCursor().position(), 0);
    // Filling the window must not look like an edit, because an edited letter is saved on closing.
    EXPECT_FALSE(window.вид()->document()->isModified());
}

TEST_F(LetterLookTest, HundredsOfParticipantsLeaveTheLetterItsRoom) {
    PreviewWindow window(Client(me), meeting("<p>Итог большой встречи.</p>", participants(150)));
    window.show();
    QApplication::processEvents();
    keep(&window, "letter-window-150-participants");
    // The whole line is there, scrolled within a few lines of height.
    EXPECT_TRUE(window.участники()->text().contains(QStringLiteral("person149@example.test")));
    // Heights are counted in lines of the label's own font, so the limits hold whatever font the
    // platform picks.
    const int line = QFontMetrics(window.участники()->font()).lineSpacing();
    EXPECT_LE(window.поле_участников()->height(), line * PreviewWindow::УЧАСТНИКИ_СТРОК + 2);
    // A maximum above zero means the text is taller than its field, so the rest is reached by
    // scrolling.
    EXPECT_TRUE(window.поле_участников()->verticalScrollBar()->maximum() > 0);
    EXPECT_GE(window.вид()->height(), 300) << "the letter keeps the window's height";

    // A short line takes one line of height.
    PreviewWindow few(Client(me), meeting("<p>Итог.</p>", participants(1)));
    few.show();
    QApplication::processEvents();
    EXPECT_LE(few.поле_участников()->height(), line + 2);
    // With the bound above, this pins the height between one line and two pixels more: 16 to 18
    // for a line of 16.
    EXPECT_GE(few.поле_участников()->height(), line);
}

TEST_F(LetterLookTest, TheReportOfHundredsOfRecipientsShowsWhoGotNothing) {
    nostrel::client::Delivery delivery;
    // All three lists are long at once, so the failed addresses, which come last, have the most
    // text before them.
    for (int i = 0; i < 150; ++i) {
        delivery.sent.push_back("person" + std::to_string(i) + "@example.test");
        delivery.without_address.push_back("Без Адреса " + std::to_string(i));
        delivery.failed.push_back("bounce" + std::to_string(i) + "@example.test");
    }
    О::ОкноОтчёта report(nullptr, delivery);
    report.show();
    QApplication::processEvents();
    keep(&report, "report-150-recipients");
    // Stops here unless there are three parts, as the next line takes the third one, the failed
    // addresses.
    ASSERT_EQ(report.части().size(), 3);
    QLabel* failed = report.части()[2];
    EXPECT_TRUE(failed->text().startsWith(QStringLiteral("Не доставлено: bounce0@example.test")));
    EXPECT_TRUE(failed->text().endsWith(QStringLiteral("bounce149@example.test")));
    // The failed line begins inside the window, above the button, in sight.
    const QPoint top = failed->mapTo(&report, QPoint(0, 0));
    EXPECT_GE(top.y(), 0);
    // Both points are in the report's coordinates. Only the first line has to end above the
    // button; the label itself may be much taller.
    EXPECT_LT(top.y() + QFontMetrics(failed->font()).lineSpacing(),
              report.кнопка()->mapTo(&report, QPoint(0, 0)).y());
    EXPECT_TRUE(failed->isVisible());
    // The window fits the smallest screen the program supports.
    EXPECT_LE(report.height(), 480);
    const QScreen* screen = QApplication::primaryScreen();
    EXPECT_LE(report.height(), screen->availableGeometry().height());

    // Sending shows that window unless an answerer reads the report.
    bool shown = false;
    // Set up before the call below, which does not return while its window is open; the watch
    // fires from inside that wait. The window is closed whatever its type, so a wrong one fails
    // the check and does not hang the test.
    testing_support::when_modal([&shown](QWidget* w) {
        shown = dynamic_cast<О::ОкноОтчёта*>(w) != nullptr;
        w->close();
    });
    О::доложить(nullptr, delivery);
    EXPECT_TRUE(shown);
}
