/*
 * Turns the JSON arguments of control actions into client calls and the results back into JSON. An
 * action reads its arguments with the helpers at the top, works through the Snapshot it is given
 * and returns the data of the answer. Refusals leave as exceptions: ControlError with a code, or
 * std::invalid_argument for a value that is no whole number. The letter actions share revision_of
 * and marks_of, and results meant for a file go through write_output. updates_prepare takes the
 * update hold early and hands it to the Snapshot only once the download is complete.
 */
#include "nostrel/control/server_actions.h"

#include <QDateTime>
#include <QDir>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "nostrel/control/action_layer.h"
#include "nostrel/letters/pismo.h"
#include "nostrel/letters/pometki.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/system/app.h"
#include "nostrel/system/file_failure.h"
#include "nostrel/wire/frames.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::control {

namespace {

// The journal's name for what these actions note there.
constexpr std::string_view COMPONENT = "control";

// Present and not empty (0 and false count as present).
bool given(const Json& args, const char* key) {
    // find gives end() for arguments that are not an object, so such input counts as having
    // nothing rather than throwing.
    auto it = args.find(key);
    return it != args.end() && !it->is_null() &&
           !(it->is_string() && it->get_ref<const std::string&>().empty());
}

// The returned reference points into args and is valid only as long as they are.
const Json& required(const Json& args, const char* name) {
    if (!given(args, name)) {
        throw ControlError("INVALID_ARGUMENTS", std::string("Обязательный параметр: ") + name);
    }
    return args.at(name);
}

// Only JSON true: the text "false" must never let a letter with open marks go.
bool is_true(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Only an absent key gives an empty text here; a null is passed to json_to_text. Callers that want
// null treated as absent ask given first.
std::string text_of(const Json& args, const char* key) {
    auto it = args.find(key);
    return it == args.end() ? std::string() : tolvern::json_to_text(*it);
}

// A member read leniently: a server that sends null or another kind of value
// gives an empty text, never an internal error.
std::string lenient_text(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole number of 64 bits from a JSON value, or nothing.
std::optional<long long> whole_number(const Json& v) {
    // Unsigned has to be tested first, because is_number_integer is true for unsigned values as
    // well and would let one above the signed maximum wrap round.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        return static_cast<long long>(n);
    }
    if (v.is_number_integer()) {
        return v.get<long long>();
    }
    if (v.is_number_float()) {
        // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2. The range is tested
        // before the cast because casting a double that does not fit is undefined behaviour.
        const double d = std::trunc(v.get<double>());
        // 2^63 is exactly representable; everything below it fits.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<long long>(d);
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::size_t i = 0;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negative = s[i] == '-';
            ++i;
        }
        // Reached by an empty text and by a lone sign; neither is a number.
        if (i == s.size()) {
            return std::nullopt;
        }
        // Built negative: the lowest value has no positive twin.
        long long n = 0;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') {
                return std::nullopt;
            }
            const int digit = s[i] - '0';
            // Tests for overflow before it can happen. With n = -922337203685477580, digit 8 gives
            // a bound of the same value and passes, ending exactly at the minimum; digit 9 gives a
            // bound of -922337203685477579, n lies below it, and the number is refused.
            if (n < (std::numeric_limits<long long>::min() + digit) / 10) {
                return std::nullopt;
            }
            n = n * 10 - digit;
        }
        if (!negative) {
            // "9223372036854775808" without a minus reaches the minimum, whose negation would
            // overflow.
            if (n == std::numeric_limits<long long>::min()) {
                return std::nullopt;
            }
            n = -n;
        }
        return n;
    }
    return std::nullopt;
}

// `offset` and `limit` of the meeting list: absent, null or "" count as 0.
long long paging_number(const Json& args, const char* key) {
    if (!given(args, key)) {
        return 0;
    }
    auto n = whole_number(args.at(key));
    if (!n) {
        throw std::invalid_argument(std::string("Параметр ") + key +
                                    " должен быть целым числом: " + args.at(key).dump());
    }
    return *n;
}

// Accepts exactly "self" or "all"; other case, other text or another type is refused before
// anything is sent.
std::string to_of(const Json& args) {
    const Json& to = required(args, "to");
    if (!(to.is_string() && (to.get<std::string>() == "self" || to.get<std::string>() == "all"))) {
        throw ControlError("INVALID_ARGUMENTS", "Кому слать: self или all");
    }
    return to.get<std::string>();
}

// A missing or null letter is an empty text, so that the revision and the marks can be worked out
// for a meeting that has no letter yet.
std::string letter_of(const Json& meeting) {
    if (!meeting.is_object()) {
        return {};
    }
    auto it = meeting.find("letter");
    if (it == meeting.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? it->get<std::string>() : tolvern::json_to_text(*it);
}

// Unknown stays null in the answer, which keeps it apart from a real 0.
Json optional_number(const std::optional<double>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json texts(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& s : list) {
        out.push_back(s);
    }
    return out;
}

// The output path as the widget sees it.
fs::path output_path(const Json& args) {
    QString text = QString::fromStdString(text_of(args, "output"));
    // Only the user's own home is expanded: "~/a.txt" becomes the home path plus "/a.txt", while
    // "~name/a.txt" stays as it is and is taken as a relative path.
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")) ||
        text.startsWith(QStringLiteral("~\\"))) {
        text = QDir::homePath() + text.mid(1);
    }
    // A relative path is resolved against the working directory of this process, not that of the
    // client.
    fs::path path = fs::absolute(tolvern::u8path(text.toStdString()));
    std::error_code ec;
    // Resolves links and dots in the part of the path that exists. If that fails, the absolute
    // path is used unchanged.
    if (fs::path canonical = fs::weakly_canonical(path, ec); !ec) {
        path = canonical;
    }
    return path;
}

}  // namespace

// Throws ControlError when the number is missing and std::invalid_argument when it is there but
// not whole. "42" and 42 are equally good; the sign is not checked.
long long meeting_number(const Json& args) {
    const Json& raw = required(args, "meeting_id");
    auto n = whole_number(raw);
    if (!n) {
        throw std::invalid_argument("Номер встречи должен быть целым числом: " + raw.dump());
    }
    return *n;
}

// Depends on nothing but the letter's bytes, so letter_get and letter_update arrive at the same
// value for the same text without storing one.
std::string revision_of(const std::string& letter) {
    return sha256_hex(letter);
}

// The search runs on the plain text of the letter, not on its HTML. An empty array means nothing
// was found or there is no letter.
Json marks_of(const std::string& letter) {
    Json out = Json::array();
    if (letter.empty()) {
        return out;
    }
    for (const QString& mark :
         пометки::найти(письмо::простым_текстом(QString::fromStdString(letter)))) {
        out.push_back(mark.toStdString());
    }
    return out;
}

// Missing folders are created, and the answer describes what was written: the resolved path, the
// size in bytes and the hash. Callers add their own fields to the object.
Json write_output(const Json& args, const std::string& bytes, const char* mime) {
    const fs::path path = output_path(args);
    const std::string shown = tolvern::path_text(path);
    const bool overwrite = is_true(args, "overwrite");
    std::error_code ec;
    // symlink_status does not follow a link, so a link whose target is gone also counts as an
    // existing file. This check answers early; the one that holds against a race is in the write
    // below.
    if (!overwrite && fs::exists(fs::symlink_status(path, ec))) {
        throw ControlError("FILE_EXISTS", "Файл уже существует: " + shown);
    }
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        throw сбой_файла(COMPONENT,
                         "Не удалось создать папку " + tolvern::path_text(path.parent_path()), ec);
    }
    try {
        if (overwrite) {
            tolvern::write_file_atomic(path, bytes);
        } else {
            // Created anew, so that a file that appears meanwhile is never replaced.
            tolvern::write_file_new(path, bytes);
        }
    } catch (const std::system_error& e) {
        // The file appeared after the check above. The client gets the same code as if it had been
        // there from the start.
        if (!overwrite && e.code() == std::errc::file_exists) {
            throw ControlError("FILE_EXISTS", "Файл уже существует: " + shown);
        }
        throw сбой_файла(COMPONENT, "Не удалось записать файл " + shown, e.code());
    }
    return Json{{"path", shown},
                {"size", static_cast<std::uint64_t>(bytes.size())},
                {"sha256", sha256_hex(bytes)},
                {"mime", mime}};
}

// The keys are what clients of the channel read. duration and error are null when the card has
// none.
Json card_json(const client::MeetingCard& c) {
    return Json{{"id", c.id},
                {"title", c.title},
                {"status", c.status},
                {"created", c.created},
                {"profile", c.profile},
                {"duration", optional_number(c.duration)},
                {"error", c.error ? Json(*c.error) : Json(nullptr)},
                {"progress", c.progress},
                {"started", c.started},
                {"source", c.source},
                {"mine", c.mine},
                {"shared_by", c.shared_by},
                {"no_worker", c.no_worker},
                {"note", c.note},
                {"auto_self", c.auto_self},
                {"sent_at", c.sent_at}};
}

// known is null for a voice without a known person, and by_voice is null when it has no value.
Json voice_json(const client::Voice& v) {
    Json samples = Json::array();
    for (const auto& s : v.samples) {
        samples.push_back(Json{{"text", s.text}, {"start", s.start}, {"end", s.end}});
    }
    Json known = nullptr;
    if (v.known) {
        known =
            Json{{"name", v.known->name}, {"company", v.known->company}, {"email", v.known->email}};
    }
    return Json{{"label", v.label},     {"name", v.name},
                {"seconds", v.seconds}, {"share", v.share},
                {"samples", samples},   {"replies", v.replies},
                {"known", known},       {"by_voice", optional_number(v.by_voice)}};
}

Json delivery_json(const client::Delivery& d) {
    return Json{{"sent", texts(d.sent)},
                {"without_address", texts(d.without_address)},
                {"failed", texts(d.failed)}};
}

// Filters first, pages second, so total counts all matches and a client can tell whether more
// pages follow.
Json meetings_list(const Snapshot& s, const Json& args) {
    // Both sides are case-folded, so "ПЛАН" finds "план". An empty query matches every title.
    const QString query = QString::fromStdString(text_of(args, "query")).toCaseFolded();
    const std::string status = given(args, "status") ? text_of(args, "status") : std::string();
    const std::string ownership = text_of(args, "ownership");
    long long offset = std::max(0LL, paging_number(args, "offset"));
    long long limit = paging_number(args, "limit");
    // 0 stands for "not given" and becomes the default of 100. After the clamp a limit of -5 is 1
    // and a limit of 9999 is 500.
    if (limit == 0) {
        limit = 100;
    }
    limit = std::clamp(limit, 1LL, 500LL);

    std::vector<client::MeetingCard> kept;
    for (auto& card : s.client.history()) {
        if (!query.isEmpty() &&
            !QString::fromStdString(card.title).toCaseFolded().contains(query)) {
            continue;
        }
        if (!status.empty() && card.status != status) {
            continue;
        }
        // Any value other than "mine" or "shared" filters nothing.
        if ((ownership == "mine" && !card.mine) || (ownership == "shared" && card.mine)) {
            continue;
        }
        kept.push_back(std::move(card));
    }
    Json items = Json::array();
    const auto total = static_cast<long long>(kept.size());
    // The order of the two tests matters: offset + limit is worked out only when offset is below
    // total, so a huge offset cannot overflow. Example: with 120 matches, offset 100 and limit 50,
    // the loop gives items 100 to 119.
    for (long long i = offset; i < total && i < offset + limit; ++i) {
        items.push_back(card_json(kept[static_cast<std::size_t>(i)]));
    }
    return Json{{"items", items},
                {"total", total},
                {"fetched_at", recordings_store::local_time_text(QDateTime::currentDateTime())}};
}

Json meetings_get(const Snapshot& s, const Json& args) {
    return s.client.meeting(meeting_number(args));
}

// The transcript is fetched before any file is touched, so a failed request leaves no file behind.
// With output the answer describes the file and does not repeat the text.
Json meetings_transcript(const Snapshot& s, const Json& args) {
    const long long id = meeting_number(args);
    std::string text = s.client.transcript(id);
    if (given(args, "output")) {
        Json result = write_output(args, text, "text/plain");
        result["meeting_id"] = id;
        return result;
    }
    return Json{{"meeting_id", id}, {"text", std::move(text)}};
}

Json speakers_list(const Snapshot& s, const Json& args) {
    Json items = Json::array();
    for (const auto& voice : s.client.speakers(meeting_number(args))) {
        items.push_back(voice_json(voice));
    }
    return Json{{"items", items}};
}

// The names are checked before the meeting number and before any call to the server. The keys of
// names become the first of each pair, the values the second, turned into text whatever their
// type; the answer is the card that mark_speakers returns.
Json speakers_set(const Snapshot& s, const Json& args) {
    auto names = args.find("names");
    if (names == args.end() || !names->is_object()) {
        throw ControlError("INVALID_ARGUMENTS", "Поле names должно быть объектом");
    }
    const long long id = meeting_number(args);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto it = names->begin(); it != names->end(); ++it) {
        pairs.emplace_back(it.key(), tolvern::json_to_text(it.value()));
    }
    return card_json(s.client.mark_speakers(id, pairs));
}

// The revision is that of the letter's bytes in both branches; a client passes it back as if_match
// in letter_update.
Json letter_get(const Snapshot& s, const Json& args) {
    const long long id = meeting_number(args);
    const std::string letter = letter_of(s.client.meeting(id));
    const std::string revision = revision_of(letter);
    if (given(args, "output")) {
        Json result = write_output(args, letter, "text/html");
        result["revision"] = revision;
        return result;
    }
    return Json{
        {"meeting_id", id}, {"format", "html"}, {"content", letter}, {"revision", revision}};
}

Json letter_update(const Snapshot& s, const Json& args) {
    const long long id = meeting_number(args);
    const Json& raw = required(args, "content");
    const std::string content =
        raw.is_string() ? raw.get<std::string>() : tolvern::json_to_text(raw);
    // Read, then write: an edit made in between is not seen (the server
    // has no conditional save).
    const std::string present = revision_of(letter_of(s.client.meeting(id)));
    // Without if_match, or with a null or empty one, the letter is overwritten whatever its
    // revision. On a conflict nothing is saved and the answer carries the present revision.
    if (given(args, "if_match") && text_of(args, "if_match") != present) {
        throw ControlError("REVISION_CONFLICT", "Письмо изменилось", false,
                           Json{{"revision", present}});
    }
    s.client.save_letter(id, content);
    // Computed from the content sent, not read back from the server.
    return Json{{"saved", true}, {"revision", revision_of(content)}};
}

Json letter_send(const Snapshot& s, const Json& args) {
    const std::string to = to_of(args);
    const long long id = meeting_number(args);
    // Marks stop the sending unless the client passes true itself; the found marks go back in the
    // error. With allow_unresolved the letter is not even read here.
    if (!is_true(args, "allow_unresolved")) {
        Json marks = marks_of(letter_of(s.client.meeting(id)));
        if (!marks.empty()) {
            throw ControlError("UNRESOLVED_ANNOTATIONS", "В письме остались пометки", false,
                               Json{{"items", marks}});
        }
    }
    return delivery_json(s.client.send_letter(id, to));
}

// Works out the recipients from the meeting alone and sends nothing. Open marks are listed rather
// than refused, unlike in letter_send.
Json letter_send_preview(const Snapshot& s, const Json& args) {
    const long long id = meeting_number(args);
    const std::string to = to_of(args);
    const Json meeting = s.client.meeting(id);
    // The own address comes first and may be empty; it stays in the list for the comparison and is
    // dropped when the list is copied.
    std::vector<std::string> addresses{lenient_text(meeting, "me")};
    Json without = Json::array();
    if (to == "all") {
        auto people = meeting.find("participants");
        if (people != meeting.end() && people->is_array()) {
            for (const Json& person : *people) {
                if (!person.is_object()) {
                    continue;
                }
                const std::string email = lenient_text(person, "email");
                if (email.empty()) {
                    // People without an address are listed by name. Addresses are compared
                    // exactly, so a participant with the own address appears once, but one that
                    // differs in case is listed again.
                    without.push_back(lenient_text(person, "name"));
                } else if (std::find(addresses.begin(), addresses.end(), email) ==
                           addresses.end()) {
                    addresses.push_back(email);
                }
            }
        }
    }
    Json listed = Json::array();
    for (const auto& a : addresses) {
        if (!a.empty()) {
            listed.push_back(a);
        }
    }
    return Json{{"meeting_id", id},
                {"to", to},
                {"addresses", listed},
                {"without_address", without},
                {"unresolved_annotations", marks_of(letter_of(meeting))}};
}

// The platform is tested first, so elsewhere than on Windows the answer is UNSUPPORTED_PLATFORM
// whether or not the application is installed.
void check_update_place(const UpdatePlace& place) {
    if (place.среда.платформа != обновление::Платформа::windows) {
        throw ControlError("UNSUPPORTED_PLATFORM",
                           "Обновление через CLI доступно только на Windows");
    }
    if (!place.среда.установлено) {
        throw ControlError("NOT_INSTALLED", "Из исходников приложение обновляется через Git");
    }
}

// Asks only for the version of the build; nothing is downloaded and no hold is taken.
Json updates_check(const Snapshot& s, const Json&) {
    check_update_place(s.updates);
    const std::string available = s.client.версия_сборки();
    return Json{{"current", ВЕРСИЯ()},
                {"available", available},
                {"update_available", обновление::новее(available, ВЕРСИЯ())}};
}

bool attempt_running(const UpdatePlace& place) {
    // Any other state ends the question at once; the age of the traces matters only for
    // "restarting".
    if (обновление::состояние_cli()["state"] != "restarting") {
        return false;
    }
    // The attempt's youngest trace counts: the state file, or the swap script
    // that is written after it and removes itself when it ends. A script that
    // outlived its wait by far was cut off (a power cut, a killed process)
    // and must not block every later install.
    std::optional<fs::file_time_type> youngest;
    for (const fs::path& trace :
         {обновление::путь_состояния(), place.временная / tolvern::u8path(обновление::ПОМОЩНИК)}) {
        std::error_code ec;
        const auto written = fs::last_write_time(trace, ec);
        // A trace that does not exist sets ec and is skipped.
        if (!ec && (!youngest || written > *youngest)) {
            youngest = written;
        }
    }
    // With no trace at all the answer is false, so a leftover "restarting" alone does not block.
    return youngest &&
           fs::file_time_type::clock::now() - *youngest < std::chrono::seconds(ПОПЫТКА_УСТАРЕЛА_С);
}

// The order matters: the cheap refusals come first, the hold is taken before the server is asked,
// and the staging folder is made only when there is something to download. On success that folder
// is left in place and its path returned.
Json updates_prepare(const Snapshot& s, const Json&) {
    check_update_place(s.updates);
    if (attempt_running(s.updates)) {
        throw ControlError("BUSY", "Предыдущее обновление ещё выполняется");
    }
    // hold is a local until the last step, so every early return or exception lets go of it with
    // this call.
    auto hold = обновление::занять_обновление();
    if (!hold) {
        throw ControlError("BUSY", "Обновление уже выполняется");
    }
    // Used twice: before the work, and again after the download, since a recording or an upload
    // may have begun meanwhile.
    const auto busy_check = [&s] {
        if (s.busy()) {
            throw ControlError("BUSY", "Завершите запись или отправку файла перед обновлением");
        }
    };
    busy_check();
    const обновление::Опись опись = обновление::Опись::из(s.client.опись_сборки());
    if (!обновление::новее(опись.version, ВЕРСИЯ())) {
        return Json{{"state", "up_to_date"}, {"current", ВЕРСИЯ()}, {"available", опись.version}};
    }
    // A newer version number with no differing file contradicts itself, so it is reported as an
    // error and not as up to date.
    const auto нужно = обновление::чего_не_хватает(s.updates.программа, опись);
    if (нужно.empty()) {
        throw ControlError("UPDATE_INCONSISTENT", "Новая версия указана, но файлы не отличаются");
    }
    const fs::path staging = обновление::новая_папка_загрузки(s.updates.временная);
    try {
        обновление::скачать(s.client, нужно, staging);
        busy_check();
    } catch (...) {
        // Covers a failed download as well as the second busy check; the partial folder is removed
        // and the original error goes on unchanged.
        обновление::прибраться(staging);
        throw;
    }
    // The hold outlives this call from here on, so the prepared files stay under it after the
    // answer is returned.
    s.keep_hold(std::move(*hold));
    return Json{{"state", "prepared"},
                {"available", опись.version},
                {"staging", tolvern::path_text(staging)}};
}

}  // namespace nostrel::control
