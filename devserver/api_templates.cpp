// Summary templates: the agency's shared ones and each employee's personal
// ones, which a stand-in "language model" composes from plain words.
#include <QString>
#include <algorithm>
#include <map>

#include "devserver/api.h"
#include "devserver/crypto.h"
#include "devserver/processing.h"
#include "devserver/rules.h"
#include "devserver/tokens.h"

namespace devserver {

namespace {

// Returned by GET /templates as "hints". They point the user at the things apply_wishes looks for:
// sections to add or drop, level of detail, and medium.
const char* const HINTS[] = {
    "Что добавить: чего вам не хватает в обычном протоколе",
    "Что убрать: какие разделы вам не нужны",
    "Подробность: на один экран или со всеми деталями",
    "Куда понесёте: письмом или сообщением в мессенджер",
};

// Maps section keys, as stored in templates, to the headings shown to people. The static map is
// built once, on the first call. described() prints a key that is missing here as it stands, so
// adding a section without a heading breaks nothing but shows the raw key.
const std::map<std::string, std::string>& section_names() {
    static const std::map<std::string, std::string> names = {{"summary", "Итог"},
                                                             {"topics", "Обсудили"},
                                                             {"decisions", "Решения"},
                                                             {"assignments", "Следующие шаги"},
                                                             {"questions", "Открытые вопросы"},
                                                             {"ideas", "Идеи без решения"},
                                                             {"contacts", "Контакты и роли"},
                                                             {"details", "Подробности"}};
    return names;
}

// One row of the templates table in memory. sections is an array of key strings such as "summary",
// while custom is an array of objects with a "title", because those sections have no predefined
// key. personal is not stored as such; it is derived from whether the row has an owner.
struct Template {
    std::string key, title, description;
    bool personal = false;
    tolvern::Json sections = tolvern::Json::array();
    tolvern::Json custom = tolvern::Json::array();
    std::string detail, medium, instructions;

    tolvern::Json to_json() const {
        tolvern::Json j;
        j["key"] = key;
        j["title"] = title;
        j["description"] = description;
        j["personal"] = personal;
        j["sections"] = sections;
        j["custom"] = custom;
        j["detail"] = detail;
        j["medium"] = medium;
        j["instructions"] = instructions;
        return j;
    }
};

// The column order is a contract with read_template, which reads by index. "owner_id IS NOT NULL"
// yields 1 for an employee's own template and 0 for a shared one. The text ends with a space so
// that a WHERE clause can be appended.
const char* const TEMPLATE_COLUMNS =
    "SELECT key, title, description, owner_id IS NOT NULL, sections, custom, detail, medium, "
    "instructions FROM templates ";

Template read_template(Query& q) {
    Template t;
    t.key = q.text(0);
    t.title = q.text(1);
    t.description = q.text(2);
    t.personal = q.integer(3) != 0;
    // Both columns hold JSON text written with json_compact, by store() for personal templates and
    // by App::load_config for shared ones.
    t.sections = tolvern::json_parse(q.text(4));
    t.custom = tolvern::json_parse(q.text(5));
    t.detail = q.text(6);
    t.medium = q.text(7);
    t.instructions = q.text(8);
    return t;
}

// Returns the shared templates plus the caller's own, and is the one place in these handlers that
// decides who sees which template. Shared rows come first because the IS NOT NULL test sorts 0
// before 1. Personal rows are all inserted with position 1000, so among themselves they follow
// their creation time.
std::vector<Template> visible_templates(App& app, const Caller& caller) {
    std::vector<Template> out;
    auto lock = app.lock();
    // Declared after the lock, so the query is destroyed before the lock is released.
    auto q = app.db().query(std::string(TEMPLATE_COLUMNS) +
                                "WHERE owner_id IS NULL OR owner_id = ? "
                                "ORDER BY owner_id IS NOT NULL, position, created",
                            {caller.me.id});
    while (q.next())
        out.push_back(read_template(q));
    return out;
}

// Searches only what the caller may see, so another employee's key gives nullopt just like a key
// that does not exist. The handlers rely on this for access control. The match is returned as a
// copy that the caller may change freely.
std::optional<Template> find_template(App& app, const Caller& caller, const std::string& key) {
    for (Template& t : visible_templates(app, caller)) {
        if (t.key == key)
            return t;
    }
    return std::nullopt;
}

// Gives the template key in effect for the caller. A stored choice counts only while that template
// is still visible; an empty or stale one falls back to "letter". The lock is still held when
// find_template takes it again, so the application lock has to be re-entrant.
std::string default_key(App& app, const Caller& caller) {
    auto lock = app.lock();
    std::string key =
        app.db()
            .text("SELECT default_template FROM employees WHERE id = ?", {caller.me.id})
            .value_or("");
    if (!key.empty() && find_template(app, caller, key)) {
        return key;
    }
    return "letter";
}

// Plain substring search, true as soon as one word is found. The callers pass word stems to cover
// inflected forms: "вопрос" also matches "вопросы" and "вопросов".
bool has(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* w) { return text.find(w) != std::string::npos; });
}

// What the "model" makes of plain words: sections added or removed, detail,
// medium, own sections from «quoted» titles.
void apply_wishes(Template& t, const std::string& wishes) {
    // Keywords are looked up in the folded copy only. Quoted titles and the saved instructions
    // come from the original text, so they keep the user's spelling.
    std::string w = rules::fold(wishes);
    std::vector<std::string> sections;
    for (const auto& s : t.sections)
        sections.push_back(s.get<std::string>());
    // Keeps each section at most once and appends new ones at the end, so the existing order
    // survives.
    auto add = [&](const std::string& key) {
        if (std::find(sections.begin(), sections.end(), key) == sections.end()) {
            sections.push_back(key);
        }
    };
    auto remove = [&](const std::string& key) { std::erase(sections, key); };
    // One flag for the whole text: a single removal word turns every decide() below into a
    // removal. For "убрать вопросы" the "questions" section is dropped, while "добавить вопросы"
    // adds it.
    bool removing = has(w, {"убер", "убрать", "без ", "не нуж", "лишн"});
    auto decide = [&](std::initializer_list<const char*> words, const std::string& key) {
        if (has(w, words)) {
            removing ? remove(key) : add(key);
        }
    };
    decide({"иде"}, "ideas");
    decide({"вопрос"}, "questions");
    decide({"контакт", "роли"}, "contacts");
    decide({"тем", "обсужд"}, "topics");
    // These two do not go through decide(), so mentioning decisions or next steps adds the section
    // whatever the removal flag says.
    if (has(w, {"договорен", "решени"}))
        add("decisions");
    if (has(w, {"сделать", "шаг", "поручен", "сроки", "ответствен"}))
        add("assignments");
    // The short form is tested first and wins if both kinds of words occur. The detail level and
    // the "details" section change together. With neither kind of word, both stay as they were,
    // which matters when an existing template is being changed.
    if (has(w, {"корот", "кратк", "на один экран"})) {
        t.detail = "коротко";
        remove("details");
    } else if (has(w, {"подробн", "детал"})) {
        t.detail = "подробно";
        add("details");
    }
    if (has(w, {"мессенджер", "телеграм", "telegram", "чат"})) {
        t.medium = "мессенджер";
    } else if (has(w, {"письм", "почт"})) {
        t.medium = "письмо";
    }
    // Written back only now, after all additions and removals have been made on the plain vector.
    t.sections = tolvern::Json::array();
    for (const auto& s : sections)
        t.sections.push_back(s);
    // «Что обещали клиенту» becomes an own section.
    std::size_t pos = 0;
    // The quote marks take two bytes each in UTF-8, hence the steps of 2. For "«Риски»" pos is 0
    // and end is 12, so substr(2, 10) yields the five two-byte letters and the search resumes at
    // 14. An opening mark without a closing one ends the loop.
    while ((pos = wishes.find("«", pos)) != std::string::npos) {
        std::size_t end = wishes.find("»", pos);
        if (end == std::string::npos)
            break;
        std::string title = rules::trim(wishes.substr(pos + 2, end - pos - 2));
        // Titles are compared exactly, so repeating a quoted title in a later request does not
        // create a second section.
        bool known = std::any_of(t.custom.begin(), t.custom.end(),
                                 [&](const auto& c) { return c.value("title", "") == title; });
        if (!title.empty() && !known)
            t.custom.push_back({{"title", title}});
        pos = end + 2;
    }
    std::string instructions = rules::trim(wishes);
    if (instructions.size() > 1000)
        instructions.resize(1000);
    // Replaces the previous text, so after a change the template holds the latest request, while
    // earlier ones live on in the sections, detail and medium they set.
    t.instructions = instructions;
}

// Builds the human-readable line used in both the description and the reply comment. Sections
// summary and decisions with medium "письмо" and detail "обычно" give "Итог, Решения; письмом;
// обычно". Any medium other than "мессенджер", even an empty one, is described as a letter.
std::string described(const Template& t) {
    std::string names;
    for (const auto& s : t.sections) {
        auto it = section_names().find(s.get<std::string>());
        names += (names.empty() ? "" : ", ") +
                 (it == section_names().end() ? s.get<std::string>() : it->second);
    }
    for (const auto& c : t.custom) {
        names += (names.empty() ? "" : ", ") + c.value("title", "");
    }
    return (names.empty() ? std::string("без разделов") : names) +
           (t.medium == "мессенджер" ? "; для мессенджера" : "; письмом") +
           (t.detail.empty() ? "" : "; " + t.detail);
}

// Writes a personal template. The update matches on the key alone and does not look at owner, so
// the caller must first have established that the template belongs to the employee, as the fix
// handler does through find_template and the personal flag. Owner, creation time and position stay
// untouched on update.
void store(App& app, const Template& t, std::int64_t owner, bool insert) {
    auto lock = app.lock();
    if (insert) {
        app.db().run(
            "INSERT INTO templates(key, owner_id, title, description, sections, custom, detail, "
            "medium, instructions, created, position) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1000)",
            {t.key, owner, t.title, t.description, tolvern::json_compact(t.sections),
             tolvern::json_compact(t.custom), t.detail, t.medium, t.instructions, now_iso()});
    } else {
        app.db().run(
            "UPDATE templates SET title = ?, description = ?, sections = ?, custom = ?, detail = "
            "?, "
            "medium = ?, instructions = ? WHERE key = ?",
            {t.title, t.description, tolvern::json_compact(t.sections),
             tolvern::json_compact(t.custom), t.detail, t.medium, t.instructions, t.key});
    }
}

// Shared reply body for creating and changing a template: the full template plus a sentence
// telling the user how the request was understood.
tolvern::Json composed(const Template& t) {
    tolvern::Json j;
    j["template"] = t.to_json();
    j["comment"] = "Понял так: " + described(t) + ".";
    return j;
}

}  // namespace

// Registers the template routes. The handlers keep references to app and processor, so both must
// outlive the router and any delayed job. Each handler authenticates before it does anything else.
void install_templates(App& app, Router& r, Processor& processor) {
    r.get("/profiles", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        // Resolved once before the loop, since each call queries the database.
        std::string fallback = default_key(app, caller);
        tolvern::Json out = tolvern::Json::array();
        for (const Template& t : visible_templates(app, caller)) {
            tolvern::Json j;
            j["key"] = t.key;
            j["title"] = t.title;
            j["description"] = t.description;
            j["personal"] = t.personal;
            j["default"] = t.key == fallback;
            out.push_back(j);
        }
        return Reply::json(out);
    });

    r.get("/templates", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        tolvern::Json items = tolvern::Json::array();
        for (const Template& t : visible_templates(app, caller))
            items.push_back(t.to_json());
        tolvern::Json j;
        j["items"] = items;
        j["default"] = default_key(app, caller);
        j["hints"] = tolvern::Json::array();
        for (const char* h : HINTS)
            j["hints"].push_back(h);
        j["limit"] = app.settings().personal_limit;
        return Reply::json(j);
    });

    r.post("/templates", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string wishes = rules::trim(ctx.fv("wishes"));
        // Measured through QString because std::string counts bytes: ten Cyrillic letters already
        // take 20 bytes in UTF-8, but count as 10 here and are refused.
        if (QString::fromStdString(wishes).size() < 20) {
            throw HttpError(400,
                            "Опишите подробнее, чего хотите от саммари: по двум словам шаблон "
                            "не собрать.");
        }
        Settings settings = app.settings();
        std::int64_t count = 0;
        {
            // The lock covers just the count and is released before the simulated delay, so other
            // requests are not held up while this one sleeps.
            auto lock = app.lock();
            count =
                app.db()
                    .integer("SELECT COUNT(*) FROM templates WHERE owner_id = ?", {caller.me.id})
                    .value_or(0);
        }
        // A limit of 0 switches the check off. With a limit of 3, the third template is still
        // accepted (count is 2) and the fourth is refused.
        if (settings.personal_limit > 0 && count >= settings.personal_limit) {
            throw HttpError(400, "Личных шаблонов уже " + std::to_string(settings.personal_limit) +
                                     " — это предел. Удалите ненужный, чтобы собрать новый.");
        }
        app.sleep_ms(settings.model_delay_ms);  // the model thinks
        Template t;
        t.key = "my-" + crypto::random_token(6);
        t.personal = true;
        // Starting point that apply_wishes then edits, so these defaults must be set before the
        // call. A request that names no section keeps exactly these three.
        t.sections = tolvern::Json::array({"summary", "decisions", "assignments"});
        t.detail = "обычно";
        t.medium = "письмо";
        apply_wishes(t, wishes);
        t.title = rules::trim(ctx.fv("title"));
        if (t.title.empty()) {
            // count was taken before this template is stored, so an employee with two templates
            // gets "Мой шаблон 3".
            t.title = "Мой шаблон " + std::to_string(count + 1);
        }
        // Derived from the final sections, medium and detail, so it has to follow apply_wishes.
        t.description = "Свой: " + described(t);
        store(app, t, caller.me.id, true);
        return Reply::json(composed(t), 201);
    });

    r.post(R"(/templates/([^/]+)/fix)", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        auto t = find_template(app, caller, ctx.match(1));
        // A shared template gets the same 404 as an unknown key, since only personal ones can be
        // changed here.
        if (!t || !t->personal) {
            throw HttpError(404, "Шаблон не найден");
        }
        std::string changes = rules::trim(ctx.fv("changes"));
        if (changes.empty()) {
            throw HttpError(400, "Не сказано, что менять.");
        }
        app.sleep_ms(app.settings().model_delay_ms);
        // Works on the stored template rather than on the defaults, so whatever the request does
        // not mention is kept.
        apply_wishes(*t, changes);
        std::string title = rules::trim(ctx.fv("title"));
        // A blank title means the old one stays.
        if (!title.empty())
            t->title = title;
        t->description = "Свой: " + described(*t);
        store(app, *t, caller.me.id, false);
        return Reply::json(composed(*t));
    });

    r.del(R"(/templates/([^/]+))", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        auto t = find_template(app, caller, ctx.match(1));
        if (!t) {
            throw HttpError(404, "Шаблон не найден");
        }
        // Shared templates are visible to the caller, so they get a 403 with the reason instead of
        // a 404.
        if (!t->personal) {
            throw HttpError(403, "Шаблоны агентства не удаляются");
        }
        auto lock = app.lock();
        app.db().run("DELETE FROM templates WHERE key = ?", {t->key});
        // default_template is plain text without a foreign key, so references to the deleted key
        // are cleared by hand, under the same lock as the delete.
        app.db().run("UPDATE employees SET default_template = '' WHERE default_template = ?",
                     {t->key});
        return Reply::empty(204);
    });

    r.post("/templates/default", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string key = rules::trim(ctx.fv("key"));
        // An empty key is accepted and clears the choice; only a non-empty one has to name a
        // visible template.
        if (!key.empty() && !find_template(app, caller, key)) {
            throw HttpError(400, "Нет такого шаблона: " + key);
        }
        {
            auto lock = app.lock();
            app.db().run("UPDATE employees SET default_template = ? WHERE id = ?",
                         {key, caller.me.id});
        }
        // Replies with the default in effect, not with the key received: after clearing the choice
        // the client gets "letter".
        return Reply::json({{"default", default_key(app, caller)}});
    });

    // Lists meetings on which a template can be tried: the caller's own, with a transcript, in one
    // of two statuses, the ten with the highest ids. The owner and transcript conditions mirror
    // the checks in the try handler below.
    r.get("/templates/meetings", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        tolvern::Json items = tolvern::Json::array();
        auto lock = app.lock();
        auto q = app.db().query(
            "SELECT id, title FROM meetings WHERE owner_id = ? AND transcript <> '' AND status IN "
            "('ready', 'needs_speakers') ORDER BY id DESC LIMIT 10",
            {caller.me.id});
        while (q.next())
            items.push_back({{"id", q.integer(0)}, {"title", q.text(1)}});
        return Reply::json({{"items", items}});
    });

    r.post(R"(/templates/([^/]+)/try)", [&app, &processor](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        auto t = find_template(app, caller, ctx.match(1));
        if (!t) {
            throw HttpError(404, "Шаблон не найден");
        }
        Meeting m = visible_meeting(app, caller, rules::trim(ctx.fv("meeting_id")));
        // Seeing a meeting is not enough for a trial; the caller has to own it.
        if (m.owner_id != caller.me.id) {
            throw HttpError(403, "Пробовать шаблон можно только на своей встрече");
        }
        if (m.transcript.empty()) {
            throw HttpError(409, "На этой встрече ещё нет расшифровки — пробовать не на чем");
        }
        std::string to = summary_address(caller.me);
        std::string key = t->key, title = t->title;
        // The job runs after the handler has returned, so the meeting, key, title and address are
        // captured by value. The 202 reply therefore says only that the trial was accepted; the
        // letter is mailed later.
        processor.later(app.settings().model_delay_ms, [&app, &processor, m, key, title, to] {
            std::string summary;
            std::string letter = processor.letter(m, key, summary);
            send_mail(app, m.id, "template-try", to,
                      "Проба шаблона «" + title + "»: «" + m.title + "»", letter);
        });
        return Reply::json({{"ok", true}, {"key", key}, {"meeting_id", m.id}}, 202);
    });
}

}  // namespace devserver
