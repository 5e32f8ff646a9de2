// The server API over real HTTP: meetings and their processing, access rules,
// the directory, glossary, templates, administration, diagnostics, builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/devserver/harness.h"
#include "tests/support/support.h"
#include "tolvern/files.h"
#include "tolvern/podpis.h"

using namespace testing_devserver;
namespace fs = std::filesystem;

namespace {

// A real two-channel Opus recording made by ffmpeg.
fs::path make_audio(const fs::path& folder, double seconds, const std::string& name = "rec.opus") {
    fs::path out = folder / name;
    // Two sine inputs, 440 and 660 Hz, are merged by amerge into one stream with two channels. The
    // tones hold no speech, so the words, names and voices checked further down come from the
    // development server and not from the sound. What does follow from the file is its length. The
    // path stands in single quotes for the shell, so a folder name with a space still works; -y
    // overwrites a file left under the same name.
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
        " -f lavfi -i sine=frequency=660:duration=" + std::to_string(seconds) +
        " -filter_complex amerge=inputs=2 -c:a libopus '" + out.string() + "'";
    // EXPECT and not ASSERT, because the fatal kind returns from the function without a value and
    // so compiles only in void functions. When ffmpeg is missing, the failure is recorded here,
    // the path is returned all the same and the uploads that use it fail later.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return out;
}

// Googletest builds a new fixture object for each test, so every test starts with its own server
// and fresh tokens, and identifiers, directory entries or settings from one test can't be seen in
// another. The static members are the exception: the recordings are encoded once and read by the
// whole suite, so a test must not change them.
class Api : public ::testing::Test {
protected:
    // Runs once before the first test. The folder has to exist before the recordings are written
    // into it.
    static void SetUpTestSuite() {
        folder = new testing_support::TempDir();
        audio = make_audio(folder->path(), 25);
        // Shorter than a second on purpose of the "no_content" outcome: 25 s goes through
        // recognition, 0.4 s is turned away as having nothing in it.
        short_audio = make_audio(folder->path(), 0.4, "short.opus");
    }
    // The recordings' paths point into this folder, so nothing may read them once it is gone.
    static void TearDownTestSuite() { delete folder; }
    static testing_support::TempDir* folder;
    static fs::path audio, short_audio;

    // Must stay above the tokens: members are initialised in the order of declaration, and the
    // three initialisers below already talk to this server.
    DevServer server;
    std::string ivanova = server.access_token("ivanova");  // administrator
    std::string petrov = server.access_token("petrov");    // may edit the shared directory
    // Neither an administrator nor allowed to edit the shared directory, which the 403 checks rely
    // on. Getting these three tokens also counts as three employees signing in: the
    // administrator's summary expects 3 of 4.
    std::string smirnova = server.access_token("smirnova");

    // Sends one multipart form: the text fields in the order given, then the recording. The status
    // isn't checked here, because callers expect different ones: 201 for a new meeting, 200 for a
    // repeated one.
    Response upload(const std::string& token, Pairs fields, const fs::path& file,
                    const std::string& field = "recording") {
        Request r;
        r.method = "POST";
        r.url = server.server() + "/meetings";
        r.headers = {{"Authorization", "Bearer " + token}};
        for (const auto& [k, v] : fields)
            r.parts.push_back({k, v, "", "", {}});
        // The content is left empty and the path goes in the last member, so the request takes the
        // bytes from the file. The declared type is the same for any file, even for one that is no
        // audio.
        r.parts.push_back({field, "", file.filename().string(), "audio/ogg", file});
        return http(r);
    }

    // Takes a meeting of ivanova's from upload to a finished letter and returns its id. A meeting
    // can stop halfway to wait for names, so processing runs in two parts with an answer about the
    // voices in between. Participants are given one per line as "name; company; address", and a
    // part may be left empty.
    std::int64_t ready_meeting(
        const std::string& participants = "Сидорчук Иван; Кварц-Лайн; sidorchuk@quartzline.test") {
        Response r = upload(ivanova, {{"title", "Пилот"}, {"participants", participants}}, audio);
        EXPECT_EQ(r.status, 201) << r.body;
        std::int64_t id = r.json()["id"];
        // "until" runs the processing on to the named status; without it one call makes one step,
        // which other tests use to watch the statuses change.
        server.control("POST", "/_test/process", {{"meeting_id", id}, {"until", "needs_speakers"}});
        // Voices left without a name stay so: the summary is built all the same.
        server.api("POST", path(id, "/speakers"), ivanova, {{"names", "{}"}});
        server.control("POST", "/_test/process", {{"meeting_id", id}, {"until", "ready"}});
        // Catches a meeting that got stuck, here and not in the caller, where a missing letter
        // would be harder to explain.
        EXPECT_EQ(server.api("GET", path(id), ivanova).json()["status"], "ready");
        return id;
    }

    // The rest has to bring its own slash, as in "/speakers"; left empty, it gives the address of
    // the meeting itself.
    std::string path(std::int64_t id, const std::string& rest = "") {
        return "/meetings/" + std::to_string(id) + rest;
    }
};

testing_support::TempDir* Api::folder = nullptr;
fs::path Api::audio, Api::short_audio;

// Follows one meeting from upload to mail. The two kinds of marks are "(?)" after a name that was
// heard but not confirmed, and the bracketed note about a passage that could not be made out.
TEST_F(Api, UploadIsProcessedToALetterWithBothKindsOfMarks) {
    Response first =
        upload(ivanova,
               {{"title", "Пилот"},
                {"profile", "letter"},
                {"participants", "Сидорчук Иван; Кварц-Лайн; sidorchuk@quartzline.test"},
                {"started", "2026-05-04T14:00:00"},
                {"source", "recorded"},
                {"auto_self", "true"},
                {"recording_id", "rec-1"}},
               audio);
    ASSERT_EQ(first.status, 201) << first.body;
    // The answer to an upload comes before any processing: the meeting is only queued, and its
    // duration is null because the recording has yet to be measured. The 25 s show up after the
    // steps below.
    tolvern::Json card = first.json();
    EXPECT_EQ(card["status"], "queued");
    EXPECT_EQ(card["mine"], true);
    EXPECT_EQ(card["auto_self"], true);
    EXPECT_TRUE(card["duration"].is_null());
    // The same recording again: the same meeting, no duplicate.
    Response again = upload(ivanova, {{"recording_id", "rec-1"}}, audio);
    // 200 in place of 201 tells the client that nothing was created. The repeat carries only the
    // recording_id, so owner and identifier are enough to find the meeting, whatever other fields
    // are missing.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["id"], card["id"]);
    EXPECT_EQ(server.api("GET", "/meetings", ivanova).json().size(), 1u);
    // Another employee's recording with the same identifier is another meeting.
    EXPECT_EQ(upload(smirnova, {{"recording_id", "rec-1"}}, audio).status, 201);

    std::int64_t id = card["id"];
    std::vector<std::string> seen;
    // One step per call. Eight calls are more than the four statuses expected, and a status equal
    // to the last one seen is not added again, so staying in "ready" for the spare calls does no
    // harm and the exact number of steps doesn't matter.
    for (int i = 0; i < 8; ++i) {
        tolvern::Json step = server.control("POST", "/_test/process", {{"meeting_id", id}});
        std::string status = step["meetings"][0]["status"];
        if (seen.empty() || seen.back() != status)
            seen.push_back(status);
    }
    // "queued" is absent because the status is read after a step. "needs_speakers" is absent too:
    // with a single participant the second voice gets that person's name without asking, as the
    // list of speakers below shows.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"transcribing", "recognised", "summarizing", "ready"}));
    tolvern::Json details = server.api("GET", path(id), ivanova).json();
    // Encoding may change the length a little, hence the tolerance of 0.2 s around the 25 s asked
    // of ffmpeg.
    EXPECT_NEAR(details["duration"].get<double>(), 25.0, 0.2);
    EXPECT_EQ(details["progress"], 1.0);
    // Kept as a copy to be compared with the mail sent at the end of the test.
    std::string letter = details["letter"];
    EXPECT_NE(letter.find("Кварцлайн (?)"), std::string::npos);
    // Only the opening of the mark is looked for, since the quoted words after it depend on the
    // transcript.
    EXPECT_NE(letter.find("[неразборчиво: «"), std::string::npos);
    // A cid: address points to a picture attached to the mail itself, so the logo needs no
    // download.
    EXPECT_NE(letter.find("cid:logo-orvanta"), std::string::npos);
    EXPECT_FALSE(details["summary"].get<std::string>().empty());
    EXPECT_EQ(details["participants"][0]["name"], "Сидорчук Иван");
    EXPECT_EQ(details["participants"][0]["email"], "sidorchuk@quartzline.test");
    EXPECT_EQ(details["me"], "ivanova@orvanta.test");
    Response transcript = server.api("GET", path(id, "/transcript"), ivanova);
    EXPECT_EQ(transcript.status, 200);
    // rfind with position 0 can match only at the very start, so this is a prefix test; a charset
    // after the type is allowed.
    EXPECT_EQ(transcript.header("content-type").rfind("text/plain", 0), 0u);
    EXPECT_NE(transcript.body.find("Кварцлайн"), std::string::npos);

    tolvern::Json speakers = server.api("GET", path(id, "/speakers"), ivanova).json()["speakers"];
    // Stops the test before the elements are read by index.
    ASSERT_EQ(speakers.size(), 2u);
    // The owner's voice comes first and the others follow as speaker_1, speaker_2 and so on, so
    // the index in this list equals the number in the label. Other tests count on that order.
    EXPECT_EQ(speakers[0]["label"], "owner");
    EXPECT_EQ(speakers[1]["name"], "Сидорчук Иван");
    EXPECT_EQ(speakers[1]["known"]["email"], "sidorchuk@quartzline.test");
    ASSERT_FALSE(speakers[1]["samples"].empty());

    // A clip is cut from the real upload.
    Response clip = server.api("GET", path(id, "/clip"), ivanova, {},
                               {{"start", "12.35"}, {"seconds", "2.5"}, {"speaker", "speaker_1"}});
    ASSERT_EQ(clip.status, 200) << clip.body;
    EXPECT_EQ(clip.header("content-type"), "audio/wav");
    // A plain WAV header takes 44 bytes, so a file of exactly that size would hold no sound.
    ASSERT_GT(clip.body.size(), 44u);
    EXPECT_EQ(clip.body.substr(0, 4), "RIFF");
    EXPECT_EQ(clip.body.substr(8, 4), "WAVE");
    // Dividing by 16000 * 2 turns bytes into seconds: 2.5 s make 80000 bytes after the header, and
    // 0.05 leaves 1600 bytes either way.
    EXPECT_NEAR(static_cast<double>(clip.body.size() - 44) / (16000 * 2), 2.5, 0.05);
    // A start before the recording is refused, not moved to zero. A clip that runs past the end is
    // treated otherwise: it is cut short, as the test of tracks shows.
    EXPECT_EQ(server.api("GET", path(id, "/clip"), ivanova, {}, {{"start", "-1"}, {"seconds", "2"}})
                  .status,
              400);

    // Sending: to oneself, then to everybody with an address.
    tolvern::Json self = server.api("POST", path(id, "/send"), ivanova, {{"to", "self"}}).json();
    EXPECT_EQ(self["sent"], tolvern::Json::array({"ivanova@orvanta.test"}));
    // A letter sent only to oneself counts as sent as well.
    EXPECT_FALSE(server.api("GET", path(id), ivanova).json()["sent_at"].is_null());
    tolvern::Json mails = server.control("GET", "/_test/mails");
    ASSERT_EQ(mails.size(), 1u);
    // The mail carries the letter exactly as the meeting shows it, marks included.
    EXPECT_EQ(mails[0]["body"], letter);
}

// Every participant here ends up in a different list of the answer: delivered, no address to write
// to, refused by the mail.
TEST_F(Api, DeliveryReportsPeopleWithoutAddressAndRefusals) {
    std::int64_t id = ready_meeting(
        "Сидорчук Иван; Кварц-Лайн; sidorchuk@quartzline.test\nЛи Вэй; Кварц-Лайн; \nОтказ "
        "Отказович; "
        "; nobody@bounce.test");
    tolvern::Json d = server.api("POST", path(id, "/send"), ivanova, {{"to", "all"}}).json();
    EXPECT_EQ(d["sent"], tolvern::Json::array({"sidorchuk@quartzline.test"}));
    // People without an address are listed by name, as there is nothing else to show; the other
    // two lists hold addresses.
    EXPECT_EQ(d["without_address"], tolvern::Json::array({"Ли Вэй"}));
    EXPECT_EQ(d["failed"], tolvern::Json::array({"nobody@bounce.test"}));
    // Only known recipients are accepted: a "to" the server doesn't know is an error and not an
    // empty delivery.
    EXPECT_EQ(server.api("POST", path(id, "/send"), ivanova, {{"to", "boss"}}).status, 400);
}

// Three ways for an upload to end without a letter: too short, unreadable, and with no file at
// all. The first two are accepted and fail or stop in processing; the last is refused at once.
TEST_F(Api, ShortSilentAndBrokenRecordings) {
    Response r = upload(ivanova, {{"title", "Тишина"}}, short_audio);
    std::int64_t id = r.json()["id"];
    // A single step settles it: the meeting goes from the queue straight to "no_content".
    server.control("POST", "/_test/process", {{"meeting_id", id}});
    tolvern::Json card = server.api("GET", path(id), ivanova).json();
    EXPECT_EQ(card["status"], "no_content");
    // The duration is measured even when there is nothing to recognise, so the card can show it.
    EXPECT_LT(card["duration"].get<double>(), 1.0);
    Response empty = server.api("GET", path(id, "/transcript"), ivanova);
    // An empty transcript is still a transcript: 200 with an empty body, so the client needs no
    // special case for 404.
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");

    fs::path junk = folder->path() / "junk.opus";
    // The name ends in .opus but the content is text, so the upload gets its id and the trouble
    // comes out only when processing tries to read it.
    testing_support::write_text(junk, "this is no audio at all");
    id = upload(ivanova, {{"title", "Мусор"}}, junk).json()["id"];
    server.control("POST", "/_test/process", {{"meeting_id", id}});
    card = server.api("GET", path(id), ivanova).json();
    EXPECT_EQ(card["status"], "failed");
    // What failed, without where the server keeps its files.
    const std::string error = card["error"].get<std::string>();
    // The file was sent as junk.opus and the message speaks of recording.opus: the error uses the
    // server's own name for the upload.
    EXPECT_NE(error.find("Не удалось прочитать запись: recording.opus"), std::string::npos)
        << error;
    EXPECT_EQ(error.find(tolvern::path_text(server.data())), std::string::npos) << error;
    // Meetings are kept in data()/meetings/<id>, so a relative path would give the layout away
    // just as the full one above would.
    EXPECT_EQ(error.find("meetings/"), std::string::npos) << error;

    // Built by hand, because upload() can't leave out the recording.
    Request none;
    none.method = "POST";
    none.url = server.server() + "/meetings";
    none.headers = {{"Authorization", "Bearer " + ivanova}};
    none.parts = {{"title", "Без файла", "", "", {}}};
    EXPECT_EQ(http(none).status, 400);
}

// The counterpart of the meeting with one participant: with three of them the server doesn't guess
// who is who, and the summary waits for an answer from the author.
TEST_F(Api, UnnamedVoicesWaitForTheAuthor) {
    Response r = upload(
        ivanova, {{"participants", "Сидорчук Иван; ; \nОрлова Мария; ; \nКозлов Пётр; ; "}}, audio);
    std::int64_t id = r.json()["id"];
    server.control("POST", "/_test/process", {{"meeting_id", id}, {"until", "needs_speakers"}});
    EXPECT_EQ(server.api("GET", path(id), ivanova).json()["status"], "needs_speakers");
    tolvern::Json voices = server.api("GET", path(id, "/speakers"), ivanova).json()["speakers"];
    // Four voices: the owner's and three more, labelled speaker_1 to speaker_3.
    ASSERT_EQ(voices.size(), 4u);
    EXPECT_EQ(voices[2]["name"], "");
    // Only the author names the voices.
    EXPECT_EQ(server.api("POST", path(id, "/speakers"), smirnova, {{"names", "{}"}}).status, 404);
    // An answer may be partial. speaker_1 isn't mentioned at all and speaker_3 gets an empty name,
    // which means it stays unnamed; both are accepted, and the meeting moves on to the summary at
    // once.
    Response named = server.api("POST", path(id, "/speakers"), ivanova,
                                {{"names", R"({"speaker_2":"Орлова Мария","speaker_3":""})"}});
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(named.json()["status"], "summarizing");
    EXPECT_EQ(
        server.api("POST", path(id, "/speakers"), ivanova, {{"names", R"({"nobody":"x"})"}}).status,
        400);
    // One step is enough from "summarizing" to "ready".
    server.control("POST", "/_test/process", {{"meeting_id", id}});
    tolvern::Json after = server.api("GET", path(id), ivanova).json();
    EXPECT_EQ(after["status"], "ready");
    EXPECT_NE(after["letter"].get<std::string>().find("Орлова Мария"), std::string::npos);
    tolvern::Json renamed = server.api("GET", path(id, "/speakers"), ivanova).json()["speakers"];
    EXPECT_EQ(renamed[2]["name"], "Орлова Мария");
    // The participant line gave no address, so this one was found in the directory by the name
    // just entered.
    EXPECT_EQ(renamed[2]["known"]["email"], "orlova@nwind.test");
    EXPECT_EQ(renamed[3]["name"], "");
}

// When each participant is recorded separately, the voices come from the tracks and need no
// guessing: processing runs to "ready" without a stop for names.
TEST_F(Api, PerParticipantTracks) {
    fs::path second = make_audio(folder->path(), 3, "second.opus");
    // upload() sends a single recording, so the request with two files is put together here. It is
    // kept to be sent again at the end in a broken form.
    Request r;
    r.method = "POST";
    r.url = server.server() + "/meetings";
    r.headers = {{"Authorization", "Bearer " + ivanova}};
    // Names and files are matched by order: the first line of track_names goes with the first
    // "tracks" part, the second with the second. So Орлова Мария belongs to the recording of 3 s,
    // and her label is track_2, counted from one.
    r.parts = {{"title", "Zoom", "", "", {}},
               {"track_names", "Иванова Анна\nОрлова Мария", "", "", {}},
               {"tracks", "", "a.m4a", "audio/mp4", audio},
               {"tracks", "", "b.m4a", "audio/mp4", second}};
    Response res = http(r);
    ASSERT_EQ(res.status, 201) << res.body;
    std::int64_t id = res.json()["id"];
    server.control("POST", "/_test/process", {{"meeting_id", id}, {"until", "ready"}});
    tolvern::Json voices = server.api("GET", path(id, "/speakers"), ivanova).json()["speakers"];
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[1]["name"], "Орлова Мария");
    // Ten seconds are asked for on purpose: the first track is 25 s long and would give all ten.
    Response clip = server.api("GET", path(id, "/clip"), ivanova, {},
                               {{"start", "0"}, {"seconds", "10"}, {"speaker", "track_2"}});
    ASSERT_EQ(clip.status, 200);
    // The second track lasts 3 s: the clip is cut from it, not from the first.
    EXPECT_NEAR(static_cast<double>(clip.body.size() - 44) / 32000, 3.0, 0.1);

    r.parts.pop_back();  // names and tracks no longer match
    EXPECT_EQ(http(r).status, 400);
}

// The checks depend on their order: a stranger, then a colleague with a share, then the same
// person with the share taken back. The statuses tell them apart: 404 hides a meeting from those
// who may not know of it, 403 refuses a change to those who may read it.
TEST_F(Api, AccessRules) {
    std::int64_t id = ready_meeting();
    // Someone else's meeting does not exist for them.
    for (const char* rest : {"", "/transcript", "/speakers", "/shares"}) {
        EXPECT_EQ(server.api("GET", path(id, rest), smirnova).status, 404) << rest;
    }
    EXPECT_EQ(server.api("DELETE", path(id), smirnova).status, 404);
    EXPECT_EQ(server.api("GET", "/meetings", smirnova).json().size(), 0u);

    EXPECT_EQ(server.api("POST", path(id, "/share"), ivanova, {{"login", "smirnova"}}).status, 200);
    // A share needs an existing employee; an unknown login is refused and, as the list below
    // shows, leaves no entry.
    EXPECT_EQ(server.api("POST", path(id, "/share"), ivanova, {{"login", "nobody"}}).status, 400);
    tolvern::Json shares = server.api("GET", path(id, "/shares"), ivanova).json();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0]["login"], "smirnova");
    EXPECT_EQ(shares[0]["name"], "Смирнова Ольга");
    tolvern::Json list = server.api("GET", "/meetings", smirnova).json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["mine"], false);
    // The owner's full name and not the login, ready to be shown in the list.
    EXPECT_EQ(list[0]["shared_by"], "Иванова Анна Сергеевна");
    EXPECT_EQ(server.api("GET", path(id, "/transcript"), smirnova).status, 200);
    // A colleague reads but changes nothing.
    for (const auto& [method, rest, form] :
         std::vector<std::tuple<std::string, std::string, Pairs>>{
             {"POST", "/title", {{"title", "Моё"}}},
             {"POST", "/letter", {{"text", "<p>x</p>"}}},
             {"POST", "/send", {{"to", "self"}}},
             {"POST", "/rebuild", {{"profile", "letter"}}},
             {"POST", "/share", {{"login", "kozlov"}}},
             {"DELETE", "", {}},
         }) {
        // Before the share this caller got 404 for the deletion; now the meeting is visible to
        // her, so the refusal is an open 403.
        Response r = server.api(method, path(id, rest), smirnova, form);
        EXPECT_EQ(r.status, 403) << method << rest;
        // The refusal must carry words to show to the user, not only a status.
        EXPECT_FALSE(r.json()["detail"].get<std::string>().empty());
    }
    // A path segment is decoded once: "%2573mirnova" names the login "%73mirnova".
    EXPECT_EQ(server.api("DELETE", path(id, "/share/%2573mirnova"), ivanova).status, 400);
    // The refused deletion has left the share in place.
    EXPECT_EQ(server.api("GET", path(id), smirnova).status, 200);
    // "%73" is the letter s, so one round of decoding gives "smirnova" and the share is removed.
    // Decoding twice would already have removed it by the request with "%2573" above.
    EXPECT_EQ(server.api("DELETE", path(id, "/share/%73mirnova"), ivanova).status, 204);
    EXPECT_EQ(server.api("GET", path(id), smirnova).status, 404);

    // A login with "/" in it is one segment when encoded, as the client sends it.
    server.control(
        "POST", "/_test/employees",
        {{"login", "sales/anna"}, {"name", "Анна из продаж"}, {"email", "sa@orvanta.test"}});
    ASSERT_EQ(server.api("POST", path(id, "/share"), ivanova, {{"login", "sales/anna"}}).status,
              200);
    // The share with smirnova has been removed, so this is the only one left.
    EXPECT_EQ(server.api("GET", path(id, "/shares"), ivanova).json().size(), 1u);
    // "%2F" may be decoded only after the path has been split at its slashes. Decoded earlier, it
    // would give two segments and miss the route, as the plain slash does below.
    EXPECT_EQ(server.api("DELETE", path(id, "/share/sales%2Fanna"), ivanova).status, 204);
    EXPECT_TRUE(server.api("GET", path(id, "/shares"), ivanova).json().empty());
    // The same rule where the login stands in the middle of a route and not at its end.
    EXPECT_EQ(
        server.api("POST", "/staff/sales%2Fanna/role", ivanova, {{"role", "admin"}}).json()["role"],
        "admin");
    // A path that is not a route is still nothing.
    EXPECT_EQ(server.api("DELETE", path(id, "/share/sales/anna"), ivanova).status, 404);

    // The administrator's sections refuse everybody else.
    for (const auto& [method, route] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/staff"},
             {"POST", "/staff"},
             {"POST", "/staff/petrov/invite"},
             {"POST", "/staff/petrov/role"},
             {"POST", "/devices/1/revoke"},
             {"GET", "/journal"},
             {"GET", "/admin/summary"},
             {"GET", "/admin/waits"},
             {"POST", "/admin/nudge"},
             {"DELETE", "/admin/nudge"},
             {"GET", "/diagnostics"},
             {"GET", "/diagnostics/1"},
             {"PATCH", "/glossary/1"},
             {"DELETE", "/glossary/1"},
         }) {
        // The requests have no form and the numbers needn't belong to anything, for instance no
        // glossary entry has been made here. The answer is 403 all the same, so the role is
        // checked before the input and before the record is looked up.
        EXPECT_EQ(server.api(method, route, petrov).status, 403) << method << " " << route;
    }
    // The same route opens for the administrator, so the refusals above come from the role.
    EXPECT_EQ(server.api("GET", "/staff", ivanova).status, 200);
}

TEST_F(Api, OwnerChangesTheMeeting) {
    std::int64_t id = ready_meeting();
    Response renamed = server.api("POST", path(id, "/title"), ivanova, {{"title", "  Новое  "}});
    EXPECT_EQ(renamed.json()["title"], "Новое");
    // The title is trimmed first, so one made of spaces is empty and is refused.
    EXPECT_EQ(server.api("POST", path(id, "/title"), ivanova, {{"title", " "}}).status, 400);
    // A long letter has to come back whole: 20000 characters and the 7 of the tags.
    std::string big(20000, 'x');
    EXPECT_EQ(
        server.api("POST", path(id, "/letter"), ivanova, {{"text", "<p>" + big + "</p>"}}).status,
        204);
    EXPECT_EQ(server.api("GET", path(id), ivanova).json()["letter"], "<p>" + big + "</p>");
    Response rebuilt = server.api("POST", path(id, "/rebuild"), ivanova, {{"profile", "protocol"}});
    // A rebuild returns the meeting to work at once, with the new profile already on the card,
    // before any step of processing.
    EXPECT_EQ(rebuilt.json()["status"], "summarizing");
    EXPECT_EQ(rebuilt.json()["profile"], "protocol");
    EXPECT_EQ(server.api("DELETE", path(id), ivanova).status, 409);  // still in work
    // Finishes the rebuild. Without this step the meeting stays in work and the deletion below
    // would get 409 again.
    server.control("POST", "/_test/process", {{"meeting_id", id}});
    // A heading of the protocol. It also shows that the rebuild replaced the letter of x's saved
    // by hand above.
    EXPECT_NE(server.api("GET", path(id), ivanova)
                  .json()["letter"]
                  .get<std::string>()
                  .find("Открытые вопросы"),
              std::string::npos);
    // A refused profile must leave the meeting as it was: had it gone back to work, the next
    // deletion would be answered with 409.
    EXPECT_EQ(server.api("POST", path(id, "/rebuild"), ivanova, {{"profile", "nope"}}).status, 400);
    EXPECT_EQ(server.api("DELETE", path(id), ivanova).status, 204);
    EXPECT_EQ(server.api("GET", path(id), ivanova).status, 404);
    // Deletion takes the folder with the recording from the disk too, not only the record.
    EXPECT_FALSE(fs::exists(server.data() / "meetings" / std::to_string(id)));
}

TEST_F(Api, ProfileAndSummaryAddress) {
    tolvern::Json me = server.api("GET", "/me", petrov).json();
    EXPECT_EQ(me["login"], "petrov");
    EXPECT_EQ(me["role"], "user");
    // Null means that no address has been chosen yet.
    EXPECT_TRUE(me["summary_email"].is_null());
    Response ok =
        server.api("PUT", "/me/summary-email", petrov, {{"email", "  Petrov@Kavri.test "}});
    EXPECT_EQ(ok.json()["summary_email"], "petrov@kavri.test");
    EXPECT_EQ(server.api("GET", "/me", petrov).json()["summary_email"], "petrov@kavri.test");
    // The domain is compared as a whole: kavri.test is accepted, its subdomain mail.kavri.test is
    // not.
    Response sub = server.api("PUT", "/me/summary-email", petrov, {{"email", "p@mail.kavri.test"}});
    EXPECT_EQ(sub.status, 400);
    // A prefix test again: the message names the domain that was refused, and the text after it is
    // left open.
    EXPECT_EQ(
        sub.json()["detail"].get<std::string>().rfind("Адрес @mail.kavri.test не подходит", 0), 0u);
    // An empty address is a valid request that clears the choice. It reads back as an empty
    // string, unlike the null before the first choice.
    EXPECT_EQ(
        server.api("PUT", "/me/summary-email", petrov, {{"email", ""}}).json()["summary_email"],
        "");
}

// The directory has two layers: a shared one for everybody, changed only by those allowed, and a
// personal one for each employee. The test goes through saving and searching, then takes tables
// out and back in; the counts at the end depend on the entries made at the start.
TEST_F(Api, DirectoryLayersContactsAndTables) {
    // Saved with capitals in the address, which is stored in lower case; that is how the second
    // save below finds the same entry.
    Response mine = server.api("POST", "/directory", smirnova,
                               {{"name", "Орлов Пётр"},
                                {"company", "Ветер"},
                                {"position", ""},
                                {"email", "Orlov@Wind.test"},
                                {"scope", "personal"}});
    ASSERT_EQ(mine.status, 200) << mine.body;
    // The same address again updates the entry.
    server.api("POST", "/directory", smirnova,
               {{"name", "Орлов Пётр Ильич"}, {"email", "orlov@wind.test"}, {"scope", ""}});
    tolvern::Json dir =
        server.api("GET", "/directory", smirnova, {}, {{"q", ""}, {"scope", ""}, {"limit", "500"}})
            .json();
    // Still one after two saves, and the second had an empty scope, so an empty scope means the
    // personal layer.
    EXPECT_EQ(dir["counts"]["personal"], 1);
    EXPECT_EQ(dir["counts"]["shared"], 3);
    EXPECT_EQ(dir["can_edit_shared"], false);
    // Case is ignored for Cyrillic too: "ОРЛОВ" has to find "Орлов", which lowering only Latin
    // letters would miss.
    tolvern::Json found =
        server.api("GET", "/directory", smirnova, {}, {{"q", "ОРЛОВ"}, {"scope", "personal"}})
            .json()["people"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["name"], "Орлов Пётр Ильич");
    // Somebody else's personal layer is not theirs to see or delete.
    EXPECT_EQ(server.api("GET", "/directory", petrov).json()["counts"]["personal"], 0);
    // The answer is 404 and not 403, so it doesn't tell that the entry exists in someone else's
    // layer.
    EXPECT_EQ(
        server.api("DELETE", "/directory/" + std::to_string(found[0]["id"].get<int>()), petrov)
            .status,
        404);
    // The shared layer: only those allowed.
    Pairs shared = {{"name", "Новый Общий"}, {"scope", "shared"}};
    // The same form is sent twice, so only the right to edit the shared layer makes the difference
    // between 403 and 200.
    EXPECT_EQ(server.api("POST", "/directory", smirnova, shared).status, 403);
    EXPECT_EQ(server.api("POST", "/directory", petrov, shared).status, 200);
    EXPECT_EQ(server.api("POST", "/directory", smirnova, {{"name", " "}}).status, 400);

    // Suggestions come from the directory and from past meetings.
    EXPECT_EQ(server.api("GET", "/contacts", smirnova, {}, {{"q", "  "}}).json().size(), 0u);
    tolvern::Json c =
        server.api("GET", "/contacts", smirnova, {}, {{"q", "сидор"}, {"limit", "10"}}).json();
    ASSERT_EQ(c.size(), 1u);
    // There are no meetings in this test, so this suggestion comes from the shared layer of the
    // directory.
    EXPECT_EQ(c[0]["email"], "sidorchuk@quartzline.test");

    // Export, template, reading a table back, importing.
    Response csv = server.api("GET", "/directory/export", smirnova, {}, {{"scope", "personal"}});
    // The second save left out the company, and the "Ветер" of the first is gone: an update
    // replaces the whole entry, and fields not sent become empty.
    EXPECT_NE(csv.body.find("Орлов Пётр Ильич;;;orlov@wind.test;мои"), std::string::npos);
    Response book = server.api("GET", "/directory/template", smirnova);
    ASSERT_EQ(book.status, 200);
    // An .xlsx workbook is a zip archive, and those begin with "PK".
    EXPECT_EQ(book.body.substr(0, 2), "PK");
    // Sends a table from memory, so the file path of the part stays empty. The declared type is
    // the same general one for all tables and says nothing about the format.
    auto parse = [&](const std::string& bytes, const std::string& name) {
        Request r;
        r.method = "POST";
        r.url = server.server() + "/directory/parse";
        r.headers = {{"Authorization", "Bearer " + smirnova}};
        r.parts = {{"table", bytes, name, "application/octet-stream", {}}};
        return http(r);
    };
    // The template has to be readable by the server's own import, example row included.
    tolvern::Json from_book = parse(book.body, "шаблон.xlsx").json()["people"];
    ASSERT_EQ(from_book.size(), 1u);  // the example row
    EXPECT_EQ(from_book[0]["name"], "Иванов Иван Иванович");
    // Several things at once: a byte order mark, columns in another order and found by their
    // titles, no column for the position, a semicolon inside quotes that must not split the cell,
    // and a row of empty cells that is dropped.
    tolvern::Json from_csv =
        parse(
            "\xEF\xBB\xBF"
            "Почта;ФИО;Компания\r\na@b.test;Первый Человек;\"Рога; и копыта\"\r\n;;\r\n",
            "list.csv")
            .json()["people"];
    ASSERT_EQ(from_csv.size(), 1u);
    EXPECT_EQ(from_csv[0]["name"], "Первый Человек");
    EXPECT_EQ(from_csv[0]["company"], "Рога; и копыта");
    EXPECT_EQ(from_csv[0]["email"], "a@b.test");
    // The length is given because the text begins with a zero byte: made from the literal alone,
    // the string would be empty.
    EXPECT_EQ(parse(std::string("\0\1\2", 3), "x.bin").status, 400);
    // The people go back exactly as the parsing returned them, as JSON text in a form field.
    Response bulk =
        server.api("POST", "/directory/bulk", smirnova,
                   {{"people", tolvern::json_compact(from_csv)}, {"scope", "personal"}});
    EXPECT_EQ(bulk.json()["imported"], 1);
    // The entry made at the start and the imported one. The refused saves in between have added
    // nothing.
    EXPECT_EQ(server.api("GET", "/directory", smirnova).json()["counts"]["personal"], 2);
}

// A list follows the same matching as single saves: by address first, by name where there is no
// address. Rows are taken in order, so a later one can update an entry made by an earlier one of
// the same list.
TEST_F(Api, ABulkSaveFollowsTheRulesOfSavingOneByOne) {
    server.api("POST", "/directory", smirnova,
               {{"name", "Анна Старая"}, {"email", "anna@x.test"}, {"scope", "personal"}});
    server.api("POST", "/directory", smirnova, {{"name", "Борис"}, {"scope", "personal"}});
    const tolvern::Json rows = {
        {{"name", "Анна Новая"}, {"email", "ANNA@x.test"}},    // the same address: updated
        {{"name", "  борис "}, {"company", "Ветер"}},          // no address, the same name
        {{"name", "Вера"}, {"email", "vera@x.test"}},          // new
        {{"name", "Вера Иванова"}, {"email", "vera@x.test"}},  // the row above, updated
        {{"name", "Не адрес"}, {"email", "not an address"}},   // refused, the rest go on
        {{"name", " "}},                                       // no name: not a row
        "строка",                                              // not an object: not a row
    };
    Response bulk = server.api("POST", "/directory/bulk", smirnova,
                               {{"people", tolvern::json_compact(rows)}, {"scope", "personal"}});
    ASSERT_EQ(bulk.status, 200) << bulk.body;
    // Rows saved are counted, not entries: Анна, борис, Вера and Вера Иванова make 4, though the
    // last two are one entry. The bad address and the two that are not rows are left out.
    EXPECT_EQ(bulk.json()["imported"], 4);
    std::map<std::string, std::string> saved;  // name -> company|email
    const tolvern::Json listed =
        server.api("GET", "/directory", smirnova, {}, {{"scope", "personal"}}).json();
    for (const auto& p : listed["people"]) {
        saved[p["name"]] = p["company"].get<std::string>() + "|" + p["email"].get<std::string>();
    }
    // Three entries remain. The name is trimmed and takes the new spelling, so "Борис" has become
    // "борис" and got a company, and the old name of Анна is gone.
    EXPECT_EQ(saved, (std::map<std::string, std::string>{{"Анна Новая", "|anna@x.test"},
                                                         {"борис", "Ветер|"},
                                                         {"Вера Иванова", "|vera@x.test"}}));
    // The shared layer stays for those allowed, the whole list refused at once.
    EXPECT_EQ(server
                  .api("POST", "/directory/bulk", smirnova,
                       {{"people", tolvern::json_compact(rows)}, {"scope", "shared"}})
                  .status,
              403);
}

// A spreadsheet takes a cell starting with =, +, - or @ for a formula; an apostrophe in front
// makes it text. The hyphen inside the ordinary name isn't at the start, so that cell stays
// untouched.
TEST_F(Api, ExportedCellsAreNeverFormulas) {
    // What a spreadsheet would run as a formula comes out as text; the rest as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=HYPERLINK(\"http://evil.test\";\"клик\")",
         "\"'=HYPERLINK(\"\"http://evil.test\"\";\"\"клик\"\")\""},
        {"+7 999 000-00-00", "'+7 999 000-00-00"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"Обычное имя - с дефисом", "Обычное имя - с дефисом"},
    };
    // The names are saved as typed, with 200: the protection belongs to the export and does not
    // restrict what may be entered.
    for (const auto& [name, cell] : cases) {
        ASSERT_EQ(
            server.api("POST", "/directory", smirnova, {{"name", name}, {"scope", "personal"}})
                .status,
            200)
            << name;
    }
    const std::string csv =
        server.api("GET", "/directory/export", smirnova, {}, {{"scope", "personal"}}).body;
    for (const auto& [name, cell] : cases) {
        // The line breaks on both sides pin down the whole row, so a cell with anything extra
        // before or after it would not match. In the first case the apostrophe is added before the
        // quoting: it stands inside the outer quotes, and the inner quotes are doubled.
        EXPECT_NE(csv.find("\r\n" + cell + ";;;;мои\r\n"), std::string::npos) << name << "\n"
                                                                              << csv;
    }
}

// Only participants who aren't in the directory yet are offered. The first one's address is
// already there, so just Новиков is left.
TEST_F(Api, NewContactsOfAMeeting) {
    std::int64_t id = ready_meeting(
        "Сидорчук Иван Петрович; Кварц-Лайн; sidorchuk@quartzline.test\nНовиков Олег; Рассвет; "
        "novikov@dawn.test");
    tolvern::Json people = server.api("GET", path(id, "/new-contacts"), ivanova).json()["people"];
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0]["name"], "Новиков Олег");
    EXPECT_EQ(people[0]["company"], "Рассвет");
}

// An answer about a misheard name is tied to a meeting the employee can see, goes into a glossary
// that others read too, and changes the letters made after it.
TEST_F(Api, GlossaryTeachesTheNextLetter) {
    std::int64_t id = ready_meeting();
    EXPECT_EQ(
        server
            .api("POST", "/glossary", ivanova, {{"correct", "Кварц-Лайн"}, {"heard", "Кварцлайн"}})
            .status,
        400);  // no meeting
    EXPECT_EQ(server
                  .api("POST", "/glossary", smirnova,
                       {{"correct", "Кварц-Лайн"},
                        {"heard", "Кварцлайн"},
                        {"meeting", std::to_string(id)}})
                  .status,
              404);  // not their meeting
    Pairs answer = {
        {"correct", "Кварц-Лайн"}, {"heard", "Кварцлайн"}, {"meeting", std::to_string(id)}};
    ASSERT_EQ(server.api("POST", "/glossary", ivanova, answer).status, 201);
    // Index 1 is "heard" in the list above; the correct form stays the same. The first answer
    // creates the entry and gets 201, the second only adds a variant to it and gets 200.
    answer[1].second = "кварц лайн";
    EXPECT_EQ(server.api("POST", "/glossary", ivanova, answer).status, 200);
    tolvern::Json g = server.api("GET", "/glossary", smirnova).json();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]["variants"], tolvern::Json::array({"Кварцлайн", "кварц лайн"}));
    // Two answers were accepted; the two refused above are not counted.
    EXPECT_EQ(g[0]["seen"], 2);
    EXPECT_EQ(g[0]["added_by"], "ivanova");

    // The second meeting uses the same recording and so meets the same misheard name, but its
    // letter is written when the glossary already has the entry.
    std::int64_t next = ready_meeting();
    std::string letter = server.api("GET", path(next), ivanova).json()["letter"];
    EXPECT_EQ(letter.find("Кварцлайн (?)"), std::string::npos);
    EXPECT_NE(letter.find("Кварц-Лайн"), std::string::npos);
    // The glossary settles the name only; a passage that could not be made out stays marked.
    EXPECT_NE(letter.find("[неразборчиво:"), std::string::npos);

    std::string entry = "/glossary/" + std::to_string(g[0]["id"].get<int>());
    EXPECT_EQ(server.api("PATCH", entry, ivanova, {{"correct", "КварцЛайн"}}).json()["correct"],
              "КварцЛайн");
    EXPECT_EQ(server.api("DELETE", entry, ivanova).status, 204);
    // Deleting again finds nothing, which also shows that the first deletion took effect.
    EXPECT_EQ(server.api("DELETE", entry, ivanova).status, 404);
}

// A personal template goes through its whole life: made from a description, corrected, chosen as
// the default, deleted. Then come the limit on their number and a trial by mail. The steps share
// one server, so the limit is checked after the deletion.
TEST_F(Api, Templates) {
    tolvern::Json list = server.api("GET", "/templates", smirnova).json();
    EXPECT_TRUE(list["default"].is_null()) << "nothing chosen yet";
    EXPECT_EQ(list["items"].size(), 3u);
    EXPECT_FALSE(list["hints"].empty());
    int limit = list["limit"];
    EXPECT_EQ(
        server.api("POST", "/templates", smirnova, {{"wishes", "коротко"}, {"title", ""}}).status,
        400);
    // The description is turned into settings: the words about a messenger give the medium, and
    // the heading in quotes becomes a section of its own. An empty title is allowed here.
    Response made = server.api(
        "POST", "/templates", smirnova,
        {{"wishes",
          "Оставь только договорённости и что мы должны сделать, разделы с идеями убери. "
          "Добавь раздел «Что обещали клиенту». Пишу в мессенджер, покороче."},
         {"title", ""}});
    ASSERT_EQ(made.status, 201) << made.body;
    tolvern::Json t = made.json()["template"];
    EXPECT_EQ(t["personal"], true);
    EXPECT_EQ(t["medium"], "мессенджер");
    EXPECT_EQ(t["custom"][0]["title"], "Что обещали клиенту");
    EXPECT_FALSE(made.json()["comment"].get<std::string>().empty());
    std::string key = t["key"];
    // A correction is applied to the existing template, not to a new one, and a title sent along
    // renames it.
    tolvern::Json fixed =
        server
            .api("POST", "/templates/" + key + "/fix", smirnova,
                 {{"changes", "добавь открытые вопросы"}, {"title", "Клиентский"}})
            .json()["template"];
    EXPECT_EQ(fixed["title"], "Клиентский");
    EXPECT_NE(std::find(fixed["sections"].begin(), fixed["sections"].end(), "questions"),
              fixed["sections"].end());
    // Personal templates are nobody else's business.
    EXPECT_EQ(server.api("POST", "/templates/" + key + "/fix", petrov, {{"changes", "x"}}).status,
              404);
    EXPECT_EQ(server.api("POST", "/templates/default", smirnova, {{"key", key}}).json()["default"],
              key);
    // The three built-in profiles come first, so the personal one is at index 3.
    EXPECT_EQ(server.api("GET", "/profiles", smirnova).json()[3]["default"], true);
    // Built-in templates are visible to her but can't be deleted, hence 403; someone else's
    // personal one above is answered with 404.
    EXPECT_EQ(server.api("DELETE", "/templates/letter", smirnova).status, 403);
    EXPECT_EQ(server.api("DELETE", "/templates/" + key, smirnova).status, 204);
    // Deleting the chosen template clears the choice as well, so no default points to something
    // that is gone.
    EXPECT_TRUE(server.api("GET", "/templates", smirnova).json()["default"].is_null())
        << "the chosen template is gone";
    EXPECT_EQ(server.api("GET", "/profiles", smirnova).json()[0]["default"], true)
        << "the list of profiles still falls back to the letter";
    EXPECT_EQ(server.api("DELETE", "/templates/" + key, smirnova).status, 404);

    // With the limit at 1, the next template is accepted and the one after it refused. The one
    // deleted above takes no place, otherwise the first of the two would fail already.
    server.control("POST", "/_test/settings", {{"personal_limit", 1}});
    Pairs wish = {{"wishes", "Нужен подробный протокол со всеми деталями для команды."}};
    EXPECT_EQ(server.api("POST", "/templates", smirnova, wish).status, 201);
    EXPECT_EQ(server.api("POST", "/templates", smirnova, wish).status, 400);
    (void)limit;

    // A trial on one's own processed meeting arrives by mail.
    std::int64_t id = ready_meeting();
    tolvern::Json meetings = server.api("GET", "/templates/meetings", ivanova).json()["items"];
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0]["id"], id);
    // 202 means accepted and not yet done: the trial letter is made after the answer, which is why
    // the mail has to be waited for.
    EXPECT_EQ(
        server.api("POST", "/templates/protocol/try", ivanova, {{"meeting_id", std::to_string(id)}})
            .status,
        202);
    tolvern::Json mails;
    // Asks up to 50 times with 50 ms in between, about 2.5 s at most, and stops as soon as a mail
    // is there. The size check after the loop reports a mail that did not come.
    for (int i = 0; i < 50 && mails.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mails = server.control("GET", "/_test/mails");
    }
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["kind"], "template-try");
    // A heading of the protocol, so the trial used the template that was asked for.
    EXPECT_NE(mails[0]["body"].get<std::string>().find("Подробности"), std::string::npos);
}

// A template for a messenger gives a letter in plain text, with the signature added as text too.
TEST_F(Api, APlainLetterEndsWithTheSharedSignature) {
    Response made = server.api("POST", "/templates", ivanova,
                               {{"wishes", "Пишу в мессенджер, покороче."}, {"title", ""}});
    ASSERT_EQ(made.status, 201) << made.body;
    // The rest of the test makes sense only if the wish was understood as a messenger, so it stops
    // here otherwise.
    ASSERT_EQ(made.json()["template"]["medium"], "мессенджер");
    Response r = upload(
        ivanova,
        {{"title", "Коротко"}, {"profile", made.json()["template"]["key"].get<std::string>()}},
        audio);
    ASSERT_EQ(r.status, 201) << r.body;
    const std::int64_t id = r.json()["id"];
    // The same steps as in ready_meeting(), which can't choose a profile.
    server.control("POST", "/_test/process", {{"meeting_id", id}, {"until", "needs_speakers"}});
    server.api("POST", path(id, "/speakers"), ivanova, {{"names", "{}"}});
    server.control("POST", "/_test/process", {{"meeting_id", id}, {"until", "ready"}});
    const std::string letter = server.api("GET", path(id), ivanova).json()["letter"];
    // The signature is taken from the program's own function and not copied here, so a change of
    // its wording doesn't break the test. The line break before it must be there too.
    EXPECT_TRUE(letter.ends_with("\n" + tolvern::подпись::текстом())) << letter;
    EXPECT_EQ(letter.find("<"), std::string::npos) << "plain text";
}

// One employee is added and signs in by invitation; another has his role changed and his device
// revoked. The journal at the end is checked for the traces of these steps, so they have to come
// first.
TEST_F(Api, StaffDevicesJournalAndInvitations) {
    Response added =
        server.api("POST", "/staff", ivanova,
                   {{"name", "Новикова Вера"}, {"email", "Novikova@Orvanta.test"}, {"role", ""}});
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_EQ(added.json()["login"], "novikova");
    std::string code = added.json()["code"];
    // An address outside the company's domain can't be added to the staff.
    EXPECT_EQ(server.api("POST", "/staff", ivanova, {{"name", "Чужой"}, {"email", "x@gmail.test"}})
                  .status,
              400);
    EXPECT_EQ(server
                  .api("POST", "/staff", ivanova,
                       {{"name", "Повтор"}, {"email", "novikova@orvanta.test"}})
                  .status,
              409);
    // The invitation code signs the new employee in.
    Browser browser;
    // The second value goes into the address as the challenge. The first would be needed to
    // exchange the code for a token, which this test doesn't do.
    auto pair = pkce();
    std::string url = server.oidc() +
                      "/auth?client_id=oauth-client-recorder-desktop&response_type=code&"
                      "redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&scope=openid&state=s&"
                      "nonce=n&code_challenge=" +
                      pair.second + "&code_challenge_method=S256";
    EXPECT_FALSE(browser.authorize(url, "novikova", code).empty());

    EXPECT_EQ(server.api("POST", "/staff/petrov/role", ivanova, {{"role", "admin"}}).json()["role"],
              "admin");
    EXPECT_EQ(server.api("POST", "/staff/petrov/role", ivanova, {{"role", "boss"}}).status, 400);
    // Puts the role back, so he is an ordinary user again for the rest of the test.
    server.api("POST", "/staff/petrov/role", ivanova, {{"role", "user"}});
    // The administrator can't take the role away from herself.
    EXPECT_EQ(server.api("POST", "/staff/ivanova/role", ivanova, {{"role", "user"}}).status, 400);

    // A token alone doesn't show which version the program has; this call brings it, and the
    // device's entry below is checked for it.
    server.api("GET", "/me", petrov);
    tolvern::Json staff = server.api("GET", "/staff", ivanova).json();
    tolvern::Json petrov_entry;
    // Found by login, so the test doesn't depend on the order of the list.
    for (const auto& s : staff) {
        if (s["login"] == "petrov")
            petrov_entry = s;
    }
    ASSERT_EQ(petrov_entry["devices"].size(), 1u);
    EXPECT_EQ(petrov_entry["connected"], true);
    int device = petrov_entry["devices"][0]["id"];
    EXPECT_EQ(petrov_entry["devices"][0]["version"], "0.3.23");
    EXPECT_EQ(server.api("POST", "/devices/" + std::to_string(device) + "/revoke", ivanova).status,
              200);
    // The token was issued before the revocation and stops working at once. The refused call is
    // also what puts "denied_revoked" into the journal, so it has to come before the journal is
    // read.
    EXPECT_EQ(server.api("GET", "/me", petrov).status, 401);
    tolvern::Json journal =
        server.api("GET", "/journal", ivanova, {}, {{"login", "petrov"}}).json();
    std::vector<std::string> events;
    for (const auto& e : journal)
        events.push_back(e["event"]);
    // "activated" and "in" come from getting the token in the fixture, the others from the steps
    // of this test.
    for (const char* wanted : {"activated", "in", "role", "device_revoked", "denied_revoked"}) {
        EXPECT_NE(std::find(events.begin(), events.end(), wanted), events.end()) << wanted;
    }
    EXPECT_EQ(server.api("GET", "/journal", ivanova, {}, {{"limit", "2"}}).json().size(), 2u);
}

TEST_F(Api, SummaryWaitsAndTheCallToUpdate) {
    ready_meeting();
    tolvern::Json s = server.api("GET", "/admin/summary", ivanova).json();
    // Four employees in all, and the fixture has signed three of them in. Only ivanova has
    // uploaded anything, which gives the one who tried.
    EXPECT_EQ(s["staff_total"], 4);
    EXPECT_EQ(s["logged_in"], 3);
    EXPECT_EQ(s["tried"], 1);
    EXPECT_EQ(s["meetings"], 1);
    EXPECT_EQ(s["ready"], 1);
    EXPECT_EQ(s["habit"], 3);
    EXPECT_EQ(s["versions"]["0.3.23"], 1);  // only she has been in touch
    // The other two have signed in but made no call yet, so their version is unknown and stands
    // under an empty key: 1 + 2 make the 3 signed in.
    EXPECT_EQ(s["versions"][""], 2);
    // The fourth employee is listed too, though she or he has not signed in.
    EXPECT_EQ(s["people"].size(), 4u);
    tolvern::Json waits = server.api("GET", "/admin/waits", ivanova).json();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0]["status"], "ready");

    EXPECT_TRUE(server.api("GET", "/update-call", petrov).json()["version"].is_null());
    EXPECT_EQ(server.api("POST", "/admin/nudge", ivanova).status, 409);  // nothing published
    // Any folder will do here: only the version matters for the call to update.
    server.control("POST", "/_test/build",
                   {{"folder", folder->path().string()}, {"version", "0.4.0"}});
    EXPECT_EQ(server.api("POST", "/admin/nudge", ivanova).json()["version"], "0.4.0");
    EXPECT_EQ(server.api("GET", "/update-call", petrov).json()["version"], "0.4.0");
    EXPECT_EQ(server.api("DELETE", "/admin/nudge", ivanova).status, 200);
    // Once the call is withdrawn, the program gets null again, as before it was made.
    EXPECT_TRUE(server.api("GET", "/update-call", petrov).json()["version"].is_null());
}

TEST_F(Api, DiagnosticsKeepTheLastThreeAndTextsOneByOne) {
    // The texts are numbered to tell which reports remain, and only the fourth has a note.
    for (int i = 1; i <= 4; ++i) {
        Response r = server.api("POST", "/diagnostics", petrov,
                                {{"text", "строка журнала " + std::to_string(i)},
                                 {"version", "0.3.23"},
                                 {"note", i == 4 ? "не отправляется" : ""}});
        ASSERT_EQ(r.status, 201);
    }
    tolvern::Json list = server.api("GET", "/diagnostics", ivanova, {}, {{"limit", "100"}}).json();
    // Four were sent and up to 100 asked for, so the fourth one is missing because only three are
    // kept. The newest comes first.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["note"], "не отправляется");
    // The list leaves the text out and gives its size instead; the text itself is fetched by id
    // below.
    EXPECT_EQ(list[0]["text"], "");
    // The size is in bytes, not letters: in UTF-8 the 13 Cyrillic letters take 26, and with two
    // spaces and a digit that makes 29.
    EXPECT_EQ(list[0]["size"], std::string("строка журнала 4").size());
    tolvern::Json one =
        server.api("GET", "/diagnostics/" + std::to_string(list[0]["id"].get<int>()), ivanova)
            .json();
    EXPECT_EQ(one["text"], "строка журнала 4");
    EXPECT_EQ(server.api("GET", "/diagnostics", ivanova, {}, {{"login", "kozlov"}}).json().size(),
              0u);
    EXPECT_EQ(server.api("POST", "/diagnostics", petrov, {{"text", "  "}}).status, 400);
}

// Files are handed out only from the published folder, by the same paths as in the manifest.
// Whatever else is asked for gets a plain 404.
TEST_F(Api, PublishedBuildStaysInItsFolder) {
    testing_support::TempDir build;
    testing_support::write_text(build / "Orvanta Rec.exe", std::string(300000, 'x'));
    testing_support::write_text(build / "plugins/platforms/qwindows.dll", "dll");
    // Lies outside the build; the symbolic link at the end of the test points to it.
    testing_support::write_text(folder->path() / "secret.txt", "outside");
    // Before anything is published the version is null, while the manifest is a 404.
    EXPECT_TRUE(server.api("GET", "/widget/version", petrov).json()["version"].is_null());
    EXPECT_EQ(server.api("GET", "/widget/manifest", petrov).status, 404);
    server.control("POST", "/_test/build",
                   {{"folder", build.path().string()}, {"version", "0.3.24"}});
    EXPECT_EQ(server.api("GET", "/widget/version", petrov).json()["version"], "0.3.24");
    tolvern::Json m = server.api("GET", "/widget/manifest", petrov).json();
    EXPECT_EQ(m["version"], "0.3.24");
    ASSERT_EQ(m["files"].size(), 2u);
    // The name has a space, so the request for the file below also shows that it survives encoding
    // in the query.
    EXPECT_EQ(m["files"][0]["path"], "Orvanta Rec.exe");
    EXPECT_EQ(m["files"][0]["size"], 300000);
    EXPECT_EQ(m["files"][1]["path"], "plugins/platforms/qwindows.dll");
    Response file = server.api("GET", "/widget/file", petrov, {}, {{"path", "Orvanta Rec.exe"}});
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.body, std::string(300000, 'x'));
    // Climbing up, directly and through a subfolder, absolute paths, an existing file written with
    // backslashes, an empty path, a folder in place of a file, and a drive letter. The answer is
    // the same for each, so it doesn't reveal what exists.
    for (const char* bad :
         {"../secret.txt", "plugins/../../secret.txt", "/etc/passwd",
          "plugins\\platforms\\qwindows.dll", "", "plugins", "C:/Windows/win.ini"}) {
        EXPECT_EQ(server.api("GET", "/widget/file", petrov, {}, {{"path", bad}}).status, 404)
            << bad;
    }
    // The path of the link looks ordinary and stays in the folder; only its target is outside. No
    // rule about dots and slashes would notice it.
    fs::create_symlink(folder->path() / "secret.txt", build / "link.txt");
    EXPECT_EQ(server.api("GET", "/widget/file", petrov, {}, {{"path", "link.txt"}}).status, 404);
}

}  // namespace

// The control interface puts meetings into the list in the state given, with no upload and no
// processing, so a "ready" or "failed" one is there at once.
TEST_F(Api, MeetingsMadeAtOnceForAList) {
    const tolvern::Json made = server.control("POST", "/_test/meetings",
                                              {{"login", "smirnova"},
                                               {"meetings",
                                                {{{"title", "Первая"},
                                                  {"status", "failed"},
                                                  {"source", "recorded"},
                                                  {"started", "2026-05-04T14:00:00+03:00"},
                                                  {"error", "Файл повреждён"}},
                                                 {{"title", "Вторая"},
                                                  {"status", "ready"},
                                                  {"summary", "итог"},
                                                  {"letter", "<p>Итог</p>"}}}}});
    ASSERT_EQ(made["ids"].size(), 2u);
    // The identifiers come back in the order in which the meetings were given.
    const std::int64_t first = made["ids"][0];
    const std::int64_t second = made["ids"][1];
    const tolvern::Json list = server.api("GET", "/meetings", smirnova).json();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], second);  // newest first
    EXPECT_EQ(list[1]["title"], "Первая");
    EXPECT_EQ(list[1]["source"], "recorded");
    // The time keeps the offset it was given with and isn't converted.
    EXPECT_EQ(list[1]["started"], "2026-05-04T14:00:00+03:00");
    const tolvern::Json failed = server.api("GET", path(first), smirnova).json();
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["error"], "Файл повреждён");
    EXPECT_EQ(server.api("GET", path(second), smirnova).json()["summary"], "итог");

    // A meeting's summary and title by the control of one meeting.
    server.control("POST", "/_test/meetings/" + std::to_string(second),
                   {{"summary", ""}, {"title", "Переименована"}});
    const tolvern::Json changed = server.api("GET", path(second), smirnova).json();
    EXPECT_EQ(changed["summary"], "");
    EXPECT_EQ(changed["title"], "Переименована");
}
