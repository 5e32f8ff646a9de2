/*
 * Turns the server's records of voices and meetings into captions, clip bounds and a guess, as
 * free functions with no state of their own. участники() makes the list of people, and досчитать()
 * later sets it against the names on the cards. Both compare names folded but hand them back as
 * written.
 */
#include "nostrel/ui/speakers/golosa.h"

#include <algorithm>
#include <set>

#include "nostrel/system/teksty.h"
#include "tolvern/imena.h"

namespace nostrel::ui::кто_говорил {

std::string происхождение(const client::Voice& голос) {
    if (!голос.resolved()) {
        return "Не знаю — оставьте пустым";
    }
    std::string out = голос.by_voice ? "узнан по голосу" : "имя из разговора";
    // known is read below this return, so a voice without a directory entry has to leave here.
    if (!голос.в_справочнике()) {
        return out + " · в справочнике нет";
    }
    std::vector<std::string> parts{голос.known->name};
    if (!голос.known->company.empty()) {
        parts.push_back(голос.known->company);
    }
    parts.push_back(голос.адрес().empty() ? std::string("адреса нет") : голос.адрес());
    out += " · в справочнике: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i ? " · " : "") + parts[i];
    }
    return out;
}

std::string шапка(long long без_имени) {
    return тексты::voices_left(без_имени) +
           ". Послушайте реплику или прочитайте её — и поставьте, кто это. Саммари соберётся "
           "после этого шага: поручения в нём записываются на людей, поэтому имена проставляются "
           "до сборки. Кого не узнали — оставьте поле пустым.";
}

Отрывок отрывок(const client::Sample& реплика) {
    // A sample from 10 to 12 s gives start 9.6 and length max(8, 2.4) = 8; one from 10 to 20 s
    // gives 9.6 and 10.4, ending with the sample. The first max() keeps the start from going below
    // zero.
    return {std::max(0.0, реплика.start - ЗАПАС),
            std::max(СЕКУНД, реплика.end - реплика.start + ЗАПАС)};
}

std::vector<std::string> участники(const tolvern::Json& встреча) {
    std::vector<std::string> out;
    // A missing or malformed list gives no names instead of an exception.
    if (!встреча.is_object() || !встреча.contains("participants") ||
        !встреча["participants"].is_array()) {
        return out;
    }
    std::set<std::string> seen;
    for (const auto& p : встреча["participants"]) {
        if (!p.is_object() || !p.contains("name") || !p["name"].is_string()) {
            continue;
        }
        std::string name = tolvern::имена::обрезать(p["name"].get<std::string>());
        if (name.empty() || !seen.insert(tolvern::имена::свернуть(name)).second) {
            continue;
        }
        out.push_back(std::move(name));
    }
    return out;
}

std::optional<Догадка> досчитать(const std::vector<Поле>& карточки,
                                 const std::vector<std::string>& участники) {
    if (участники.empty()) {
        return std::nullopt;
    }
    std::vector<std::size_t> empty;
    std::set<std::string> used;
    for (std::size_t i = 0; i < карточки.size(); ++i) {
        const std::string folded = tolvern::имена::свернуть(карточки[i].имя);
        if (folded.empty()) {
            empty.push_back(i);
        } else {
            used.insert(folded);
        }
    }
    std::vector<std::string> left;
    for (const std::string& name : участники) {
        if (!used.count(tolvern::имена::свернуть(name))) {
            left.push_back(name);
        }
    }
    // Cards "Анна" and "" with participants Анна and Борис give {1, "Борис"}; a third participant
    // leaves two names, so no guess. The sizes are tested before empty[0] is read.
    if (empty.size() != 1 || left.size() != 1 || карточки[empty[0]].стёрто_автором) {
        return std::nullopt;
    }
    return Догадка{empty[0], left[0]};
}

}  // namespace nostrel::ui::кто_говорил
