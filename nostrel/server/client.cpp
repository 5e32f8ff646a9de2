#include "nostrel/server/client.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "nostrel/signin/auth.h"
#include "nostrel/system/app.h"
#include "tolvern/files.h"
#include "tolvern/oidc.h"
#include "tolvern/pochta_sammari.h"
#include "tolvern/rounding.h"

namespace fs = std::filesystem;
namespace http = tolvern::http;
using tolvern::Json;

namespace nostrel::client {

namespace {

constexpr std::string_view BEARER = "Bearer ";

const char* const НЕ_ОТВЕЧАЕТ =
    " не отвечает. Проверьте, что он запущен и что порт не занят другой программой.";
const char* const НЕ_ОТВЕЧАЕТ_ЗАГРУЗКА = " не отвечает. Проверьте соединение и повторите загрузку.";
const char* const НЕДОСТУПЕН = "Сервер недоступен. Если работаете не из офиса — включите VPN. (";
const char* const ПРОВЕРКА_НЕДОСТУПНА =
    "Проверка учётной записи временно недоступна. Запись остаётся на компьютере и уйдёт сама, "
    "когда связь вернётся.";
const char* const ПРОВЕРКА_НЕДОСТУПНА_КОРОТКО = "Проверка учётной записи временно недоступна.";

// The access token that was sent with a request, from its header.
std::string sent_token(const http::Fields& headers) {
    for (const auto& [name, value] : headers) {
        if (name == "Authorization" && value.size() >= BEARER.size()) {
            return value.substr(BEARER.size());
        }
    }
    return {};
}

void forget_token(const Settings& settings, const std::string& token) {
    auth::session_for(settings)->invalidate(token);
}

// The first `count` characters (code points) of UTF-8 text; a cut-off
// sequence at the end is dropped.
std::string first_characters(std::string_view text, size_t count) {
    size_t i = 0;
    size_t seen = 0;
    while (i < text.size() && seen < count) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t len = lead < 0x80         ? 1
                     : (lead >> 5) == 6  ? 2
                     : (lead >> 4) == 14 ? 3
                     : (lead >> 3) == 30 ? 4
                                         : 1;
        if (i + len > text.size()) {
            break;
        }
        i += len;
        ++seen;
    }
    return std::string(text.substr(0, i));
}

bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) {
        return {};
    }
    size_t e = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(b, e - b + 1);
}

std::string id_text(long long id) {
    return std::to_string(id);
}

std::string number_text(double value) {
    return tolvern::json_to_text(Json(value));
}

Json body_json(const http::Response& r) {
    return read::json(r.body);
}

// A member of an object answer as text; a JSON null answer, or the member
// null or missing, gives empty text.
std::string answer_text(const http::Response& r, const char* key) {
    Json j = body_json(r);
    if (j.is_null()) {
        return {};
    }
    return read::text(read::object(j), key);
}

}  // namespace

std::string segment(std::string_view value) {
    std::string out;
    for (char c : http::percent_encode(value)) {
        // Dots would let "." and ".." segments be squashed on the way.
        if (c == '.') {
            out += "%2E";
        } else {
            out += c;
        }
    }
    return out;
}

std::string объяснение(const http::Response& answer) {
    try {
        Json j = tolvern::json_parse(answer.body);
        if (j.is_object()) {
            auto it = j.find("detail");
            if (it != j.end() && it->is_string() && !blank(it->get<std::string>())) {
                return it->get<std::string>();
            }
        }
    } catch (const std::exception&) {
        // Not JSON: the status form below.
    }
    return "Сервер ответил ошибкой " + std::to_string(answer.status) + ": " +
           first_characters(answer.body, 200);
}

std::string Client::url(const std::string& path) const {
    return strip_trailing_slashes(settings_.server) + path;
}

void Client::check_ready() const {
    if (!settings_.ready()) {
        throw ServerError(НЕ_НАСТРОЕН);
    }
}

http::Fields Client::_пропуск() const {
    std::string token;
    try {
        token = auth::session_for(settings_)->access_token();
    } catch (const tolvern::oidc::AuthError& e) {
        throw ServerError(e.what());
    }
    return {{"Authorization", std::string(BEARER) + token}, {"X-Widget-Version", ВЕРСИЯ()}};
}

http::Response Client::_request(const Call& call) const {
    check_ready();
    // A file that cannot be read is no matter of the server: it fails here,
    // not as a ServerError that would make the caller wait for the network.
    for (const http::Part& part : call.parts) {
        if (part.file && !std::ifstream(*part.file, std::ios::binary)) {
            throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                    "Не удалось прочитать файл " + tolvern::path_text(*part.file));
        }
    }
    for (int attempt = 1;; ++attempt) {
        check_ready();
        http::Request request;
        request.method = call.method;
        request.url = url(call.path);
        request.query = call.query;
        request.headers = _пропуск();
        request.form = call.form;
        request.parts = call.parts;
        request.timeout = call.срок;

        http::Response answer;
        try {
            answer = http::perform(request);
        } catch (const http::TransportError& e) {
            if (e.timed_out()) {
                throw ServerError("Сервер по адресу " + settings_.server + НЕ_ОТВЕЧАЕТ);
            }
            throw ServerError(НЕДОСТУПЕН + std::string(e.what()) + ")");
        }

        if (answer.status == 401) {
            if (attempt == 1) {
                forget_token(settings_, sent_token(request.headers));
                continue;
            }
            throw ServerError(ВОЙДИТЕ_ЗАНОВО);
        }
        if (answer.status == 503) {
            throw ServerError(ПРОВЕРКА_НЕДОСТУПНА);
        }
        if (answer.status == 404) {
            throw ServerError(call.нет_такого);
        }
        // Redirects are not followed, and an API answer that points elsewhere
        // (a captive portal, a proxy's sign-in page) has done nothing: it is
        // a refusal, never a success.
        if (answer.status >= 300) {
            throw ServerError(объяснение(answer));
        }
        return answer;
    }
}

void Client::части_файла_сборки(const std::string& путь,
                                const std::function<void(std::string_view)>& piece,
                                const std::function<bool()>& отменено) const {
    for (int attempt = 1;; ++attempt) {
        check_ready();
        http::Request request;
        request.method = "GET";
        request.url = url("/widget/file");
        request.query = {{"path", путь}};
        request.headers = _пропуск();
        request.timeout = СРОК_ЗАГРУЗКИ;
        request.cancelled = отменено;

        long status = 0;
        std::string refusal;  // the body of an answer of 300 or more
        std::string buffer;
        try {
            http::stream(
                request, [&](const http::Response& head) { status = head.status; },
                [&](std::string_view data) {
                    if (status >= 300) {
                        refusal.append(data);
                        return;
                    }
                    buffer.append(data);
                    size_t used = 0;
                    while (buffer.size() - used >= КУСОК) {
                        piece(std::string_view(buffer).substr(used, КУСОК));
                        used += КУСОК;
                    }
                    buffer.erase(0, used);
                });
        } catch (const http::TransportError& e) {
            if (e.cancelled()) {
                throw ServerError("Загрузка остановлена");
            }
            if (e.timed_out()) {
                throw ServerError("Сервер по адресу " + settings_.server + НЕ_ОТВЕЧАЕТ_ЗАГРУЗКА);
            }
            throw ServerError(НЕДОСТУПЕН + std::string(e.what()) + ")");
        }

        if (status == 401) {
            if (attempt == 1) {
                forget_token(settings_, sent_token(request.headers));
                continue;
            }
            throw ServerError(ВОЙДИТЕ_ЗАНОВО);
        }
        if (status == 503) {
            throw ServerError(ПРОВЕРКА_НЕДОСТУПНА_КОРОТКО);
        }
        if (status == 404) {
            throw ServerError("Нет такого файла сборки: " + путь);
        }
        if (status >= 300) {
            http::Response answer;
            answer.status = status;
            answer.body = std::move(refusal);
            throw ServerError(объяснение(answer));
        }
        if (!buffer.empty()) {
            piece(buffer);
        }
        return;
    }
}

// --- Meetings, letters, speakers, sharing, templates ---

std::vector<Profile> Client::profiles() const {
    return read::each<Profile>(body_json(_request({.path = "/profiles"})), Profile::from);
}

std::vector<MeetingCard> Client::history() const {
    return read::each<MeetingCard>(body_json(_request({.path = "/meetings"})), MeetingCard::from);
}

Json Client::meeting(long long id) const {
    Json j = body_json(_request({.path = "/meetings/" + id_text(id)}));
    read::object(j);
    return j;
}

std::string Client::transcript(long long id) const {
    return _request({.path = "/meetings/" + id_text(id) + "/transcript"}).body;
}

MeetingCard Client::rename(long long id, const std::string& title) const {
    return MeetingCard::from(body_json(_request({.method = "POST",
                                                 .path = "/meetings/" + id_text(id) + "/title",
                                                 .form = {{"title", title}}})));
}

void Client::save_letter(long long id, const std::string& text) const {
    _request({.method = "POST",
              .path = "/meetings/" + id_text(id) + "/letter",
              .form = {{"text", text}}});
}

Delivery Client::send_letter(long long id, const std::string& to) const {
    return Delivery::from(body_json(_request(
        {.method = "POST", .path = "/meetings/" + id_text(id) + "/send", .form = {{"to", to}}})));
}

std::vector<Voice> Client::speakers(long long id) const {
    Json j = body_json(_request({.path = "/meetings/" + id_text(id) + "/speakers"}));
    read::object(j);
    auto it = j.find("speakers");
    if (it == j.end() || it->is_null()) {
        return {};
    }
    return read::each<Voice>(*it, Voice::from);
}

MeetingCard Client::mark_speakers(
    long long id, const std::vector<std::pair<std::string, std::string>>& names) const {
    Json map = Json::object();
    for (const auto& [label, name] : names) {
        map[label] = name;
    }
    return MeetingCard::from(
        body_json(_request({.method = "POST",
                            .path = "/meetings/" + id_text(id) + "/speakers",
                            .form = {{"names", tolvern::json_compact(map)}}})));
}

std::string Client::clip(long long id, double start, double seconds,
                         const std::string& speaker) const {
    // To hundredths, a half to the even neighbour.
    auto round2 = [](double x) { return double(tolvern::округлить(x * 100.0)) / 100.0; };
    return _request({.path = "/meetings/" + id_text(id) + "/clip",
                     .query = {{"start", number_text(round2(start))},
                               {"seconds", number_text(round2(seconds))},
                               {"speaker", speaker}}})
        .body;
}

void Client::delete_meeting(long long id) const {
    _request({.method = "DELETE", .path = "/meetings/" + id_text(id)});
}

MeetingCard Client::rebuild(long long id, const std::string& profile) const {
    return MeetingCard::from(body_json(_request({.method = "POST",
                                                 .path = "/meetings/" + id_text(id) + "/rebuild",
                                                 .form = {{"profile", profile}}})));
}

std::vector<Colleague> Client::colleagues() const {
    return read::each<Colleague>(body_json(_request({.path = "/colleagues"})), colleague_from);
}

std::vector<Colleague> Client::shares(long long id) const {
    return read::each<Colleague>(
        body_json(_request({.path = "/meetings/" + id_text(id) + "/shares"})), colleague_from);
}

void Client::share(long long id, const std::string& login) const {
    _request({.method = "POST",
              .path = "/meetings/" + id_text(id) + "/share",
              .form = {{"login", login}}});
}

void Client::unshare(long long id, const std::string& login) const {
    _request({.method = "DELETE", .path = "/meetings/" + id_text(id) + "/share/" + segment(login)});
}

Json Client::шаблоны() const {
    Json j = body_json(_request({.path = "/templates", .нет_такого = СТАРЫЙ_СЕРВЕР}));
    read::object(j);
    return j;
}

Json Client::сочинить_шаблон(const std::string& пожелания, const std::string& название) const {
    Json j = body_json(_request({.method = "POST",
                                 .path = "/templates",
                                 .срок = СРОК_МОДЕЛИ,
                                 .нет_такого = СТАРЫЙ_СЕРВЕР,
                                 .form = {{"wishes", пожелания}, {"title", название}}}));
    read::object(j);
    return j;
}

Json Client::поправить_шаблон(const std::string& ключ, const std::string& правка,
                              const std::string& название) const {
    Json j = body_json(_request({.method = "POST",
                                 .path = "/templates/" + segment(ключ) + "/fix",
                                 .срок = СРОК_МОДЕЛИ,
                                 .form = {{"changes", правка}, {"title", название}}}));
    read::object(j);
    return j;
}

void Client::убрать_шаблон(const std::string& ключ) const {
    _request(
        {.method = "DELETE", .path = "/templates/" + segment(ключ), .нет_такого = НЕТ_ШАБЛОНА});
}

std::string Client::основной_шаблон(const std::string& ключ) const {
    return answer_text(
        _request({.method = "POST", .path = "/templates/default", .form = {{"key", ключ}}}),
        "default");
}

Json Client::встречи_для_примерки() const {
    Json j = body_json(_request({.path = "/templates/meetings", .нет_такого = СТАРЫЙ_СЕРВЕР}));
    read::object(j);
    auto it = j.find("items");
    if (it == j.end() || it->is_null()) {
        return Json::array();
    }
    return read::array(*it);
}

Json Client::примерить(const std::string& ключ, long long встреча) const {
    http::Response r = _request({.method = "POST",
                                 .path = "/templates/" + segment(ключ) + "/try",
                                 .form = {{"meeting_id", id_text(встреча)}}});
    // Not read: the trial goes to the employee's mail.
    try {
        return tolvern::json_parse(r.body);
    } catch (const std::exception&) {
        return Json();
    }
}

// --- Uploads ---

namespace {

http::Fields upload_fields(const std::string& title, const std::string& profile,
                           const std::string& participants, const std::string& started,
                           const std::string& source, const std::string* track_names,
                           bool auto_self, const std::string& recording_id) {
    http::Fields f{{"title", title},
                   {"profile", profile},
                   {"participants", participants},
                   {"started", started},
                   {"source", source}};
    if (track_names) {
        f.emplace_back("track_names", *track_names);
    }
    f.emplace_back("auto_self", auto_self ? "true" : "false");
    if (!recording_id.empty()) {
        f.emplace_back("recording_id", recording_id);
    }
    return f;
}

// A file part read from disk while it is sent, never whole in memory.
http::Part file_part(const char* name, const fs::path& file, const char* type) {
    http::Part p;
    p.name = name;
    p.file = file;
    p.filename = tolvern::path_text(file.filename());
    p.content_type = type;
    return p;
}

}  // namespace

MeetingCard Client::send(const fs::path& file, const std::string& title, const std::string& profile,
                         const std::string& participants, const std::string& started,
                         const std::string& source, bool auto_self,
                         const std::string& recording_id) const {
    Call call{.method = "POST", .path = "/meetings", .срок = СРОК_ЗАГРУЗКИ};
    call.form = upload_fields(title, profile, participants, started, source, nullptr, auto_self,
                              recording_id);
    call.parts.push_back(file_part("recording", file, "audio/ogg"));
    return MeetingCard::from(body_json(_request(call)));
}

MeetingCard Client::send_tracks(const std::vector<Track>& tracks, const std::string& title,
                                const std::string& profile, const std::string& participants,
                                const std::string& started, const std::string& source,
                                bool auto_self, const std::string& recording_id) const {
    std::string names;
    for (size_t i = 0; i < tracks.size(); ++i) {
        names += (i ? "\n" : "") + tracks[i].name;
    }
    Call call{.method = "POST", .path = "/meetings"};
    call.form = upload_fields(title, profile, participants, started, source, &names, auto_self,
                              recording_id);
    for (const Track& t : tracks) {
        call.parts.push_back(file_part("tracks", t.file, "audio/mp4"));
    }
    return MeetingCard::from(body_json(_request(call)));
}

// --- Profile ---

Я Client::me() const {
    return Я::from(body_json(_request({.path = "/me"})));
}

std::string Client::set_summary_email(const std::string& адрес) const {
    std::string email;
    if (!blank(адрес)) {
        try {
            email = tolvern::почта_саммари::нормализовать(адрес);
        } catch (const tolvern::почта_саммари::ПочтаНеПодходит& e) {
            throw ServerError(e.what());
        }
    }
    return answer_text(_request({.method = "PUT",
                                 .path = "/me/summary-email",
                                 .нет_такого = СТАРЫЙ_СЕРВЕР_ПОЧТА,
                                 .form = {{"email", email}}}),
                       "summary_email");
}

// --- Directory and contacts ---

std::vector<Contact> Client::contacts(const std::string& query, int limit) const {
    std::string q = trimmed(query);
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

namespace {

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

std::vector<Person> Client::new_contacts(long long id) const {
    std::vector<Person> people = people_of(
        body_json(_request({.path = "/meetings/" + id_text(id) + "/new-contacts"})), true);
    for (Person& p : people) {
        p.id = 0;
        p.scope = "personal";
    }
    return people;
}

void Client::save_person(const Person& person) const {
    _request({.method = "POST",
              .path = "/directory",
              .form = {{"name", person.name},
                       {"company", person.company},
                       {"position", person.position},
                       {"email", person.email},
                       {"scope", person.scope}}});
}

void Client::delete_person(long long id) const {
    _request({.method = "DELETE", .path = "/directory/" + id_text(id)});
}

std::vector<Person> Client::parse_directory(const fs::path& table) const {
    Call call{.method = "POST", .path = "/directory/parse", .срок = СРОК_ЗАГРУЗКИ};
    call.parts.push_back(file_part("table", table, "application/octet-stream"));
    return people_of(body_json(_request(call)), false);
}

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

void Client::rename_name(const Json& id, const std::string& correct) const {
    _request({.method = "PATCH",
              .path = "/glossary/" + segment(tolvern::json_to_text(id)),
              .form = {{"correct", correct}}});
}

void Client::forget_name(const Json& id) const {
    _request({.method = "DELETE", .path = "/glossary/" + segment(tolvern::json_to_text(id))});
}

// --- Administration ---

std::vector<Сотрудник> Client::staff() const {
    return read::each<Сотрудник>(body_json(_request({.path = "/staff"})), Сотрудник::from);
}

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

void Client::set_role(const std::string& login, const std::string& role) const {
    _request(
        {.method = "POST", .path = "/staff/" + segment(login) + "/role", .form = {{"role", role}}});
}

void Client::revoke_device(const Json& id) const {
    _request(
        {.method = "POST", .path = "/devices/" + segment(tolvern::json_to_text(id)) + "/revoke"});
}

std::vector<Событие> Client::journal(const std::string& login, int limit) const {
    http::Fields query{{"limit", std::to_string(limit)}};
    if (!login.empty()) {
        query.emplace_back("login", login);
    }
    return read::each<Событие>(body_json(_request({.path = "/journal", .query = query})),
                               Событие::from);
}

Json Client::сводка() const {
    Json j = body_json(_request({.path = "/admin/summary"}));
    read::object(j);
    return j;
}

Json Client::ожидания() const {
    Json j = body_json(_request({.path = "/admin/waits"}));
    read::array(j);
    return j;
}

Json Client::позвать_обновиться() const {
    return body_json(_request({.method = "POST", .path = "/admin/nudge"}));
}

Json Client::отозвать_зов() const {
    return body_json(_request({.method = "DELETE", .path = "/admin/nudge"}));
}

// --- Diagnostics ---

long long Client::прислать_журнал(const std::string& текст, const std::string& примечание) const {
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
    for (auto& entry : list) {
        entry.text.clear();
    }
    return list;
}

ПрисланныйЖурнал Client::присланный_журнал(long long номер) const {
    return ПрисланныйЖурнал::from(body_json(_request({.path = "/diagnostics/" + id_text(номер)})));
}

// --- Published build ---

std::string Client::зовут_обновиться() const {
    return answer_text(_request({.path = "/update-call"}), "version");
}

std::string Client::версия_сборки() const {
    return answer_text(_request({.path = "/widget/version"}), "version");
}

Json Client::опись_сборки() const {
    Json j = body_json(_request({.path = "/widget/manifest"}));
    read::object(j);
    return j;
}

std::string Client::файл_сборки(const std::string& путь) const {
    return _request({.path = "/widget/file",
                     .срок = СРОК_ЗАГРУЗКИ,
                     .нет_такого = "Нет такого файла сборки: " + путь,
                     .query = {{"path", путь}}})
        .body;
}

}  // namespace nostrel::client
