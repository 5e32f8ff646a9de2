/*
 * Finds the marks of doubtful recognition in a letter's plain text, turns the answer to one mark
 * into a list of replacements, and looks up the marked words in the transcript. Lookups in the
 * letter rest on one scan that gives each mark with its offsets. An answer spreads to other marks
 * with the same stem, and the list comes out longest first, the order in which it has to be
 * applied. Transcript search compares normalised words by their beginning and feeds the warning
 * shown for marks still open.
 */
#include "nostrel/letters/pometki.h"

#include <QRegularExpression>
#include <algorithm>

namespace nostrel::пометки {

namespace {

// A fresh pattern each time: a compiled pattern keeps state of its own, and
// these functions are called from several threads at once. Word characters
// and white space are meant in the Unicode sense, or no Cyrillic word would
// ever be a word.
QRegularExpression шаблон(const char16_t* текст) {
    return QRegularExpression(QString::fromUtf16(текст),
                              QRegularExpression::UseUnicodePropertiesOption);
}

const QString ВОПРОС = QStringLiteral("(?)");

QString без_вопросов(QString пометка) {
    return пометка.remove(ВОПРОС).trimmed();
}

// The words of a text, normalised.
QStringList слова(const QString& текст) {
    QStringList out;
    auto it = шаблон(СЛОВО).globalMatch(текст);
    while (it.hasNext()) {
        out << свести(it.next().captured());
    }
    return out;
}

// A run of the transcript is a form of a word to look for: the same stem,
// one the beginning of the other.
bool похоже(const QString& run, const QString& искомое) {
    // `искомое` comes from `что_искать`, so it is at least a stem long and a shorter run cannot
    // match. The second test is stricter than the stem: "кварцем" is found for "кварц" but not for
    // "кварца", as neither of those begins with the other.
    return run.startsWith(искомое.left(ОСНОВА)) &&
           (run.startsWith(искомое) || искомое.startsWith(run));
}

QString склонить(qsizetype n) {
    const auto по_сотне = n % 100;
    const auto по_десятку = n % 10;
    const QString число = QString::number(n);
    // The last two digits are tested before the last one: 112 gives 12 and so "пометок", though it
    // ends in 2, while 21 falls through to "пометка".
    if (по_сотне >= 11 && по_сотне <= 14) {
        return QStringLiteral("осталось %1 пометок").arg(число);
    }
    if (по_десятку == 1) {
        return QStringLiteral("осталась %1 пометка").arg(число);
    }
    if (по_десятку >= 2 && по_десятку <= 4) {
        return QStringLiteral("остались %1 пометки").arg(число);
    }
    return QStringLiteral("осталось %1 пометок").arg(число);
}

}  // namespace

std::vector<Место> места(const QString& текст) {
    std::vector<Место> out;
    if (текст.isEmpty()) {
        return out;
    }
    auto it = шаблон(ПОМЕТКА).globalMatch(текст);
    while (it.hasNext()) {
        const auto m = it.next();
        // The text is trimmed but the offsets are those of the whole match, so they, not the
        // length of the text, say what the mark covers.
        out.push_back({m.captured().trimmed(), m.capturedStart(), m.capturedEnd()});
    }
    return out;
}

QStringList найти(const QString& текст) {
    QStringList out;
    for (const Место& место : места(текст)) {
        out << место.пометка;
    }
    return out;
}

QString текст_плашки(qsizetype сколько) {
    if (сколько <= 0) {
        return {};
    }
    // The pronoun follows the real number, not the grammar: 21 reads "осталась 21 пометка" but
    // still "Закройте их".
    return QStringLiteral(
               "В саммари %1. Закройте %2 до отправки: письмо уйдёт людям, и «(?)» в "
               "нём останется вопросом без ответа.")
        .arg(склонить(сколько), сколько == 1 ? QStringLiteral("её") : QStringLiteral("их"));
}

bool неразборчиво(const QString& пометка) {
    return пометка.trimmed().startsWith(QStringLiteral("[неразборчиво:"));
}

QString слышалось(const QString& пометка) {
    if (!неразборчиво(пометка)) {
        return без_вопросов(пометка);
    }
    const auto m = шаблон(НЕРАЗБОРЧИВО).match(пометка);
    if (m.hasMatch()) {
        return m.captured(1).trimmed();
    }
    // A quotation the pattern does not take apart ("«а» б"): all of it,
    // without the brackets and guillemets.
    QString внутри = пометка.trimmed();
    // The prefix is known to be there, since `неразборчиво` tested the same trimmed text; cutting
    // by its length is therefore exact.
    внутри = внутри.mid(QStringLiteral("[неразборчиво:").size());
    if (внутри.endsWith(u']')) {
        внутри.chop(1);
    }
    внутри.remove(u'«').remove(u'»');
    return внутри.trimmed();
}

// "Кварц (?)" answered "Кварцлайн" gives two pairs, the whole mark and the bare "Кварц". Answered
// "Кварц" it gives the first alone, since the second would change nothing. The comparison minds
// case, so "кварц" keeps both. An unreadable mark is replaced only as a whole.
Правки замены(const QString& пометка, const QString& ответ) {
    const QString answer = ответ.trimmed();
    if (неразборчиво(пометка)) {
        return {{пометка, answer}};
    }
    const QString слово = без_вопросов(пометка);
    if (слово == answer) {
        return {{пометка, answer}};
    }
    return {{пометка, answer}, {слово, answer}};
}

QString свести(const QString& слово) {
    QString out = слово.toLower();
    out.replace(u'ё', u'е');
    return out;
}

// Words shorter than a stem must be equal, or a short name would join with any longer word that
// begins like it.
bool та_же_основа(const QString& а, const QString& б) {
    const QString x = свести(а);
    const QString y = свести(б);
    if (x.size() < ОСНОВА || y.size() < ОСНОВА) {
        return x == y;
    }
    return x.startsWith(y) || y.startsWith(x);
}

// Carries over letters where the answer differs from what was heard only in case or ё. Heard
// "Семен", answered "Семён", the form "Семеном" becomes "Семёном": at index 3 all three letters
// fold to "е", so the answer's "ё" is taken. Letters past the shortest of the three texts stay as
// they are.
QString с_регистром_ответа(const QString& форма, const QString& слышно, const QString& ответ) {
    QString out = форма;
    const qsizetype общая = std::min({форма.size(), слышно.size(), ответ.size()});
    for (qsizetype i = 0; i < общая; ++i) {
        const QString было = свести(слышно.mid(i, 1));
        if (ответ[i] != слышно[i] && свести(ответ.mid(i, 1)) == было &&
            свести(форма.mid(i, 1)) == было) {
            out[i] = ответ[i];
        }
    }
    return out;
}

Правки правки(const QString& текст, const QString& пометка, const QString& ответ) {
    const QString answer = ответ.trimmed();
    const QString heard = слышалось(пометка);
    // An answer equal to what was heard, apart from case and ё, confirms the word: related marks
    // then keep their own ending and just lose the question. Any other answer replaces them
    // outright.
    const bool подтверждение = свести(heard) == свести(answer);
    Правки out = замены(пометка, answer);
    for (const QString& другая : найти(текст)) {
        if (другая == пометка.trimmed()) {
            continue;
        }
        // One pair per mark text is enough, because `применить` replaces all its occurrences.
        const bool уже =
            std::any_of(out.begin(), out.end(), [&](const Замена& z) { return z.first == другая; });
        if (уже) {
            continue;
        }
        const QString её = слышалось(другая);
        if (та_же_основа(её, heard)) {
            out.push_back({другая, подтверждение ? с_регистром_ответа(её, heard, answer) : answer});
        }
    }
    // Longest first, so a bare word cannot break a longer mark. For "Кварц" answered "Кварцлайн"
    // the order is "Кварцем (?)" (11), "Кварц (?)" (9), "Кварц" (5); with "Кварц" first, "Кварцем
    // (?)" would turn into "Кварцлайнем (?)" and its own pair would find nothing.
    std::stable_sort(out.begin(), out.end(), [](const Замена& a, const Замена& b) {
        return a.first.size() > b.first.size();
    });
    return out;
}

QString под_курсором(const QString& текст, qsizetype позиция) {
    for (const Место& место : места(текст)) {
        // Both ends count, so a cursor standing right after the mark still selects it; where two
        // marks touch, the earlier one wins.
        if (место.начало <= позиция && позиция <= место.конец) {
            return место.пометка;
        }
    }
    return {};
}

QStringList что_искать(const QString& пометка) {
    const QString heard = неразборчиво(пометка) ? слышалось(пометка) : без_вопросов(пометка);
    QStringList out;
    auto it = шаблон(СЛОВО).globalMatch(heard);
    while (it.hasNext()) {
        const QString run = it.next().captured();
        // Short words are dropped as too common to search by. The list may end up empty, and the
        // callers then find nothing.
        if (run.size() >= ОСНОВА) {
            out << свести(run);
        }
    }
    return out;
}

QStringList где_в_расшифровке(const QString& пометка, const QString& расшифровка) {
    const QStringList искомые = что_искать(пометка);
    QStringList out;
    if (искомые.isEmpty() || расшифровка.trimmed().isEmpty()) {
        return out;
    }
    for (const QString& строка : расшифровка.split(u'\n')) {
        const QStringList runs = слова(строка);
        const bool есть = std::any_of(runs.begin(), runs.end(), [&](const QString& run) {
            return std::any_of(искомые.begin(), искомые.end(),
                               [&](const QString& w) { return похоже(run, w); });
        });
        if (есть) {
            out << строка.trimmed();
        }
    }
    return out;
}

std::optional<Место> слово_в_строке(const QString& строка, const QString& слово) {
    const QStringList искомые = что_искать(слово);
    auto it = шаблон(СЛОВО).globalMatch(строка);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString run = свести(m.captured());
        for (const QString& w : искомые) {
            // Looser than `похоже`: the stem alone decides, so a line picked by
            // `где_в_расшифровке` has a match here too.
            if (run.startsWith(w.left(ОСНОВА))) {
                return Место{m.captured(), m.capturedStart(), m.capturedEnd()};
            }
        }
    }
    return std::nullopt;
}

QString вырезка(const QString& строка, const QString& слово, int вокруг) {
    const QString line = строка.trimmed();
    if (line.size() <= 2 * вокруг) {
        return line;
    }
    const auto метка = QRegularExpression(QStringLiteral("^\\[[0-9:]+\\] ?")).match(line);
    const qsizetype длина_метки = метка.hasMatch() ? метка.capturedLength() : 0;
    const QString prefix =
        метка.hasMatch() ? метка.captured().trimmed() + QStringLiteral(" ") : QString();

    const auto найдено = слово_в_строке(line, слово);
    const QString многоточие = QStringLiteral("…");
    if (!найдено) {
        // The label counts towards the length limit. The lower bound of 0 matters, because `mid`
        // with a negative length takes the rest of the line.
        QString piece = line.mid(длина_метки, std::max<qsizetype>(0, 2 * вокруг - длина_метки));
        while (!piece.isEmpty() && piece.back().isSpace()) {
            piece.chop(1);
        }
        return prefix + piece + многоточие;
    }
    // The window never reaches back into the label, which `prefix` already holds. With `вокруг`
    // 10, a line of 60, a label of 8 and the word at 30–35, characters 20 to 44 are shown with an
    // ellipsis on both sides.
    const qsizetype left = std::max<qsizetype>(длина_метки, найдено->начало - вокруг);
    const qsizetype right = std::min<qsizetype>(line.size(), найдено->конец + вокруг);
    QString out = prefix;
    if (left > длина_метки) {
        out += многоточие;
    }
    out += line.mid(left, right - left).trimmed();
    if (right < line.size()) {
        out += многоточие;
    }
    return out;
}

QString текст_предупреждения(const QStringList& пометки, const QString& расшифровка) {
    if (пометки.isEmpty()) {
        return {};
    }
    QStringList перечень;
    for (qsizetype i = 0; i < std::min<qsizetype>(В_ПЕРЕЧНЕ, пометки.size()); ++i) {
        QString пункт = QStringLiteral("— ") + пометки[i];
        const QStringList где = где_в_расшифровке(пометки[i], расшифровка);
        // A mark with no match in the transcript is still listed, just without a place; of several
        // matching lines the first is quoted.
        if (!где.isEmpty()) {
            QString место = где.first();
            if (место.size() > ДЛИНА_МЕСТА) {
                место = место.left(ДЛИНА_МЕСТА);
                while (!место.isEmpty() && место.back().isSpace()) {
                    место.chop(1);
                }
                место += QStringLiteral("…");
            }
            пункт += QStringLiteral("\n     в расшифровке: ") + место;
        }
        перечень << пункт;
    }
    QString ещё;
    if (пометки.size() > В_ПЕРЕЧНЕ) {
        ещё = QStringLiteral("\n…и ещё %1").arg(пометки.size() - В_ПЕРЕЧНЕ);
    }
    return QStringLiteral(
               "В письме остались пометки распознавания — машина не уверена, что "
               "расслышала правильно:\n\n") +
           перечень.join(u'\n') + ещё +
           QStringLiteral("\n\nПоправить их лучше сейчас: получателю они видны так же, как вам.");
}

}  // namespace nostrel::пометки
