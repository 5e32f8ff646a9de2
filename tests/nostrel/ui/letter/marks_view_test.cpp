// The marks on the screen without a server: the highlight lives in the
// layout and agrees with the count; the answer window's answers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "nostrel/ui/letter/pometki_ui.h"
#include "nostrel/ui/look/stil.h"

namespace П = nostrel::ui::пометки;

namespace {

// The literals are UTF-8, so they are decoded explicitly.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// The highlighted pieces of the document, in order, as text.
QStringList highlighted(QTextDocument& document) {
    // Reads the extra formats laid over each block's layout, not the character formats stored in
    // the document. Highlighting written into the document itself would therefore not be found
    // here.
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            EXPECT_EQ(range.format.foreground().color(),
                      QColor(nostrel::ui::стиль::ПАЛИТРА.тревога));
            EXPECT_EQ(range.format.underlineStyle(), QTextCharFormat::WaveUnderline);
            QString piece = block.text().mid(range.start, range.length);
            // A <br> stays inside its block as a line separator, while toPlainText() gives a
            // newline for it. Replacing it makes the pieces comparable with what найти returns.
            piece.replace(QChar::LineSeparator, u'\n');
            out << piece;
        }
    }
    return out;
}

}  // namespace

TEST(MarksView, HighlightInTheLayoutAgreesWithTheCount) {
    QObject owner;
    auto* document = П::документ_письма(&owner);
    nostrel::письмо::загрузить(
        *document, q("<p>Пришли Иван<br>Сидорчук (?) и «Кварц» (?).</p>"
                     "<p>Потом [неразборчиво: кварц<br>дальше] и [неразборчиво: «ли»]</p>"
                     "<p>[неразборчиво: без конца</p><p>и дальше]</p>"));
    new П::Подсветка(document);
    QCoreApplication::processEvents();  // the highlighter works on the next turn

    const QStringList marks = П::найти(document->toPlainText());
    // Of the five candidates three are marks. The doubtful name starts after the <br>, so "Иван"
    // is not in it, and a bracket that runs over a <br> or into the next paragraph is no mark.
    EXPECT_EQ(marks, QStringList({q("Сидорчук (?)"), q("«Кварц» (?)"), q("[неразборчиво: «ли»]")}));
    EXPECT_EQ(highlighted(*document), marks);
    // The highlight must stay out of the HTML, or it would travel with the letter. Lower case
    // makes the search independent of how Qt spells the colour.
    const QString html = document->toHtml().toLower();
    EXPECT_FALSE(html.contains(q("#db2323")));
    EXPECT_FALSE(html.contains(q("wave")));
    EXPECT_FALSE(document->isModified());
}

TEST(MarksView, AnswerWindowForADoubtfulWord) {
    П::ОтветНаПометку window(nullptr, q("Кварцлайн (?)"),
                             q("[00:03] звонили <b>из</b> Кварцлайна & Ко"));
    EXPECT_EQ(window.windowTitle(), q("Пометка распознавания"));
    EXPECT_GE(window.minimumWidth(), 460);
    // The field starts with the doubtful word without its question mark, ready to be corrected.
    EXPECT_EQ(window.поле()->text(), q("Кварцлайн"));
    ASSERT_NE(window.где(), nullptr);
    // The line is someone else's text: escaped; the whole word in bold.
    EXPECT_EQ(window.где()->text(),
              q("В расшифровке: [00:03] звонили &lt;b&gt;из&lt;/b&gt; <b>Кварцлайна</b> "
                "&amp; Ко"));
    // findChild gives the first label it meets, so this relies on the mark's label coming before
    // the transcript one.
    auto* mark = window.findChild<QLabel*>();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->textFormat(), Qt::PlainText);
    EXPECT_EQ(mark->text(), q("В саммари: Кварцлайн (?)"));

    window.show();
    ASSERT_NE(window.кнопка_так(), nullptr);
    window.кнопка_так()->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    // The confirming button answers with the word as it was heard.
    EXPECT_EQ(window.ответ, q("Кварцлайн"));

    П::ОтветНаПометку typed(nullptr, q("Кварцлайн (?)"));
    EXPECT_EQ(typed.где(), nullptr);
    typed.show();
    // The spaces around the typed name are dropped from the answer, and Return in the field saves
    // like the button.
    typed.поле()->setText(q("  Кварц-Лайн "));
    QTest::keyClick(typed.поле(), Qt::Key_Return);
    EXPECT_EQ(typed.result(), QDialog::Accepted);
    EXPECT_EQ(typed.ответ, q("Кварц-Лайн"));
}

TEST(MarksView, AnswerWindowForAnIllegiblePlace) {
    П::ОтветНаПометку window(nullptr, q("[неразборчиво: «кварц лайн»]"));
    // An illegible place has no word to confirm, so there is no such button and the field starts
    // empty with a hint.
    EXPECT_EQ(window.кнопка_так(), nullptr);
    EXPECT_EQ(window.поле()->text(), QString());
    EXPECT_EQ(window.поле()->placeholderText(), q("Как это пишется правильно"));
    window.show();
    window.кнопка_сохранить()->click();
    EXPECT_TRUE(window.isVisible()) << "an empty field saves nothing";
    EXPECT_EQ(window.ответ, QString());
    window.поле()->setText(q("Кварц-Лайн"));
    window.кнопка_сохранить()->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(window.ответ, q("Кварц-Лайн"));

    П::ОтветНаПометку cancelled(nullptr, q("Ким (?)"));
    cancelled.show();
    cancelled.кнопка_отмены()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    // The field opened with "Ким" in it, yet a cancelled window leaves the answer empty.
    EXPECT_EQ(cancelled.ответ, QString());
}
