// Summary templates without windows: reading the template objects of the
// server's answers, telling a template in human words, and the small rules
// the templates window, the templates panel and the control actions share.
//
// Template objects come from the server (and, through it, from a language
// model) "as they came": every member may be missing, null or of another
// kind. Reading never fails on them: a member that cannot be read takes its
// default, and an entry that cannot stand for anything is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvern/json_format.h"

namespace nostrel::шаблоны {

// The names of the shared sections, by key.
struct ИмяРаздела {
    std::string_view ключ;
    std::string_view имя;
};

inline constexpr ИмяРаздела ИМЕНА_РАЗДЕЛОВ[] = {
    {"summary", "Итог"},
    {"topics", "Обсудили"},
    {"decisions", "Решения"},
    {"assignments", "Следующие шаги"},
    {"questions", "Открытые вопросы"},
    {"ideas", "Идеи без решения"},
    {"contacts", "Контакты и роли"},
    {"details", "Подробности"},
};

// What to say when asking for a template, used when the server sends none.
inline constexpr std::string_view ПОДСКАЗКИ[] = {
    "Что добавить: чего вам не хватает в обычном протоколе",
    "Что убрать: какие разделы вам не нужны",
    "Подробность: на один экран или со всеми деталями",
    "Для кого: себе как памятка, команде или заказчику",
    "Куда понесёте: письмом или сообщением в мессенджер",
    "Нужны ли сроки и ответственные",
    "Чего в протоколе быть не должно никогда",
};

// The shortest description a template can be built from, in characters.
inline constexpr std::size_t МИНИМУМ_ОПИСАНИЯ = 20;

// The "medium" of a template whose letter goes to a messenger.
inline constexpr std::string_view МЕССЕНДЖЕР = "мессенджер";

struct Шаблон {
    std::string ключ;
    std::string название;
    std::string описание;
    bool личный = false;
    std::vector<std::string> разделы;  // keys of shared sections
    std::vector<std::string> свои;     // titles of the template's own sections
    std::string подробность;
    std::string куда;
    std::string особо;  // "instructions": what to take into special account
};

// One template object, leniently: anything that is not an object gives an
// empty template.
Шаблон прочитать(const tolvern::Json& объект);

// The answer of the list call.
struct Список {
    std::vector<Шаблон> шаблоны;         // in the server's order; entries without a key skipped
    std::string основной;                // the default key, empty when absent
    std::vector<std::string> подсказки;  // as sent (empty when none)
    long long предел = 0;                // most personal templates; 0: no limit
};
Список прочитать_список(const tolvern::Json& ответ);

// A composed or amended template and what the model understood.
struct Готовый {
    Шаблон шаблон;
    std::string комментарий;  // trimmed
};
// Nothing when the answer holds no "template" object with a key: then the
// model made nothing, whatever the status said.
std::optional<Готовый> прочитать_готовый(const tolvern::Json& ответ);

// The text shown when a composed or amended answer holds no template.
inline constexpr std::string_view БЕЗ_ШАБЛОНА = "Сервер не прислал шаблон. Попробуйте ещё раз.";

// The template in human words, lines joined by line breaks: its sections, how
// detailed, where the letter goes and, when set, what to take into account.
std::string описание_шаблона(const Шаблон& шаблон);

// A meeting to try a template on.
struct Встреча {
    long long номер = 0;
    std::string название;
};
// The trial list; entries without an integer "id" are skipped.
std::vector<Встреча> прочитать_встречи(const tolvern::Json& список);
// The title, or "Встреча <number>" without one.
std::string подпись_встречи(const Встреча& встреча);

// True when the description, trimmed, has at least МИНИМУМ_ОПИСАНИЯ characters.
bool хватает_описания(std::string_view описание);

// The text without white space at either end.
std::string без_краёв(std::string_view текст);

}  // namespace nostrel::шаблоны
