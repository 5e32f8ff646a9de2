/*
 * Reads template, list and meeting objects out of JSON and builds the texts shown for them. Two
 * private helpers do the kind checks and answer a mismatch with an empty string or nullptr, so the
 * readers need no error path. прочитать handles one template and serves both прочитать_список and
 * прочитать_готовый, which take an empty key as the sign that nothing usable came. Trimming and
 * length checks go through QString, since they must work on characters and not on UTF-8 bytes.
 */
#include "nostrel/server/template_records.h"

#include <QList>
#include <QString>

namespace nostrel::шаблоны {

namespace {

using tolvern::Json;

// Converts nothing, unlike read::text: a number 5 gives an empty string, not "5".
std::string текст(const Json& объект, const char* член) {
    auto it = объект.find(член);
    return it != объект.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer leads into the caller's JSON and is valid only as long as that value lives.
const Json* массив(const Json& объект, const char* член) {
    auto it = объект.find(член);
    return it != объект.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// The length is passed along because a string_view need not end in a zero byte. trimmed() also
// strips Unicode spaces such as the no-break space.
std::string без_краёв(std::string_view текст) {
    return QString::fromUtf8(текст.data(), static_cast<qsizetype>(текст.size()))
        .trimmed()
        .toStdString();
}

Шаблон прочитать(const Json& объект) {
    Шаблон t;
    if (!объект.is_object()) {
        return t;
    }
    t.ключ = текст(объект, "key");
    t.название = текст(объект, "title");
    t.описание = текст(объект, "description");
    // Only a real boolean counts; 1 or "true" leaves the template not personal.
    if (auto it = объект.find("personal"); it != объект.end() && it->is_boolean()) {
        t.личный = it->get<bool>();
    }
    if (const Json* разделы = массив(объект, "sections")) {
        for (const Json& ключ : *разделы) {
            if (ключ.is_string()) {
                t.разделы.push_back(ключ.get<std::string>());
            }
        }
    }
    if (const Json* свои = массив(объект, "custom")) {
        for (const Json& раздел : *свои) {
            if (раздел.is_object()) {
                // An own section is kept by its title alone, so one without a title has nothing to
                // show and is dropped.
                if (std::string title = текст(раздел, "title"); !title.empty()) {
                    t.свои.push_back(std::move(title));
                }
            }
        }
    }
    t.подробность = текст(объект, "detail");
    t.куда = текст(объект, "medium");
    t.особо = текст(объект, "instructions");
    return t;
}

Список прочитать_список(const Json& ответ) {
    Список список;
    if (!ответ.is_object()) {
        return список;
    }
    if (const Json* items = массив(ответ, "items")) {
        for (const Json& item : *items) {
            Шаблон t = прочитать(item);
            if (!t.ключ.empty()) {
                список.шаблоны.push_back(std::move(t));
            }
        }
    }
    // Not checked against the entries read above, so it may name a key that is not in `шаблоны`.
    список.основной = текст(ответ, "default");
    if (const Json* hints = массив(ответ, "hints")) {
        for (const Json& hint : *hints) {
            if (hint.is_string()) {
                список.подсказки.push_back(hint.get<std::string>());
            }
        }
    }
    if (auto it = ответ.find("limit"); it != ответ.end() && it->is_number_integer()) {
        // A negative limit becomes 0, which means no limit: -5 gives 0.
        список.предел = std::max<long long>(0, it->get<long long>());
    }
    return список;
}

std::optional<Готовый> прочитать_готовый(const Json& ответ) {
    if (!ответ.is_object()) {
        return std::nullopt;
    }
    auto it = ответ.find("template");
    if (it == ответ.end() || !it->is_object()) {
        return std::nullopt;
    }
    Готовый готовый{.шаблон = прочитать(*it), .комментарий = без_краёв(текст(ответ, "comment"))};
    // прочитать returns a template even from an empty object, so the key has to be tested here as
    // well.
    if (готовый.шаблон.ключ.empty()) {
        return std::nullopt;
    }
    return готовый;
}

// Own sections follow the shared ones in one list: keys "summary" and "x" with the own title
// "Риски" give "Разделы: Итог, x, Риски".
std::string описание_шаблона(const Шаблон& шаблон) {
    std::string разделы;
    auto добавить = [&](std::string_view имя) {
        if (!разделы.empty()) {
            разделы += ", ";
        }
        разделы += имя;
    };
    for (const std::string& ключ : шаблон.разделы) {
        // Starts as the key itself, so a section missing from ИМЕНА_РАЗДЕЛОВ is still shown, under
        // its key.
        std::string_view имя = ключ;
        for (const ИмяРаздела& известный : ИМЕНА_РАЗДЕЛОВ) {
            if (известный.ключ == ключ) {
                имя = известный.имя;
            }
        }
        добавить(имя);
    }
    for (const std::string& title : шаблон.свои) {
        добавить(title);
    }
    std::string out = "Разделы: " + (разделы.empty() ? std::string("нет") : разделы);
    out += "\nПодробность: " +
           (шаблон.подробность.empty() ? std::string("обычно") : шаблон.подробность);
    // Needs an exact match; any other medium, an empty one included, reads as a letter.
    out += std::string("\nКуда: ") + (шаблон.куда == МЕССЕНДЖЕР ? "в мессенджер" : "письмом");
    if (!шаблон.особо.empty()) {
        out += "\nОсобо учесть: " + шаблон.особо;
    }
    return out;
}

std::vector<Встреча> прочитать_встречи(const Json& список) {
    std::vector<Встреча> out;
    if (!список.is_array()) {
        return out;
    }
    for (const Json& item : список) {
        if (!item.is_object()) {
            continue;
        }
        auto id = item.find("id");
        // A text id such as "7" is skipped too, since `номер` has to be a real integer.
        if (id == item.end() || !id->is_number_integer()) {
            continue;
        }
        out.push_back({.номер = id->get<long long>(), .название = текст(item, "title")});
    }
    return out;
}

std::string подпись_встречи(const Встреча& встреча) {
    return встреча.название.empty() ? "Встреча " + std::to_string(встреча.номер) : встреча.название;
}

bool хватает_описания(std::string_view описание) {
    const QString trimmed =
        QString::fromUtf8(описание.data(), static_cast<qsizetype>(описание.size())).trimmed();
    // toUcs4 counts code points. Ten Cyrillic letters take 20 bytes in UTF-8 but count as 10,
    // which is too short; an emoji that takes two QChar units counts once.
    return static_cast<std::size_t>(trimmed.toUcs4().size()) >= МИНИМУМ_ОПИСАНИЯ;
}

}  // namespace nostrel::шаблоны
