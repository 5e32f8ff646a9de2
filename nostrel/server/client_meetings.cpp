// The calls about meetings: the list and one meeting, renaming, the letter,
// speakers and clips, rebuilding, sharing with colleagues, and uploads.
#include "nostrel/server/client.h"
#include "nostrel/server/client_calls.h"
#include "tolvern/rounding.h"

namespace fs = std::filesystem;
namespace http = tolvern::http;
using tolvern::Json;

namespace nostrel::client {

using namespace detail;

namespace {

// Goes through the JSON formatter and not std::to_string, which writes six fixed decimals and
// would turn 12.35 into 12.350000.
std::string number_text(double value) {
    return tolvern::json_to_text(Json(value));
}

// Builds the form fields common to both kinds of upload. track_names is null for a single
// recording, which leaves the field out; send_tracks passes a pointer, and then the field is sent
// even if the text is empty. The pointer is used only during the call.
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
    // Unlike "started", which goes out even when empty, the recording id is left out when there is
    // none.
    if (!recording_id.empty()) {
        f.emplace_back("recording_id", recording_id);
    }
    return f;
}

}  // namespace

std::vector<Profile> Client::profiles() const {
    return read::each<Profile>(body_json(_request({.path = "/profiles"})), Profile::from);
}

std::vector<MeetingCard> Client::history() const {
    return read::each<MeetingCard>(body_json(_request({.path = "/meetings"})), MeetingCard::from);
}

Json Client::meeting(long long id) const {
    Json j = body_json(_request({.path = "/meetings/" + id_text(id)}));
    // Only the outer shape is checked; the caller gets the meeting as JSON and must check the
    // members it uses.
    read::object(j);
    return j;
}

// The transcript is the body as it came, not JSON, so it does not pass through body_json.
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

// The value of `to` is sent as given, with no check here that it is "self" or "all".
Delivery Client::send_letter(long long id, const std::string& to) const {
    return Delivery::from(body_json(_request(
        {.method = "POST", .path = "/meetings/" + id_text(id) + "/send", .form = {{"to", to}}})));
}

std::vector<Voice> Client::speakers(long long id) const {
    Json j = body_json(_request({.path = "/meetings/" + id_text(id) + "/speakers"}));
    read::object(j);
    auto it = j.find("speakers");
    // A missing or null list means no voices, while an answer that is not an object is an error.
    if (it == j.end() || it->is_null()) {
        return {};
    }
    return read::each<Voice>(*it, Voice::from);
}

MeetingCard Client::mark_speakers(
    long long id, const std::vector<std::pair<std::string, std::string>>& names) const {
    Json map = Json::object();
    for (const auto& [label, name] : names) {
        // A label given twice keeps its last name: ("S1", "Анна") followed by ("S1", "Ольга")
        // sends {"S1":"Ольга"}. With no pairs the request is still made, carrying an empty object.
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
    // Both numbers are rounded before they become text: 0.125 gives 12.5, then 12, and is sent as
    // 0.12, while 0.375 gives 37.5, then 38, and is sent as 0.38. The speaker parameter is sent
    // even when empty. The body is returned as raw bytes.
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

// Reads the same kind of record as colleagues(), but for the one meeting.
std::vector<Colleague> Client::shares(long long id) const {
    return read::each<Colleague>(
        body_json(_request({.path = "/meetings/" + id_text(id) + "/shares"})), colleague_from);
}

void Client::share(long long id, const std::string& login) const {
    _request({.method = "POST",
              .path = "/meetings/" + id_text(id) + "/share",
              .form = {{"login", login}}});
}

// The login is part of the path here, so it must go through segment(); share() sends it as a form
// field and needs no such encoding.
void Client::unshare(long long id, const std::string& login) const {
    _request({.method = "DELETE", .path = "/meetings/" + id_text(id) + "/share/" + segment(login)});
}

// --- Uploads ---

MeetingCard Client::send(const fs::path& file, const std::string& title, const std::string& profile,
                         const std::string& participants, const std::string& started,
                         const std::string& source, bool auto_self, const std::string& recording_id,
                         const Sent& sent) const {
    // Having a file part makes this a multipart request, with the form fields sent ahead of the
    // recording. The file is read while it is sent, and _request may repeat the call after a 401,
    // so it must stay unchanged on disk until this returns.
    Call call{.method = "POST", .path = "/meetings", .срок = СРОК_ЗАГРУЗКИ};
    call.sent = sent;
    call.form = upload_fields(title, profile, participants, started, source, nullptr, auto_self,
                              recording_id);
    call.parts.push_back(file_part("recording", file, "audio/ogg"));
    return MeetingCard::from(body_json(_request(call)));
}

MeetingCard Client::send_tracks(const std::vector<Track>& tracks, const std::string& title,
                                const std::string& profile, const std::string& participants,
                                const std::string& started, const std::string& source,
                                bool auto_self, const std::string& recording_id,
                                const Sent& sent) const {
    // Track names travel as one field, a name per line with no line break at the end: "Анна" and
    // "Борис" become "Анна\nБорис".
    std::string names;
    for (size_t i = 0; i < tracks.size(); ++i) {
        names += (i ? "\n" : "") + tracks[i].name;
    }
    Call call{.method = "POST", .path = "/meetings"};
    call.sent = sent;
    call.form = upload_fields(title, profile, participants, started, source, &names, auto_self,
                              recording_id);
    // Every file goes under the same part name, so its position is all that ties it to a name: the
    // parts must be added in the order in which the names were joined above. Sorting or skipping
    // tracks in just one of the two loops would give recordings to the wrong participants.
    for (const Track& t : tracks) {
        call.parts.push_back(file_part("tracks", t.file, "audio/mp4"));
    }
    // The whole set of tracks makes one meeting, so a single card comes back, as from send().
    return MeetingCard::from(body_json(_request(call)));
}
}  // namespace nostrel::client
