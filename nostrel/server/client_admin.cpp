// The calls of administration: staff and their roles, devices, the event
// journal, the summary and waits, the call to update; and diagnostics, the
// journals employees send.
#include "nostrel/server/client.h"
#include "nostrel/server/client_calls.h"
#include "nostrel/system/app.h"

namespace http = tolvern::http;
using tolvern::Json;

namespace nostrel::client {

using namespace detail;

// --- Administration ---

std::vector<Сотрудник> Client::staff() const {
    return read::each<Сотрудник>(body_json(_request({.path = "/staff"})), Сотрудник::from);
}

// The login returned is the one in the server's answer, since the caller supplies only a name and
// an address. An empty role is still sent, as an empty field. Both login and code are required of
// the answer.
std::pair<std::string, std::string> Client::add_staff(const std::string& name,
                                                      const std::string& email,
                                                      const std::string& role) const {
    Json j = body_json(_request({.method = "POST",
                                 .path = "/staff",
                                 .form = {{"name", name}, {"email", email}, {"role", role}}}));
    read::object(j);
    return {read::required_text(j, "login"), read::required_text(j, "code")};
}

std::string Client::invite(const std::string& login) const {
    Json j =
        body_json(_request({.method = "POST", .path = "/staff/" + segment(login) + "/invite"}));
    return read::required_text(read::object(j), "code");
}

// The body of the answer is dropped: returning at all means success, because _request throws for
// any status of 300 or more.
void Client::set_role(const std::string& login, const std::string& role) const {
    _request(
        {.method = "POST", .path = "/staff/" + segment(login) + "/role", .form = {{"role", role}}});
}

// The id stays the JSON value the caller holds; it becomes text and is then percent-encoded, so
// that a value such as "a/b" remains one path segment.
void Client::revoke_device(const Json& id) const {
    _request(
        {.method = "POST", .path = "/devices/" + segment(tolvern::json_to_text(id)) + "/revoke"});
}

std::vector<Событие> Client::journal(const std::string& login, int limit) const {
    http::Fields query{{"limit", std::to_string(limit)}};
    // An empty login leaves the parameter out instead of sending it empty.
    if (!login.empty()) {
        query.emplace_back("login", login);
    }
    return read::each<Событие>(body_json(_request({.path = "/journal", .query = query})),
                               Событие::from);
}

Json Client::сводка() const {
    Json j = body_json(_request({.path = "/admin/summary"}));
    // Called for its check alone: an answer that is not an object stops here, and the members of
    // an object reach the caller uninterpreted.
    read::object(j);
    return j;
}

Json Client::ожидания() const {
    Json j = body_json(_request({.path = "/admin/waits"}));
    read::array(j);
    return j;
}

// Shares its path with отозвать_зов, and the method alone tells them apart. Neither checks the
// shape of the answer, so callers must be ready for any JSON value.
Json Client::позвать_обновиться() const {
    return body_json(_request({.method = "POST", .path = "/admin/nudge"}));
}

Json Client::отозвать_зов() const {
    return body_json(_request({.method = "DELETE", .path = "/admin/nudge"}));
}

// --- Diagnostics ---

long long Client::прислать_журнал(const std::string& текст, const std::string& примечание) const {
    // The program's own version goes along with the text, so callers do not supply it. The result
    // falls back to 0 when the answer has no id.
    Json j = body_json(
        _request({.method = "POST",
                  .path = "/diagnostics",
                  .form = {{"text", текст}, {"version", ВЕРСИЯ()}, {"note", примечание}}}));
    return read::integer(read::object(j), "id", 0);
}

std::vector<ПрисланныйЖурнал> Client::присланные_журналы(const std::string& login,
                                                         int limit) const {
    http::Fields query{{"limit", std::to_string(limit)}};
    if (!login.empty()) {
        query.emplace_back("login", login);
    }
    auto list = read::each<ПрисланныйЖурнал>(
        body_json(_request({.path = "/diagnostics", .query = query})), ПрисланныйЖурнал::from);
    // List entries are handed out without their text, whatever the answer held; присланный_журнал
    // fetches one entry with its text kept.
    for (auto& entry : list) {
        entry.text.clear();
    }
    return list;
}

ПрисланныйЖурнал Client::присланный_журнал(long long номер) const {
    return ПрисланныйЖурнал::from(body_json(_request({.path = "/diagnostics/" + id_text(номер)})));
}
}  // namespace nostrel::client
