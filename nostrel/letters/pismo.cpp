/*
 * Loads a summary letter into a Qt text document, replaces marked words in it and turns it back
 * into plain text or HTML. For display, colour brushes move from their standard properties to
 * private ones in each format; saving makes the opposite move on a clone, so the shown document
 * keeps its colours hidden. Both directions use one walk over the document that takes the change
 * as a function. Replacements come as an ordered list and are written through cursors, which keep
 * track of the places already filled.
 */
#include "nostrel/letters/pismo.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "nostrel/system/teksty.h"

namespace nostrel::письмо {

namespace {

// Where a hidden colour waits for the save. Properties the HTML writer does
// not know never reach the markup.
constexpr int ЦВЕТ_ТЕКСТА = QTextFormat::UserProperty + 0x0C01;
constexpr int ЦВЕТ_ФОНА = QTextFormat::UserProperty + 0x0C02;

using Правка = std::function<bool(QTextFormat&)>;

// The result tells the walk whether a format changed at all; an untouched format is not written
// back to the document.
bool переложить(QTextFormat& формат, int откуда, int куда) {
    if (!формат.hasProperty(откуда)) {
        return false;
    }
    формат.setProperty(куда, формат.property(откуда));
    формат.clearProperty(откуда);
    return true;
}

// Both moves run before the results are joined. Written as one `||` expression, a moved text
// colour would leave the background where it was.
bool спрятать(QTextFormat& формат) {
    const bool текст = переложить(формат, QTextFormat::ForegroundBrush, ЦВЕТ_ТЕКСТА);
    const bool фон = переложить(формат, QTextFormat::BackgroundBrush, ЦВЕТ_ФОНА);
    return текст || фон;
}

bool вернуть(QTextFormat& формат) {
    const bool текст = переложить(формат, ЦВЕТ_ТЕКСТА, QTextFormat::ForegroundBrush);
    const bool фон = переложить(формат, ЦВЕТ_ФОНА, QTextFormat::BackgroundBrush);
    return текст || фон;
}

// Handles the frames below `рамка`, not `рамка` itself, so the caller treats the root on its own.
// A table is also a frame: its own format is changed first, then its cells, then the frames nested
// in it.
void пройти_рамки(QTextFrame* рамка, const Правка& правка) {
    for (QTextFrame* вложенная : рамка->childFrames()) {
        QTextFrameFormat формат = вложенная->frameFormat();
        if (правка(формат)) {
            вложенная->setFrameFormat(формат);
        }
        if (auto* таблица = qobject_cast<QTextTable*>(вложенная)) {
            for (int r = 0; r < таблица->rows(); ++r) {
                for (int c = 0; c < таблица->columns(); ++c) {
                    QTextTableCell ячейка = таблица->cellAt(r, c);
                    if (ячейка.row() != r || ячейка.column() != c) {
                        continue;  // a merged cell, met at its first place
                    }
                    // A cell keeps its background in its own format, which the walk over blocks
                    // and fragments does not meet.
                    QTextCharFormat свой = ячейка.format();
                    if (правка(свой)) {
                        ячейка.setFormat(свой);
                    }
                }
            }
        }
        пройти_рамки(вложенная, правка);
    }
}

// Applies `правка` to every format of the document: the page, characters,
// blocks, frames, tables and their cells.
void пройти(QTextDocument& документ, const Правка& правка) {
    struct Кусок {
        int начало;
        int длина;
        QTextCharFormat формат;
    };
    // Changes are collected first and written after the walk, because setting a character format
    // can split or join the fragments the iterator stands on. The stored positions stay good:
    // formats change, the text length does not.
    std::vector<Кусок> куски;
    std::vector<std::pair<int, QTextBlockFormat>> блоки;
    std::vector<std::pair<int, QTextCharFormat>> знаки_блоков;
    for (QTextBlock блок = документ.begin(); блок.isValid(); блок = блок.next()) {
        QTextBlockFormat формат_блока = блок.blockFormat();
        if (правка(формат_блока)) {
            блоки.emplace_back(блок.position(), формат_блока);
        }
        QTextCharFormat знак_блока = блок.charFormat();
        if (правка(знак_блока)) {
            знаки_блоков.emplace_back(блок.position(), знак_блока);
        }
        for (auto it = блок.begin(); !it.atEnd(); ++it) {
            const QTextFragment кусок = it.fragment();
            if (!кусок.isValid()) {
                continue;
            }
            QTextCharFormat формат = кусок.charFormat();
            if (правка(формат)) {
                куски.push_back({кусок.position(), кусок.length(), формат});
            }
        }
    }
    QTextCursor курсор(&документ);
    for (const auto& [где, формат] : блоки) {
        курсор.setPosition(где);
        курсор.setBlockFormat(формат);
    }
    for (const auto& [где, формат] : знаки_блоков) {
        курсор.setPosition(где);
        курсор.setBlockCharFormat(формат);
    }
    for (const Кусок& кусок : куски) {
        курсор.setPosition(кусок.начало);
        // Keeping the anchor selects the whole fragment, so the format lands on exactly the
        // characters it was read from.
        курсор.setPosition(кусок.начало + кусок.длина, QTextCursor::KeepAnchor);
        курсор.setCharFormat(кусок.формат);
    }
    // The page itself: a body with a background colour gives it to the root
    // frame, which no child frame walk reaches.
    QTextFrame* корень = документ.rootFrame();
    QTextFrameFormat страница = корень->frameFormat();
    if (правка(страница)) {
        корень->setFrameFormat(страница);
    }
    пройти_рамки(корень, правка);
}

// A word character in the sense of the mark pattern.
bool знак_слова(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c.category() == QChar::Punctuation_Connector;
}

}  // namespace

ДокументПисьма::ДокументПисьма(QObject* parent) : QTextDocument(parent) {}

QVariant ДокументПисьма::loadResource(int, const QUrl&) {
    return {};
}

// Colours are not hidden here, since the document is read once as text and dropped.
QString простым_текстом(const QString& letter) {
    ДокументПисьма документ;
    if (тексты::размечено(letter.toStdString())) {
        документ.setHtml(letter);
    } else {
        документ.setPlainText(letter);
    }
    return документ.toPlainText();
}

void загрузить(QTextDocument& документ, const QString& letter) {
    // With undo on, hiding the colours would be a step the user could take back, and the first
    // undo would bring them into view.
    документ.setUndoRedoEnabled(false);
    if (тексты::размечено(letter.toStdString())) {
        документ.setHtml(letter);
        пройти(документ, спрятать);
    } else {
        документ.setPlainText(letter);
    }
    документ.setUndoRedoEnabled(true);
    // Comes last, since loading and the colour pass themselves mark the document as changed.
    документ.setModified(false);
}

// Works on a clone, owned here, so the open document keeps its hidden colours, cursor and undo
// history. Where a format has both a visible and a hidden colour, the hidden one overwrites it.
QString html_для_сохранения(const QTextDocument& документ) {
    std::unique_ptr<QTextDocument> копия(документ.clone());
    копия->setUndoRedoEnabled(false);
    пройти(*копия, вернуть);
    return копия->toHtml();
}

int применить(QTextDocument& документ, const пометки::Правки& правки) {
    int сколько = 0;
    QTextCursor правка(&документ);
    правка.beginEditBlock();
    // What this answer wrote already; cursors follow the later edits. A later
    // pair never rewrites it ("Кварц (?)" → "Кварцлайн" must not become
    // "Кварцлайнлайн" through the bare "Кварц").
    std::vector<QTextCursor> вписано;
    const auto вписано_ли = [&вписано](int начало, int конец) {
        return std::any_of(вписано.begin(), вписано.end(), [&](const QTextCursor& c) {
            // Half-open ranges overlap: with 10–18 written, a find at 10–15 is refused, while one
            // at 18–23 only touches it and is allowed.
            return начало < c.selectionEnd() && конец > c.selectionStart();
        });
    };
    for (const auto& [старое, новое] : правки) {
        if (старое.isEmpty()) {
            continue;
        }
        const bool целым_словом = старое.size() < пометки::ОСНОВА;
        int от = 0;
        for (;;) {
            QTextCursor найдено = документ.find(старое, от);
            if (найдено.isNull()) {
                break;
            }
            const int начало = найдено.selectionStart();
            const int конец = найдено.selectionEnd();
            // Only where a word starts: "Ким" is no answer for "таким", and a
            // short name only as a whole word ("Ира" is not in "Ираклий").
            const bool с_начала = начало == 0 || !знак_слова(документ.characterAt(начало - 1));
            const bool до_конца = !целым_словом || !знак_слова(документ.characterAt(конец));
            if (!с_начала || !до_конца || вписано_ли(начало, конец)) {
                // Moves on by one character, not by the whole match, so a match that overlaps the
                // refused one is still tried.
                от = начало + 1;
                continue;
            }
            найдено.insertText(новое);
            // The selection covers the inserted text: the start is taken from before the edit, the
            // end from where the insertion left its cursor.
            QTextCursor своё(&документ);
            своё.setPosition(начало);
            своё.setPosition(найдено.position(), QTextCursor::KeepAnchor);
            вписано.push_back(своё);
            от = найдено.position();
            ++сколько;
        }
    }
    правка.endEditBlock();
    return сколько;
}

}  // namespace nostrel::письмо
