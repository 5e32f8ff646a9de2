// Recognition marks: what the language model left in a summary letter for its
// author to close. A doubtful word is followed by "(?)"; a place it could not
// make out at all is "[неразборчиво: «…»]" with what was heard.
//
// One rule for every window and for the control actions, so highlighting,
// counting and the warning before sending always agree. Everything here is
// pure: no server, no widget, no shared state; callable from any thread.
// Texts are QString because positions are positions in a Qt text document.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace nostrel::пометки {

// A white-space character other than a line break.
inline constexpr const char16_t* ПРОБЕЛ = u"[^\\S\\n]";
// A mark: a doubtful word (with the capitalised words before it: a first name
// and a surname) followed by "(?)", or an illegible place. An illegible place
// stops at a line break, as a doubtful word does: a "[неразборчиво:" left
// unclosed must not swallow the paragraphs after it.
inline constexpr const char16_t* ПОМЕТКА =
    u"(?:[А-ЯЁA-Z][\\w«»-]{2,}[^\\S\\n]+)*[\\w«»-]+[^\\S\\n]*\\(\\?\\)"
    u"|\\[неразборчиво:[^\\]\\n]*\\]";
// The quotation inside an illegible place, without guillemets.
inline constexpr const char16_t* НЕРАЗБОРЧИВО = u"\\[неразборчиво:\\s*«?([^»\\]]*)»?\\]";
// A word: word characters and hyphens.
inline constexpr const char16_t* СЛОВО = u"[\\w-]+";
// Leading characters that stand for a word's stem.
inline constexpr int ОСНОВА = 4;
// Characters of context kept on each side of a word in a quotation.
inline constexpr int ВОКРУГ = 90;
// The longest transcript line shown in the warning before sending.
inline constexpr int ДЛИНА_МЕСТА = 110;
// Marks listed in that warning; the rest are counted.
inline constexpr int В_ПЕРЕЧНЕ = 5;

// A mark and where it stands in the text: [начало, конец).
struct Место {
    QString пометка;
    qsizetype начало = 0;
    qsizetype конец = 0;
    bool operator==(const Место&) const = default;
};

// One replacement: every occurrence of `старое` becomes `новое`.
using Замена = std::pair<QString, QString>;
using Правки = std::vector<Замена>;

// Every mark of a text, in order, trimmed. An empty text has none.
QStringList найти(const QString& текст);
// The same with positions.
std::vector<Место> места(const QString& текст);

// What to tell the author about the marks left; empty for none.
QString текст_плашки(qsizetype сколько);

// Whether a mark is an illegible place rather than a doubtful word.
bool неразборчиво(const QString& пометка);

// What was heard: the quotation of an illegible place, or the doubtful word
// without its "(?)".
QString слышалось(const QString& пометка);

// The replacements that answer one mark.
Правки замены(const QString& пометка, const QString& ответ);

// Another case form of a heard word with the letters whose case (or ё) the
// answer changed taken over from the answer ("кварцлайном" heard as
// "кварцлайн", answered "Кварцлайн": "Кварцлайном"); its own letters and
// ending otherwise stay.
QString с_регистром_ответа(const QString& форма, const QString& слышно, const QString& ответ);

// All replacements in a letter that follow from one answer, longest old text
// first (a mark goes before the bare word inside it). An answer that differs
// from the heard word only in letter case confirms the other forms of the
// word, each with the answer's capitals.
Правки правки(const QString& текст, const QString& пометка, const QString& ответ);

// The mark whose span holds the position, both ends included (a click right
// after the "(?)" counts); empty when there is none.
QString под_курсором(const QString& текст, qsizetype позиция);

// Lower case, ё as е.
QString свести(const QString& слово);
// Whether two heard texts are forms of one word.
bool та_же_основа(const QString& а, const QString& б);
// The words of a mark worth looking for: long enough to be a clue, normalised.
QStringList что_искать(const QString& пометка);

// The transcript lines, trimmed, in which the marked word seems to have been
// said, in transcript order.
QStringList где_в_расшифровке(const QString& пометка, const QString& расшифровка);

// Where a word stands in a line: the first whole run of the line that begins
// with the stem of one of the word's words to look for; nothing when none.
std::optional<Место> слово_в_строке(const QString& строка, const QString& слово);

// A piece of a transcript line around a word, whole words only, with the
// line's time stamp kept in front.
QString вырезка(const QString& строка, const QString& слово, int вокруг = ВОКРУГ);

// The question before sending a letter with marks: the first marks with
// their places in the transcript (an empty transcript gives none) and how
// many more there are. Empty when there are no marks.
QString текст_предупреждения(const QStringList& пометки, const QString& расшифровка);

}  // namespace nostrel::пометки
