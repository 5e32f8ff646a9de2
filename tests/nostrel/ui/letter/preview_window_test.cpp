// The letter window against the stand-in server over HTTP: the banner and the
// participants line, answering a mark by double click, saving on close, and
// sending. The request log shows what went to the server, the mail list what
// went out.
#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include "nostrel/ui/letter/preview_window.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/small_windows.h"
#include "tolvern/files.h"

using nostrel::client::Client;
using nostrel::ui::PreviewWindow;
using testing_support::field;
using testing_support::ScriptedWindows;
using testing_support::when_modal;
using tolvern::Json;
namespace П = nostrel::ui::пометки;

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Three marks, plus two traps: a "Кварцлайн" without a question mark, which an answer must correct
// as well, and "таким", which ends in "ким" and must stay whole when "Ким" is answered.
const char* const LETTER =
    "<h1>Итоги</h1><p>Договорились с Кварцлайн (?) и Кварцлайном (?). Кварцлайн ждёт.</p>"
    "<p>Ким (?) сказал таким тоном.</p>";
// The second line holds the name in another case form and something that looks like markup, so
// both the search by word and the escaping are exercised.
const char* const TRANSCRIPT =
    "[00:01] Обсуждали поставки\n[00:03] звонили <b>из</b> Кварцлайна вчера\n";
// One participant for each outcome of sending: delivered, without an address (the third field is
// empty), and bounced.
const char* const PARTICIPANTS =
    "Сидорчук Иван; Кварц-Лайн; sidorchuk@quartzline.test\n"
    "Ли Вэй; Кварц-Лайн; \n"
    "Орлова Мария; Север; orlova@bounce.test";

}  // namespace

class PreviewWindowTest : public testing_support::StandInTest {
protected:
    long long meeting(const std::string& letter = LETTER,
                      const std::string& transcript = TRANSCRIPT,
                      const std::string& participants = PARTICIPANTS) {
        return testing_support::ready_meeting(*standin, me, letter, transcript, participants);
    }
    // The log position is taken after show(), so what the window asked while opening is not
    // counted later. Each call moves `seq`, and the counts then belong to the window opened last.
    std::unique_ptr<PreviewWindow> open(long long id) {
        auto window = std::make_unique<PreviewWindow>(Client(me), id);
        window->show();
        seq = standin->last_seq();
        return window;
    }
    // Counts only the requests logged after `seq`.
    std::size_t count(const std::string& method, const std::string& path) {
        return standin->requests(method, path, seq).size();
    }
    std::string path(long long id, const std::string& tail = {}) {
        return "/meetings/" + std::to_string(id) + tail;
    }
    // Every API request since the window opened.
    std::size_t api_requests() {
        // The log also has entries that are not the API's, so they are told apart by their
        // "server" field; an entry without it is not counted.
        std::size_t n = 0;
        for (const Json& e : standin->log(seq)) {
            n += e.value("server", "") == "api" ? 1 : 0;
        }
        return n;
    }
    // Double-clicks the mark that starts with `text`; the answer window, when
    // it opens, is worked by `answer`.
    void double_click(PreviewWindow& window, const QString& text,
                      std::function<void(П::ОтветНаПометку&)> answer) {
        QTextCursor cursor(window.вид()->document());
        const int at = static_cast<int>(window.вид()->toPlainText().indexOf(text));
        // Without this check a missing text would give -1, and the click would land near the start
        // of the letter.
        ASSERT_GE(at, 0) << text.toStdString();
        // Two characters in, the point is inside the word and not on its edge, where the click
        // could fall on the character before.
        cursor.setPosition(at + 2);
        // cursorRect is in viewport coordinates, which is why the click below goes to the viewport
        // and not to the text edit.
        const QPoint point = window.вид()->cursorRect(cursor).center();
        bool opened = false;
        // The watch has to be running before the click, because the click does not return until
        // the answer window is closed.
        when_modal([&opened, answer](QWidget* w) {
            auto* dialog = dynamic_cast<П::ОтветНаПометку*>(w);
            ASSERT_NE(dialog, nullptr);
            opened = true;
            answer(*dialog);
        });
        QTest::mouseDClick(window.вид()->viewport(), Qt::LeftButton, {}, point);
        // The answer window has come and gone by now, so the flag the watch holds by reference is
        // final.
        EXPECT_TRUE(opened);
    }

    long long seq = 0;
};

TEST_F(PreviewWindowTest, BannerShrinksAndHidesParticipantsLine) {
    auto window = open(meeting());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Письмо с саммари"));
    // Plain text matters here: the addresses stand in angle brackets and would be taken for tags
    // in rich text.
    EXPECT_EQ(window->участники()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->участники()->text(),
              QStringLiteral("Участники: Сидорчук Иван <sidorchuk@quartzline.test>, Ли Вэй (без "
                             "адреса), Орлова Мария <orlova@bounce.test>"));
    EXPECT_FALSE(window->плашка()->isHidden());
    EXPECT_TRUE(
        window->текст_плашки()->text().startsWith(QStringLiteral("В саммари остались 3 пометки.")));

    QTextCursor edit(window->вид()->document());
    // The search text includes the full stop and the next word, so it finds the second mark; the
    // first is followed by " и". The four characters removed are the space and "(?)", which leaves
    // the word and takes the count from 3 to 2.
    edit.setPosition(
        static_cast<int>(window->вид()->toPlainText().indexOf(QStringLiteral(" (?). Кварцлайн"))));
    edit.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 4);
    edit.removeSelectedText();
    EXPECT_TRUE(
        window->текст_плашки()->text().startsWith(QStringLiteral("В саммари остались 2 пометки.")));
    window->вид()->selectAll();
    // Ordinary brackets are no mark, so with the whole letter replaced the count is zero and the
    // banner goes without a save or a reopening.
    window->вид()->insertPlainText(QStringLiteral("Всё ясно (без вопросов)."));
    EXPECT_TRUE(window->плашка()->isHidden());

    // With no participants the line says so instead of staying empty.
    auto nobody = open(meeting(LETTER, TRANSCRIPT, ""));
    EXPECT_EQ(nobody->участники()->text(), QStringLiteral("Участники: не определены"));
}

TEST_F(PreviewWindowTest, DoubleClickAnswerEndToEnd) {
    const long long id = meeting();
    auto window = open(id);

    // indexOf finds the first of the marks; the others are reached through the answer itself.
    double_click(*window, QStringLiteral("Кварцлайн (?)"), [](П::ОтветНаПометку& dialog) {
        ASSERT_NE(dialog.где(), nullptr);
        EXPECT_TRUE(dialog.где()->text().contains(QStringLiteral("<b>Кварцлайна</b>")));
        EXPECT_TRUE(dialog.где()->text().contains(QStringLiteral("&lt;b&gt;из")));
        dialog.поле()->setText(QStringLiteral("Кварц-Лайн"));
        dialog.кнопка_сохранить()->click();
    });
    // One answer changes three places: the mark clicked, the mark in another case form, whose
    // ending goes too, and the plain word without a question mark. The mark on "Ким" is another
    // word and stays.
    EXPECT_EQ(window->вид()->toPlainText(),
              QStringLiteral("Итоги\nДоговорились с Кварц-Лайн и Кварц-Лайн. Кварц-Лайн ждёт.\n"
                             "Ким (?) сказал таким тоном."));
    // Three replacements, but a single save of the letter.
    ASSERT_EQ(count("POST", path(id, "/letter")), 1u);
    const Json glossary = standin->requests("POST", "/glossary", seq);
    ASSERT_EQ(glossary.size(), 1u);
    EXPECT_EQ(field(glossary[0]["form"], "correct"), "Кварц-Лайн");
    // The glossary gets the word as heard without its question mark, along with the correct one
    // and the meeting it came from.
    EXPECT_EQ(field(glossary[0]["form"], "heard"), "Кварцлайн");
    EXPECT_EQ(field(glossary[0]["form"], "meeting"), std::to_string(id));
    // The answer was saved at once, so closing the window now would have nothing to save.
    EXPECT_FALSE(window->вид()->document()->isModified());
    // What was saved is the letter on the screen, headings and all.
    const std::string saved = Client(me).meeting(id)["letter"];
    EXPECT_NE(saved.find("Кварц-Лайн ждёт"), std::string::npos);
    EXPECT_NE(saved.find("<h1"), std::string::npos);
    EXPECT_EQ(saved.find("Кварцлайн"), std::string::npos);

    // "Так и есть" for "Ким (?)": only the question goes; "таким" untouched.
    // The transcript is not fetched again.
    double_click(*window, QStringLiteral("Ким (?)"),
                 [](П::ОтветНаПометку& dialog) { dialog.кнопка_так()->click(); });
    EXPECT_TRUE(window->вид()->toPlainText().endsWith(QStringLiteral("Ким сказал таким тоном.")));
    // Counted since the window opened, so one request covers both answers: the transcript is kept
    // after the first.
    EXPECT_EQ(count("GET", path(id, "/transcript")), 1u);
    // Confirming a word as it is also goes to the glossary, hence two entries.
    EXPECT_EQ(count("POST", "/glossary"), 2u);
    // The last mark is answered, so the banner is gone.
    EXPECT_TRUE(window->плашка()->isHidden());

    // Outside any mark: the ordinary word selection, nothing asked.
    const auto before = api_requests();
    // Position 2 is inside the heading "Итоги", which has no mark.
    QTextCursor cursor(window->вид()->document());
    cursor.setPosition(2);
    QTest::mouseDClick(window->вид()->viewport(), Qt::LeftButton, {},
                       window->вид()->cursorRect(cursor).center());
    // The double click goes on to the text edit, whose own behaviour is to select the word.
    EXPECT_EQ(window->вид()->textCursor().selectedText(), QStringLiteral("Итоги"));
    EXPECT_EQ(api_requests(), before);
}

TEST_F(PreviewWindowTest, CancelledAnswerAndRefusedGlossary) {
    // An empty transcript, so there is no line to show for any mark.
    const long long id = meeting(LETTER, "");
    auto window = open(id);
    const QString before = window->вид()->toPlainText();
    double_click(*window, QStringLiteral("Ким (?)"),
                 [](П::ОтветНаПометку& dialog) { dialog.кнопка_отмены()->click(); });
    // Cancelling leaves the text as it was and sends no letter.
    EXPECT_EQ(window->вид()->toPlainText(), before);
    EXPECT_EQ(count("POST", path(id, "/letter")), 0u);

    // Refuses the glossary entry but not the save of the letter, so the two steps can be told
    // apart.
    standin->fault({{"method", "POST"},
                    {"path", "/glossary"},
                    {"kind", "status"},
                    {"status", 400},
                    {"body", {{"detail", "Словарь полон: в нём уже 500 названий"}}}});
    // From here the small windows are recorded instead of shown; the answer window is not one of
    // them and is still worked through double_click.
    ScriptedWindows windows;
    double_click(*window, QStringLiteral("Ким (?)"), [](П::ОтветНаПометку& dialog) {
        // No transcript: no place shown, the mark still answerable.
        EXPECT_EQ(dialog.где(), nullptr);
        dialog.поле()->setText(QStringLiteral("Кин"));
        dialog.кнопка_сохранить()->click();
    });
    // The refusal does not undo the correction in the letter.
    EXPECT_TRUE(window->вид()->toPlainText().endsWith(QStringLiteral("Кин сказал таким тоном.")));
    EXPECT_EQ(count("POST", path(id, "/letter")), 1u) << "saved before the glossary";
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].вид, nostrel::ui::окна::Вид::предупредить);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Словарь названий"));
    // The server's own words reach the employee unchanged.
    EXPECT_EQ(windows.asked()[0].текст, QStringLiteral("Словарь полон: в нём уже 500 названий"));
}

TEST_F(PreviewWindowTest, ClosingSavesOnlyEdits) {
    const long long id = meeting();
    {
        // Opened and closed untouched: the baseline for the edits below.
        auto window = open(id);
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(api_requests(), 0u) << "no edits, no call";
    }
    // The close button and Escape are separate ways out of a dialog, and both must save.
    for (bool escape : {false, true}) {
        auto window = open(id);
        window->вид()->moveCursor(QTextCursor::End);
        window->вид()->insertPlainText(QStringLiteral(" Дописано."));
        if (escape) {
            QTest::keyClick(window.get(), Qt::Key_Escape);
        } else {
            window->close();
        }
        EXPECT_FALSE(window->isVisible()) << escape;
        // open() has just moved `seq`, so this one request is the present turn's own. In the
        // second turn the letter from the server already holds the first turn's addition, which
        // makes the count the telling check.
        EXPECT_EQ(count("POST", path(id, "/letter")), 1u) << escape;
        EXPECT_NE(std::string(Client(me).meeting(id)["letter"]).find("Дописано."),
                  std::string::npos);
    }
}

TEST_F(PreviewWindowTest, FailedSaveOnClosingAsksBeforeDroppingEdits) {
    const long long id = meeting();
    auto window = open(id);
    window->вид()->insertPlainText(QStringLiteral("Правка. "));
    // The fault lasts for two requests, one for each attempt to close below.
    standin->fault({{"method", "POST"},
                    {"path", path(id, "/letter")},
                    {"kind", "status"},
                    {"status", 500},
                    {"count", 2},
                    {"body", {{"detail", "Сервер занят"}}}});
    ScriptedWindows windows;
    // Answers are used in order: the first dismisses the message about the failed save, the second
    // declines to close without the edits.
    windows.answer(ScriptedWindows::yes()).answer(ScriptedWindows::cancel());
    window->close();
    EXPECT_TRUE(window->isVisible()) << "kept open with its edits";
    // Two windows in a fixed order: first why the save failed, then the question whether to lose
    // the edits.
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Письмо"));
    EXPECT_EQ(windows.asked()[0].текст, QStringLiteral("Сервер занят"));
    EXPECT_EQ(windows.asked()[1].вид, nostrel::ui::окна::Вид::спросить);
    EXPECT_EQ(windows.asked()[1].текст,
              QStringLiteral("Правки не сохранились. Закрыть окно без них?"));
    EXPECT_EQ(windows.asked()[1].да, QStringLiteral("Закрыть"));
    // The edits still count as unsaved, so the next closing tries to save them again and does not
    // slip past the question.
    EXPECT_TRUE(window->вид()->document()->isModified());

    // The same two windows again, this time agreeing to the loss. Escape has to pass through the
    // same question as the close button.
    windows.answer(ScriptedWindows::yes()).answer(ScriptedWindows::yes());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible()) << "closed at the employee's word";
    // The record goes on from the first attempt: two windows then and two now.
    EXPECT_EQ(windows.asked().size(), 4u);
}

TEST_F(PreviewWindowTest, SendingAfterWarningAndSave) {
    const long long id = meeting();
    auto window = open(id);
    // An unsaved edit at the end makes each sending below save first, and its text is looked for
    // in the mail at the close of the test.
    window->вид()->moveCursor(QTextCursor::End);
    window->вид()->insertPlainText(QStringLiteral(" Дописано."));

    // Declined warning: nothing saved, nothing sent.
    {
        // No answer is scripted, and an unanswered question counts as declined.
        ScriptedWindows windows;
        window->кнопка_всем()->click();
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Отправка"));
        EXPECT_EQ(windows.asked()[0].да, QStringLiteral("Всё равно отправить"));
        // The warning lists the marks, each with its transcript line where one is found. The line
        // is quoted raw, tags and all, unlike in the answer window, where it is escaped for rich
        // text.
        EXPECT_TRUE(windows.asked()[0].текст.contains(
            QStringLiteral("— Кварцлайн (?)\n     в расшифровке: [00:03] звонили <b>из</b> "
                           "Кварцлайна вчера\n— Кварцлайном (?)")));
        // The warning comes before the save, so declining leaves even the edits unsaved.
        EXPECT_EQ(count("POST", path(id, "/letter")), 0u);
        EXPECT_EQ(count("POST", path(id, "/send")), 0u);
        EXPECT_TRUE(window->isVisible());
    }
    // A failed save sends nothing.
    standin->fault({{"method", "POST"}, {"path", path(id, "/letter")}, {"kind", "unavailable"}});
    {
        ScriptedWindows windows;
        // Agrees to the warning, so the sending gets as far as the save, which fails.
        windows.answer(ScriptedWindows::yes());
        window->кнопка_себе()->click();
        EXPECT_EQ(count("POST", path(id, "/send")), 0u);
        // The warning, then the failed save under the heading "Письмо". The heading tells the
        // employee which step went wrong: a refused sending says "Отправка".
        ASSERT_EQ(windows.asked().size(), 2u);
        EXPECT_EQ(windows.asked()[1].заголовок, QStringLiteral("Письмо"));
    }
    // A refused send: the warning, the window stays, the letter is saved.
    standin->fault({{"method", "POST"},
                    {"path", path(id, "/send")},
                    {"kind", "status"},
                    {"status", 409},
                    {"body", {{"detail", "Саммари ещё не готово — отправлять нечего"}}}});
    {
        // A new recorder for each step starts with an empty list, so index 0 is the warning and
        // index 1 what came of the sending.
        ScriptedWindows windows;
        windows.answer(ScriptedWindows::yes());
        window->кнопка_всем()->click();
        ASSERT_EQ(windows.asked().size(), 2u);
        EXPECT_EQ(windows.asked()[1].заголовок, QStringLiteral("Отправка"));
        EXPECT_EQ(windows.asked()[1].текст,
                  QStringLiteral("Саммари ещё не готово — отправлять нечего"));
        EXPECT_TRUE(window->isVisible());
        // The save went through before the server refused to send, so nothing is left unsaved.
        EXPECT_FALSE(window->вид()->document()->isModified());
    }
    // An unreadable answer is said under "Отправка" too.
    standin->fault({{"method", "POST"}, {"path", path(id, "/send")}, {"kind", "malformed"}});
    {
        ScriptedWindows windows;
        windows.answer(ScriptedWindows::yes());
        window->кнопка_всем()->click();
        ASSERT_EQ(windows.asked().size(), 2u);
        EXPECT_EQ(windows.asked()[1].заголовок, QStringLiteral("Отправка"));
        EXPECT_EQ(windows.asked()[1].текст,
                  QStringLiteral("Сервер прислал ответ, который не удалось прочитать"));
        // Without a readable answer the outcome is unknown, so the window stays open as after a
        // refusal.
        EXPECT_TRUE(window->isVisible());
    }
    // Sent: the report, then the window closes; the letter on the screen went out.
    standin->control("DELETE", "/_test/faults");
    // Counted beforehand, so that the check below looks only at what this sending added.
    const std::size_t mails_before = standin->control("GET", "/_test/mails").size();
    ScriptedWindows windows;
    windows.answer(ScriptedWindows::yes());
    window->кнопка_всем()->click();
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[1].вид, nostrel::ui::окна::Вид::сказать);
    // One line for each outcome, in the order sent, without address, failed. The person without an
    // address is given by name.
    EXPECT_EQ(windows.asked()[1].текст,
              QStringLiteral("Отправлено: sidorchuk@quartzline.test\nБез адреса, не ушло: Ли "
                             "Вэй\nНе доставлено: orlova@bounce.test"));
    // Accepted is what tells a finished sending from a window that was merely closed.
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(window->isVisible());
    const Json mails = standin->control("GET", "/_test/mails");
    // Two of the three participants have an address, so two mails are added.
    ASSERT_EQ(mails.size(), mails_before + 2);
    EXPECT_NE(mails.back()["body"].get<std::string>().find("Дописано."), std::string::npos);
}

TEST_F(PreviewWindowTest, NoMarksNoTranscriptAndColoursKept) {
    // A letter with colours of its own and no marks; the transcript is there by default, so only
    // the lack of marks keeps it from being fetched.
    const long long id = meeting(
        "<p style=\"color:#112233\">Итог: <span style=\"background-color:#ffee00\">всё "
        "ясно</span></p>");
    auto window = open(id);
    EXPECT_TRUE(window->плашка()->isHidden());
    // The window does not show the letter's own text colour, which could be unreadable on a dark
    // page.
    EXPECT_FALSE(window->вид()->toHtml().contains(QStringLiteral("#112233")));
    ScriptedWindows windows;
    window->кнопка_себе()->click();
    EXPECT_EQ(count("GET", path(id, "/transcript")), 0u) << "never fetched without marks";
    // With no marks there is no warning, so the only window is the report.
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_TRUE(windows.asked()[0].текст.startsWith(QStringLiteral("Отправлено: ")));
    // Read back from the server after the sending: the colours left out on the screen are still in
    // the letter.
    const std::string saved = Client(me).meeting(id)["letter"];
    EXPECT_NE(saved.find("#112233"), std::string::npos);
    EXPECT_NE(saved.find("#ffee00"), std::string::npos);
}

TEST_F(PreviewWindowTest, LetterOutsideFilesStayUnloaded) {
    testing_support::TempDir folder;
    // A real, readable picture, so that an empty result below means the window did not load it and
    // not that there was nothing to load.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString file = q(tolvern::path_text(folder / "secret.png"));
    ASSERT_TRUE(picture.save(file));
    const QUrl url = QUrl::fromLocalFile(file);
    auto window =
        open(meeting("<p>Смотрите <img src=\"" + url.toString().toStdString() + "\"> и <a href=\"" +
                     url.toString().toStdString() + "\">тут</a></p>"));
    // Gives the event loop time, so that a picture loaded late would be noticed too.
    QTest::qWait(50);
    auto* document = window->вид()->document();
    // resource() asks the document to load what it does not hold yet, so this checks the loading
    // itself and not only what is in store.
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, url).isValid());
    // The same address is also a link in the letter, and with this flag off a click does not open
    // it.
    EXPECT_FALSE(window->вид()->textInteractionFlags() & Qt::LinksAccessibleByMouse);
}
