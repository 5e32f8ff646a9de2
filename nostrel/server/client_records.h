// The records of the server's answers and their readers.
//
// Every record is an immutable value made by its `from` from one JSON value of
// an answer. A member marked required must be there; without it (or with a
// value that cannot stand for it) `from` raises AnswerError, a failure of its
// own kind and not a ServerError: the server answered, but not what this
// program understands.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvern/json_format.h"

namespace nostrel::client {

// An answer with a status below 400 that is not what the call expects: not
// JSON, not the right kind of value, or without a member the call requires.
class AnswerError : public std::runtime_error {
public:
    explicit AnswerError(const std::string& message, std::string member = {})
        : std::runtime_error(message), member_(std::move(member)) {}
    // The JSON member that was missing or unusable, or empty.
    const std::string& member() const { return member_; }

private:
    std::string member_;
};

// Role of an administrator.
inline constexpr const char* АДМИН = "admin";

// A meeting in the list.
struct MeetingCard {
    long long id = 0;
    std::string title;
    std::string status;
    std::string created;
    std::string profile;
    std::optional<double> duration;
    std::optional<std::string> error;
    double progress = 0;
    std::string started;
    std::string source = "uploaded";
    bool mine = true;
    std::string shared_by;
    bool no_worker = false;
    std::string note;
    bool auto_self = false;
    std::string sent_at;

    static MeetingCard from(const tolvern::Json& data);
    bool operator==(const MeetingCard&) const = default;
};

// A summary template offered in the finish window.
struct Profile {
    std::string key;
    std::string title;
    std::string description;
    bool личный = false;
    bool основной = false;

    static Profile from(const tolvern::Json& data);
    bool operator==(const Profile&) const = default;
};

// Who got the letter.
struct Delivery {
    std::vector<std::string> sent;
    std::vector<std::string> without_address;
    std::vector<std::string> failed;

    static Delivery from(const tolvern::Json& data);
    bool operator==(const Delivery&) const = default;
};

// An utterance by which a voice can be recognised.
struct Sample {
    std::string text;
    double start = 0;
    double end = 0;

    static Sample from(const tolvern::Json& data);
    bool operator==(const Sample&) const = default;
};

// The directory entry a voice's name matched.
struct Known {
    std::string name;
    std::string company;
    std::string email;

    bool operator==(const Known&) const = default;
};

// One voice on the recording.
struct Voice {
    std::string label;
    std::string name;
    double seconds = 0;
    double share = 0;
    std::vector<Sample> samples;
    long long replies = 0;
    std::optional<Known> known;
    std::optional<double> by_voice;

    bool resolved() const { return !name.empty(); }
    bool в_справочнике() const { return known && !known->name.empty(); }
    std::string адрес() const { return known ? known->email : std::string(); }

    static Voice from(const tolvern::Json& data);
    bool operator==(const Voice&) const = default;
};

// Who is signed in.
struct Я {
    std::string login;
    std::string name;
    std::string email;
    std::string role;
    std::string summary_email;

    bool админ() const { return role == АДМИН; }
    // Where a letter to the employee alone goes now.
    std::string адрес_саммари() const { return summary_email.empty() ? email : summary_email; }

    static Я from(const tolvern::Json& data);
    bool operator==(const Я&) const = default;
};

// A suggestion for the participants field.
struct Contact {
    std::string name;
    std::string company;
    std::string email;
    long long weight = 0;

    static Contact from(const tolvern::Json& data);
    bool operator==(const Contact&) const = default;
};

// A directory entry.
struct Person {
    long long id = 0;
    std::string name;
    std::string company;
    std::string position;
    std::string email;
    std::string scope = "personal";

    bool mine() const { return scope == "personal"; }

    // With `id_required` the answer must carry "id", and "name" is required
    // with `name_required`; otherwise `id` stays 0.
    static Person from(const tolvern::Json& data, bool id_required, bool name_required);
    bool operator==(const Person&) const = default;
};

struct Directory {
    std::vector<Person> people;
    long long shared = 0;
    long long personal = 0;
    bool can_edit_shared = true;

    static Directory from(const tolvern::Json& data);
    bool operator==(const Directory&) const = default;
};

// A glossary entry: how a name is written and how it was heard.
struct Название {
    tolvern::Json id;  // as sent
    std::string correct;
    std::vector<std::string> variants;
    std::string added_by;
    long long seen = 0;

    static Название from(const tolvern::Json& data);
    bool operator==(const Название&) const = default;
};

// A computer of an employee.
struct Компьютер {
    tolvern::Json id;  // as sent
    std::string name;
    std::string created;
    std::string last_seen;
    std::string revoked;
    std::string version;

    bool живой() const { return revoked.empty(); }

    static Компьютер from(const tolvern::Json& data);
    bool operator==(const Компьютер&) const = default;
};

// An employee linked with single sign-on or with meetings.
struct Сотрудник {
    std::string login;
    std::string name;
    std::string email;
    std::string role;
    std::string last_seen;
    bool connected = false;
    std::vector<Компьютер> devices;

    bool админ() const { return role == АДМИН; }

    static Сотрудник from(const tolvern::Json& data);
    bool operator==(const Сотрудник&) const = default;
};

// A line of the access journal.
struct Событие {
    std::string at;
    std::string event;
    std::string login;
    std::string detail;
    long long device = 0;

    static Событие from(const tolvern::Json& data);
    bool operator==(const Событие&) const = default;
};

// A widget journal that an employee sent to the administrator.
struct ПрисланныйЖурнал {
    long long id = 0;
    std::string login;
    std::string sent_at;
    std::string version;
    std::string note;
    long long size = 0;
    std::string text;  // empty in lists

    static ПрисланныйЖурнал from(const tolvern::Json& data);
    bool operator==(const ПрисланныйЖурнал&) const = default;
};

// A colleague: (login, name).
using Colleague = std::pair<std::string, std::string>;
Colleague colleague_from(const tolvern::Json& data);

// Readers shared by the records and the API methods.
namespace read {

// The answer's body as JSON; AnswerError when it is not JSON.
tolvern::Json json(std::string_view body);
// The value itself when it is an object, else AnswerError.
const tolvern::Json& object(const tolvern::Json& value);
// The value itself when it is an array, else AnswerError.
const tolvern::Json& array(const tolvern::Json& value);
// A member that must be present and not null.
const tolvern::Json& required(const tolvern::Json& object, const char* key);
// A member as text: missing or null gives the fallback; other scalars their JSON spelling.
std::string text(const tolvern::Json& object, const char* key, const std::string& fallback = {});
// A required member as text.
std::string required_text(const tolvern::Json& object, const char* key);
// A value converted to an integer (a number, or a text of one); AnswerError otherwise.
long long integer(const tolvern::Json& value, const char* key);
// A member as integer; missing or null gives the fallback.
long long integer(const tolvern::Json& object, const char* key, long long fallback);
// A member as number; missing, null or not a number gives the fallback.
double number(const tolvern::Json& object, const char* key, double fallback);
std::optional<double> optional_number(const tolvern::Json& object, const char* key);
// A member as truth value: missing or null gives the fallback.
bool flag(const tolvern::Json& object, const char* key, bool fallback);
// A member as a sequence of texts: missing or null gives an empty one.
std::vector<std::string> texts(const tolvern::Json& object, const char* key);

// Each element of a JSON array through `make`.
template <class T, class Make>
std::vector<T> each(const tolvern::Json& value, Make make) {
    std::vector<T> out;
    for (const auto& item : array(value)) {
        out.push_back(make(object(item)));
    }
    return out;
}

}  // namespace read

}  // namespace nostrel::client
