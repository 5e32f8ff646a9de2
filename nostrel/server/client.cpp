// The request routine under every call of Client, and its streamed form for
// build files. The calls themselves are in the files of their areas:
// client_meetings.cpp, client_templates.cpp, client_directory.cpp,
// client_admin.cpp, client_builds.cpp.
#include "nostrel/server/client.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "nostrel/server/client_calls.h"
#include "nostrel/signin/auth.h"
#include "nostrel/system/app.h"
#include "tolvern/failure_text.h"
#include "tolvern/files.h"
#include "tolvern/oidc.h"

namespace fs = std::filesystem;
namespace http = tolvern::http;
using tolvern::Json;

namespace nostrel::client {

using namespace detail;

namespace {

constexpr std::string_view BEARER = "Bearer ";

const char* const НЕ_ОТВЕЧАЕТ =
    " не отвечает. Проверьте, что он запущен и что порт не занят другой программой.";
const char* const НЕ_ОТВЕЧАЕТ_ЗАГРУЗКА = " не отвечает. Проверьте соединение и повторите загрузку.";
const char* const НЕДОСТУПЕН = "Сервер недоступен. Если работаете не из офиса — включите VPN.";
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

// Thrown from a body reader to stop reading a refusal: what was kept is enough.
struct RefusalKept {};

// Keeps the beginning of a refusal's body, up to ОТКАЗ_ХРАНИТСЯ bytes, and
// stops the transfer there: the explanation needs no more, and an answer of
// any size must neither fill the memory nor be waited for.
void keep_refusal(std::string& kept, std::string_view data) {
    kept.append(data.substr(0, ОТКАЗ_ХРАНИТСЯ - std::min(kept.size(), ОТКАЗ_ХРАНИТСЯ)));
    if (kept.size() >= ОТКАЗ_ХРАНИТСЯ) {
        throw RefusalKept{};
    }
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

}  // namespace

namespace detail {

Json body_json(const http::Response& r) {
    return read::json(r.body);
}

std::string answer_text(const http::Response& r, const char* key) {
    Json j = body_json(r);
    if (j.is_null()) {
        return {};
    }
    return read::text(read::object(j), key);
}

std::string id_text(long long id) {
    return std::to_string(id);
}

bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

http::Part file_part(const char* name, const fs::path& file, const char* type) {
    http::Part p;
    p.name = name;
    p.file = file;
    p.filename = tolvern::path_text(file.filename());
    p.content_type = type;
    return p;
}

}  // namespace detail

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
            throw tolvern::FileError(
                std::error_code(errno ? errno : ENOENT, std::generic_category()),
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
        request.sent = call.sent;

        http::Response answer;
        try {
            http::stream(
                request, [&](const http::Response& head) { answer = head; },
                [&](std::string_view data) {
                    if (answer.status >= 300) {
                        keep_refusal(answer.body, data);
                    } else {
                        answer.body.append(data);
                    }
                });
        } catch (const RefusalKept&) {
            // The rest of the refusal is not read.
        } catch (const http::TransportError& e) {
            if (e.timed_out()) {
                throw ServerError("Сервер по адресу " + settings_.server + НЕ_ОТВЕЧАЕТ);
            }
            throw ServerError(tolvern::с_подробностью(НЕДОСТУПЕН, e.what()));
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
                        keep_refusal(refusal, data);
                        return;
                    }
                    // Whole pieces go on straight from the transport's buffer;
                    // only a remainder waits here for the next read.
                    if (!buffer.empty()) {
                        const size_t take = std::min(КУСОК - buffer.size(), data.size());
                        buffer.append(data.substr(0, take));
                        data.remove_prefix(take);
                        if (buffer.size() < КУСОК) {
                            return;
                        }
                        piece(buffer);
                        buffer.clear();
                    }
                    while (data.size() >= КУСОК) {
                        piece(data.substr(0, КУСОК));
                        data.remove_prefix(КУСОК);
                    }
                    buffer.append(data);
                });
        } catch (const RefusalKept&) {
            // The rest of the refusal is not read.
        } catch (const http::TransportError& e) {
            if (e.cancelled()) {
                throw ServerError("Загрузка остановлена");
            }
            if (e.timed_out()) {
                throw ServerError("Сервер по адресу " + settings_.server + НЕ_ОТВЕЧАЕТ_ЗАГРУЗКА);
            }
            throw ServerError(tolvern::с_подробностью(НЕДОСТУПЕН, e.what()));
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

}  // namespace nostrel::client
