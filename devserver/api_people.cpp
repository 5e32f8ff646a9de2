// Profile, contacts, the directory in two layers and the glossary of names.
#include <QString>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "devserver/api.h"
#include "devserver/rules.h"
#include "devserver/table.h"
#include "devserver/tokens.h"
#include "tolvern/files.h"

namespace devserver {

namespace {

// Answers requests about the caller's profile, contact suggestions, a people directory and a
// glossary of names; install_people binds the routes to their handlers. Directory rows share one
// table and lie either in the shared layer, which has no owner, or in one employee's personal
// layer. Rows to be written pass through checked, and unless an edit names its id, add_person then
// uses a LayerEntries index to choose between update and insert. Importing a table takes two
// requests: one turns the file into rows without saving them, the other stores the list it
// receives. The index and the writes based on it must stay under one app lock.
constexpr int GLOSSARY_LIMIT = 500;

tolvern::Json me_json(const Employee& e) {
    tolvern::Json j;
    j["login"] = e.login;
    j["name"] = e.name;
    j["email"] = e.email;
    j["role"] = e.role;
    // An unset summary address goes out as JSON null rather than as an empty string.
    j["summary_email"] = e.summary_email.empty() ? tolvern::Json() : tolvern::Json(e.summary_email);
    return j;
}

// One directory row. It is filled by position in people_of, checked's callers and the handlers
// below, so the order of the fields (id, scope, name, company, position, email) is part of its
// contract: swapping two strings would still compile and mix up the data. An id of 0 means no
// particular entry is named yet.
struct Person {
    std::int64_t id = 0;
    std::string scope, name, company, position, email;
    tolvern::Json to_json() const {
        tolvern::Json j;
        j["id"] = id;
        j["name"] = name;
        j["company"] = company;
        j["position"] = position;
        j["email"] = email;
        j["scope"] = scope;
        return j;
    }
};

// Returns the whole shared layer plus the caller's own personal entries, in no set order, so
// handlers that need an order sort the result. It takes the app lock itself and gives it up on
// return; the result is a copy that can be used without the lock.
std::vector<Person> people_of(App& app, const Caller& caller) {
    std::vector<Person> out;
    auto lock = app.lock();
    auto q = app.db().query(
        "SELECT id, scope, name, company, position, email FROM people WHERE scope = 'shared' OR "
        "(scope = 'personal' AND owner_id = ?)",
        {caller.me.id});
    while (q.next()) {
        out.push_back({q.integer(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5)});
    }
    return out;
}

// Looks for the query as a substring of the name, company, position or address. The fields are
// folded here but the query is not, so the caller must pass it already folded. An empty query
// matches everyone, which is how the directory lists all entries when nothing is searched.
bool matches(const Person& p, const std::string& folded_query) {
    if (folded_query.empty()) {
        return true;
    }
    for (const std::string* field : {&p.name, &p.company, &p.position, &p.email}) {
        if (rules::fold(*field).find(folded_query) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Turns a scope from a request into a layer name. Blank means personal, so a write without a scope
// lands in the caller's own contacts; an unknown name is answered with 400. Handlers where blank
// should mean both layers must test for it before calling this.
std::string layer(const std::string& scope) {
    std::string s = rules::trim(scope);
    if (s.empty()) {
        return "personal";
    }
    if (s != "personal" && s != "shared") {
        throw HttpError(400, "Неизвестный слой справочника: " + s);
    }
    return s;
}

// Restricts only the shared layer. It does not look at who owns a personal entry, so code that
// changes an existing row has to check the owner itself.
void check_layer(const Caller& caller, const std::string& scope) {
    if (scope == "shared" && !caller.me.can_edit_shared()) {
        throw HttpError(403,
                        "Общую базу Orvanta ведут отдельно: менять её могут только ответственные. "
                        "Заведите человека в «Мои контакты».");
    }
}

// A person as stored: trimmed, the address folded; refuses one without a
// name, with an address that is none, or in a layer the caller may not edit.
Person checked(const Caller& caller, Person p) {
    p.name = rules::trim(p.name);
    p.company = rules::trim(p.company);
    p.position = rules::trim(p.position);
    p.email = rules::fold(p.email);
    if (p.name.empty()) {
        throw HttpError(400, "Без имени контакт не записать");
    }
    if (!p.email.empty() && (p.email.find('@') == std::string::npos ||
                             p.email.find_first_of(" ,;") != std::string::npos)) {
        throw HttpError(400, "Это не похоже на адрес почты: " + p.email);
    }
    check_layer(caller, p.scope);
    return p;
}

// The entries of one layer by address and by name, read once: a list of
// thousands is saved in one pass, not in a pass over the layer per row.
// Among entries with the same key the oldest counts, as it always did.
class LayerEntries {
public:
    // Reads the layer without taking the lock, so the caller must hold it already and keep it
    // until the last write that relies on this index. An owner of 0 selects the shared layer,
    // whose rows have a null owner that the query turns into 0.
    LayerEntries(App& app, const std::string& scope, std::int64_t owner) {
        auto q = app.db().query(
            "SELECT id, name, email FROM people WHERE scope = ? AND coalesce(owner_id, 0) = ?",
            {scope, owner});
        while (q.next()) {
            add(q.integer(0), q.text(1), q.text(2));
        }
    }

    // The entry a new row updates: the same address, or without one the same name.
    std::optional<std::int64_t> same_as(const Person& p) const {
        // A row with an address is looked up by address alone and never falls back to the name, so
        // namesakes with different addresses stay separate entries. The address is used as it
        // stands because checked has already folded it, while the name is folded here.
        const auto& index = p.email.empty() ? by_name_ : by_email_;
        auto it = index.find(p.email.empty() ? rules::fold(p.name) : p.email);
        // A key may be present with an empty set, since saved removes ids but leaves the keys
        // behind; taking the first element of such a set would be undefined behaviour.
        if (it == index.end() || it->second.empty()) {
            return std::nullopt;
        }
        // The set is ordered, so its first element is the smallest id, which stands for the oldest
        // entry.
        return *it->second.begin();
    }

    // Must follow each write, so that later rows of the same import see it. The old keys are
    // dropped first: if entry 5 goes from "ann" to "ann lee", a later row "ann" without an address
    // must no longer find entry 5.
    void saved(std::int64_t id, const std::string& name, const std::string& email) {
        if (auto it = keys_.find(id); it != keys_.end()) {
            by_name_[it->second.first].erase(id);
            // An entry without an address has an empty second key. The erase then finds nothing
            // and only leaves an empty set under that key.
            by_email_[it->second.second].erase(id);
        }
        add(id, name, email);
    }

private:
    void add(std::int64_t id, const std::string& name, const std::string& email) {
        std::string n = rules::fold(name), e = rules::fold(email);
        by_name_[n].insert(id);
        // Entries without an address stay out of the address index; otherwise they would all share
        // the empty key.
        if (!e.empty()) {
            by_email_[e].insert(id);
        }
        // Remembers the folded keys so that saved can find and remove them later. This comes last
        // because the strings are moved away here.
        keys_[id] = {std::move(n), std::move(e)};
    }

    std::map<std::string, std::set<std::int64_t>> by_name_, by_email_;
    std::map<std::int64_t, std::pair<std::string, std::string>> keys_;
};

// Gives the owner number in the form LayerEntries expects, with 0 standing for the shared layer.
std::int64_t owner_of(const Caller& caller, const std::string& scope) {
    return scope == "personal" ? caller.me.id : 0;
}

// Adds a checked person to a layer, or updates the entry with the same
// address (or, without one, the same name) there. Returns the entry's number.
std::int64_t add_person(App& app, const Caller& caller, const Person& p, LayerEntries& layer) {
    // Expects a person that has passed checked, an index built for that person's layer and owner,
    // and the app lock held by the caller. Each call leaves the index up to date, so two rows with
    // the same address in one list end as one entry holding the later row's values.
    if (auto existing = layer.same_as(p)) {
        app.db().run(
            "UPDATE people SET name = ?, company = ?, position = ?, email = ? WHERE id = ?",
            {p.name, p.company, p.position, p.email, *existing});
        layer.saved(*existing, p.name, p.email);
        return *existing;
    }
    const std::int64_t owner = owner_of(caller, p.scope);
    // The owner number 0 is stored as null, which the index query and the delete handler read back
    // as 0.
    app.db().run(
        "INSERT INTO people(scope, owner_id, name, company, position, email, created) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        {p.scope, owner ? DbParam(owner) : DbParam(nullptr), p.name, p.company, p.position, p.email,
         now_iso()});
    // The id has to be read before any other insert on this connection, which the lock held by the
    // caller ensures.
    const std::int64_t id = app.db().last_id();
    layer.saved(id, p.name, p.email);
    return id;
}

// Adds a person to a layer, or updates the entry with the same address (or,
// without one, the same name) there; with an id, updates exactly that entry,
// which must be the caller's own personal one. Returns the entry's number.
std::int64_t save_person(App& app, const Caller& caller, Person p) {
    // Works on its own copy, so the trimmed and folded values reach the database but not the
    // caller's variable. Checking before the lock means a refused person never holds up other
    // requests.
    p = checked(caller, std::move(p));
    auto lock = app.lock();
    if (p.id != 0) {
        // An edit names its entry: a changed address or name must not add a second one.
        bool own = false;
        {
            auto q = app.db().query(
                "SELECT 1 FROM people WHERE id = ? AND scope = 'personal' AND owner_id = ?",
                {p.id, caller.me.id});
            own = q.next();
        }
        // A shared entry, someone else's entry and a missing one all get the same 404, so the
        // reply does not tell them apart.
        if (p.scope != "personal" || !own) {
            throw HttpError(404, "Контакт не найден");
        }
        app.db().run(
            "UPDATE people SET name = ?, company = ?, position = ?, email = ? WHERE id = ?",
            {p.name, p.company, p.position, p.email, p.id});
        return p.id;
    }
    LayerEntries layer(app, p.scope, owner_of(caller, p.scope));
    return add_person(app, caller, p, layer);
}

std::string csv_cell(std::string v) {
    // A spreadsheet takes a cell that starts with one of these for a formula
    // (=HYPERLINK(...) runs when the file is opened); a leading apostrophe
    // makes it text.
    if (!v.empty() && std::string_view("=+-@").find(v.front()) != std::string_view::npos) {
        v.insert(v.begin(), '\'');
    }
    // Only cells holding the separator, a quote or a line break need quoting. Inside the quotes a
    // quote is doubled, so a"b is written as "a""b".
    if (v.find_first_of(";\"\n\r") == std::string::npos) {
        return v;
    }
    std::string out = "\"";
    for (char c : v) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// Column roles of a contact table from its header row; empty when the first
// row holds no known heading (then the columns go name, company, position, e-mail).
std::map<std::string, std::size_t> header_of(const std::vector<std::string>& row) {
    std::map<std::string, std::size_t> roles;
    for (std::size_t i = 0; i < row.size(); ++i) {
        std::string h = rules::fold(row[i]);
        auto has = [&](std::initializer_list<const char*> words) {
            return std::any_of(words.begin(), words.end(),
                               [&](const char* w) { return h.find(w) != std::string::npos; });
        };
        std::string role;
        // The order of these tests settles headings that fit several roles. "company name" also
        // contains "name" but becomes the company, because the name words are tried last.
        if (has({"почт", "mail", "адрес"})) {
            role = "email";
        } else if (has({"компан", "организац", "company", "фирма"})) {
            role = "company";
        } else if (has({"должност", "position", "роль"})) {
            role = "position";
        } else if (has({"имя", "фио", "name", "контакт", "фамил"})) {
            role = "name";
        }
        // The first column with a given role wins; a second address column, for example, is
        // ignored.
        if (!role.empty() && !roles.count(role)) {
            roles[role] = i;
        }
    }
    // Without a name column the other roles are dropped too, and the parse handler then treats the
    // first row as data in the fixed column order.
    return roles.count("name") ? roles : std::map<std::string, std::size_t>{};
}

// Reads the current row by position, so both queries that feed it must select id, correct,
// variants, added_by and seen in that order. The variants are stored as JSON text and parsed here.
tolvern::Json glossary_json(Query& q) {
    tolvern::Json j;
    j["id"] = q.integer(0);
    j["correct"] = q.text(1);
    j["variants"] = tolvern::json_parse(q.text(2));
    j["added_by"] = q.text(3);
    j["seen"] = q.integer(4);
    return j;
}

}  // namespace

// The handlers keep a reference to app, so it must outlive the router. Each one authenticates
// before it does anything else.
void install_people(App& app, Router& r) {
    r.get("/me", [&app](Ctx& ctx) { return Reply::json(me_json(authenticate(app, ctx).me)); });

    r.put("/me/summary-email", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string address = rules::trim(ctx.fv("email"));
        // A blank address is allowed and clears the setting; the reply's address field then shows
        // the profile's own address. Anything else must pass normalize_mail, whose refusal becomes
        // a 400.
        if (!address.empty()) {
            try {
                address = rules::normalize_mail(address);
            } catch (const std::invalid_argument& e) {
                throw HttpError(400, e.what());
            }
        }
        {
            auto lock = app.lock();
            app.db().run("UPDATE employees SET summary_email = ? WHERE id = ?",
                         {address, caller.me.id});
        }
        tolvern::Json j;
        j["summary_email"] = address;
        j["address"] = address.empty() ? caller.me.email : address;
        return Reply::json(j);
    });

    r.get("/contacts", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string query = rules::fold(ctx.qv("q"));
        std::size_t limit =
            ctx.q("limit") ? static_cast<std::size_t>(number(ctx.qv("limit"), "limit")) : 10;
        // The default is 10 suggestions and no request gets more than 100.
        limit = std::min<std::size_t>(limit, 100);
        if (query.empty()) {
            return Reply::json(tolvern::Json::array());
        }
        struct Suggestion {
            std::string name, company, email;
            int weight = 0;
        };
        std::vector<Suggestion> all;
        // Merges one sighting of a person into the list. Sightings with the same folded name, or
        // that same_person accepts, add up their weights; the first spelling of the name stays,
        // and a missing address or company is filled from later ones. A personal contact who took
        // part in two of the caller's meetings scores 2 + 3 + 3 = 8.
        auto add = [&](const std::string& name, const std::string& company,
                       const std::string& email, int weight) {
            for (Suggestion& s : all) {
                if (rules::fold(s.name) == rules::fold(name) ||
                    rules::same_person({s.name, s.email}, {name, email})) {
                    s.weight += weight;
                    if (s.email.empty())
                        s.email = email;
                    if (s.company.empty())
                        s.company = company;
                    return;
                }
            }
            all.push_back({name, company, email, weight});
        };
        for (const Person& p : people_of(app, caller)) {
            add(p.name, p.company, p.email, p.scope == "personal" ? 2 : 1);
        }
        {
            auto lock = app.lock();
            auto q = app.db().query("SELECT participants FROM meetings WHERE owner_id = ?",
                                    {caller.me.id});
            while (q.next()) {
                for (const Participant& p : parse_participants(q.text(0))) {
                    add(p.name, p.company, p.email, 3);
                }
            }
        }
        std::vector<Suggestion> found;
        for (const Suggestion& s : all) {
            // Filtering waits until all sources are merged, so the weights are complete and
            // someone can be found by an address that only a meeting supplied.
            if (matches(Person{0, "", s.name, s.company, "", s.email}, query)) {
                found.push_back(s);
            }
        }
        // The heaviest come first, with equal weights ordered by folded name.
        std::stable_sort(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
            return a.weight != b.weight ? a.weight > b.weight
                                        : rules::fold(a.name) < rules::fold(b.name);
        });
        tolvern::Json out = tolvern::Json::array();
        for (std::size_t i = 0; i < found.size() && i < limit; ++i) {
            out.push_back({{"name", found[i].name},
                           {"company", found[i].company},
                           {"email", found[i].email},
                           {"weight", found[i].weight}});
        }
        return Reply::json(out);
    });

    r.get("/directory", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string query = rules::fold(ctx.qv("q"));
        std::string scope = rules::trim(ctx.qv("scope"));
        // A blank scope means both layers here, so it must not reach layer, which would turn it
        // into personal.
        if (!scope.empty()) {
            scope = layer(scope);
        }
        std::size_t limit = ctx.q("limit") && !ctx.qv("limit").empty()
                                ? static_cast<std::size_t>(number(ctx.qv("limit"), "limit"))
                                : 500;
        std::vector<Person> all = people_of(app, caller);
        std::stable_sort(all.begin(), all.end(), [](const Person& a, const Person& b) {
            return rules::fold(a.name) < rules::fold(b.name);
        });
        tolvern::Json people = tolvern::Json::array();
        int shared = 0, personal = 0;
        // The counts cover each visible layer in full, whatever the query, scope or limit; only
        // the list of people is narrowed. With 40 shared entries and a query that fits 3, the
        // shared count is still 40.
        for (const Person& p : all) {
            (p.scope == "shared" ? shared : personal)++;
            if ((scope.empty() || p.scope == scope) && matches(p, query) && people.size() < limit) {
                people.push_back(p.to_json());
            }
        }
        tolvern::Json j;
        j["people"] = people;
        j["counts"] = {{"shared", shared}, {"personal", personal}};
        j["can_edit_shared"] = caller.me.can_edit_shared();
        return Reply::json(j);
    });

    r.post("/directory", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        const std::string id = rules::trim(ctx.fv("id"));
        // A blank id gives 0, which makes save_person add the person or merge into a matching
        // entry; any other number edits exactly that entry.
        Person p{id.empty() ? 0 : number(id, "номер контакта"),
                 layer(ctx.fv("scope")),
                 ctx.fv("name"),
                 ctx.fv("company"),
                 ctx.fv("position"),
                 ctx.fv("email")};
        p.id = save_person(app, caller, p);
        // save_person folded only its own copy, so the address is folded again to make the reply
        // show it as stored.
        p.email = rules::fold(p.email);
        return Reply::json(p.to_json());
    });

    r.del(R"(/directory/(\d+))", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::int64_t id = number(ctx.match(1), "номер контакта");
        auto lock = app.lock();
        auto q =
            app.db().query("SELECT scope, coalesce(owner_id, 0) FROM people WHERE id = ?", {id});
        // Another employee's personal entry is answered as if it did not exist. A shared entry
        // passes this test and is left to check_layer, which answers 403 when the caller may not
        // edit that layer.
        if (!q.next() || (q.text(0) == "personal" && q.integer(1) != caller.me.id)) {
            throw HttpError(404, "Контакт не найден");
        }
        check_layer(caller, q.text(0));
        app.db().run("DELETE FROM people WHERE id = ?", {id});
        return Reply::empty(204);
    });

    // Reads an uploaded table and returns its rows for the client to look over; nothing is stored.
    // The keys of each row are the ones the bulk handler reads, so the list can be sent on to it.
    r.post("/directory/parse", [&app](Ctx& ctx) {
        authenticate(app, ctx);
        const FilePart* file = nullptr;
        for (const FilePart& f : ctx.files) {
            if (f.field == "table")
                file = &f;
        }
        if (!file) {
            throw HttpError(400, "Нет файла таблицы (поле «table»)");
        }
        // The size is tested before the file is read into memory. The bound is 20 * 1024 * 1024 =
        // 20971520 bytes, and a file of exactly that size still passes.
        if (file->size > 20u * 1024 * 1024) {
            throw HttpError(413, "Таблица больше 20 МБ — разбейте её на части");
        }
        table::Rows rows;
        try {
            rows = table::read(tolvern::read_file(file->path));
        } catch (const std::runtime_error& e) {
            throw HttpError(400, e.what());
        }
        auto roles = rows.empty() ? std::map<std::string, std::size_t>{} : header_of(rows[0]);
        bool header = !roles.empty();
        if (!header) {
            roles = {{"name", 0}, {"company", 1}, {"position", 2}, {"email", 3}};
        }
        tolvern::Json people = tolvern::Json::array();
        // A recognised heading row is skipped; otherwise row 0 is already a person.
        for (std::size_t i = header ? 1 : 0; i < rows.size(); ++i) {
            auto cell = [&](const char* role) {
                auto it = roles.find(role);
                // Rows may be shorter than the heading row, and a role may have no column at all;
                // both give an empty cell rather than a read past the end.
                return it != roles.end() && it->second < rows[i].size()
                           ? rules::trim(rows[i][it->second])
                           : std::string();
            };
            if (cell("name").empty())
                continue;
            people.push_back({{"name", cell("name")},
                              {"company", cell("company")},
                              {"position", cell("position")},
                              {"email", rules::fold(cell("email"))}});
        }
        tolvern::Json j;
        j["people"] = people;
        return Reply::json(j);
    });

    r.post("/directory/bulk", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string scope = layer(ctx.fv("scope"));
        // Needed although checked tests the layer again for each row: the loop swallows that
        // refusal, so without this call a caller with no right to the shared layer would get a
        // success reply with 0 imported instead of a 403.
        check_layer(caller, scope);
        tolvern::Json list;
        try {
            list = tolvern::json_parse(ctx.fv("people", "[]"));
        } catch (const std::exception&) {
            throw HttpError(400, "Поле people — не JSON");
        }
        if (!list.is_array()) {
            throw HttpError(400, "Поле people должно быть списком");
        }
        int imported = 0;
        // The lock comes first and covers building the index, the writes and the commit, so no
        // other holder can change the layer in between. Locals are destroyed in reverse order, so
        // the transaction ends while the lock is still held.
        auto lock = app.lock();
        LayerEntries entries(app, scope, owner_of(caller, scope));
        Transaction transaction(app.db());
        for (const auto& item : list) {
            if (!item.is_object() || rules::trim(item.value("name", "")).empty())
                continue;
            Person p;
            try {
                p = checked(caller, {0, scope, item.value("name", ""), item.value("company", ""),
                                     item.value("position", ""), item.value("email", "")});
            } catch (const HttpError&) {
                continue;  // a row that cannot be saved is left out, the rest go on
            }
            add_person(app, caller, p, entries);
            // Counts rows accepted, not entries created: two rows with the same address count as 2
            // but leave one entry.
            ++imported;
        }
        transaction.commit();
        return Reply::json({{"imported", imported}});
    });

    r.get("/directory/template", [&app](Ctx& ctx) {
        authenticate(app, ctx);
        // The headings must remain ones that header_of recognises, so that a filled-in template
        // can be parsed. Their order is also the parser's fallback order.
        Reply reply = Reply::bytes(
            table::workbook(
                {{"Имя", "Компания", "Должность", "Почта"},
                 {"Иванов Иван Иванович", "Пример", "менеджер", "ivanov@example.test"}}),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
        reply.headers.emplace("Content-Disposition", "attachment; filename=\"contacts.xlsx\"");
        return reply;
    });

    r.get("/directory/export", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string scope = rules::trim(ctx.qv("scope"));
        if (!scope.empty())
            scope = layer(scope);
        std::vector<Person> all = people_of(app, caller);
        std::stable_sort(all.begin(), all.end(), [](const Person& a, const Person& b) {
            return rules::fold(a.name) < rules::fold(b.name);
        });
        std::string csv = "Имя;Компания;Должность;Почта;Где\r\n";
        for (const Person& p : all) {
            // A blank scope exports both layers, and the last column then tells them apart. Unlike
            // the directory list, the export has no limit on rows.
            if (!scope.empty() && p.scope != scope)
                continue;
            csv += csv_cell(p.name) + ";" + csv_cell(p.company) + ";" + csv_cell(p.position) + ";" +
                   csv_cell(p.email) + ";" + (p.scope == "shared" ? "общая база" : "мои") + "\r\n";
        }
        return Reply::text(csv, "text/csv; charset=utf-8");
    });

    r.get("/glossary", [&app](Ctx& ctx) {
        authenticate(app, ctx);
        tolvern::Json out = tolvern::Json::array();
        auto lock = app.lock();
        auto q = app.db().query(
            "SELECT id, correct, variants, added_by, seen FROM glossary ORDER BY id");
        while (q.next())
            out.push_back(glossary_json(q));
        return Reply::json(out);
    });

    r.post("/glossary", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string correct = rules::trim(ctx.fv("correct"));
        std::string heard = rules::trim(ctx.fv("heard"));
        if (rules::trim(ctx.fv("meeting")).empty()) {
            throw HttpError(400, "Название попадает в словарь только со встречи: укажите meeting");
        }
        // Looks the meeting up as the caller, before the lock is taken. Its id is stored only when
        // a new name is added, not when an existing one gains a variant.
        Meeting m = visible_meeting(app, caller, rules::trim(ctx.fv("meeting")));
        if (correct.empty() || heard.empty()) {
            throw HttpError(400, "Нужны и написание (correct), и как слышалось (heard)");
        }
        auto lock = app.lock();
        auto q = app.db().query("SELECT id, correct, variants FROM glossary");
        while (q.next()) {
            // Names are compared in folded form, so a spelling that differs only in what fold
            // evens out joins the existing entry, whose stored spelling stays as it was.
            if (rules::fold(q.text(1)) != rules::fold(correct))
                continue;
            tolvern::Json variants = tolvern::json_parse(q.text(2));
            bool known = std::any_of(variants.begin(), variants.end(), [&](const auto& v) {
                return rules::fold(v.template get<std::string>()) == rules::fold(heard);
            });
            // A variant already known in folded form is not added twice, but the sighting still
            // raises seen by one.
            if (!known)
                variants.push_back(heard);
            std::int64_t id = q.integer(0);
            app.db().run("UPDATE glossary SET variants = ?, seen = seen + 1 WHERE id = ?",
                         {tolvern::json_compact(variants), id});
            return Reply::json({{"id", id}});
        }
        // Reached only when no entry has this name, so a full glossary still accepts variants for
        // the names it has. With 499 entries one more fits; with 500 it is refused. The number is
        // also written out in the message, so change both together.
        if (app.db().integer("SELECT COUNT(*) FROM glossary").value_or(0) >= GLOSSARY_LIMIT) {
            throw HttpError(400, "Словарь полон: в нём уже 500 названий");
        }
        app.db().run(
            "INSERT INTO glossary(correct, variants, added_by, seen, meeting_id, created) "
            "VALUES(?, ?, ?, 1, ?, ?)",
            {correct, tolvern::json_compact(tolvern::Json::array({heard})), caller.me.login, m.id,
             now_iso()});
        return Reply::json({{"id", app.db().last_id()}}, 201);
    });

    r.patch(R"(/glossary/(\d+))", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        require_admin(caller);
        std::string correct = rules::trim(ctx.fv("correct"));
        if (correct.empty()) {
            throw HttpError(400, "Написание не может быть пустым");
        }
        // One lock covers the update and the read-back, so the reply shows the entry as this
        // request left it.
        auto lock = app.lock();
        std::int64_t id = number(ctx.match(1), "номер названия");
        // An update that touches no row means the id is not there. Only the spelling changes; the
        // variants and the seen count stay.
        if (app.db().run("UPDATE glossary SET correct = ? WHERE id = ?", {correct, id}) == 0) {
            throw HttpError(404, "Названия нет в словаре");
        }
        auto q = app.db().query(
            "SELECT id, correct, variants, added_by, seen FROM glossary WHERE id = ?", {id});
        q.next();
        return Reply::json(glossary_json(q));
    });

    r.del(R"(/glossary/(\d+))", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        require_admin(caller);
        auto lock = app.lock();
        if (app.db().run("DELETE FROM glossary WHERE id = ?",
                         {number(ctx.match(1), "номер названия")}) == 0) {
            throw HttpError(404, "Названия нет в словаре");
        }
        return Reply::empty(204);
    });
}

}  // namespace devserver
