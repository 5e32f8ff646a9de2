/*
 * Compares and shortens people's names written in Russian. Comparison runs through folded text:
 * свернуть normalizes, слова splits into a sorted set, значимые drops patronymics, and the
 * matching functions work on those sets, so word order and case play no part. The display
 * functions инициалы and коротко instead split the text as written, where position matters, and
 * fold a word just to look it up in ИМЕНА. That constant set is the one piece of shared state.
 */
#include "tolvern/imena.h"

#include <QString>
#include <QStringList>
#include <algorithm>

namespace tolvern::имена {

// Lookups pass folded words, so an entry must itself be folded: "артём" or "Артем" here would
// never match.
const std::set<std::string, std::less<>> ИМЕНА = {
    // male
    "александр", "алексей", "анатолий", "андрей", "антон", "арсений", "артем", "артур", "борис",
    "вадим", "валентин", "валерий", "василий", "виктор", "виталий", "владимир", "владислав",
    "вячеслав", "геннадий", "георгий", "григорий", "даниил", "денис", "дмитрий", "евгений", "егор",
    "иван", "игорь", "илья", "кирилл", "константин", "лев", "леонид", "максим", "марк", "матвей",
    "михаил", "никита", "николай", "олег", "павел", "петр", "роман", "руслан", "сергей",
    "станислав", "степан", "тимофей", "тимур", "федор", "филипп", "эдуард", "юрий", "ярослав",
    // female
    "алена", "алина", "алла", "анастасия", "ангелина", "анна", "антонина", "валентина", "валерия",
    "вера", "вероника", "виктория", "галина", "дарья", "диана", "евгения", "екатерина", "елена",
    "елизавета", "жанна", "зоя", "инна", "ирина", "карина", "кристина", "ксения", "лариса", "лидия",
    "любовь", "людмила", "маргарита", "марина", "мария", "надежда", "наталья", "нина", "оксана",
    "олеся", "ольга", "полина", "раиса", "регина", "светлана", "софья", "тамара", "татьяна",
    "ульяна", "юлия", "яна"};

namespace {

QString q(std::string_view s) {
    // The size is passed because a string_view need not end in a null byte.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string s(const QString& q) {
    return q.toStdString();
}

// Words as written, split at any white space (no-break spaces included).
QStringList split_words(const QString& text) {
    // Runs of spaces and spaces at either end yield no empty words, so callers need to check just
    // the list's length.
    QStringList out;
    QString word;
    for (QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty()) {
                out << word;
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.isEmpty()) {
        out << word;
    }
    return out;
}

// Counts the bytes that do not continue a UTF-8 sequence. A Cyrillic initial such as "а" takes two
// bytes but counts as 1, whereas size() would let it pass the КОРОТКОЕ test.
size_t code_points(std::string_view word) {
    return static_cast<size_t>(std::count_if(word.begin(), word.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool given(const QString& word) {
    return ИМЕНА.contains(свернуть(s(word)));
}

// The first letter of a word in upper case (a whole surrogate pair when the
// letter lies outside the basic plane).
QString initial(const QString& word) {
    if (word.isEmpty()) {
        return {};
    }
    // The size check keeps a lone high surrogate at the end of a word to a length of 1.
    int n = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
    return word.left(n).toUpper();
}

}  // namespace

std::string обрезать(std::string_view text) {
    return s(q(text).trimmed());
}

std::string свернуть(std::string_view text) {
    // Composed first, so that "е" with a combining diaeresis is "ё" too.
    QString t = q(text).normalized(QString::NormalizationForm_C).toLower();
    // Runs after toLower, so this one replacement covers the capital "Ё" as well.
    t.replace(QChar(0x0451), QChar(0x0435));  // ё -> е
    return s(t.trimmed());
}

std::set<std::string> слова(std::string_view name) {
    QString t = q(свернуть(name));
    // Turning dots into spaces separates joined initials: "Иванова А.П." becomes "иванова", "а"
    // and "п", and the length test below drops the last two.
    t.replace(QChar('.'), QChar(' ')).replace(QChar(','), QChar(' '));
    std::set<std::string> out;
    for (const QString& w : split_words(t)) {
        std::string word = s(w);
        if (code_points(word) > КОРОТКОЕ) {
            out.insert(std::move(word));
        }
    }
    return out;
}

// Looks at the ending alone: "Петровна" folds to "петровна" and matches "овна".
bool отчество(std::string_view word) {
    std::string w = свернуть(word);
    return std::any_of(ОТЧЕСТВА.begin(), ОТЧЕСТВА.end(),
                       [&](std::string_view end) { return std::string_view(w).ends_with(end); });
}

std::set<std::string> значимые(std::string_view name) {
    std::set<std::string> out;
    for (const std::string& w : слова(name)) {
        if (!отчество(w)) {
            out.insert(w);
        }
    }
    return out;
}

std::vector<std::string> для_поиска(std::string_view name) {
    std::vector<std::string> words;
    for (const std::string& w : значимые(name)) {
        words.push_back(w);
    }
    // The words arrive in the set's byte order and the sort is stable, so equal ranks keep that
    // order and the result is repeatable. "Анна Петровна Иванова" gives "иванова", then "анна".
    std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        bool ga = ИМЕНА.contains(a);
        bool gb = ИМЕНА.contains(b);
        if (ga != gb) {
            return !ga;
        }
        return code_points(a) > code_points(b);
    });
    return words;
}

bool тот_же_по(std::string_view email_a, std::string_view name_a, std::string_view email_b,
               std::string_view name_b) {
    std::string a = свернуть(email_a);
    // Without the empty check, two records that both lack an address would count as one person.
    if (!a.empty() && a == свернуть(email_b)) {
        return true;
    }
    std::set<std::string> wa = значимые(name_a);
    std::set<std::string> wb = значимые(name_b);
    std::vector<std::string> common;
    // Needs both ranges sorted alike, which the sets guarantee. "Анна Иванова" and "Иванова Анна
    // Петровна" share "анна" and "иванова"; the second is not in ИМЕНА, so they match.
    std::set_intersection(wa.begin(), wa.end(), wb.begin(), wb.end(), std::back_inserter(common));
    if (common.size() < 2) {
        return false;
    }
    return std::any_of(common.begin(), common.end(),
                       [](const std::string& w) { return !ИМЕНА.contains(w); });
}

bool сокращение_по(std::string_view name_a, std::string_view name_b) {
    std::set<std::string> a = значимые(name_a);
    std::set<std::string> b = значимые(name_b);
    // An empty set is included in any other, so a name with no significant words is ruled out
    // first. The strict size test makes equal sets fail.
    return !a.empty() && a.size() < b.size() &&
           std::includes(b.begin(), b.end(), a.begin(), a.end());
}

// Counts distinct words, patronymics included and initials left out: "Иванова А." gives 1,
// "Иванова Анна Петровна" gives 3. слить relies on this to pick the fuller name.
size_t число_слов(std::string_view name) {
    return слова(name).size();
}

std::string инициалы(std::string_view name) {
    QStringList w = split_words(q(name).trimmed());
    if (w.isEmpty()) {
        return {};
    }
    if (w.size() == 1) {
        return s(initial(w[0]));
    }
    QString surname;
    QString first;
    // Three or more words are read as surname first. Two words are swapped only when the second
    // alone is a known given name; otherwise the first is taken as the given name. "Иванова Анна"
    // and "Анна Иванова" both give "АИ".
    if (w.size() >= 3 || (given(w[1]) && !given(w[0]))) {
        surname = w[0];
        first = w[1];
    } else {
        first = w[0];
        surname = w[1];
    }
    return s(initial(first) + initial(surname));
}

std::string коротко(std::string_view name) {
    QStringList w = split_words(q(name).trimmed());
    if (w.isEmpty()) {
        return {};
    }
    if (w.size() == 1) {
        return s(w[0]);
    }
    QString surname;
    QString first;
    // The name list decides before the word count here. When it knows both or neither of the first
    // two words, three or more words are read as surname first and two as given name first:
    // "Иванова Айгуль Маратовна" gives "Иванова А."
    if (given(w[1]) && !given(w[0])) {
        surname = w[0];
        first = w[1];
    } else if (given(w[0]) && !given(w[1])) {
        surname = w[1];
        first = w[0];
    } else if (w.size() >= 3) {
        surname = w[0];
        first = w[1];
    } else {
        first = w[0];
        surname = w[1];
    }
    return s(surname + ' ' + initial(first) + '.');
}

}  // namespace tolvern::имена
