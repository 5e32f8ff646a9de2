// The client of the agency's server: every API call and the one request
// routine under them. The routine is in client.cpp, the calls in one file per
// area (meetings, templates, directory, administration, builds).
//
// A Client holds only the Settings record it was made with and keeps no other
// state: it is cheap, made anew wherever needed, and may serve several threads
// at once. Every request opens its own connection. Every failure of the
// exchange or refusal of the server is a ServerError whose text can be shown
// to the employee unchanged; an answer that is not what a call expects is an
// AnswerError (client_records.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nostrel/server/client_records.h"
#include "nostrel/system/settings.h"
#include "tolvern/http.h"
#include "tolvern/json_format.h"

namespace nostrel::client {

// Time-outs in seconds; each bounds every single wait of an exchange.
inline constexpr double СРОК_ОБЫЧНЫЙ = 10.0;
inline constexpr double СРОК_ЗАГРУЗКИ = 300.0;
inline constexpr double СРОК_МОДЕЛИ = 420.0;

// Piece size of the streamed build-file download.
inline constexpr std::size_t КУСОК = 262144;

inline constexpr const char* НЕТ_ВСТРЕЧИ = "Встреча не найдена";
inline constexpr const char* НЕТ_ШАБЛОНА = "Шаблон не найден";
inline constexpr const char* СТАРЫЙ_СЕРВЕР =
    "Сервер пока не умеет личные шаблоны — он старее этой программы. Попробуйте через несколько "
    "минут.";
inline constexpr const char* СТАРЫЙ_СЕРВЕР_ПОЧТА =
    "Сервер пока не умеет менять почту для саммари: он старее этой программы. Письма идут на "
    "почту из учётной записи. Попробуйте через несколько минут.";

inline constexpr const char* НЕ_НАСТРОЕН = "Виджет не настроен: укажите адрес сервера и войдите";
inline constexpr const char* ВОЙДИТЕ_ЗАНОВО = "Войдите заново: настройки виджета, кнопка «Войти».";

class ServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one request.
struct Call {
    std::string method = "GET";
    // Absolute path such as "/meetings"; identifiers in it are already
    // encoded (see `segment`).
    std::string path;
    double срок = СРОК_ОБЫЧНЫЙ;
    std::string нет_такого = НЕТ_ВСТРЕЧИ;
    tolvern::http::Fields query = {};
    tolvern::http::Fields form = {};
    // File parts: a call with parts goes as multipart form data, the form
    // fields first as text parts. Files are read from disk while sending.
    std::vector<tolvern::http::Part> parts = {};
    // Told the bytes of the body sent so far and their total (uploads).
    std::function<void(std::uint64_t sent, std::uint64_t total)> sent = {};
};

// Told how much of an upload went out: bytes sent and their total (0: not known).
using Sent = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// One path segment, percent-encoded: a value holding "/", "?", "#", "%" or
// dots stays inside its segment ("." and ".." too).
std::string segment(std::string_view value);

// Bytes kept of a refusal's body (an answer of 300 or more); the rest is not
// read. A "detail" longer than that is no explanation for a person anyway.
inline constexpr std::size_t ОТКАЗ_ХРАНИТСЯ = 8192;

// The explanation of a refusal: the server's "detail" when it is a non-blank
// string, else "Сервер ответил ошибкой <status>: <first 200 characters>".
std::string объяснение(const tolvern::http::Response& answer);

// A per-participant track: the participant's name and the track file.
struct Track {
    std::string name;
    std::filesystem::path file;
};

class Client {
public:
    explicit Client(Settings settings) : settings_(std::move(settings)) {}

    const Settings& settings() const { return settings_; }

    // The request routine: one request (and one repeat after a 401); returns
    // the answer for any status below 300. Throws ServerError.
    tolvern::http::Response _request(const Call& call) const;

    // The headers of an authenticated request. Throws ServerError with the
    // sign-in session's text when no access token can be had.
    tolvern::http::Fields _пропуск() const;

    // --- Meetings, letters, speakers, sharing (client_meetings.cpp) ---
    std::vector<Profile> profiles() const;
    std::vector<MeetingCard> history() const;
    tolvern::Json meeting(long long id) const;
    std::string transcript(long long id) const;
    MeetingCard rename(long long id, const std::string& title) const;
    void save_letter(long long id, const std::string& text) const;
    // `to`: "self" or "all".
    Delivery send_letter(long long id, const std::string& to) const;
    std::vector<Voice> speakers(long long id) const;
    // Voice label → the name entered; empty: leave the names as they are.
    MeetingCard mark_speakers(long long id,
                              const std::vector<std::pair<std::string, std::string>>& names) const;
    // The audio of a stretch, as WAV bytes.
    std::string clip(long long id, double start, double seconds,
                     const std::string& speaker = {}) const;
    void delete_meeting(long long id) const;
    MeetingCard rebuild(long long id, const std::string& profile) const;
    std::vector<Colleague> colleagues() const;
    std::vector<Colleague> shares(long long id) const;
    void share(long long id, const std::string& login) const;
    void unshare(long long id, const std::string& login) const;

    // Uploads (the upload queue is their caller).
    MeetingCard send(const std::filesystem::path& file, const std::string& title,
                     const std::string& profile, const std::string& participants,
                     const std::string& started = {}, const std::string& source = "uploaded",
                     bool auto_self = false, const std::string& recording_id = {},
                     const Sent& sent = {}) const;
    MeetingCard send_tracks(const std::vector<Track>& tracks, const std::string& title,
                            const std::string& profile, const std::string& participants,
                            const std::string& started = {}, const std::string& source = "uploaded",
                            bool auto_self = false, const std::string& recording_id = {},
                            const Sent& sent = {}) const;

    // --- Templates (client_templates.cpp) ---
    tolvern::Json шаблоны() const;
    tolvern::Json сочинить_шаблон(const std::string& пожелания,
                                  const std::string& название = {}) const;
    tolvern::Json поправить_шаблон(const std::string& ключ, const std::string& правка,
                                   const std::string& название = {}) const;
    void убрать_шаблон(const std::string& ключ) const;
    std::string основной_шаблон(const std::string& ключ) const;
    tolvern::Json встречи_для_примерки() const;
    tolvern::Json примерить(const std::string& ключ, long long встреча) const;

    // --- Profile, directory and contacts, glossary (client_directory.cpp) ---
    Я me() const;
    // A blank address means: back to the sign-in account's address.
    std::string set_summary_email(const std::string& адрес) const;

    std::vector<Contact> contacts(const std::string& query, int limit = 10) const;
    Directory directory(const std::string& query = {}, const std::string& scope = {},
                        int limit = 500) const;
    std::vector<Person> new_contacts(long long id) const;
    // A new entry with id 0; an edit with the entry's id.
    void save_person(const Person& person) const;
    void delete_person(long long id) const;
    std::vector<Person> parse_directory(const std::filesystem::path& table) const;
    long long save_people(const std::vector<Person>& people, const std::string& scope) const;
    std::string directory_template() const;
    std::string export_directory(const std::string& scope = {}) const;

    // Glossary of names.
    void add_name(long long meeting, const std::string& correct, const std::string& heard) const;
    std::vector<Название> glossary() const;
    void rename_name(const tolvern::Json& id, const std::string& correct) const;
    void forget_name(const tolvern::Json& id) const;

    // --- Administration and diagnostics (client_admin.cpp) ---
    std::vector<Сотрудник> staff() const;
    // (login, invitation code)
    std::pair<std::string, std::string> add_staff(const std::string& name, const std::string& email,
                                                  const std::string& role = {}) const;
    std::string invite(const std::string& login) const;
    void set_role(const std::string& login, const std::string& role) const;
    void revoke_device(const tolvern::Json& id) const;
    std::vector<Событие> journal(const std::string& login = {}, int limit = 200) const;
    tolvern::Json сводка() const;
    tolvern::Json ожидания() const;
    tolvern::Json позвать_обновиться() const;
    tolvern::Json отозвать_зов() const;

    // Diagnostics: the journals employees send.
    long long прислать_журнал(const std::string& текст, const std::string& примечание = {}) const;
    std::vector<ПрисланныйЖурнал> присланные_журналы(const std::string& login = {},
                                                     int limit = 100) const;
    ПрисланныйЖурнал присланный_журнал(long long номер) const;

    // --- Published build (client_builds.cpp) ---
    std::string зовут_обновиться() const;
    std::string версия_сборки() const;
    tolvern::Json опись_сборки() const;
    std::string файл_сборки(const std::string& путь) const;
    // Hands the file to `piece` in pieces of КУСОК bytes as they arrive (the
    // last one may be shorter; an empty file gives none). An exception thrown
    // by `piece` ends the download and reaches the caller. A streamed request
    // of its own, beside the request routine in client.cpp. `отменено`, when
    // given, is polled by the transport while it waits: true ends the
    // download with a ServerError at once, even when the server is silent.
    void части_файла_сборки(const std::string& путь,
                            const std::function<void(std::string_view piece)>& piece,
                            const std::function<bool()>& отменено = {}) const;

private:
    std::string url(const std::string& path) const;
    void check_ready() const;

    Settings settings_;
};

}  // namespace nostrel::client
