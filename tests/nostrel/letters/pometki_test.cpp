// Recognition marks without a window: finding, the banner, what was heard,
// the edits of an answer, the place in the transcript, the cut-out and the
// warning before sending; and the letter document that applies the edits.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <future>
#include <vector>

#include "nostrel/letters/pismo.h"
#include "nostrel/letters/pometki.h"

using namespace nostrel::пометки;
namespace письмо = nostrel::письмо;

namespace {

// The literals are UTF-8 and mostly Cyrillic, so they are decoded explicitly; every position the
// tests compute later counts QString characters, not bytes.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

QStringList qs(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) {
        out << q(t);
    }
    return out;
}

// The pairs keep the order in which they are listed, and the comparisons below check that order
// too, because the order of the edits is part of what правки promises.
Правки pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
    Правки out;
    for (const auto& [a, b] : list) {
        out.push_back({q(a), q(b)});
    }
    return out;
}

}  // namespace

// gtest finds PrintTo by argument-dependent lookup, so the overload has to live in the namespace
// of QString itself. The Qt macros open that namespace when Qt was built inside one and expand to
// nothing otherwise. Without it a failed comparison would not show the Russian text in readable
// form.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

TEST(Marks, FoundInText) {
    // The expected marks stand in the order of the text, and an empty list means that nothing may
    // be found. Between them the rows fix the limits of a mark: the name and its "(?)" share one
    // line, the space before "(?)" is optional, and a bracket counts only when a colon follows its
    // word.
    struct Case {
        const char* text;
        QStringList marks;
    };
    const Case cases[] = {
        // A lower-case preposition is not part of the mark, a run of
        // capitalised words is (a first name and a surname).
        {"Договорились с Кварцлайн (?) о поставках", qs({"Кварцлайн (?)"})},
        {"Звонил Иван Сидорчук (?) вчера", qs({"Звонил Иван Сидорчук (?)"})},
        {"придёт Иван Сидорчук (?)", qs({"Иван Сидорчук (?)"})},
        // A capitalised word of two letters is no leading word.
        {"пишет Ли Вэй (?)", qs({"Вэй (?)"})},
        // Without Unicode word characters this gave "» (?)".
        {"компания «Кварц» (?) ответит", qs({"«Кварц» (?)"})},
        {"Итоги:\n(?) непонятно", {}},
        {"Иван\nСидорчук (?)", qs({"Сидорчук (?)"})},
        {"Кварцлайн\n(?)", {}},
        {"[неразборчиво кварц лайн]", {}},
        {"Сказали [неразборчиво: «кварц лайн»] и ушли", qs({"[неразборчиво: «кварц лайн»]"})},
        // An unclosed bracket stops at the line break: nothing that nobody
        // could highlight or answer.
        {"[неразборчиво: кварц\nдальше] текст", {}},
        {"Ким (?) и [неразборчиво: «...»] и Кварцлайн(?)",
         qs({"Ким (?)", "[неразборчиво: «...»]", "Кварцлайн(?)"})},
        {"", {}},
        {"Латиница: Quartz Line (?)", qs({"Quartz Line (?)"})},
    };
    for (const Case& c : cases) {
        // The input text is streamed into the message because all rows share this line, and a
        // failure could not otherwise be traced to its row.
        EXPECT_EQ(найти(q(c.text)), c.marks) << c.text;
    }
}

TEST(Marks, BrInsideANameIsALineBreakOfThePlainText) {
    // The <br> turns into "\n" in the plain text, and a mark does not reach across a line break,
    // so only the surname stays in it. The finder therefore gives the same answer for a loaded
    // letter as for the typed text in the table above.
    const QString plain = письмо::простым_текстом(q("<p>Иван<br>Сидорчук (?)</p>"));
    EXPECT_EQ(plain, q("Иван\nСидорчук (?)"));
    EXPECT_EQ(найти(plain), qs({"Сидорчук (?)"}));
    // A tag inside the "(?)" does not hide the mark.
    EXPECT_EQ(найти(письмо::простым_текстом(q("<p>с <b>Кварцлайн</b> (<i>?</i>)</p>"))),
              qs({"Кварцлайн (?)"}));
    // Plain text is read as plain text, never as markup.
    EXPECT_EQ(письмо::простым_текстом(q("Кварц & Co (?)")), q("Кварц & Co (?)"));
}

TEST(Marks, Heard) {
    // What was heard is the mark without its frame: the trailing "(?)" goes, or the bracket with
    // its word and colon. Guillemets are dropped wherever they stand, not just as an outer pair,
    // so "«а» б" gives "а б", and blanks at the ends are trimmed.
    const std::pair<const char*, const char*> cases[] = {
        {"Кварцлайн (?)", "Кварцлайн"},
        {"Иван Сидорчук (?)", "Иван Сидорчук"},
        {"[неразборчиво: «кварц лайн»]", "кварц лайн"},
        {"[неразборчиво:   кварц ]", "кварц"},
        {"[неразборчиво: «а» б]", "а б"},
    };
    for (const auto& [mark, heard] : cases) {
        EXPECT_EQ(слышалось(q(mark)), q(heard)) << mark;
    }
}

TEST(Marks, Banner) {
    // Zero and negative counts give an empty text, so there is no banner without marks.
    EXPECT_EQ(текст_плашки(0), QString());
    EXPECT_EQ(текст_плашки(-3), QString());
    EXPECT_EQ(текст_плашки(1), q("В саммари осталась 1 пометка. Закройте её до отправки: письмо "
                                 "уйдёт людям, и «(?)» в нём останется вопросом без ответа."));
    EXPECT_EQ(текст_плашки(2), q("В саммари остались 2 пометки. Закройте их до отправки: письмо "
                                 "уйдёт людям, и «(?)» в нём останется вопросом без ответа."));
    // Verb and noun follow the Russian plural rule, which looks at the last digit but treats 11 to
    // 14 apart: 21 takes the form of 1 and 22 the form of 2, while 11, 12 and 112 take the form of
    // 5.
    const std::pair<int, const char*> words[] = {
        {4, "остались 4 пометки"},     {5, "осталось 5 пометок"},   {11, "осталось 11 пометок"},
        {12, "осталось 12 пометок"},   {21, "осталась 21 пометка"}, {22, "остались 22 пометки"},
        {112, "осталось 112 пометок"},
    };
    for (const auto& [n, text] : words) {
        const QString banner = текст_плашки(n);
        // The pronoun follows the number itself and not its grammatical form: 21 reads "осталась
        // 21 пометка" like 1, yet still asks to close "их", and only a count of exactly 1 gets
        // "её".
        EXPECT_TRUE(banner.startsWith(q("В саммари ") + q(text) + q(". Закройте их ")))
            << n << ": " << banner.toStdString();
    }
}

TEST(Marks, EditsOfOneAnswer) {
    // The letter holds the name marked in two case forms and once bare, so one answer has to
    // produce up to three different edits. "таким" is there because it ends in the letters of the
    // short name "Ким".
    const QString letter =
        q("Встреча с Кварцлайн (?).\nДоговорились с Кварцлайном (?) о цене; Кварцлайн ждёт.\n"
          "Ким (?) сказал таким тоном.");
    struct Case {
        const char* mark;
        const char* answer;
        Правки edits;
    };
    // Longest first matters when the edits are carried out one after another: if the bare
    // "Кварцлайн" went first, "Кварцлайн (?)" would become "Кварц-Лайн (?)", the edit for the
    // marked form would no longer match, and the question would stay in the letter.
    const Case cases[] = {
        // A correction: every form of the word takes the answer, longest first.
        {"Кварцлайн (?)", "Кварц-Лайн",
         pairs({{"Кварцлайном (?)", "Кварц-Лайн"},
                {"Кварцлайн (?)", "Кварц-Лайн"},
                {"Кварцлайн", "Кварц-Лайн"}})},
        // "Так и есть": only the questions go, each form keeps its case.
        {"Кварцлайн (?)", "Кварцлайн",
         pairs({{"Кварцлайном (?)", "Кварцлайном"}, {"Кварцлайн (?)", "Кварцлайн"}})},
        // Letter case alone is a confirmation for the other forms, which take
        // the answer's capitals; the bare word takes the answer's spelling.
        {"Кварцлайн (?)", " КварцЛайн ",
         pairs({{"Кварцлайном (?)", "КварцЛайном"},
                {"Кварцлайн (?)", "КварцЛайн"},
                {"Кварцлайн", "КварцЛайн"}})},
        // A short name matches only itself, never a longer word.
        {"Ким (?)", "Кин", pairs({{"Ким (?)", "Кин"}, {"Ким", "Кин"}})},
    };
    for (const Case& c : cases) {
        // In the third row the blanks around the answer are trimmed, and "Кварцлайном" begins with
        // the answer when letter case is ignored. It therefore takes the capitals К and Л over
        // that stem and keeps its own ending, giving "КварцЛайном". In the second row the bare
        // word already equals the answer and gets no edit.
        EXPECT_EQ(правки(letter, q(c.mark), q(c.answer)), c.edits) << c.mark << " → " << c.answer;
    }
    // A bracketed mark has no case forms to look for, so замены needs no letter: the whole bracket
    // is exchanged for the trimmed answer.
    EXPECT_EQ(замены(q("[неразборчиво: «кварц лайн»]"), q(" Кварц-Лайн ")),
              pairs({{"[неразборчиво: «кварц лайн»]", "Кварц-Лайн"}}));
}

TEST(Marks, SameStem) {
    // Letter case is ignored, and one text may continue the other by a short ending, here "ом".
    EXPECT_TRUE(та_же_основа(q("Кварцлайн"), q("кварцлайном")));
    // The next check shows that ё and е count as equal, so it is the last letter, а against ы,
    // that separates these two: an ending may be added but not exchanged.
    EXPECT_FALSE(та_же_основа(q("Алёна"), q("Алены")));
    EXPECT_TRUE(та_же_основа(q("Алёна"), q("Алена")));
    // "Кимберли" begins with "Ким" but is another name; a stem this short matches only the same
    // word, as the line below shows.
    EXPECT_FALSE(та_же_основа(q("Ким"), q("Кимберли")));
    EXPECT_TRUE(та_же_основа(q("Ким"), q("ким")));
    EXPECT_TRUE(та_же_основа(q("Иван Сидорчук"), q("Иван Сидорчуком")));
    // An ending is accepted only after the whole phrase. Here the texts part at the fifth
    // character, a space in one and "а" in the other, so a name declined in both words is not
    // recognised.
    EXPECT_FALSE(та_же_основа(q("Иван Сидорчук"), q("Ивана Сидорчука")));
}

TEST(Marks, UnderTheCursor) {
    const QString text = q("был Кварцлайн (?) вчера, Ким (?)");
    const qsizetype start = text.indexOf(q("Кварцлайн"));
    const qsizetype end = text.indexOf(q(" вчера"));
    // Cursor positions lie between characters and both edges belong to the mark. The first mark
    // starts at 4 and ends at 17, so 4 and 17 find it while 3 and 18 find nothing.
    EXPECT_EQ(под_курсором(text, start), q("Кварцлайн (?)"));
    EXPECT_EQ(под_курсором(text, end), q("Кварцлайн (?)")) << "right after the (?)";
    EXPECT_EQ(под_курсором(text, start - 1), QString());
    EXPECT_EQ(под_курсором(text, end + 1), QString());
    // The position after the last character, 32 here, is a valid cursor place and must not be
    // treated as out of range.
    EXPECT_EQ(под_курсором(text, text.size()), q("Ким (?)"));
    EXPECT_EQ(под_курсором(QString(), 0), QString());
}

TEST(Marks, PlaceInTheTranscript) {
    const QString transcript =
        q("[00:01] Обсуждали поставки\n"
          "  [00:05] Звонили из Кварцлайна вчера  \n"
          "[00:09] таким образом Ким согласился\n"
          "[00:12] кварц-лайн подтвердил\n");
    // The answer is the whole transcript line with its outer blanks removed. The line with
    // "кварц-лайн" is missing because the hyphen splits it into two runs and neither begins with
    // "кварцлайн". The bracketed mark below does find it, since its heard words are looked up
    // separately and one of them is enough.
    EXPECT_EQ(где_в_расшифровке(q("Кварцлайн (?)"), transcript),
              qs({"[00:05] Звонили из Кварцлайна вчера"}));
    // By stem and whole runs: "кварц" begins "кварцлайна" and "кварц-лайн".
    EXPECT_EQ(где_в_расшифровке(q("[неразборчиво: «кварц лайн»]"), transcript),
              qs({"[00:05] Звонили из Кварцлайна вчера", "[00:12] кварц-лайн подтвердил"}));
    // Words shorter than a stem are no clue.
    EXPECT_EQ(где_в_расшифровке(q("Ким (?)"), transcript), QStringList());
    // Without a transcript there is no place to show, and the result is an empty list, not an
    // error.
    EXPECT_EQ(где_в_расшифровке(q("Кварцлайн (?)"), QString()), QStringList());
}

TEST(Marks, CutOutKeepsTheTimeStampAndWholeWords) {
    const QString left = QString(q("слово ")).repeated(20);   // 120 characters
    const QString right = QString(q(" текст")).repeated(20);  // 120 characters
    const QString line = q("[01:02:03] ") + left + q("Кварцлайном") + right;
    // The word is asked for in its dictionary form and stands in the line as "Кварцлайном", so the
    // cut has to find it by its beginning. With 120 characters on both sides the line must be
    // shortened at both ends, while the time stamp stays in front of the first ellipsis.
    const QString cut = вырезка(line, q("Кварцлайн"));
    EXPECT_TRUE(cut.startsWith(q("[01:02:03] …"))) << cut.toStdString();
    EXPECT_TRUE(cut.endsWith(q("…"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(q("Кварцлайном")));
    const qsizetype word_at = cut.indexOf(q("Кварцлайном"));
    EXPECT_LE(word_at - QString(q("[01:02:03] …")).size(), ВОКРУГ);
    // The cut moves to a word boundary, and each "слово " takes six characters, so the left side
    // may lose up to six of the allowed ВОКРУГ but no more.
    EXPECT_GE(word_at - QString(q("[01:02:03] …")).size(), ВОКРУГ - 6);
    // 11 is the length of "Кварцлайном" and 1 the closing ellipsis; what remains is the text kept
    // on the right.
    EXPECT_LE(cut.size() - word_at - 11 - 1, ВОКРУГ);

    // Short lines whole; a word that is not there: the start of the line.
    EXPECT_EQ(вырезка(q("  [00:01] коротко  "), q("Кварц")), q("[00:01] коротко"));
    const QString missing = вырезка(line, q("Сидорчук"));
    EXPECT_TRUE(missing.startsWith(q("[01:02:03] слово слово")));
    EXPECT_TRUE(missing.endsWith(q("…")));
    // When the word is not found the cut runs from the start of the line and may use both halves
    // of the width; the extra 1 is the ellipsis at its end.
    EXPECT_LE(missing.size(), 2 * ВОКРУГ + 1);
    // A line without a time stamp has no prefix.
    const QString bare = вырезка(left + q("Кварцлайн") + right, q("Кварцлайн (?)"));
    // The leading ellipsis also proves that the word was found: a miss would have shown the line
    // from its beginning. The argument may thus be the full mark with its "(?)", not just the bare
    // word.
    EXPECT_TRUE(bare.startsWith(q("…")));
}

TEST(Marks, WarningBeforeSending) {
    // No marks give an empty text, which means there is nothing to warn about.
    EXPECT_EQ(текст_предупреждения({}, QString()), QString());
    EXPECT_EQ(текст_предупреждения(qs({"Кварцлайн (?)"}), QString()),
              q("В письме остались пометки распознавания — машина не уверена, что расслышала "
                "правильно:\n\n— Кварцлайн (?)\n\nПоправить их лучше сейчас: получателю они видны "
                "так же, как вам."));

    // This line runs to almost 200 characters, so that it exceeds ДЛИНА_МЕСТА and has to be
    // shortened in the warning.
    const QString long_line = q("[00:07] Кварцлайн ") + QString(q("ответ ")).repeated(30);
    // Seven marks are two more than the warning lists: five are written out and 7 - 5 = 2 are only
    // counted in "…и ещё 2".
    const QStringList seven =
        qs({"Кварцлайн (?)", "Ким (?)", "Б (?)", "В (?)", "Г (?)", "Д (?)", "Е (?)"});
    const QString text = текст_предупреждения(seven, long_line);
    // The shortened place is trimmed before the ellipsis is added, so a cut that falls after a
    // blank leaves no gap before "…". The place appears under the first mark alone.
    const QString place = long_line.left(ДЛИНА_МЕСТА).trimmed() + q("…");
    EXPECT_TRUE(text.contains(q("\n\n— Кварцлайн (?)\n     в расшифровке: ") + place +
                              q("\n— Ким (?)\n— Б (?)\n— В (?)\n— Г (?)\n…и ещё 2\n\n")))
        << text.toStdString();
    // "Д (?)" is the sixth mark, the first one beyond the limit.
    EXPECT_FALSE(text.contains(q("Д (?)")));
}

TEST(LetterDocument, AppliesAnswersWhereWordsStart) {
    struct Case {
        const char* text;
        const char* mark;
        const char* answer;
        const char* after;
    };
    // A match has to begin where a word begins, so "таким" keeps its ending although it contains
    // "ким". "Ираклий" starts with "Ира" and still stays, because a short name must match the
    // whole word; the lower-case "ира" is replaced.
    const Case cases[] = {
        {"Ким (?) сказал таким тоном. Ким прав.", "Ким (?)", "Кин",
         "Кин сказал таким тоном. Кин прав."},
        {"Ира (?) и Ираклий; ира.", "Ира (?)", "Ирина", "Ирина и Ираклий; Ирина."},
        {"С Кварцлайн (?) и Кварцлайном (?); Кварцлайн ждёт.", "Кварцлайн (?)", "Кварц-Лайн",
         "С Кварц-Лайн и Кварц-Лайн; Кварц-Лайн ждёт."},
        {"С Кварцлайн (?) и Кварцлайном (?); Кварцлайн ждёт.", "Кварцлайн (?)", "Кварцлайн",
         "С Кварцлайн и Кварцлайном; Кварцлайн ждёт."},
        // A replacement that holds its old text ends.
        {"Кварц (?) и Кварц, Кварц.", "Кварц (?)", "Кварцлайн",
         "Кварцлайн и Кварцлайн, Кварцлайн."},
        {"Итог: [неразборчиво: «кварц лайн»].", "[неразборчиво: «кварц лайн»]", "Кварц-Лайн",
         "Итог: Кварц-Лайн."},
    };
    for (const Case& c : cases) {
        письмо::ДокументПисьма document;
        document.setPlainText(q(c.text));
        // The edits are worked out from the text of the document itself, so they name strings that
        // really occur in it. In the row with "Кварц" the new "Кварцлайн" begins with the old
        // word, and the result must not grow to "Кварцлайнлайн", nor may the replacing go on for
        // ever.
        письмо::применить(document, правки(document.toPlainText(), q(c.mark), q(c.answer)));
        EXPECT_EQ(document.toPlainText(), q(c.after)) << c.text;
    }
}

TEST(LetterDocument, FormattingSurvivesAndOneUndoStep) {
    письмо::ДокументПисьма document;
    // The marks sit in bold text, in plain text and in a table cell, so the edits have to work
    // across differently formatted parts of the document. Loading must leave the document
    // unmodified, as the check below shows.
    письмо::загрузить(document, q("<h1>Итоги</h1><p>Был <b>Кварцлайн (?)</b>, и Кварцлайн ждёт.</p>"
                                  "<table><tr><td>Шаг</td><td>Кварцлайном (?)</td></tr></table>"));
    const QString before = document.toPlainText();
    EXPECT_FALSE(document.isModified());
    // The return value counts replacements in the text, not edits in the list: the bold mark, the
    // bare word and the form in the table cell make 3.
    EXPECT_EQ(письмо::применить(document, правки(before, q("Кварцлайн (?)"), q("Кварц-Лайн"))), 3);
    EXPECT_TRUE(document.isModified());
    EXPECT_EQ(найти(document.toPlainText()), QStringList());
    EXPECT_EQ(document.begin().blockFormat().headingLevel(), 1);
    QTextCursor at(&document);
    // QTextCursor::charFormat describes the character before the cursor, so the position is moved
    // one past the start to read the first letter of the name and not the blank in front of it.
    at.setPosition(document.toPlainText().indexOf(q("Кварц-Лайн")) + 1);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(document.toHtml().contains(q("<table")));
    // All three replacements must form one edit block; with separate blocks a single undo would
    // bring back only the last of them.
    document.undo();
    EXPECT_EQ(document.toPlainText(), before) << "one answer, one undo step";
}

TEST(LetterDocument, ColoursHiddenForDisplayButSaved) {
    письмо::ДокументПисьма document;
    // The letter carries five different colours, for the text, a span, a paragraph, a table and a
    // cell, so a colour that is missed can be told by its value.
    письмо::загрузить(
        document,
        q("<p style=\"color:#112233\">Текст <span style=\"background-color:#ffee00\">важно</span>"
          "</p><p style=\"background-color:#abcdef\">абзац</p>"
          "<table bgcolor=\"#fedcba\"><tr><td style=\"background-color:#a1b2c3\">ячейка</td>"
          "</tr></table>"));
    // Walking the blocks of a QTextDocument also visits the paragraphs inside table cells, so the
    // cell text is checked too.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        EXPECT_FALSE(block.blockFormat().hasProperty(QTextFormat::BackgroundBrush));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            EXPECT_FALSE(f.hasProperty(QTextFormat::ForegroundBrush))
                << it.fragment().text().toStdString();
            EXPECT_FALSE(f.hasProperty(QTextFormat::BackgroundBrush))
                << it.fragment().text().toStdString();
        }
    }
    // The backgrounds of the table and its cells are not part of any block format, so the loop
    // above cannot see them; the exported HTML shows whether they are gone. Lower case makes the
    // comparison independent of how the hex digits are written.
    const QString shown = document.toHtml().toLower();
    for (const char* colour : {"#112233", "#ffee00", "#abcdef", "#fedcba", "#a1b2c3"}) {
        EXPECT_FALSE(shown.contains(q(colour))) << colour;
    }
    // Typing inside coloured text takes its colour; the saved letter keeps all.
    QTextCursor typing(&document);
    // Two characters into the word the cursor stands after "ва", so the insertion gives "ваЖЖжно",
    // which reads "важжжно" in the lower-cased HTML.
    typing.setPosition(document.toPlainText().indexOf(q("важно")) + 2);
    typing.insertText(q("ЖЖ"));
    const QString saved = письмо::html_для_сохранения(document).toLower();
    for (const char* colour : {"#112233", "#ffee00", "#abcdef", "#fedcba", "#a1b2c3"}) {
        EXPECT_TRUE(saved.contains(q(colour))) << colour;
    }
    // The whole word must follow one opening tag. If the typed letters had no colour of their own,
    // the span would break around them and this text would not be found.
    EXPECT_TRUE(saved.contains(q("background-color:#ffee00;\">важжжно")));
    // The displayed document itself stays without colours after the save.
    EXPECT_FALSE(document.toHtml().toLower().contains(q("#112233")));
    // Producing the HTML must not clear the modified flag that the typing has set.
    EXPECT_TRUE(document.isModified());
}

TEST(LetterDocument, LoadsNoFilesNamedByTheLetter) {
    // A picture on disk that a plain Qt document would load.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString path = QDir::temp().filePath(q("orvanta-letter-image-test.png"));
    // An ASSERT, because without the file the later checks that nothing is loaded would pass for
    // the wrong reason.
    ASSERT_TRUE(picture.save(path));
    const QUrl url = QUrl::fromLocalFile(path);

    QTextDocument plain;
    // This is the control: a plain QTextDocument does load the file through this URL, so a refusal
    // below comes from ДокументПисьма and not from a bad path.
    EXPECT_TRUE(plain.resource(QTextDocument::ImageResource, url).isValid())
        << "the fixture is a loadable file";

    письмо::ДокументПисьма document;
    письмо::загрузить(document, q("<p><img src=\"") + url.toString() + q("\"></p>"));
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, url).isValid());
    // The same file is asked for as a bare path without a scheme, since a letter can name a
    // picture in that way too.
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl(path)).isValid());
    // Registered resources are there.
    document.addResource(QTextDocument::ImageResource, QUrl(q("cid:logo")), picture);
    // Only loading from outside is refused. QTextDocument looks among its added resources first,
    // so pictures handed over in memory under a cid: name still appear.
    EXPECT_TRUE(document.resource(QTextDocument::ImageResource, QUrl(q("cid:logo"))).isValid());
    QFile::remove(path);
}

TEST(LetterDocument, WorkerThreadsEachWithTheirOwnDocument) {
    // The bold tag covers the name but not its "(?)", so each run has to join the mark across a
    // format boundary.
    const QString letter = q("<p>С <b>Кварцлайн</b> (?) и [неразборчиво: «кварц»]</p>");
    std::vector<std::future<QStringList>> runs;
    for (int i = 0; i < 4; ++i) {
        // std::launch::async forces real threads; the default policy could run everything later in
        // the calling thread and test nothing. The captured letter is declared before the futures
        // and so outlives them, and the threads only read it.
        runs.push_back(std::async(std::launch::async, [&letter] {
            QStringList all;
            for (int n = 0; n < 50; ++n) {
                all = найти(письмо::простым_текстом(letter));
            }
            return all;
        }));
    }
    for (auto& run : runs) {
        // get() waits for its thread and rethrows an exception from it here. Only the last of the
        // 50 results in each thread is compared.
        EXPECT_EQ(run.get(), qs({"Кварцлайн (?)", "[неразборчиво: «кварц»]"}));
    }
}

TEST(LetterDocument, CapitalsOfAnAnswerReachEveryCaseForm) {
    struct Case {
        const char* text;
        const char* mark;
        const char* answer;
        const char* after;
    };
    // The capitals of the answer replace those of each form over the shared stem, which can also
    // lower letters: "КВАРЦЛАЙН" becomes "Кварцлайн". In the last row the answer equals what was
    // heard, so it is a plain confirmation and "Кварцлайн" keeps its own К.
    const Case cases[] = {
        // Marked and bare forms, one written in capitals already.
        {"С кварцлайн (?) и кварцлайном (?); кварцлайна ждут, КВАРЦЛАЙН тоже.", "кварцлайн (?)",
         "Кварцлайн", "С Кварцлайн и Кварцлайном; Кварцлайна ждут, Кварцлайн тоже."},
        // The form answered may be the longer one.
        {"Звонили кварцлайну (?), а кварцлайн (?) молчит.", "кварцлайну (?)", "Кварцлайну",
         "Звонили Кварцлайну, а Кварцлайн молчит."},
        // A capital inside the word and ё.
        {"Про елкагрупп (?) и елкагруппом (?).", "елкагрупп (?)", "ЁлкаГрупп",
         "Про ЁлкаГрупп и ЁлкаГруппом."},
        // "Так и есть" leaves each form's own capitals.
        {"Кварцлайн (?) в начале, потом кварцлайном (?).", "кварцлайном (?)", "кварцлайном",
         "Кварцлайн в начале, потом кварцлайном."},
    };
    for (const Case& c : cases) {
        письмо::ДокументПисьма document;
        // The text goes through the HTML loader here, not setPlainText, so the same path is tested
        // that a real letter takes.
        письмо::загрузить(document, q("<p>") + q(c.text) + q("</p>"));
        письмо::применить(document, правки(document.toPlainText(), q(c.mark), q(c.answer)));
        EXPECT_EQ(document.toPlainText(), q(c.after)) << c.text;
        EXPECT_EQ(найти(document.toPlainText()), QStringList()) << c.text;
    }
    // The first argument is the form to change, the second what was heard, the third the answer.
    // "кварцлайном" begins with the heard word, so its first nine letters take the answer's
    // spelling and "ом" stays.
    EXPECT_EQ(с_регистром_ответа(q("кварцлайном"), q("кварцлайн"), q("Кварцлайн")),
              q("Кварцлайном"));
    // "Кварц" is shorter than the heard word and does not contain the stem, so it comes back
    // unchanged, capital included.
    EXPECT_EQ(с_регистром_ответа(q("Кварц"), q("кварцлайн"), q("кварцЛайн")), q("Кварц"));
}

TEST(LetterDocument, PageColourHiddenForDisplayButSaved) {
    // The same colour is given by a CSS property, by the old attribute and by the CSS shorthand,
    // and all three have to end in the same result.
    const char* const letters[] = {
        "<html><body style=\"background-color:#fedcba\"><p>Итог</p></body></html>",
        "<html><body bgcolor=\"#fedcba\"><p>Итог</p></body></html>",
        "<html><body style=\"background: #fedcba\"><p>Итог</p></body></html>",
    };
    for (const char* letter : letters) {
        письмо::ДокументПисьма document;
        письмо::загрузить(document, q(letter));
        // Qt keeps the colour of the body in the format of the root frame, which belongs to no
        // block, so hiding the colours of blocks and fragments alone would leave it.
        EXPECT_FALSE(document.rootFrame()->frameFormat().hasProperty(QTextFormat::BackgroundBrush))
            << letter;
        EXPECT_FALSE(document.toHtml().toLower().contains(q("#fedcba"))) << letter;
        // Taking the colour out on loading must not count as an edit, or a letter that was merely
        // opened would seem changed.
        EXPECT_FALSE(document.isModified()) << letter;
        EXPECT_TRUE(письмо::html_для_сохранения(document).toLower().contains(q("#fedcba")))
            << letter;
    }
}
