// The calls about letter templates: the list, composing and fixing one with
// the model, removing, the default, and trying one on a meeting.
#include "nostrel/server/client.h"
#include "nostrel/server/client_calls.h"

namespace http = tolvern::http;
using tolvern::Json;

namespace nostrel::client {

using namespace detail;

// Checks only that the answer is an object and passes it on raw, so missing or odd members inside
// go through unnoticed here.
Json Client::шаблоны() const {
    Json j = body_json(_request({.path = "/templates", .нет_такого = СТАРЫЙ_СЕРВЕР}));
    read::object(j);
    return j;
}

// This call and поправить_шаблон set СРОК_МОДЕЛИ as their срок; the other calls here leave it at
// its default.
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
    // The key becomes part of the path and goes through segment() first. Joined raw, a key holding
    // a slash would add a level to the path.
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

// Here the key travels in the form, so it needs no segment().
std::string Client::основной_шаблон(const std::string& ключ) const {
    return answer_text(
        _request({.method = "POST", .path = "/templates/default", .form = {{"key", ключ}}}),
        "default");
}

// Unwraps "items", giving the bare array that прочитать_встречи expects. {"items": null} gives an
// empty array, while {"items": {}} throws AnswerError.
Json Client::встречи_для_примерки() const {
    Json j = body_json(_request({.path = "/templates/meetings", .нет_такого = СТАРЫЙ_СЕРВЕР}));
    read::object(j);
    auto it = j.find("items");
    if (it == j.end() || it->is_null()) {
        return Json::array();
    }
    // Returned by value, so the array is copied out before `j` is destroyed.
    return read::array(*it);
}

Json Client::примерить(const std::string& ключ, long long встреча) const {
    http::Response r = _request({.method = "POST",
                                 .path = "/templates/" + segment(ключ) + "/try",
                                 .form = {{"meeting_id", id_text(встреча)}}});
    // Not read: the trial goes to the employee's mail.
    try {
        // An unreadable body yields a null Json instead of an error, because the request itself
        // has already gone through.
        return tolvern::json_parse(r.body);
    } catch (const std::exception&) {
        return Json();
    }
}
}  // namespace nostrel::client
