/*
 * Builds the wording of the widget: states, times and lengths, participant lines, menu entries,
 * and letters with their colours taken out. The functions keep no changing state; they turn
 * arguments into new values and look statuses up in shared tables. Text is UTF-8 handled by bytes,
 * which works because the bytes compared singly are ASCII and cannot occur inside a longer
 * character. Two white-space matchers carry the trimming that the functions for free text rely on.
 * A strict date reader serves meeting_period, and a small tag scanner serves без_цветов.
 */
#include "nostrel/system/teksty.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "tolvern/rounding.h"

namespace nostrel::тексты {

namespace {

template <std::size_t N>
bool среди(const std::string_view (&список)[N], std::string_view значение) {
    return std::find(std::begin(список), std::end(список), значение) != std::end(список);
}

// Length of the white-space character at the start of `s` (UTF-8), or 0.
std::size_t пробел_в_начале(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // The range from '\t' to '\r' is codes 9 to 13: tab, line feed, vertical tab, form feed and
    // carriage return.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    // The first two take two bytes in UTF-8 and the rest three, so the result counts bytes and can
    // be cut off directly.
    static constexpr std::string_view широкие[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                                   "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                                   "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                                   "\u2029", "\u202F", "\u205F", "\u3000"};
    for (std::string_view w : широкие) {
        if (s.starts_with(w)) {
            return w.size();
        }
    }
    return 0;
}

// Length of the white-space character that ends `s` (UTF-8), or 0.
std::size_t пробел_в_конце(std::string_view s) {
    // A white-space character is at most three bytes long.
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        std::string_view хвост = s.substr(s.size() - n);
        // The tail must be one white-space character and nothing else. For "a" with a no-break
        // space (C2 A0), n = 1 sees only A0 and fails, n = 2 sees both bytes and matches. A tail
        // such as " b" gives 1, not 2, and is refused.
        if (пробел_в_начале(хвост) == n) {
            return n;
        }
    }
    return 0;
}

std::string обрезать(std::string_view s) {
    // Ends on empty text too, because the matcher then returns 0.
    while (std::size_t n = пробел_в_начале(s)) {
        s.remove_prefix(n);
    }
    while (std::size_t n = пробел_в_конце(s)) {
        s.remove_suffix(n);
    }
    return std::string(s);
}

// A part of a participant line: its separators become harmless.
std::string часть_участника(std::string_view s) {
    // "\r\n" stands before "\r" so that a Windows line end becomes one blank and not two.
    static constexpr std::string_view переводы[] = {"\r\n", "\r",     "\n",     "\v",
                                                    "\f",   "\u0085", "\u2028", "\u2029"};
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        bool заменено = false;
        for (std::string_view p : переводы) {
            if (s.starts_with(p)) {
                out += ' ';
                s.remove_prefix(p.size());
                заменено = true;
                break;
            }
        }
        if (заменено) {
            continue;
        }
        // participants_text puts ";" between fields, so one inside a name would shift the columns:
        // "A;B" becomes "A,B".
        out += s[0] == ';' ? ',' : s[0];
        s.remove_prefix(1);
    }
    return обрезать(out);
}

std::string два_знака(long long n) {
    // The callers pass remainders from 0 to 59, so two digits and the closing zero fit with room
    // to spare.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}

std::string из_qt(const QString& s) {
    return s.toStdString();
}

}  // namespace

bool в_работе(std::string_view статус) {
    return среди(В_РАБОТЕ, статус);
}

bool с_расшифровкой(std::string_view статус) {
    return среди(С_РАСШИФРОВКОЙ, статус);
}

std::string время_записи(double секунды) {
    // NaN, infinity and negative values count as zero and never reach the cast, which is undefined
    // for NaN and infinity. Fractions are cut off, not rounded.
    long long всего = std::isfinite(секунды) && секунды > 0 ? static_cast<long long>(секунды) : 0;
    const long long часы = всего / 3600;
    // Evaluated from left to right: 3725 % 3600 is 125, and 125 / 60 is 2, so 3725 seconds read
    // "1:02:05". Without a full hour the hours are left out: 65 reads "01:05".
    const long long минуты = всего % 3600 / 60;
    const long long сек = всего % 60;
    if (часы > 0) {
        return std::to_string(часы) + ":" + два_знака(минуты) + ":" + два_знака(сек);
    }
    return два_знака(минуты) + ":" + два_знака(сек);
}

std::string state_text(bool recording, double seconds, int waiting_count) {
    // A running recording hides the waiting count; short_state keeps the same order.
    if (recording) {
        return "Идёт запись — " + время_записи(seconds);
    }
    if (waiting_count > 0) {
        return "Ждут отправки: " + std::to_string(waiting_count) +
               ". Если работаете не из офиса — включите VPN";
    }
    return "Готов к записи";
}

std::string short_state(bool recording, double seconds, int waiting_count) {
    if (recording) {
        return "● " + время_записи(seconds);
    }
    if (waiting_count > 0) {
        return "Ждут отправки: " + std::to_string(waiting_count);
    }
    return "Готов";
}

std::string record_button(bool recording) {
    return recording ? "Остановить" : "Записать";
}

std::string default_title(long long номер) {
    return "Новая встреча " + std::to_string(номер);
}

std::string participants_text(const std::vector<Участник>& rows) {
    std::string out;
    for (const Участник& row : rows) {
        std::string name = часть_участника(row.name);
        // Tested after cleaning, so a name made of blanks or line breaks drops the whole row, even
        // if a company or an address is filled in.
        if (name.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += '\n';
        }
        // Empty fields keep their separators, so a line has three fields whatever is missing: "A;
        // ; " for a name alone.
        out += name + "; " + часть_участника(row.company) + "; " + часть_участника(row.email);
    }
    return out;
}

std::string suggestion_line(std::string_view name, std::string_view company,
                            std::string_view email) {
    std::string out;
    for (std::string_view part : {name, company, email}) {
        if (part.empty()) {
            continue;
        }
        // The dash is written before a part and only when something precedes it, so skipped parts
        // leave no doubled or leading dash.
        if (!out.empty()) {
            out += " — ";
        }
        out += part;
    }
    return out;
}

std::string meeting_state(std::string_view status, double progress, bool no_worker,
                          std::string_view note) {
    // A status that the table does not know is shown under its own code.
    std::string имя(status);
    for (const Состояние& с : СОСТОЯНИЯ) {
        if (с.статус == status) {
            имя = с.имя;
            break;
        }
    }
    // The cases are tried in order and the first that fits wins: a missing worker, then a
    // percentage, then the note. A note is therefore not shown beside a percentage.
    if (status == "queued" && no_worker) {
        return имя + " — распознавать некому, узел не запущен";
    }
    if (status == "transcribing" && progress > 0) {
        // Progress is capped at 1, so 1.2 still reads "100%".
        return имя + " — " + std::to_string(tolvern::округлить(std::min(progress, 1.0) * 100)) +
               "%";
    }
    std::string заметка = обрезать(note);
    if (!заметка.empty()) {
        return имя + " — " + заметка;
    }
    return имя;
}

std::string одной_строкой(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool пробел = false;
    while (!text.empty()) {
        if (std::size_t n = пробел_в_начале(text)) {
            // White space is only remembered here. The blank is written once a visible character
            // follows and only if something precedes it, so "  a \n b " becomes "a b" with nothing
            // at the ends.
            пробел = true;
            text.remove_prefix(n);
            continue;
        }
        if (пробел && !out.empty()) {
            out += ' ';
        }
        пробел = false;
        out += text[0];
        text.remove_prefix(1);
    }
    return out;
}

std::string принято(std::string_view title) {
    std::string out = "Запись";
    std::string название = обрезать(title);
    // A title of blanks alone counts as none, so no empty quotes appear in the sentence.
    if (!название.empty()) {
        out += " «" + название + "»";
    }
    out +=
        " принята и отправляется на распознавание.\n\n"
        "Можно закрывать — отправка идёт сама, даже если спрятать панель. Когда саммари будет "
        "готово, виджет об этом скажет; посмотреть ход работы можно в «Моих записях».";
    return out;
}

std::string перед_фразой(std::string_view text) {
    std::string out = обрезать(text);
    while (!out.empty() && out.back() == '.') {
        out.pop_back();
        // Trimmed again after each full stop, since removing it may bare a blank with another stop
        // before it: "Готово. ." becomes "Готово." and then "Готово".
        out = обрезать(out);
    }
    return out;
}

std::string реплик(long long count) {
    const long long n = count < 0 ? -count : count;
    // Russian plural: 11 to 14 go against their last digit, so they are settled first. 112 gives
    // 12 and "реплик", while 22 gives "реплики" and 21 "реплика".
    if (n % 100 >= 11 && n % 100 <= 14) {
        return "реплик";
    }
    switch (n % 10) {
        case 1:
            return "реплика";
        case 2:
        case 3:
        case 4:
            return "реплики";
        default:
            return "реплик";
    }
}

std::string voice_line(double seconds, double share, long long replies) {
    std::string сколько;
    // A time below one second, or one that is not finite, says nothing useful, so the number of
    // replies takes its place, and "коротко" when there is none. Whole units are cut off, not
    // rounded: 59.9 gives "59 с", 125 gives "2 мин".
    if (std::isfinite(seconds) && seconds >= 1) {
        const long long целые = static_cast<long long>(seconds);
        const long long минуты = целые / 60;
        сколько = минуты >= 1 ? std::to_string(минуты) + " мин" : std::to_string(целые) + " с";
    } else if (replies > 0) {
        сколько = std::to_string(replies) + " " + реплик(replies);
    } else {
        сколько = "коротко";
    }
    // The share is a fraction of the conversation: 0.25 reads "25 %".
    return сколько + " · " + std::to_string(tolvern::округлить(share * 100)) + " % разговора";
}

std::string voices_left(long long count) {
    if (count == 0) {
        return "Все голоса опознаны";
    }
    const long long n = count < 0 ? -count : count;
    std::string слово;
    // Here the teens share a branch with 0 and 5 to 9, so the test for 1 below never sees 11: 11
    // gives "голосов", 21 "голос", 3 "голоса".
    if (n % 10 == 0 || n % 10 >= 5 || (n % 100 >= 11 && n % 100 <= 14)) {
        слово = "голосов";
    } else if (n % 10 == 1) {
        слово = "голос";
    } else {
        слово = "голоса";
    }
    return "Не опознано: " + std::to_string(count) + " " + слово;
}

namespace {

// Reads a run of exactly `n` digits.
bool цифры(std::string_view& s, int n, int& out) {
    if (static_cast<int>(s.size()) < n) {
        return false;
    }
    // Collected in a local: the view and the result change only once all the digits are there, so
    // a failed attempt leaves both as they were.
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
}

bool знак(std::string_view& s, char c) {
    // Takes the character only on a match, so the result can demand a separator or just ask
    // whether an optional part follows.
    if (!s.empty() && s[0] == c) {
        s.remove_prefix(1);
        return true;
    }
    return false;
}

// ISO 8601 date and time: YYYY-MM-DD, optionally followed by "T" or a blank
// and HH:MM[:SS[.fraction]], optionally followed by "Z" or an offset
// ±HH[:MM]. A time with an offset is given in UTC; one without stays as it
// stands, marked as UTC only to keep the arithmetic free of clock changes.
struct Момент {
    QDateTime время;
    // Set when the text named a zone; meeting_period then shows local time.
    bool с_поясом = false;
};

std::optional<Момент> прочитать_iso(std::string_view s) {
    int год, месяц, день;
    if (!цифры(s, 4, год) || !знак(s, '-') || !цифры(s, 2, месяц) || !знак(s, '-') ||
        !цифры(s, 2, день)) {
        return std::nullopt;
    }
    QDate дата(год, месяц, день);
    // The digits alone do not make a date: February 30 gets this far and is refused here.
    if (!дата.isValid()) {
        return std::nullopt;
    }
    int час = 0, минута = 0, секунда = 0, мс = 0;
    // Empty means that no zone was named, which is not the same as 0, the offset of UTC.
    std::optional<int> сдвиг;
    // A date alone is accepted and stands for midnight, since the parts of the time start at zero.
    if (!s.empty()) {
        if (s[0] != 'T' && s[0] != 't' && s[0] != ' ') {
            return std::nullopt;
        }
        s.remove_prefix(1);
        if (!цифры(s, 2, час) || !знак(s, ':') || !цифры(s, 2, минута)) {
            return std::nullopt;
        }
        if (знак(s, ':')) {
            if (!цифры(s, 2, секунда)) {
                return std::nullopt;
            }
            if (знак(s, '.') || знак(s, ',')) {
                int разрядов = 0;
                while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
                    // Milliseconds come from the first three digits; further ones are consumed
                    // without rounding. ".123456" gives 123.
                    if (разрядов < 3) {
                        мс = мс * 10 + (s[0] - '0');
                    }
                    ++разрядов;
                    s.remove_prefix(1);
                }
                if (разрядов == 0) {
                    return std::nullopt;
                }
                // Short fractions are filled up to three digits: ".5" gives 5, then 50, then 500.
                for (int i = разрядов; i < 3; ++i) {
                    мс *= 10;
                }
            }
        }
        if (знак(s, 'Z') || знак(s, 'z')) {
            сдвиг = 0;
        } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            const int знак_сдвига = s[0] == '-' ? -1 : 1;
            s.remove_prefix(1);
            int ч = 0, м = 0;
            if (!цифры(s, 2, ч)) {
                return std::nullopt;
            }
            // The result is ignored on purpose: the colon is optional, so "+03:30", "+0330" and
            // "+03" are all read.
            знак(s, ':');
            if (!s.empty() && !цифры(s, 2, м)) {
                return std::nullopt;
            }
            if (ч > 23 || м > 59) {
                return std::nullopt;
            }
            // The sign covers hours and minutes together: "-03:30" is -(10800 + 1800) = -12600
            // seconds.
            сдвиг = знак_сдвига * (ч * 3600 + м * 60);
        }
        // Anything left over spoils the whole text; a readable beginning is not enough.
        if (!s.empty()) {
            return std::nullopt;
        }
    }
    QTime время(час, минута, секунда, мс);
    if (!время.isValid()) {
        return std::nullopt;
    }
    Момент м;
    if (сдвиг) {
        QTimeZone пояс(*сдвиг);
        // QTimeZone accepts a narrower range than the check above: "+23:00" passes there and is
        // refused here.
        if (!пояс.isValid()) {
            return std::nullopt;
        }
        м.время = QDateTime(дата, время, пояс).toUTC();
        м.с_поясом = true;
    } else {
        м.время = QDateTime(дата, время, QTimeZone::utc());
    }
    return м;
}

}  // namespace

std::string meeting_period(std::string_view started, std::optional<double> duration) {
    std::optional<Момент> начало = прочитать_iso(started);
    if (!начало) {
        return {};
    }
    // A moment with a zone is kept in UTC and shown in the computer's local time; one without is
    // shown just as it was written.
    auto показать = [&](const QDateTime& t) { return начало->с_поясом ? t.toLocalTime() : t; };
    std::string label = из_qt(показать(начало->время).toString("dd.MM.yyyy HH:mm"));
    if (!duration || !std::isfinite(*duration) || *duration <= 0) {
        return label;
    }
    // Capped before the conversion to whole milliseconds, because a huge number would not fit the
    // integer type.
    const double секунды = std::min(*duration, САМАЯ_ДОЛГАЯ_ВСТРЕЧА);
    QDateTime конец = начало->время.addMSecs(static_cast<qint64>(std::llround(секунды * 1000)));
    // The end carries no date even when it falls on the next day: 23:30 plus 2700 seconds ends
    // with "00:15".
    return label + " — " + из_qt(показать(конец).toString("HH:mm"));
}

std::string meeting_length(std::optional<double> duration) {
    if (!duration || !std::isfinite(*duration) || *duration <= 0) {
        return {};
    }
    const long long минуты = tolvern::округлить(std::min(*duration, САМАЯ_ДОЛГАЯ_ВСТРЕЧА) / 60);
    // Decided on the rounded number: 10 seconds round to 0 minutes and get words instead of "0
    // мин".
    return минуты == 0 ? "меньше минуты" : std::to_string(минуты) + " мин";
}

bool размечено(std::string_view letter) {
    // A single "<" is enough to count as markup; без_цветов returns text without one unchanged.
    return letter.find('<') != std::string_view::npos;
}

namespace {

// The colour declarations of a style attribute's value.
std::string убрать_цвета(const std::string& css) {
    // Static, so the expression is built once and not for each attribute. The semicolon goes with
    // its declaration: "color:red; margin:0" leaves " margin:0".
    static const std::regex цвет(R"(\s*(background-color|background|color)\s*:\s*[^;"']+;?)");
    return std::regex_replace(css, цвет, "");
}

// The same in a style sheet, where a rule's "}" ends a declaration too.
std::string убрать_цвета_листа(const std::string& css) {
    // Without "}" among the stops a last declaration with no semicolon would swallow the end of
    // its rule and run on into the next: "p{color:red}" has to leave "p{}".
    static const std::regex цвет(R"(\s*(background-color|background|color)\s*:\s*[^;"'}]+;?)");
    return std::regex_replace(css, цвет, "");
}

bool буква(char c) {
    // ASCII only and written out, so the answer does not depend on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char строчная(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool равно_без_регистра(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return строчная(x) == строчная(y);
           });
}

// Where the tag starting at `начало` (at "<" followed by a letter) ends:
// just past its ">", skipping quoted attribute values; npos when unclosed.
std::size_t конец_тега(std::string_view text, std::size_t начало) {
    // Holds the kind of quote that is open, so neither a ">" nor the other kind of quote inside a
    // value ends it.
    char кавычка = 0;
    for (std::size_t i = начало + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (кавычка) {
            if (c == кавычка) {
                кавычка = 0;
            }
        } else if (c == '"' || c == '\'') {
            кавычка = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// One start tag with the colours taken out of its style attribute.
std::string тег_без_цветов(std::string_view тег) {
    // Apart from the value of style, the tag is copied byte for byte, with its blanks, letter case
    // and quotes.
    std::string out;
    std::size_t i = 0;
    // The tag's name.
    out += тег[i++];  // "<"
    while (i < тег.size() && (буква(тег[i]) || (тег[i] >= '0' && тег[i] <= '9'))) {
        out += тег[i++];
    }
    // Each pass takes at least one byte, also when no attribute name is found, so the loop ends on
    // malformed tags too.
    while (i < тег.size()) {
        const char c = тег[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            out += c;
            ++i;
            continue;
        }
        // An attribute: its name, maybe "=" and a value.
        std::size_t имя_от = i;
        while (i < тег.size() && тег[i] != '=' && тег[i] != '>' && тег[i] != ' ' &&
               тег[i] != '\t' && тег[i] != '\n' && тег[i] != '\r' && тег[i] != '\f' &&
               тег[i] != '"' && тег[i] != '\'') {
            ++i;
        }
        std::string_view имя = тег.substr(имя_от, i - имя_от);
        out += имя;
        if (имя.empty()) {
            // A stray quote or the closing ">".
            out += тег[i++];
            continue;
        }
        // Looks ahead with j while i stays behind the name. If no "=" follows, the blanks skipped
        // here are still uncopied and the next pass writes them out.
        std::size_t j = i;
        while (j < тег.size() && (тег[j] == ' ' || тег[j] == '\t' || тег[j] == '\n' ||
                                  тег[j] == '\r' || тег[j] == '\f')) {
            ++j;
        }
        if (j >= тег.size() || тег[j] != '=') {
            continue;
        }
        ++j;
        while (j < тег.size() && (тег[j] == ' ' || тег[j] == '\t' || тег[j] == '\n' ||
                                  тег[j] == '\r' || тег[j] == '\f')) {
            ++j;
        }
        out += тег.substr(i, j - i);
        i = j;
        // The two bounds enclose the value without its quotes, so the filter sees only
        // declarations.
        std::size_t от = i, до = i;
        char кавычка = 0;
        if (i < тег.size() && (тег[i] == '"' || тег[i] == '\'')) {
            кавычка = тег[i];
            от = i + 1;
            до = тег.find(кавычка, от);
            if (до == std::string_view::npos) {
                // With no closing quote the value runs to the end of the tag, and the check
                // further down then adds no quote that was not there.
                до = тег.size();
            }
        } else {
            while (до < тег.size() && тег[до] != '>' && тег[до] != ' ' && тег[до] != '\t' &&
                   тег[до] != '\n' && тег[до] != '\r' && тег[до] != '\f') {
                ++до;
            }
        }
        std::string значение(тег.substr(от, до - от));
        // Other attributes that carry a colour, such as bgcolor, are copied unchanged.
        if (равно_без_регистра(имя, "style")) {
            значение = убрать_цвета(значение);
        }
        if (кавычка) {
            out += кавычка;
            out += значение;
            if (до < тег.size()) {
                out += кавычка;
                ++до;
            }
        } else {
            out += значение;
        }
        i = до;
    }
    return out;
}

// Position of the end tag "</style" from `от` on, any letter case.
std::size_t конец_стиля(std::string_view text, std::size_t от) {
    for (std::size_t i = text.find("</", от); i != std::string_view::npos;
         i = text.find("</", i + 2)) {
        // i + 2 is at most the length of the text, so substr cannot throw, and near the end it
        // just gives a shorter piece that does not match.
        if (равно_без_регистра(text.substr(i + 2, 5), "style")) {
            return i;
        }
    }
    // A sheet that is never closed reaches to the end of the letter.
    return text.size();
}

}  // namespace

std::string без_цветов(std::string_view letter) {
    if (!размечено(letter)) {
        return std::string(letter);
    }
    std::string out;
    out.reserve(letter.size());
    std::size_t i = 0;
    while (i < letter.size()) {
        std::size_t lt = letter.find('<', i);
        if (lt == std::string_view::npos) {
            out += letter.substr(i);
            break;
        }
        // Text between tags is copied untouched, so the words "color: red" in a sentence survive.
        out += letter.substr(i, lt - i);
        i = lt;
        if (letter.substr(i, 4) == "<!--") {
            std::size_t end = letter.find("-->", i + 4);
            // Comments pass through whole, with any tags inside them; an unclosed one takes the
            // rest of the letter.
            end = end == std::string_view::npos ? letter.size() : end + 3;
            out += letter.substr(i, end - i);
            i = end;
            continue;
        }
        // End tags and a bare "<" as in "a < b" come here: one character is copied and the scan
        // goes on behind it.
        if (i + 1 >= letter.size() || !буква(letter[i + 1])) {
            out += '<';
            ++i;
            continue;
        }
        std::size_t end = конец_тега(letter, i);
        // A tag that never closes cannot be taken apart, so the rest of the letter is kept as it
        // is.
        if (end == std::string_view::npos) {
            out += letter.substr(i);
            break;
        }
        std::string_view тег = letter.substr(i, end - i);
        out += тег_без_цветов(тег);
        i = end;
        // Seven bytes is the bare tag: two brackets and five letters. In a longer one the byte
        // after the name must not be a letter, or another name that merely begins with "style"
        // would be taken for a sheet.
        if (равно_без_регистра(тег.substr(1, 5), "style") && (тег.size() == 7 || !буква(тег[6]))) {
            // A style sheet: its rules lose their colours too.
            std::size_t до = конец_стиля(letter, i);
            out += убрать_цвета_листа(std::string(letter.substr(i, до - i)));
            // Stops in front of the end tag, which the next pass copies through the branch for "<"
            // without a letter.
            i = до;
        }
    }
    return out;
}

std::vector<Пункт> меню_встречи(std::string_view status, bool transcript_shown, bool mine) {
    const bool готово = status == "ready";
    const bool есть_расшифровка = с_расшифровкой(status);
    const bool в_деле = в_работе(status);
    // The entries and their order stay the same; the arguments change only the conditions and one
    // label. Reading the transcript depends on the status alone, the other actions also require
    // that the meeting is one's own.
    return {
        {"протокол", "Редактировать саммари", готово && mine},
        {"расшифровка", transcript_shown ? "Показать саммари" : "Показать расшифровку",
         есть_расшифровка},
        {"голоса", "Кто говорил", есть_расшифровка && mine},
        {},
        {"поделиться", "Поделиться с коллегой", готово && mine},
        {"переименовать", "Переименовать", mine},
        {"пересобрать", "Собрать другим шаблоном", !в_деле && mine},
        {},
        {"удалить", "Удалить встречу", !в_деле && mine},
    };
}

bool пора_отправить_себе(bool auto_self, std::string_view status, std::string_view sent_at,
                         bool mine) {
    // An empty sent_at means not sent yet, so once it is filled in the letter does not go out
    // again.
    return auto_self && status == "ready" && sent_at.empty() && mine;
}

std::string событие_доступа(std::string_view code) {
    for (const СобытиеДоступа& с : СОБЫТИЯ_ДОСТУПА) {
        if (с.код == code) {
            return std::string(с.слова);
        }
    }
    // A code that the table does not know is shown as it is.
    return std::string(code);
}

}  // namespace nostrel::тексты
