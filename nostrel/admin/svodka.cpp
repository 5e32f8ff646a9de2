/*
 * Turns the server's JSON summary into finished texts, tiles and table rows that a window can show
 * as they are. The small readers at the top replace a missing, null or wrongly typed member with a
 * default, so the text builders above them work on partial summaries without checks of their own.
 * подготовить runs the builders over one summary, finds the freshest version before counting who
 * lags behind it, and skips the people's rows when their snapshot matches the previous one.
 * ожидания is a separate entry that takes the journal's array itself. Nothing changes between
 * calls: the only statics are word tables and one null value.
 */
#include "nostrel/admin/svodka.h"

#include <charconv>
#include <cmath>
#include <map>

#include "tolvern/rounding.h"
#include "tolvern/versii.h"

namespace nostrel::сводка {

namespace {

using tolvern::Json;

// A middle dot between non-breaking spaces.
constexpr const char* ТОЧКА = "&nbsp;·&nbsp;";

// Looks up a member and folds three cases into nullptr: not an object, no such key, and an
// explicit null. The pointer refers into j, so it is good only while j lives and is not modified.
const Json* член(const Json& j, const char* ключ) {
    if (!j.is_object()) {
        return nullptr;
    }
    auto it = j.find(ключ);
    if (it == j.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// A member of the summary as a number; a missing, null, zero or non-numeric
// member takes the default.
Json числовой(const Json& j, const char* ключ, long long по_умолчанию = 0) {
    const Json* v = член(j, ключ);
    // Zero counts as absent here, so a "habit" of 0 shows as the default 3. With the usual default
    // of 0 this makes no difference.
    if (!v || !v->is_number() || v->get<double>() == 0) {
        return Json(по_умолчанию);
    }
    // Returned in its own JSON type, so число can still tell 12 from 12.5.
    return *v;
}

std::string показать(const Json& j, const char* ключ, long long по_умолчанию = 0) {
    return число(числовой(j, ключ, по_умолчанию));
}

// Unlike числовой, a zero that was sent stays zero even when the default is something else.
double дробь(const Json& j, const char* ключ, double по_умолчанию = 0) {
    const Json* v = член(j, ключ);
    return v && v->is_number() ? v->get<double>() : по_умолчанию;
}

long long целое(const Json& j, const char* ключ) {
    const Json* v = член(j, ключ);
    if (!v || !v->is_number()) {
        return 0;
    }
    // Whole numbers are taken directly, without a detour through double, which cannot hold each
    // integer above 2^53 exactly.
    if (v->is_number_integer()) {
        return v->get<long long>();
    }
    return tolvern::округлить(v->get<double>());
}

std::string текст(const Json& j, const char* ключ) {
    const Json* v = член(j, ключ);
    return v && v->is_string() ? v->get<std::string>() : std::string{};
}

// Returns a reference either into j or to one shared null value, so j must outlive the result. The
// member's type is not checked: callers test is_array or is_object, and the null value fails both.
const Json& список(const Json& j, const char* ключ) {
    static const Json пусто;
    const Json* v = член(j, ключ);
    return v ? *v : пусто;
}

// Makes a text fit for rich text in a single pass, so the ampersand of an entity just written is
// not escaped again. Working byte by byte does not harm UTF-8, because the bytes of its multi-byte
// characters are all 0x80 or higher.
std::string экранировать(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string соединить(const std::vector<std::string>& части, std::string_view между) {
    std::string out;
    for (std::size_t i = 0; i < части.size(); ++i) {
        // The separator goes before each part but the first, so one part comes out unchanged and
        // an empty list gives an empty text.
        if (i) {
            out += между;
        }
        out += части[i];
    }
    return out;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

std::string цвет_ступени(std::string_view ступень, const Цвета& цвета) {
    // The alarm and text colours follow the palette passed in; the two literal colours below are
    // the same for any palette.
    if (ступень == НЕ_ЗАХОДИЛ) {
        return цвета.тревога;
    }
    if (ступень == "только вход") {
        return "#C98A1B";
    }
    if (ступень == "попробовал") {
        return цвета.текст;
    }
    if (ступень == "пользуется") {
        return "#1F9D57";
    }
    return {};
}

std::string состояние_очереди(std::string_view статус) {
    static const std::map<std::string_view, std::string_view> слова = {
        {"queued", "ждёт"},
        {"transcribing", "расшифровывается"},
        {"recognised", "распознано, ждёт саммари"},
        {"summarizing", "собирается саммари"},
    };
    auto it = слова.find(статус);
    // An unknown status comes back exactly as the server sent it, unescaped, so про_очередь
    // escapes the result before placing it in rich text.
    return std::string(it == слова.end() ? статус : it->second);
}

std::string состояние_итога(std::string_view статус) {
    static const std::map<std::string_view, std::string_view> слова = {
        {"ready", "готово"},
        {"no_content", "нет разговора"},
        {"failed", "не получилось"},
        {"needs_speakers", "ждёт голосов"},
        {"queued", "ждёт"},
        {"transcribing", "расшифровывается"},
        {"recognised", "ждёт саммари"},
        {"summarizing", "собирается"},
    };
    auto it = слова.find(статус);
    return std::string(it == слова.end() ? статус : it->second);
}

std::string когда(std::string_view iso) {
    // Sixteen characters reach just to the end of the minutes in "2025-09-17T12:00", which keeps
    // the substr calls below in range.
    if (iso.size() < 16) {
        return "—";
    }
    for (std::size_t i = 0; i < 16; ++i) {
        if (static_cast<unsigned char>(iso[i]) >= 0x80) {
            return "—";  // not a date: never cut a character in two
        }
    }
    std::string out;
    // Day from offset 8, month from offset 5, then hours and minutes from offset 11:
    // "2025-09-17T12:00:05" becomes "17.09, 12:00". The year is dropped and the time is shown as
    // written, with no time zone conversion.
    out.append(iso.substr(8, 2)).append(".").append(iso.substr(5, 2)).append(", ");
    out.append(iso.substr(11, 5));
    return out;
}

std::string число(const Json& значение) {
    if (значение.is_number_integer()) {
        // Unsigned values are read separately because they may exceed the range of long long.
        return значение.is_number_unsigned() ? std::to_string(значение.get<unsigned long long>())
                                             : std::to_string(значение.get<long long>());
    }
    if (!значение.is_number()) {
        return "0";
    }
    double d = значение.get<double>();
    if (!std::isfinite(d)) {
        return "0";
    }
    // A whole value stored as a double, such as 12.0, prints as "12". The limit of 1e15 keeps the
    // cast well inside long long; larger values go to to_chars.
    if (d == std::trunc(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<long long>(d));
    }
    char buffer[64];
    // Without a format argument to_chars writes the shortest text that reads back as the same
    // double, whatever the locale. It adds no terminating zero, hence the string is built from the
    // two pointers.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc{} ? std::string(buffer, end) : "0";
}

std::vector<Плитка> плитки_воронки(const Json& s) {
    return {{"Заведено", показать(s, "staff_total")},
            {"Зашли", показать(s, "logged_in")},
            {"Попробовали", показать(s, "tried")},
            {"Пользуются", показать(s, "regular")}};
}

std::string про_потери(const Json& s) {
    const long long всего = целое(s, "staff_total");
    const long long зашли = целое(s, "logged_in");
    const long long пробовали = целое(s, "tried");
    const long long молчат = целое(s, "silent");
    std::vector<std::string> части;
    // Each loss is the difference between neighbouring steps and appears only when the earlier
    // step is not zero. With 40 on staff, 25 signed in and 18 who tried, the texts say 15 and then
    // 7.
    if (всего != 0) {
        части.push_back("Не заходили: " + std::to_string(всего - зашли));
    }
    if (зашли != 0) {
        части.push_back("Зашли и бросили: " + std::to_string(зашли - пробовали));
    }
    // Added unconditionally, so the joined text is never empty; 3 stands in when the server sends
    // no threshold.
    части.push_back("Пользуются: от " + показать(s, "habit", 3) + " встреч");
    if (молчат != 0) {
        части.push_back("Молчат дольше " + показать(s, "silence_days", 14) +
                        " дней: " + std::to_string(молчат));
    }
    return соединить(части, " · ");
}

// The result starts with its own comma, so про_очередь can append it straight after the status
// whether or not there is a length.
std::string place_length(const Json& место) {
    if (дробь(место, "length") == 0) {
        return {};
    }
    return ", запись " + показать(место, "length") + " мин";
}

std::string про_очередь(const Json& s, const Цвета& цвета) {
    const Json& места = список(s, "queue");
    // A missing queue and an empty one give the same sentence.
    if (!места.is_array() || места.empty()) {
        return "Пусто — всё, что загрузили, уже разобрано.";
    }
    std::string out = "<b>Ждут сейчас: " + std::to_string(места.size()) + "</b>";
    for (const Json& место : места) {
        std::string кто = текст(место, "who");
        // The limit is inclusive and compared unrounded: 15 minutes is drawn in the alarm colour,
        // 14.9 is not. A place without "waiting" counts as 0.
        const bool долго = дробь(место, "waiting") >= ДОЛГО_МИНУТ;
        out += "<br><span style=\"color:";
        out += долго ? цвета.тревога : цвета.текст;
        out += "\">&nbsp;&nbsp;";
        // The name comes from the server and lands inside markup, so it has to be escaped; the
        // colours above are inserted as given.
        out += экранировать(кто.empty() ? "—" : кто);
        out += " — " + экранировать(состояние_очереди(текст(место, "status")));
        out += place_length(место);
        out += ", ждёт " + показать(место, "waiting") + " мин</span>";
    }
    return out;
}

std::string про_ожидание(const Json& s) {
    // With no measured meetings the median and maximum would read as zeros, so an explanation is
    // shown instead.
    if (целое(s, "wait_measured") == 0) {
        return "Ожидание в очереди пока не измерено: отметку о взятии в работу начали ставить с "
               "этой версии.";
    }
    return std::string("<b>Ожидание в очереди:</b> обычно ") + показать(s, "wait_median") + " мин" +
           ТОЧКА + "дольше всех ждали " + показать(s, "wait_max") + " мин" + ТОЧКА + "по " +
           показать(s, "wait_measured") + " встречам за " + показать(s, "wait_days", 30) + " дней";
}

std::string про_встречи(const Json& s) {
    std::string первая = "<b>Встреч всего:</b> " + показать(s, "meetings") + ТОЧКА +
                         "за неделю: " + показать(s, "meetings_week") + ТОЧКА +
                         "за месяц: " + показать(s, "meetings_month");
    std::string вторая = "<b>Средняя длина:</b> " + показать(s, "avg_minutes") + " мин" + ТОЧКА +
                         "записано часов: " + показать(s, "hours_total");
    std::string третья = "<b>Дошли до саммари:</b> " + показать(s, "ready");
    const double встреч = дробь(s, "meetings");
    // Guards the division and leaves the percentage out when there are no meetings. With 18 ready
    // out of 24 the line gets "(75 %)".
    if (встреч != 0) {
        третья +=
            " (" + std::to_string(tolvern::округлить(дробь(s, "ready") * 100 / встреч)) + " %)";
    }
    // ТОЧКА and the literal after it are both plain character pointers, which + cannot join, so
    // the first is made a std::string.
    третья += std::string(ТОЧКА) + "отправлено письмом: " + показать(s, "sent") + ТОЧКА +
              "нет разговора: " + показать(s, "no_content") + ТОЧКА +
              "сбоев: " + показать(s, "failed");
    return первая + "<br>" + вторая + "<br>" + третья;
}

std::string про_возможности(const Json& s) {
    return std::string("<b>Дошли до возможностей:</b> ") + "завели контакт — " +
           показать(s, "with_contacts") + ТОЧКА + "ответили на пометки (" +
           показать(s, "glossary_words", 3) + "+ слов) — " + показать(s, "with_glossary") + ТОЧКА +
           "загрузили готовую запись — " + показать(s, "with_uploads") + ТОЧКА +
           "отправили саммари почтой — " + показать(s, "with_mail") + ТОЧКА +
           "поделились встречей — " + показать(s, "with_shares") + ТОЧКА + "писали с телефона — " +
           показать(s, "with_phone") + " (" + показать(s, "from_phone") + " встреч)";
}

std::string про_версии(const Json& s) {
    const Json& версии = список(s, "versions");
    if (!версии.is_object() || версии.empty()) {
        return "Версии ещё не собрались — виджет присылает их с этой версии.";
    }
    std::vector<std::string> части;
    for (auto it = версии.begin(); it != версии.end(); ++it) {
        // The keys are versions and the values their counts; an empty key is the group whose
        // version is unknown.
        части.push_back((it.key().empty() ? std::string("неизвестна") : it.key()) + " — " +
                        число(it.value()));
    }
    return "Версии виджета: " + соединить(части, ", ");
}

std::string свежая_версия(const Json& s) {
    const Json& версии = список(s, "versions");
    if (!версии.is_object()) {
        return {};
    }
    std::string лучшая;
    bool числовая = false;
    for (auto it = версии.begin(); it != версии.end(); ++it) {
        const std::string& v = it.key();
        // Must be skipped, because an empty лучшая means that nothing has been chosen yet.
        if (v.empty()) {
            continue;
        }
        const bool эта_числовая = tolvern::числовая_версия(v);
        // The first version seen is taken whatever it is, then the first numeric one displaces a
        // non-numeric one, and after that only a newer numeric one wins. For "dev", "1.9", "1.10"
        // the choice moves through all three and ends at "1.10". новее is thus called only with
        // two numeric versions.
        if (лучшая.empty() || (эта_числовая && (!числовая || tolvern::новее(v, лучшая)))) {
            лучшая = v;
            числовая = эта_числовая;
        }
    }
    return лучшая;
}

long long отстали(const Json& s, const std::string& свежая) {
    const Json& все = список(s, "people");
    if (!все.is_array()) {
        return 0;
    }
    long long n = 0;
    for (const Json& человек : все) {
        // This tests for equality, not order, so a signed-in person with no reported version is
        // counted too once a freshest version is known.
        if (текст(человек, "stage") != НЕ_ЗАХОДИЛ && текст(человек, "version") != свежая) {
            ++n;
        }
    }
    return n;
}

std::string вопрос_позвать(const std::string& свежая, long long сколько) {
    std::string out = "У всех, чья версия старее выложенной, загорится красный знак на шестерёнке.";
    // Without a known freshest version there is nothing to lag behind, so the count is left out.
    if (!свежая.empty()) {
        out += " Сейчас отстали: " + std::to_string(сколько) + ".";
    }
    out +=
        "\n\nОбновление при этом не начнётся само: человек нажмёт кнопку, когда ему удобно. "
        "Позвать?";
    return out;
}

std::vector<Человек> люди(const Json& s, const Цвета& цвета) {
    std::vector<Человек> out;
    const Json& все = список(s, "people");
    if (!все.is_array()) {
        return out;
    }
    out.reserve(все.size());
    for (const Json& j : все) {
        Человек ч;
        std::string логин = текст(j, "login");
        std::string имя = текст(j, "name");
        std::string ступень = текст(j, "stage");
        std::string вход = текст(j, "last_seen");
        std::string версия = текст(j, "version");
        ч.логин = q(логин);
        // A person without a name is shown by login.
        ч.кто = q(имя.empty() ? логин : имя);
        ч.ступень = q(ступень);
        ч.цвет = q(цвет_ступени(ступень, цвета));
        ч.встреч = целое(j, "meetings");
        ч.минут = целое(j, "minutes");
        ч.с_телефона = целое(j, "from_phone");
        // The dash for an unusable date is only for display; the raw text is kept beside it in
        // вход_iso, empty if none came.
        ч.вход = q(когда(вход));
        ч.вход_iso = q(вход);
        ч.версия = q(версия.empty() ? "—" : версия);
        out.push_back(std::move(ч));
    }
    return out;
}

Подготовлено подготовить(const Json& s, const Цвета& цвета, const std::string& прежний_снимок) {
    Подготовлено p;
    p.плитки = плитки_воронки(s);
    p.потери = q(про_потери(s));
    p.очередь = q(про_очередь(s, цвета));
    p.ожидание = q(про_ожидание(s));
    p.встречи = q(про_встречи(s));
    p.возможности = q(про_возможности(s));
    p.версии = q(про_версии(s));
    p.свежая = свежая_версия(s);
    p.отстали = отстали(s, p.свежая);
    p.снимок_людей = tolvern::json_compact(список(s, "people"));
    // An empty previous snapshot means there is nothing to compare with, so the rows are built.
    // The snapshot covers "people" but not the colours: to get rows in a new palette for unchanged
    // people, pass an empty one.
    p.люди_те_же = !прежний_снимок.empty() && p.снимок_людей == прежний_снимок;
    // When the people are unchanged p.люди stays empty, which does not mean that there are none:
    // the caller has to look at люди_те_же first and keep its present rows.
    if (!p.люди_те_же) {
        p.люди = люди(s, цвета);
    }
    return p;
}

// Takes the array itself rather than a summary containing it; anything but an array gives no rows.
std::vector<Ожидание> ожидания(const Json& все) {
    std::vector<Ожидание> out;
    if (!все.is_array()) {
        return out;
    }
    for (const Json& j : все) {
        Ожидание o;
        o.когда = q(когда(текст(j, "uploaded")));
        o.когда_iso = q(текст(j, "uploaded"));
        o.кто = q(текст(j, "who"));
        o.итог = q(состояние_итога(текст(j, "status")));
        // The wait keeps its fraction while the recording length is made whole, so the flag below
        // compares the exact value: 14.6 is not yet long.
        o.ждал = дробь(j, "waited");
        o.запись = целое(j, "length");
        o.долго = o.ждал >= ДОЛГО_МИНУТ;
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace nostrel::сводка
