// The control actions that reach the server, run by the tray's action layer
// against the stand-in over real HTTP: meetings and their paging, the letter
// with its revision and its marks, output files, speakers, and the
// command-line update through the injected platform and program folder.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTest>
#include <chrono>
#include <regex>
#include <thread>

#include "nostrel/control/action_layer.h"
#include "nostrel/control/server_actions.h"
#include "nostrel/server/client_records.h"
#include "nostrel/system/app.h"
#include "nostrel/ui/shell/client_control.h"
#include "nostrel/updates/obnovlenie.h"
#include "standin.h"
#include "support.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"
#include "tray_bench.h"

using nostrel::control::ControlError;
using nostrel::ui::ClientControl;
using testing_support::TempDir;
using testing_support::write_text;
using tolvern::Json;
using namespace tray_bench;

namespace {

// The limit for waiting until a tray's upload has ended, shared by settle() and the second tray in
// the speakers test.
constexpr int WAIT_MS = 60000;

// What the control server would answer: OK with the data, or the code.
struct Outcome {
    // Holds "OK", the code carried by a ControlError, or one of the two codes that run() assigns.
    // Data stays null unless the action succeeded, and details are filled from a ControlError
    // alone.
    std::string code;
    Json data;
    Json details;
    std::string message;
};

// Lets a failed assertion print the whole outcome, so an unexpected code comes with its message
// and details.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.code << " " << o.message << " " << o.data.dump() << " " << o.details.dump();
}

// Turns a call that answers or throws into one value the tests can compare. The handlers are tried
// in order, so std::exception stands last and collects what the two named types leave. For
// updates.install this runs the first phase only: the result is "prepared" and activation is a
// separate call.
Outcome run(ClientControl& control, const std::string& action, const Json& args) {
    Outcome o;
    try {
        o.data = control.execute(action, args);
        o.code = "OK";
    } catch (const ControlError& e) {
        o.code = e.code();
        o.details = e.details();
        o.message = e.what();
    } catch (const client::ServerError& e) {
        o.code = "SERVER_ERROR";
        o.message = e.what();
    } catch (const std::exception& e) {
        o.code = "INTERNAL_ERROR";
        o.message = e.what();
    }
    return o;
}

// Gives the digest as lower-case hex. The tests work out the expected revisions and file checksums
// with it, instead of trusting the value in the answer.
std::string sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Lists direct children only, in no fixed order, so callers look at the count and not at
// positions. A folder counts as one entry whatever it contains.
std::vector<fs::path> entries_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.push_back(e.path());
    }
    return out;
}

// Joins a signed-in user, a tray built by the bench and a ClientControl over that tray. The
// control refers to the tray, so the tray is made before it and destroyed after it.
class ServerActions : public testing_support::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        b.emplace(me);
        tray = b->make();
        settle();
        control = std::make_unique<ClientControl>(*tray);
        // The one recording that upload() sends every time, so meetings in a test differ by title,
        // participants and owner.
        write_text(file / "встреча.opus", "opus bytes");
    }
    // The control goes first because it refers to the tray. The tray is checked because a skipped
    // SetUp leaves it null, and settle() would dereference it.
    void TearDown() override {
        control.reset();
        if (tray) {
            settle();
        }
        tray.reset();
    }

    // Needs a tray to exist. A timeout is reported as a failure, but the test goes on.
    void settle() {
        EXPECT_TRUE(testing_support::spin_until([&] { return !tray->upload_running(); }, WAIT_MS))
            << "the upload still runs";
    }

    // Goes straight through Client, not through the control under test, and takes the settings as
    // a parameter so that a meeting can belong to another user.
    long long upload(const Settings& who, const std::string& title,
                     const std::string& participants = {}) {
        return client::Client(who).send(file / "встреча.opus", title, "letter", participants).id;
    }
    // Changes the named fields of a meeting through the server's test endpoint, which brings it to
    // a status such as "ready" without waiting for any processing.
    void set(long long id, const Json& body) {
        standin->control("POST", "/_test/meetings/" + std::to_string(id), body);
    }

    TempDir file;
    // Together with xdg_ below, this moves the per-user data folder into a temporary one. Members
    // are destroyed in reverse order, so the bench and tray go before the environment is restored.
    testing_support::ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
    TempDir profile;
    // Reads the path of profile in its initializer, so profile has to be declared above it.
    testing_support::ScopedEnv xdg_{"XDG_DATA_HOME", tolvern::path_text(profile.path())};
    std::optional<Bench> b;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<ClientControl> control;
};

TEST_F(ServerActions, MeetingsListFiltersAndPages) {
    for (int i = 0; i < 30; ++i) {
        // Thirty titles in three groups of ten: i = 0, 3, ... 27 give "Планёрка", which is where
        // the ten own matches in the query cases come from. The first five meetings become ready.
        const std::string title = i % 3 == 0 ? "Планёрка отдела №" + std::to_string(i)
                                  : i % 3 == 1 ? "Отчёт №" + std::to_string(i)
                                               : "Review " + std::to_string(i);
        const long long id = upload(me, title);
        if (i < 5) {
            set(id, {{"status", "ready"}});
        }
    }
    const Settings petrov = standin->sign_in("petrov");
    const long long shared = upload(petrov, "Общая ПЛАНЁРКА");
    // Adds the one meeting that is not the user's own: 30 own and 1 shared make the 31 used below.
    client::Client(petrov).share(shared, "ivanova");

    // Here items is the size of the returned page, while total counts what passed the filters
    // before paging.
    struct Case {
        Json args;
        std::size_t items;
        long long total;
    };
    // Limits 0 and 1000 both return all 31, -4 acts as 1, and the string "2" is read as a number.
    // A negative offset starts from 0. An unknown ownership does not filter, but an unknown status
    // matches nothing. The query ignores case in Cyrillic, while the status does not. With five
    // ready meetings, offset 4 and limit 3 leave one item and a total of 5.
    const std::vector<Case> cases = {
        {Json::object(), 31, 31},
        {{{"limit", 0}}, 31, 31},
        {{{"limit", 1000}}, 31, 31},
        {{{"limit", 1}}, 1, 31},
        {{{"limit", -4}}, 1, 31},
        {{{"limit", "2"}}, 2, 31},
        {{{"offset", 40}}, 0, 31},
        {{{"offset", 30}}, 1, 31},
        {{{"offset", -3}, {"limit", 2}}, 2, 31},
        {{{"ownership", "mine"}}, 30, 30},
        {{{"ownership", "shared"}}, 1, 1},
        {{{"ownership", "other"}}, 31, 31},
        {{{"query", "пЛАНЁРКА"}}, 11, 11},
        {{{"query", "планёрка"}, {"ownership", "mine"}}, 10, 10},
        {{{"status", "ready"}}, 5, 5},
        {{{"status", "ready"}, {"offset", 4}, {"limit", 3}}, 1, 5},
        {{{"status", "Ready"}}, 0, 0},
    };
    for (const Case& c : cases) {
        Outcome o = run(*control, "meetings.list", c.args);
        ASSERT_EQ(o.code, "OK") << c.args.dump() << " " << o;
        EXPECT_EQ(o.data["items"].size(), c.items) << c.args.dump();
        EXPECT_EQ(o.data["total"], c.total) << c.args.dump();
    }

    Outcome all = run(*control, "meetings.list", Json::object());
    // A reference into all, which therefore has to stay alive and unchanged while the checks below
    // use it.
    const Json& first = all.data["items"][0];
    EXPECT_EQ(first["id"], shared);  // the server's order, newest first
    EXPECT_EQ(first["mine"], false);
    // Collected in iteration order, so the comparison fixes the sequence of the fields as well as
    // their names. A new field in the answer has to be added here too.
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "title", "status", "created", "profile", "duration",
                                        "error", "progress", "started", "source", "mine",
                                        "shared_by", "no_worker", "note", "auto_self", "sent_at"}));
    // Local time with its offset, never a bare time.
    EXPECT_TRUE(std::regex_match(all.data["fetched_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << all.data["fetched_at"];

    // A limit that is text but not a number fails as INTERNAL_ERROR, not as INVALID_ARGUMENTS.
    EXPECT_EQ(run(*control, "meetings.list", {{"limit", "много"}}).code, "INTERNAL_ERROR");
}

TEST_F(ServerActions, MeetingNumbers) {
    const long long id = upload(me, "Номер");
    struct Case {
        Json value;
        std::string code;
    };
    // A JSON number loses its fraction, so id 7 sent as 7.7 still finds meeting 7, while the text
    // "4.2" is refused. Text may have a sign but no leading space. 9223372036854775808 is one more
    // than a signed 64-bit integer holds, and 1e30 is far outside it. Booleans do not count as 1
    // or 0. An empty string and null are treated as a missing parameter, hence the different code.
    const std::vector<Case> cases = {
        {std::to_string(id), "OK"},
        {"+" + std::to_string(id), "OK"},
        {static_cast<double>(id) + 0.7, "OK"},
        {id, "OK"},
        {"42000", "SERVER_ERROR"},  // a number, but no such meeting
        {"-3", "SERVER_ERROR"},
        {"abc", "INTERNAL_ERROR"},
        {" 42", "INTERNAL_ERROR"},
        {"4.2", "INTERNAL_ERROR"},
        {true, "INTERNAL_ERROR"},
        {false, "INTERNAL_ERROR"},
        {1e30, "INTERNAL_ERROR"},
        {-1e30, "INTERNAL_ERROR"},
        {"9223372036854775808", "INTERNAL_ERROR"},
        {Json::array({id}), "INTERNAL_ERROR"},
        {"", "INVALID_ARGUMENTS"},
        {nullptr, "INVALID_ARGUMENTS"},
    };
    for (const Case& c : cases) {
        Outcome o = run(*control, "meetings.get", {{"meeting_id", c.value}});
        EXPECT_EQ(o.code, c.code) << c.value.dump() << " " << o;
        // The other outcomes carry no data, so the fields are compared on success only.
        if (o.code == "OK") {
            EXPECT_EQ(o.data["id"], id);
            EXPECT_EQ(o.data["title"], "Номер");
        }
    }
    Outcome missing = run(*control, "meetings.get", Json::object());
    EXPECT_EQ(missing.message, "Обязательный параметр: meeting_id");
}

TEST_F(ServerActions, LetterRevisionMarksAndSending) {
    // One participant per line, as name; company; address. The guest has no address, and the first
    // line carries the signed-in user's own one, which matters for the "self" and "all" lists
    // below.
    const long long id = upload(me, "Поставки",
                                "Петров Сергей; Орванта; ivanova@orvanta.test\n"
                                "Гость; ; \n"
                                "Смирнова Ольга; Каври; smirnova@kavri.test");
    const std::string draft = "<p>Черновик</p>";
    set(id, {{"status", "ready"}, {"letter", draft}});
    const Json m{{"meeting_id", id}};

    Outcome got = run(*control, "letter.get", m);
    ASSERT_EQ(got.code, "OK") << got;
    EXPECT_EQ(got.data["format"], "html");
    EXPECT_EQ(got.data["content"], draft);
    // The revision is the SHA-256 of the letter's content, so the same text gives the same
    // revision.
    EXPECT_EQ(got.data["revision"], sha256(draft));

    // The second mark is split by a tag: only the plain text shows it.
    const std::string marked =
        "<p>Итоги: [неразборчиво: «бюджет»] утвердили.</p>"
        "<p>к пятнице привезёт <b>Кварц-Лайн</b> (<i>?</i>)</p>";
    Json update = m;
    update["content"] = marked;
    // The update is accepted only while this still matches the stored letter. The same object is
    // sent again below, when the letter has already changed, and is refused.
    update["if_match"] = got.data["revision"];
    Outcome saved = run(*control, "letter.update", update);
    ASSERT_EQ(saved.code, "OK") << saved;
    EXPECT_EQ(saved.data["saved"], true);
    EXPECT_EQ(saved.data["revision"], sha256(marked));
    // Reads the letter back through a separate client, so the check rests on what the server
    // stored and not on the answer to the update.
    EXPECT_EQ(client::Client(me).meeting(id)["letter"], marked);

    Outcome stale = run(*control, "letter.update", update);
    EXPECT_EQ(stale.code, "REVISION_CONFLICT");
    EXPECT_EQ(stale.message, "Письмо изменилось");
    // The refusal carries the current revision, so a caller can see which text it is now up
    // against.
    EXPECT_EQ(stale.details["revision"], sha256(marked));
    EXPECT_EQ(run(*control, "letter.update", m).message, "Обязательный параметр: content");

    // The expected marks as plain text, in letter order. The doubtful word is reported with its
    // "(?)" although tags separate them, so the search has to run on the text without markup.
    const Json marks = Json::array({"[неразборчиво: «бюджет»]", "Кварц-Лайн (?)"});
    // Only the JSON value true lets a letter with marks go out. The string "true" and the number 1
    // are refused just like false.
    for (const Json& allow : {Json(false), Json("false"), Json("true"), Json(1)}) {
        Json send = m;
        send["to"] = "self";
        send["allow_unresolved"] = allow;
        Outcome refused = run(*control, "letter.send", send);
        EXPECT_EQ(refused.code, "UNRESOLVED_ANNOTATIONS") << allow.dump();
        EXPECT_EQ(refused.message, "В письме остались пометки");
        EXPECT_EQ(refused.details["items"], marks);
    }
    // The recipient has to be exactly "self" or "all", in lower case and as a string. Sending and
    // preview refuse the rest with the same message.
    for (const Json& to : {Json("x"), Json("ALL"), Json(1)}) {
        Json send = m;
        send["to"] = to;
        Outcome wrong = run(*control, "letter.send", send);
        EXPECT_EQ(wrong.code, "INVALID_ARGUMENTS");
        EXPECT_EQ(wrong.message, "Кому слать: self или all");
        EXPECT_EQ(run(*control, "letter.send_preview", send).message, "Кому слать: self или all");
    }
    EXPECT_EQ(run(*control, "letter.send", m).message, "Обязательный параметр: to");
    // Looks at the server's mailbox after the whole run of refusals: none of them may have sent a
    // letter before failing.
    EXPECT_TRUE(standin->control("GET", "/_test/mails").empty());

    Outcome self = run(*control, "letter.send_preview", {{"meeting_id", id}, {"to", "self"}});
    ASSERT_EQ(self.code, "OK") << self;
    EXPECT_EQ(self.data["addresses"], Json::array({"ivanova@orvanta.test"}));
    EXPECT_EQ(self.data["without_address"], Json::array());
    EXPECT_EQ(self.data["unresolved_annotations"], marks);
    // With "all", the participant without an address is listed by name instead of being dropped,
    // so the user can learn who will get nothing.
    Outcome all = run(*control, "letter.send_preview", {{"meeting_id", id}, {"to", "all"}});
    EXPECT_EQ(all.data["to"], "all");
    EXPECT_EQ(all.data["addresses"], Json::array({"ivanova@orvanta.test", "smirnova@kavri.test"}));
    EXPECT_EQ(all.data["without_address"], Json::array({"Гость"}));
    // The previews worked out addresses and marks, but the mailbox has to be empty still.
    EXPECT_TRUE(standin->control("GET", "/_test/mails").empty());

    Outcome sent = run(*control, "letter.send",
                       {{"meeting_id", id}, {"to", "self"}, {"allow_unresolved", true}});
    ASSERT_EQ(sent.code, "OK") << sent;
    EXPECT_EQ(sent.data, (Json{{"sent", Json::array({"ivanova@orvanta.test"})},
                               {"without_address", Json::array()},
                               {"failed", Json::array()}}));
    Json mails = standin->control("GET", "/_test/mails");
    ASSERT_EQ(mails.size(), 1u);
    // The letter goes out with its markup and its marks unchanged: allow_unresolved permits them
    // and does not strip them.
    EXPECT_EQ(mails[0]["body"], marked);
}

TEST_F(ServerActions, OutputFiles) {
    const long long id = upload(me, "Файлы");
    const std::string letter = "<p>Письмо — итоги</p>";
    const std::string transcript = "[00:01] Анна: добрый день\n";
    set(id, {{"status", "ready"}, {"letter", letter}, {"transcript", transcript}});
    TempDir out;
    const fs::path existing = out / "есть.html";
    write_text(existing, "старое");

    // As with allow_unresolved, only the JSON value true counts as consent. The old content is
    // read after each refusal, because a file emptied before the check would also give
    // FILE_EXISTS.
    for (const Json& overwrite : {Json(false), Json("true"), Json(1)}) {
        Outcome o = run(*control, "letter.get",
                        {{"meeting_id", id},
                         {"output", tolvern::path_text(existing)},
                         {"overwrite", overwrite}});
        EXPECT_EQ(o.code, "FILE_EXISTS") << overwrite.dump();
        EXPECT_EQ(o.message, "Файл уже существует: " + tolvern::path_text(existing));
        EXPECT_EQ(tolvern::read_file(existing), "старое");
    }
    Outcome replaced =
        run(*control, "letter.get",
            {{"meeting_id", id}, {"output", tolvern::path_text(existing)}, {"overwrite", true}});
    ASSERT_EQ(replaced.code, "OK") << replaced;
    EXPECT_EQ(tolvern::read_file(existing), letter);
    // Writing to a file does not remove the revision from the answer, so the letter can still be
    // updated against it.
    EXPECT_EQ(replaced.data["revision"], sha256(letter));

    // Neither of the two folders exists yet, so the action has to create the whole chain before it
    // writes.
    const fs::path nested = out / "новая" / "папка" / "текст.txt";
    Outcome written = run(*control, "meetings.transcript",
                          {{"meeting_id", id}, {"output", tolvern::path_text(nested)}});
    ASSERT_EQ(written.code, "OK") << written;
    ASSERT_TRUE(fs::exists(nested));
    const std::string bytes = tolvern::read_file(nested);
    EXPECT_EQ(bytes, transcript);
    // The size counts bytes, not characters: the transcript has 26 characters, 14 of them Cyrillic
    // letters of two bytes in UTF-8, which makes 40. The checksum is taken from the file as read
    // back.
    EXPECT_EQ(written.data, (Json{{"path", tolvern::path_text(nested)},
                                  {"size", bytes.size()},
                                  {"sha256", sha256(bytes)},
                                  {"mime", "text/plain"},
                                  {"meeting_id", id}}));

    // Without an output path the text itself is in the answer. Comparing the whole object also
    // shows that no file fields are present.
    Outcome inline_text = run(*control, "meetings.transcript", {{"meeting_id", id}});
    EXPECT_EQ(inline_text.data, (Json{{"meeting_id", id}, {"text", transcript}}));

    // A folder where the file should go, a file where a folder should: no
    // result, and the cause in Russian; the system's words go to the journal.
    fs::create_directories(out / "папка.html");
    struct Blocked {
        fs::path output;
        std::string message;
        std::string detail;
    };
    // In the first case the target is itself a folder. In the second its parent is the file
    // written earlier, so the message names that parent and not the requested file. Both run with
    // overwrite set, which must not help here.
    const Blocked blocked_cases[] = {
        {out / "папка.html",
         "Не удалось записать файл " + tolvern::path_text(out / "папка.html") +
             ": на этом месте папка, а не файл",
         "Is a directory"},
        {out / "есть.html" / "текст.txt",
         "Не удалось создать папку " + tolvern::path_text(existing) +
             ": в пути вместо папки стоит файл",
         "Not a directory"},
    };
    for (const Blocked& c : blocked_cases) {
        for (const char* action : {"letter.get", "meetings.transcript"}) {
            // A fresh capture for each action, so a line logged by the previous one cannot satisfy
            // the check.
            testing_support::JournalCapture journal;
            Outcome blocked = run(*control, action,
                                  {{"meeting_id", id},
                                   {"output", tolvern::path_text(c.output)},
                                   {"overwrite", true}});
            EXPECT_EQ(blocked.code, "INTERNAL_ERROR") << blocked;
            EXPECT_EQ(blocked.message, c.message) << action;
            EXPECT_TRUE(journal.contains(c.detail)) << journal.text();
        }
    }
    EXPECT_EQ(tolvern::read_file(existing), letter);
    // The three are "есть.html", "новая" and "папка.html". A temporary file left by a blocked
    // write would make a fourth.
    EXPECT_EQ(entries_in(out.path()).size(), 3u) << "nothing was left behind";
}

TEST_F(ServerActions, SpeakersAndAServerOutOfReach) {
    const long long id = upload(me, "Голоса");
    set(id, {{"status", "needs_speakers"},
             {"speakers", Json::array({{{"label", "SPEAKER_1"}, {"name", ""}, {"seconds", 12.5}},
                                       {{"label", "SPEAKER_2"}, {"name", "Анна"}}})}});
    // Text, an array and an absent field are all refused. Two of the cases lack the meeting number
    // as well and still get the message about names, so names is checked first.
    for (const Json& args : {Json{{"names", "Пётр"}}, Json{{"names", Json::array()}},
                             Json::object(), Json{{"meeting_id", id}}}) {
        Outcome o = run(*control, "speakers.set", args);
        EXPECT_EQ(o.code, "INVALID_ARGUMENTS") << args.dump();
        EXPECT_EQ(o.message, "Поле names должно быть объектом");
    }
    Outcome set_names =
        run(*control, "speakers.set", {{"meeting_id", id}, {"names", {{"SPEAKER_1", "Пётр"}}}});
    ASSERT_EQ(set_names.code, "OK") << set_names;
    EXPECT_EQ(set_names.data["id"], id);
    // Naming the speakers also moves the meeting on from "needs_speakers", so this call changes
    // more than the names.
    EXPECT_EQ(set_names.data["status"], "summarizing");
    Outcome list = run(*control, "speakers.list", {{"meeting_id", id}});
    ASSERT_EQ(list.code, "OK") << list;
    ASSERT_EQ(list.data["items"].size(), 2u);
    EXPECT_EQ(list.data["items"][0]["label"], "SPEAKER_1");
    EXPECT_EQ(list.data["items"][0]["name"], "Пётр");
    EXPECT_EQ(list.data["items"][0]["seconds"], 12.5);
    // The meeting was stored without samples, yet the field is present as an array, so a reader
    // need not test for it.
    EXPECT_TRUE(list.data["items"][0]["samples"].is_array());

    // Out of reach: a server error, which the channel answers as retryable.
    Bench far(standin->sign_in("ivanova", "http://127.0.0.1:9"));
    auto far_tray = far.make();
    ASSERT_TRUE(testing_support::spin_until([&] { return !far_tray->upload_running(); }, WAIT_MS));
    ClientControl far_control(*far_tray);
    // Calls execute directly because server_error_text needs the exception itself, which run()
    // would already have reduced to a code and a message.
    try {
        far_control.execute("meetings.list", Json::object());
        ADD_FAILURE() << "no error";
    } catch (...) {
        auto text = far_control.server_error_text(std::current_exception());
        // A value here means that the failure is classed as the server's. It is checked first
        // because the next line dereferences it.
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("VPN"), std::string::npos) << *text;
    }
    // An answer that cannot be read, or any other failure, is the widget's own.
    EXPECT_FALSE(far_control.server_error_text(
        std::make_exception_ptr(nostrel::client::AnswerError("Ответ сервера не разобран"))));
    EXPECT_FALSE(
        far_control.server_error_text(std::make_exception_ptr(std::runtime_error("сбой"))));
}

// A letter whose marks were taken out by the server meanwhile: null, a number,
// no participants list, people without "email" or "name" never break the preview.
TEST_F(ServerActions, OddMeetingObjectsAreReadLeniently) {
    // Two actions below read this meeting, so the fault has to last beyond one request. The count
    // of -1 keeps it in force until the faults are deleted.
    standin->fault({{"method", "GET"},
                    {"path", "/meetings/77"},
                    {"kind", "status"},
                    {"status", 200},
                    {"content_type", "application/json"},
                    {"body", R"({"id": 77, "letter": null, "me": null,
                                 "participants": [{"name": "Без почты"}, {"email": "x@y.test"},
                                                  "не объект", {"email": null}]})"},
                    {"count", -1}});
    Outcome all = run(*control, "letter.send_preview", {{"meeting_id", 77}, {"to", "all"}});
    ASSERT_EQ(all.code, "OK") << all;
    EXPECT_EQ(all.data["addresses"], Json::array({"x@y.test"}));
    // An entry without an address is listed by its name, or as an empty string if it has none. The
    // entry that is not an object appears in neither list.
    EXPECT_EQ(all.data["without_address"], Json::array({"Без почты", ""}));
    EXPECT_EQ(all.data["unresolved_annotations"], Json::array());
    Outcome got = run(*control, "letter.get", {{"meeting_id", 77}});
    EXPECT_EQ(got.data["content"], "");
    // A null letter reads as empty text, and its revision is the digest of that empty text, not a
    // missing value.
    EXPECT_EQ(got.data["revision"], sha256(""));
    // The standing fault would otherwise go on answering for the same path, so it is cleared
    // before the second reply is planted.
    standin->control("DELETE", "/_test/faults");
    standin->fault({{"method", "GET"},
                    {"path", "/meetings/77"},
                    {"kind", "status"},
                    {"status", 200},
                    {"content_type", "application/json"},
                    {"body", R"({"id": 77, "participants": "нет"})"}});
    Outcome none = run(*control, "letter.send_preview", {{"meeting_id", 77}, {"to", "all"}});
    ASSERT_EQ(none.code, "OK") << none;
    EXPECT_EQ(none.data["addresses"], Json::array());
}

// --- The command-line update ---

class UpdateActions : public ServerActions {
protected:
    void SetUp() override {
        ServerActions::SetUp();
        if (IsSkipped()) {
            return;
        }
        fs::create_directories(build.path() / "plugins");
        // The build and the installation differ on purpose: the program is changed, the library is
        // identical and the plugin is new.
        write_text(build / "Orvanta Rec.exe", std::string(300000, 'n'));
        write_text(build / "Qt6Core.dll", "the same library");
        // The same size as the program: the hostile answer below is wrong
        // by its checksum, whichever file comes first.
        write_text(build.path() / "plugins" / "new.dll", std::string(300000, 'p'));
        write_text(install / "Orvanta Rec.exe", "old program");
        write_text(install / "Qt6Core.dll", "the same library");
        // Far above any version the program is likely to have, so an update is on offer by
        // default.
        publish("999.1.0");
        // The hook has to be in place before the tray is made, so the tray from the base SetUp is
        // replaced. The control on the old tray is dropped first. Quitting is then counted in
        // quits and does not end the test process.
        b->environment = [this](ui::ОкружениеТрея& env) { env.выйти = [this] { ++quits; }; };
        control.reset();
        settle();
        tray = b->make();
        settle();
        control = std::make_unique<ClientControl>(*tray, place());
    }

    // Can be called again with the same folder and another version, which lets a test change the
    // version number without touching the files.
    void publish(const std::string& version) {
        standin->control("POST", "/_test/build",
                         {{"folder", tolvern::path_text(build.path())}, {"version", version}});
    }

    // Supplies the platform and the folders, so the Windows update path runs on the test machine
    // against temporary directories. The callback captures the fixture, and TearDown destroys the
    // control before the fields it writes to are gone.
    control::UpdatePlace place(bool installed = true) {
        control::UpdatePlace p;
        p.среда.платформа = обновление::Платформа::windows;
        p.среда.установлено = installed;
        p.программа = install.path();
        p.временная = temp.path();
        p.применить = [this](const fs::path& program, const fs::path& staging,
                             const std::string& client, const fs::path& result) {
            // Read when the callback runs, so a test can set the flag after the control has been
            // built.
            if (fail_apply) {
                throw std::runtime_error("нет доступа");
            }
            applied.push_back({program, staging, client, result});
            // Looked at during the call, because that is when the staging folder has to be
            // complete: it needs both the changed program and the new plugin in its subfolder.
            staged = fs::exists(staging / "plugins" / "new.dll") &&
                     fs::exists(staging / "Orvanta Rec.exe");
            // Only a path is returned and no script is written. Tests that need the script on disk
            // create it themselves under this name.
            return staging.parent_path() / "обновить.cmd";
        };
        return p;
    }

    // Everything of the installation, to see that it stayed as it was.
    std::map<std::string, std::string> installed_files() {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(install.path())) {
            if (e.is_regular_file()) {
                out[tolvern::path_text(e.path())] = tolvern::read_file(e.path());
            }
        }
        return out;
    }

    struct Applied {
        fs::path program, staging;
        std::string client;
        fs::path result;
    };
    TempDir build, install, temp;
    int quits = 0;
    bool fail_apply = false;
    bool staged = false;
    std::vector<Applied> applied;
};

// Uses the base fixture, whose control gets no UpdatePlace, so the real platform decides.
TEST_F(ServerActions, UpdateActionsAreRefusedOnLinux) {
    for (const char* action : {"updates.check", "updates.status", "updates.install"}) {
        Outcome o = run(*control, action, Json::object());
        EXPECT_EQ(o.code, "UNSUPPORTED_PLATFORM") << action;
        EXPECT_EQ(o.message, "Обновление через CLI доступно только на Windows");
    }
}

TEST_F(UpdateActions, ANotInstalledBuildUpdatesThroughGit) {
    // A second control on the same tray, told that the program is not installed. The platform is
    // still Windows, so the refusal comes from the installation check.
    ClientControl sources(*tray, place(false));
    for (const char* action : {"updates.check", "updates.status", "updates.install"}) {
        Outcome o = run(sources, action, Json::object());
        EXPECT_EQ(o.code, "NOT_INSTALLED") << action;
        EXPECT_EQ(o.message, "Из исходников приложение обновляется через Git");
    }
}

TEST_F(UpdateActions, CheckAndNothingToDo) {
    Outcome check = run(*control, "updates.check", Json::object());
    EXPECT_EQ(check.data,
              (Json{{"current", ВЕРСИЯ()}, {"available", "999.1.0"}, {"update_available", true}}));

    // The files still differ from the installed ones, but equal versions settle the matter: the
    // answer is "up_to_date" and nothing stays in the temporary folder.
    publish(ВЕРСИЯ());
    Outcome same = run(*control, "updates.install", Json::object());
    EXPECT_EQ(same.data,
              (Json{{"state", "up_to_date"}, {"current", ВЕРСИЯ()}, {"available", ВЕРСИЯ()}}));
    EXPECT_TRUE(entries_in(temp.path()).empty());

    publish("999.1.0");
    // Now the installation holds exactly the published files while the version number is higher.
    // With nothing to replace, a restart would bring the same program back and offer the same
    // update again, so this is an error.
    fs::copy(build.path(), install.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Outcome same_files = run(*control, "updates.install", Json::object());
    EXPECT_EQ(same_files.code, "UPDATE_INCONSISTENT");
    EXPECT_EQ(same_files.message, "Новая версия указана, но файлы не отличаются");
    EXPECT_TRUE(entries_in(temp.path()).empty());
    EXPECT_TRUE(обновление::занять_обновление());  // the lock went back
    EXPECT_TRUE(applied.empty());
}

TEST_F(UpdateActions, BusyWhileRecordingWhileAnotherInstallAndAfterARestart) {
    ASSERT_EQ(run(*control, "record.start", Json::object()).code, "OK");
    Outcome recording = run(*control, "updates.install", Json::object());
    EXPECT_EQ(recording.code, "BUSY");
    EXPECT_EQ(recording.message, "Завершите запись или отправку файла перед обновлением");
    // The recording is saved without being sent, so no upload starts that could itself keep the
    // update busy.
    ASSERT_EQ(run(*control, "record.stop", {{"save_only", true}}).code, "OK");

    {
        // Holds the lock until the end of this block, in the way another part of the program
        // would. The installs after the block need it free again.
        auto window = обновление::занять_обновление();
        ASSERT_TRUE(window);
        Outcome held = run(*control, "updates.install", Json::object());
        EXPECT_EQ(held.code, "BUSY");
        EXPECT_EQ(held.message, "Обновление уже выполняется");
    }

    // Two installs at once: the first waits on a slow manifest with the lock.
    standin->fault(
        {{"method", "GET"}, {"path", "/widget/manifest"}, {"kind", "delay"}, {"ms", 1500}});
    // Splits the call: the preparation happens here and the returned job runs on the worker
    // thread, so this thread is free to try a second install meanwhile.
    auto first_job = control->prepare("updates.install", Json::object());
    Outcome first;
    std::thread worker([&] {
        // An exception leaving a thread's function would end the whole process, so it is turned
        // into a failed outcome.
        try {
            first.data = first_job();
            first.code = "OK";
        } catch (const std::exception& e) {
            first.code = "FAILED";
            first.message = e.what();
        }
    });
    // The manifest is held back for 1500 ms. After 400 ms the worker should be waiting for it with
    // the lock taken, with about 1100 ms left for the second attempt to be refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Outcome second = run(*control, "updates.install", Json::object());
    // Joined before any check: the worker writes to first, and leaving the test through an ASSERT
    // with the thread still joinable would terminate the process.
    worker.join();
    EXPECT_EQ(second.code, "BUSY");
    EXPECT_EQ(second.message, "Обновление уже выполняется");
    ASSERT_EQ(first.code, "OK") << first;
    EXPECT_EQ(first.data["state"], "prepared");
    EXPECT_FALSE(обновление::занять_обновление());  // held for the second phase
    Json done = control->activate_prepared_update(first.data);
    EXPECT_EQ(done["state"], "restarting");
    // Activation gives the lock up, so from here on it is the stored state that has to hold back
    // another install.
    EXPECT_TRUE(обновление::занять_обновление());

    // A stored "restarting" blocks while its script may still run.
    write_text(temp / "обновить.cmd", "@echo off");
    Outcome restarting = run(*control, "updates.install", Json::object());
    EXPECT_EQ(restarting.code, "BUSY");
    EXPECT_EQ(restarting.message, "Предыдущее обновление ещё выполняется");
    // The script is gone: still young, it blocks; old, it no longer does.
    fs::remove(temp / "обновить.cmd");
    EXPECT_EQ(run(*control, "updates.install", Json::object()).code, "BUSY");
    // Moves the state file ten minutes into the past instead of waiting. The age is taken from the
    // file's modification time.
    fs::last_write_time(обновление::путь_состояния(),
                        fs::file_time_type::clock::now() - std::chrono::minutes(10));
    Outcome later = run(*control, "updates.install", Json::object());
    EXPECT_EQ(later.data["state"], "prepared") << later;
    // A prepared update keeps the lock until it is activated, so the second phase is run here to
    // release it.
    control->activate_prepared_update(later.data);
}

TEST_F(UpdateActions, AScriptLeftByAPowerCutAgesLikeTheRest) {
    Outcome prepared = run(*control, "updates.install", Json::object());
    ASSERT_EQ(prepared.data["state"], "prepared") << prepared;
    ASSERT_EQ(control->activate_prepared_update(prepared.data)["state"], "restarting");
    // The script was cut off during its wait: its file stays, nothing ends the attempt.
    const fs::path script = temp / "обновить.cmd";
    write_text(script, "@echo off");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    // Only the state file is aged at this point. The script was written just now, and its own age
    // is enough to keep the update blocked.
    fs::last_write_time(обновление::путь_состояния(), long_ago);
    // A young script still means an update under way.
    Outcome young = run(*control, "updates.install", Json::object());
    EXPECT_EQ(young.code, "BUSY") << young;
    EXPECT_EQ(young.message, "Предыдущее обновление ещё выполняется");
    // With both files old the attempt counts as abandoned, although the script is still there, and
    // a new install may start.
    fs::last_write_time(script, long_ago);
    Outcome later = run(*control, "updates.install", Json::object());
    EXPECT_EQ(later.data["state"], "prepared") << later;
    control->activate_prepared_update(later.data);
}

TEST_F(UpdateActions, AWrongChecksumLeavesNothingBehind) {
    const auto before = installed_files();
    // The body has the length of the two large files, so a size check alone would pass it. The
    // fault stays in force for every file request, repeated ones included.
    standin->fault({{"method", "GET"},
                    {"path", "/widget/file"},
                    {"kind", "status"},
                    {"status", 200},
                    {"body", std::string(300000, 'x')},
                    {"count", -1}});
    Outcome o = run(*control, "updates.install", Json::object());
    EXPECT_EQ(o.code, "INTERNAL_ERROR") << o;
    EXPECT_NE(o.message.find("Не совпала контрольная сумма файла"), std::string::npos) << o;
    EXPECT_TRUE(entries_in(temp.path()).empty());
    EXPECT_EQ(installed_files(), before);
    EXPECT_TRUE(обновление::занять_обновление());
    // A failure while preparing is not stored as an attempt, so the status stays "idle". A failure
    // while starting the script is stored, as a later test shows.
    EXPECT_EQ(run(*control, "updates.status", Json::object()).data["state"], "idle");
}

TEST_F(UpdateActions, InstallRestartsAndQuitsUnlessARecordingBegan) {
    const auto before = installed_files();
    Outcome prepared = run(*control, "updates.install", Json::object());
    // Run in full, both phases: what the control server does in two steps.
    ASSERT_EQ(prepared.code, "OK") << prepared;
    ASSERT_EQ(prepared.data["state"], "prepared");
    Json done = control->activate_prepared_update(prepared.data);
    EXPECT_EQ(done,
              (Json{{"state", "restarting"}, {"current", ВЕРСИЯ()}, {"available", "999.1.0"}}));
    // Required before the element is read, and it also shows that one activation starts the script
    // once.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].program, install.path());
    EXPECT_EQ(applied[0].staging.parent_path(), temp.path());
    EXPECT_EQ(applied[0].client, "orvanta-rec.exe");
    // The script is told to leave its result where updates.status later looks for it.
    EXPECT_EQ(applied[0].result, обновление::путь_результата());
    EXPECT_TRUE(staged);
    EXPECT_EQ(installed_files(), before);  // the script swaps, not the widget
    EXPECT_TRUE(обновление::занять_обновление());
    Outcome status = run(*control, "updates.status", Json::object());
    EXPECT_EQ(status.data,
              (Json{{"state", "restarting"}, {"current", ВЕРСИЯ()}, {"target", "999.1.0"}}));

    // A recording that began after the answer keeps the widget running.
    ASSERT_EQ(run(*control, "record.start", Json::object()).code, "OK");
    // Checks for a recording at the moment of quitting, since one may have begun after the update
    // was activated. The call then does nothing, and it can be repeated once the recording has
    // ended.
    control->quit_for_update();
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(run(*control, "record.stop", {{"save_only", true}}).code, "OK");
    control->quit_for_update();
    EXPECT_EQ(quits, 1);
}

TEST_F(UpdateActions, AScriptThatCannotStartLeavesTheInstallationAndSaysWhy) {
    fail_apply = true;
    Outcome prepared = run(*control, "updates.install", Json::object());
    ASSERT_EQ(prepared.data["state"], "prepared") << prepared;
    // The error reaches the caller, but the staging folder is removed, the lock is released and
    // the reason is stored before that, as the next checks show.
    EXPECT_THROW(control->activate_prepared_update(prepared.data), std::runtime_error);
    EXPECT_TRUE(entries_in(temp.path()).empty());
    EXPECT_TRUE(обновление::занять_обновление());
    EXPECT_EQ(run(*control, "updates.status", Json::object()).data,
              (Json{{"state", "failed"},
                    {"current", ВЕРСИЯ()},
                    {"target", "999.1.0"},
                    {"reason", "launch_failed"}}));
}

TEST_F(UpdateActions, StatusOfTheLastAttempt) {
    // Here target is the version stored when an attempt began, and result is the text the script
    // leaves behind. Either may be absent.
    struct Case {
        std::optional<std::string> target;
        std::optional<std::string> result;
        Json expected;
    };
    const std::string own = ВЕРСИЯ();
    // No attempt gives "idle", and an attempt without a result is still "restarting". "copied"
    // means success only if the running version equals the target, otherwise the reason is
    // "version_mismatch". The line ending after "copied" is ignored. The text "wait_timeout" is
    // passed on as the reason.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {{"state", "idle"}, {"current", own}, {"target", ""}}},
        {"999.1.0",
         std::nullopt,
         {{"state", "restarting"}, {"current", own}, {"target", "999.1.0"}}},
        {own, "copied\r\n", {{"state", "succeeded"}, {"current", own}, {"target", own}}},
        {"999.1.0",
         "copied",
         {{"state", "failed"},
          {"current", own},
          {"target", "999.1.0"},
          {"reason", "version_mismatch"}}},
        {"999.1.0",
         "wait_timeout",
         {{"state", "failed"},
          {"current", own},
          {"target", "999.1.0"},
          {"reason", "wait_timeout"}}},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Both files outlive an iteration, so they are removed first. Otherwise the result of one
        // case would decide the status of the next.
        fs::remove(обновление::путь_состояния(), ec);
        fs::remove(обновление::путь_результата(), ec);
        if (c.target) {
            обновление::начать_попытку(*c.target);
        }
        if (c.result) {
            write_text(обновление::путь_результата(), *c.result);
        }
        EXPECT_EQ(run(*control, "updates.status", Json::object()).data, c.expected)
            << c.expected.dump();
    }
}

}  // namespace
