// The calls about people: the employee's own profile, contacts and the
// directory of people, and the glossary of names.
#include "nostrel/server/client.h"
#include "nostrel/server/client_calls.h"
#include "tolvern/pochta_sammari.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::client {

using namespace detail;

namespace {

// Cuts ASCII white space from both ends and leaves inner spaces alone. For "  ab " the first kept
// byte is at 2 and the last at 3, so 3 - 2 + 1 = 2 bytes remain. UTF-8 letters are never split, as
// none of their bytes is in the set.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\f\v");
    // Text of nothing but white space has no first kept byte; without this exit, substr would get
    // npos as its start and throw.
    if (b == std::string::npos) {
        return {};
    }
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

// Reads the "people" list out of an object answer. A missing or null list counts as nobody, while
// an answer that is not an object is an error. name_required is passed on to the reading of each
// person: new_contacts insists on a name, parse_directory does not.
std::vector<Person> people_of(const Json& answer, bool name_required) {
    read::object(answer);
    auto it = answer.find("people");
    if (it == answer.end() || it->is_null()) {
        return {};
    }
    return read::each<Person>(*it,
                              [&](const Json& p) { return Person::from(p, false, name_required); });
}

}  // namespace

// --- Profile ---

Я Client::me() const {
    return Я::from(body_json(_request({.path = "/me"})));
}

std::string Client::set_summary_email(const std::string& адрес) const {
    std::string email;
    // A blank address skips the check and goes out as an empty field, which is how the server is
    // asked to return to the account's address.
    if (!blank(адрес)) {
        try {
            email = tolvern::почта_саммари::нормализовать(адрес);
        } catch (const tolvern::почта_саммари::ПочтаНеПодходит& e) {
            // A bad address is reported before any request is made, and as a ServerError, so that
            // callers handle it like a refusal from the server.
            throw ServerError(e.what());
        }
    }
    // Returns the address the server reports, not the one sent; it is empty when the answer holds
    // none.
    return answer_text(_request({.method = "PUT",
                                 .path = "/me/summary-email",
                                 .нет_такого = СТАРЫЙ_СЕРВЕР_ПОЧТА,
                                 .form = {{"email", email}}}),
                       "summary_email");
}

// --- Directory and contacts ---

std::vector<Contact> Client::contacts(const std::string& query, int limit) const {
    std::string q = trimmed(query);
    // A blank query gives an empty list without asking the server. directory() differs: it sends
    // its query untrimmed, and even when empty.
    if (q.empty()) {
        return {};
    }
    return read::each<Contact>(
        body_json(
            _request({.path = "/contacts", .query = {{"q", q}, {"limit", std::to_string(limit)}}})),
        Contact::from);
}

Directory Client::directory(const std::string& query, const std::string& scope, int limit) const {
    return Directory::from(body_json(
        _request({.path = "/directory",
                  .query = {{"q", query}, {"scope", scope}, {"limit", std::to_string(limit)}}})));
}

std::vector<Person> Client::new_contacts(long long id) const {
    std::vector<Person> people = people_of(
        body_json(_request({.path = "/meetings/" + id_text(id) + "/new-contacts"})), true);
    // These people are suggestions, not stored entries. Id 0 makes a later save_person add a new
    // entry instead of editing an existing one, and the scope set here is what that call will
    // send.
    for (Person& p : people) {
        p.id = 0;
        p.scope = "personal";
    }
    return people;
}

void Client::save_person(const Person& person) const {
    Call call{.method = "POST",
              .path = "/directory",
              .form = {{"name", person.name},
                       {"company", person.company},
                       {"position", person.position},
                       {"email", person.email},
                       {"scope", person.scope}}};
    // An edited entry goes by its number, so that a changed address or name
    // updates it instead of adding another (servers that do not know "id"
    // ignore it).
    if (person.id != 0) {
        call.form.emplace_back("id", id_text(person.id));
    }
    _request(call);
}

void Client::delete_person(long long id) const {
    _request({.method = "DELETE", .path = "/directory/" + id_text(id)});
}

std::vector<Person> Client::parse_directory(const fs::path& table) const {
    // The table is read from disk while the request is sent, so the file must stay in place until
    // the call returns. The longer time-out bounds each wait for the upload and the answer.
    Call call{.method = "POST", .path = "/directory/parse", .срок = СРОК_ЗАГРУЗКИ};
    call.parts.push_back(file_part("table", table, "application/octet-stream"));
    return people_of(body_json(_request(call)), false);
}

// Sends the whole list as one JSON text in a form field. The id and scope of each person are left
// out: the scope argument applies to all of them. The result is the server's own "imported" count,
// with 0 as the fallback, and it may be compared with people.size().
long long Client::save_people(const std::vector<Person>& people, const std::string& scope) const {
    Json list = Json::array();
    for (const Person& p : people) {
        list.push_back({{"name", p.name},
                        {"company", p.company},
                        {"position", p.position},
                        {"email", p.email}});
    }
    Json j =
        body_json(_request({.method = "POST",
                            .path = "/directory/bulk",
                            .form = {{"people", tolvern::json_compact(list)}, {"scope", scope}}}));
    return read::integer(read::object(j), "imported", 0);
}

std::string Client::directory_template() const {
    return _request({.path = "/directory/template"}).body;
}

// The body is handed over as raw bytes and not read as JSON. An empty scope is still sent as a
// parameter.
std::string Client::export_directory(const std::string& scope) const {
    return _request({.path = "/directory/export", .query = {{"scope", scope}}}).body;
}

// --- Glossary ---

void Client::add_name(long long meeting, const std::string& correct,
                      const std::string& heard) const {
    _request({.method = "POST",
              .path = "/glossary",
              .form = {{"correct", correct}, {"heard", heard}, {"meeting", id_text(meeting)}}});
}

std::vector<Название> Client::glossary() const {
    return read::each<Название>(body_json(_request({.path = "/glossary"})), Название::from);
}

// The id is the JSON value from the glossary entry, made into text and encoded as one path
// segment, as forget_name does too.
void Client::rename_name(const Json& id, const std::string& correct) const {
    _request({.method = "PATCH",
              .path = "/glossary/" + segment(tolvern::json_to_text(id)),
              .form = {{"correct", correct}}});
}

void Client::forget_name(const Json& id) const {
    _request({.method = "DELETE", .path = "/glossary/" + segment(tolvern::json_to_text(id))});
}
}  // namespace nostrel::client
