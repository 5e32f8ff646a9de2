/*
 * Turns parsed JSON answers into typed records in two layers. The readers in `read` settle whether
 * a single member is there, whether its kind fits and how it converts, while a record's `from`
 * picks a reader and a default for each member. Each `from` passes its value through read::object
 * before any lookup, so the lookups that follow work on an object. How strict a member is depends
 * on the reader chosen: required and integer throw AnswerError on a bad value, while
 * optional_number and number treat it as absent. Nested lists go through read::each, so one bad
 * element fails the whole enclosing record. Nothing here keeps state between calls.
 */
#include "nostrel/server/client_records.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

using tolvern::Json;

namespace nostrel::client {

namespace read {

namespace {

std::string quoted(const char* key) {
    return std::string("«") + key + "»";
}

// The single rule for "not sent": null counts the same as missing. The readers that take a
// fallback rely on it, so changing it changes the defaults of all records at once.
bool present(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

}  // namespace

// Replaces the parser's own exception with AnswerError, so callers have one kind of failure to
// handle for an unreadable body. The parser's message is dropped.
Json json(std::string_view body) {
    try {
        return tolvern::json_parse(body);
    } catch (const std::exception&) {
        throw AnswerError("Сервер прислал ответ, который не удалось прочитать");
    }
}

const Json& object(const Json& value) {
    if (!value.is_object()) {
        throw AnswerError("Сервер прислал ответ не того вида: ждали объект");
    }
    return value;
}

const Json& array(const Json& value) {
    if (!value.is_array()) {
        throw AnswerError("Сервер прислал ответ не того вида: ждали список");
    }
    return value;
}

// Returns a reference into `object`, not a copy, so the object must outlive its use. The key is
// also stored in the exception as member(), which lets a caller tell which field failed without
// parsing the message.
const Json& required(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw AnswerError("В ответе сервера нет поля " + quoted(key), key);
    }
    return *it;
}

std::string text(const Json& object, const char* key, const std::string& fallback) {
    if (!present(object, key)) {
        return fallback;
    }
    return tolvern::json_to_text(object.at(key));
}

// Guarantees presence only: a member sent as an empty text passes, so a required key or label may
// still be empty.
std::string required_text(const Json& object, const char* key) {
    return tolvern::json_to_text(required(object, key));
}

long long integer(const Json& value, const char* key) {
    // Declared to return long long though it always throws, so that the branches can write `return
    // refuse()`.
    auto refuse = [&]() -> long long {
        throw AnswerError("В ответе сервера поле " + quoted(key) + " не число", key);
    };
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 9.0e18 lies just below the long long maximum of about 9.22e18. Casting a larger double,
        // an infinity or NaN would be undefined behaviour, so they are refused first.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) {
            return refuse();
        }
        return static_cast<long long>(d);
    }
    if (value.is_string()) {
        std::string s = value.get<std::string>();
        size_t b = s.find_first_not_of(" \t");
        size_t e = s.find_last_not_of(" \t");
        if (b == std::string::npos) {
            return refuse();
        }
        s = s.substr(b, e - b + 1);
        // strtoll reports overflow through errno but never resets it, so an error left by an
        // earlier call would make a good number look bad. The check below also refuses trailing
        // characters: "12a" stops at "a" and fails.
        errno = 0;
        char* end = nullptr;
        long long n = std::strtoll(s.c_str(), &end, 10);
        if (errno != 0 || end == s.c_str() || *end != '\0') {
            return refuse();
        }
        return n;
    }
    return refuse();
}

// The fallback covers only a missing or null member. A value that is there but cannot be converted
// still throws, so "weight": "abc" fails the record and does not become 0.
long long integer(const Json& object, const char* key, long long fallback) {
    if (!present(object, key)) {
        return fallback;
    }
    return integer(object.at(key), key);
}

// A member sent as 0 stays 0: the test is whether the optional holds a value, not whether the
// value is zero.
double number(const Json& object, const char* key, double fallback) {
    auto value = optional_number(object, key);
    return value ? *value : fallback;
}

// Unlike integer, never complains about an unsuitable value but returns nullopt, which number then
// turns into its fallback. Texts must be consumed to the last character: "1.5" gives 1.5, while
// "1.5 s" and "inf" give nothing.
std::optional<double> optional_number(const Json& object, const char* key) {
    if (!present(object, key)) {
        return std::nullopt;
    }
    const Json& v = object.at(key);
    if (v.is_number()) {
        return v.get<double>();
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        if (!s.empty() && end && *end == '\0' && std::isfinite(d)) {
            return d;
        }
    }
    return std::nullopt;
}

// Numbers are true when they are not zero, and arrays and objects when they are not empty: 0 gives
// false, [1] gives true.
bool flag(const Json& object, const char* key, bool fallback) {
    if (!present(object, key)) {
        return fallback;
    }
    const Json& v = object.at(key);
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() != 0;
    }
    if (v.is_string() || v.is_array() || v.is_object()) {
        return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
    }
    return fallback;
}

std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    if (!present(object, key)) {
        return out;
    }
    // A member that is there but is no array throws here; only a missing or null one gives the
    // empty list.
    for (const auto& item : array(object.at(key))) {
        out.push_back(tolvern::json_to_text(item));
    }
    return out;
}

}  // namespace read

MeetingCard MeetingCard::from(const Json& data) {
    read::object(data);
    MeetingCard c;
    c.id = read::integer(read::required(data, "id"), "id");
    c.title = read::text(data, "title");
    c.status = read::text(data, "status");
    c.created = read::text(data, "created");
    c.profile = read::text(data, "profile");
    c.duration = read::optional_number(data, "duration");
    // Read by hand because text() would turn a missing error into an empty string. The optional
    // keeps "no error sent" apart from an error with empty text.
    if (auto it = data.find("error"); it != data.end() && !it->is_null()) {
        c.error = tolvern::json_to_text(*it);
    }
    c.progress = read::number(data, "progress", 0);
    c.started = read::text(data, "started");
    // This default, like `true` for "mine" below, overwrites the initialiser in the struct. Both
    // places have to be changed together, or a parsed card and a default-made one will differ.
    c.source = read::text(data, "source", "uploaded");
    c.mine = read::flag(data, "mine", true);
    c.shared_by = read::text(data, "shared_by");
    c.no_worker = read::flag(data, "no_worker", false);
    c.note = read::text(data, "note");
    c.auto_self = read::flag(data, "auto_self", false);
    c.sent_at = read::text(data, "sent_at");
    return c;
}

Profile Profile::from(const Json& data) {
    read::object(data);
    Profile p;
    p.key = read::required_text(data, "key");
    p.title = read::required_text(data, "title");
    p.description = read::text(data, "description");
    p.личный = read::flag(data, "personal", false);
    p.основной = read::flag(data, "default", false);
    return p;
}

Delivery Delivery::from(const Json& data) {
    read::object(data);
    // The values are matched to the members by position. All three are lists of texts, so a
    // swapped pair would compile and silently report failed letters as sent.
    return Delivery{read::texts(data, "sent"), read::texts(data, "without_address"),
                    read::texts(data, "failed")};
}

Sample Sample::from(const Json& data) {
    read::object(data);
    return Sample{read::text(data, "text"), read::number(data, "start", 0),
                  read::number(data, "end", 0)};
}

Voice Voice::from(const Json& data) {
    read::object(data);
    Voice v;
    v.label = read::required_text(data, "label");
    v.name = read::text(data, "name");
    v.seconds = read::number(data, "seconds", 0);
    v.share = read::number(data, "share", 0);
    // Missing or null leaves the list empty; anything else must be an array of objects, or the
    // voice is refused.
    if (auto it = data.find("samples"); it != data.end() && !it->is_null()) {
        v.samples = read::each<Sample>(*it, Sample::from);
    }
    v.replies = read::integer(data, "replies", 0);
    // More lenient than "samples": a value that is not an object is ignored and `known` stays
    // unset. в_справочнике() and адрес() depend on that, as they test the optional first.
    if (auto it = data.find("known"); it != data.end() && it->is_object()) {
        v.known =
            Known{read::text(*it, "name"), read::text(*it, "company"), read::text(*it, "email")};
    }
    // Kept optional so that a sent 0 can be told from no value at all.
    v.by_voice = read::optional_number(data, "by_voice");
    return v;
}

Я Я::from(const Json& data) {
    read::object(data);
    return Я{read::text(data, "login"), read::text(data, "name"), read::text(data, "email"),
             read::text(data, "role"), read::text(data, "summary_email")};
}

Contact Contact::from(const Json& data) {
    read::object(data);
    return Contact{read::required_text(data, "name"), read::text(data, "company"),
                   read::text(data, "email"), read::integer(data, "weight", 0)};
}

Person Person::from(const Json& data, bool id_required, bool name_required) {
    read::object(data);
    Person p;
    if (id_required) {
        p.id = read::integer(read::required(data, "id"), "id");
    }
    // Without `name_required` a missing name becomes an empty string, so such a caller has to be
    // ready for a person with no name.
    p.name = name_required ? read::required_text(data, "name") : read::text(data, "name");
    p.company = read::text(data, "company");
    p.position = read::text(data, "position");
    p.email = read::text(data, "email");
    p.scope = read::text(data, "scope", "personal");
    return p;
}

Directory Directory::from(const Json& data) {
    read::object(data);
    Directory d;
    if (auto it = data.find("people"); it != data.end() && !it->is_null()) {
        // The lambda is needed because each() passes a single argument. Both flags are true here,
        // so one entry without an id or a name fails the whole directory.
        d.people =
            read::each<Person>(*it, [](const Json& p) { return Person::from(p, true, true); });
    }
    // Without a "counts" object both counters keep their 0; they are not worked out from `people`.
    // Inside the object a value that is no number still throws.
    if (auto it = data.find("counts"); it != data.end() && it->is_object()) {
        d.shared = read::integer(*it, "shared", 0);
        d.personal = read::integer(*it, "personal", 0);
    }
    d.can_edit_shared = read::flag(data, "can_edit_shared", true);
    return d;
}

Название Название::from(const Json& data) {
    read::object(data);
    Название n;
    // Copied as JSON without conversion, so a number and a text id both survive unchanged; only
    // missing or null is refused.
    n.id = read::required(data, "id");
    n.correct = read::required_text(data, "correct");
    n.variants = read::texts(data, "variants");
    n.added_by = read::text(data, "added_by");
    n.seen = read::integer(data, "seen", 0);
    return n;
}

Компьютер Компьютер::from(const Json& data) {
    read::object(data);
    Компьютер k;
    k.id = read::required(data, "id");
    k.name = read::text(data, "name");
    k.created = read::text(data, "created");
    k.last_seen = read::text(data, "last_seen");
    // An absent or null value becomes an empty text, which живой() takes as "not revoked".
    k.revoked = read::text(data, "revoked");
    k.version = read::text(data, "version");
    return k;
}

Сотрудник Сотрудник::from(const Json& data) {
    read::object(data);
    Сотрудник s;
    s.login = read::required_text(data, "login");
    s.name = read::text(data, "name");
    s.email = read::text(data, "email");
    s.role = read::text(data, "role");
    s.last_seen = read::text(data, "last_seen");
    s.connected = read::flag(data, "connected", false);
    // A bad device, such as one without an id, fails the whole employee.
    if (auto it = data.find("devices"); it != data.end() && !it->is_null()) {
        s.devices = read::each<Компьютер>(*it, Компьютер::from);
    }
    return s;
}

Событие Событие::from(const Json& data) {
    read::object(data);
    return Событие{read::text(data, "at"), read::text(data, "event"), read::text(data, "login"),
                   read::text(data, "detail"), read::integer(data, "device", 0)};
}

ПрисланныйЖурнал ПрисланныйЖурнал::from(const Json& data) {
    read::object(data);
    return ПрисланныйЖурнал{read::integer(data, "id", 0), read::text(data, "login"),
                            read::text(data, "sent_at"),  read::text(data, "version"),
                            read::text(data, "note"),     read::integer(data, "size", 0),
                            read::text(data, "text")};
}

Colleague colleague_from(const Json& data) {
    read::object(data);
    std::string login = read::required_text(data, "login");
    // The login stands in for a missing or null name: {"login": "a1"} gives the pair ("a1", "a1").
    // A name sent as an empty text does not trigger this.
    std::string name = read::text(data, "name", login);
    return {login, name};
}

}  // namespace nostrel::client
