// Every call of the server client against the stand-in server over real
// HTTP: what goes out, what comes back, and the server's refusals.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>

#include "nostrel/server/client.h"
#include "nostrel/system/app.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace nostrel::client;
using nostrel::Settings;
using testing_support::field;
using testing_support::server_error;
using testing_support::StandIn;
using testing_support::TempDir;
using testing_support::write_text;
using tolvern::Json;

namespace {

// Three participants, one to a line, as name; company; address. The second has no address, and
// that is what puts the name into without_address when the letter goes to all.
const char* const PARTICIPANTS =
    "Сидорчук Иван Петрович; Кварц-Лайн; sidorchuk@quartzline.test\n"
    "Ли Вэй; Кварц-Лайн; \n"
    "Орлова Мария; Северный ветер; orlova@nwind.test";

// Six seconds of two tones, left and right, packed like a recording.
fs::path make_recording(const fs::path& folder) {
    // The non-ASCII name makes both the path conversion for ffmpeg and the upload deal with
    // Cyrillic.
    fs::path out = folder / "запись.opus";
    fs::create_directories(folder);
    // Two mono sine inputs are joined by amerge into one two-channel stream, 300 Hz and 800 Hz.
    // execute() blocks until ffmpeg exits, so the file is complete on return. The -y flag lets a
    // second recording in the same folder replace the first without a question.
    int code = QProcess::execute(
        "ffmpeg",
        {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:duration=6",
         "-f", "lavfi", "-i", "sine=frequency=800:duration=6", "-filter_complex", "amerge=inputs=2",
         "-ac", "2", "-c:a", "libopus", QString::fromStdString(tolvern::path_text(out))});
    // EXPECT and not ASSERT, because the fatal macros return without a value and so do not compile
    // in a function that returns a path.
    EXPECT_EQ(code, 0) << "ffmpeg with libopus is needed";
    return out;
}

}  // namespace

class ApiTest : public testing_support::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // This sign-in also gives petrov a device on the server, which the Administration test
        // later finds and revokes.
        colleague = standin->sign_in("petrov");
    }

    Client ivanova() const { return Client(me); }
    Client petrov() const { return Client(colleague); }

    long long upload(const std::string& title = "Пилот «Кварц»") {
        fs::path file = make_recording(folder.path());
        // The last argument is derived from the title, so two uploads with the same title pass the
        // same value; give another title for a second distinct meeting.
        return ivanova()
            .send(file, title, "letter", PARTICIPANTS, "2026-09-14T10:03:27", "recorded", false,
                  "rid-" + title)
            .id;
    }
    // Processing steps until the meeting reaches `status`.
    void process_until(long long id, const std::string& status) {
        // The status is read back through the client, not taken from the control call. A failed
        // ASSERT here leaves this helper only; the calling test goes on.
        standin->control("POST", "/_test/process", {{"meeting_id", id}, {"until", status}});
        ASSERT_EQ(ivanova().meeting(id)["status"], status);
    }
    // Returns the one request with this method and path logged after `seq`. Take last_seq() right
    // before the call under test, otherwise earlier requests break the count of one. When nothing
    // was logged, the empty object replaces a back() on an empty array.
    Json last(const std::string& method, const std::string& path, long long seq) {
        Json sent = standin->requests(method, path, seq);
        EXPECT_EQ(sent.size(), 1u) << method << " " << path;
        return sent.empty() ? Json::object() : sent.back();
    }

    Settings colleague;
    TempDir folder;
};

// Follows one meeting from upload to deletion. The steps build on each other: a letter needs a
// ready meeting, a ready meeting needs named speakers, and sharing is tried on the meeting that
// came out of the rebuild.
TEST_F(ApiTest, MeetingsLettersAndSpeakers) {
    Client c = ivanova();
    auto profiles = c.profiles();
    EXPECT_TRUE(std::any_of(profiles.begin(), profiles.end(), [](const Profile& p) {
        return p.key == "letter" && !p.title.empty();
    }));

    long long id = upload();
    auto list = c.history();
    // Fatal, since the lines below index the first entry.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].status, "queued");
    EXPECT_TRUE(list[0].mine);
    EXPECT_EQ(list[0].source, "recorded");

    // Processing halts in this state because some voices have no name yet; the search for an
    // unresolved voice below relies on it.
    process_until(id, "needs_speakers");
    Json details = c.meeting(id);
    EXPECT_EQ(details["participants"].size(), 3u);
    EXPECT_FALSE(c.transcript(id).empty());

    auto voices = c.speakers(id);
    ASSERT_GE(voices.size(), 3u);
    // The iterator points into `voices`, so that vector must stay unchanged while `unnamed` is in
    // use.
    auto unnamed =
        std::find_if(voices.begin(), voices.end(), [](const Voice& v) { return !v.resolved(); });
    ASSERT_NE(unnamed, voices.end());
    EXPECT_FALSE(unnamed->samples.empty());

    long long seq = standin->last_seq();
    std::string wav = c.clip(id, 1.2345, 1.0, unnamed->label);
    // A WAV file opens with the four bytes RIFF, so this tells audio from an error text.
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    Json clip = last("GET", "/meetings/" + std::to_string(id) + "/clip", seq);
    // The numbers are formatted for the query with at most two decimals, and a whole number keeps
    // one: 1.2345 goes out as 1.23, and 1.0 stays 1.0.
    EXPECT_EQ(field(clip["query"], "start"), "1.23");
    EXPECT_EQ(field(clip["query"], "seconds"), "1.0");
    EXPECT_EQ(field(clip["query"], "speaker"), unnamed->label);

    seq = standin->last_seq();
    // Marking nobody is still a request: the names field carries an empty JSON object and is not
    // left out.
    EXPECT_EQ(c.mark_speakers(id, {}).id, id);
    EXPECT_EQ(
        field(last("POST", "/meetings/" + std::to_string(id) + "/speakers", seq)["form"], "names"),
        "{}");
    // Pairs of voice label and person's name. Every unresolved voice gets the same name, which is
    // enough to let processing continue.
    std::vector<std::pair<std::string, std::string>> names;
    for (const Voice& v : voices) {
        if (!v.resolved()) {
            names.emplace_back(v.label, "Орлова Мария");
        }
    }
    seq = standin->last_seq();
    c.mark_speakers(id, names);
    EXPECT_NE(
        field(last("POST", "/meetings/" + std::to_string(id) + "/speakers", seq)["form"], "names")
            ->find("Орлова Мария"),
        std::string::npos)
        << "non-ASCII written as it is";
    // Naming the voices unblocks the meeting. The speakers are then fetched again, because
    // `voices` still holds the state from before the marking.
    process_until(id, "ready");
    for (const Voice& v : c.speakers(id)) {
        EXPECT_TRUE(v.resolved()) << v.label;
    }

    EXPECT_EQ(c.rename(id, "Пилот: итоги").title, "Пилот: итоги");
    c.save_letter(id, "<p>Итог встречи</p>");
    EXPECT_EQ(c.meeting(id)["letter"], "<p>Итог встречи</p>");
    Delivery all = c.send_letter(id, "all");
    // The comparison is sensitive to order: the addresses come back in the order of the
    // participants list, with the person without one reported separately below.
    EXPECT_EQ(all.sent,
              (std::vector<std::string>{"sidorchuk@quartzline.test", "orlova@nwind.test"}));
    EXPECT_EQ(all.without_address, std::vector<std::string>{"Ли Вэй"});
    EXPECT_TRUE(all.failed.empty());
    EXPECT_EQ(c.send_letter(id, "self").sent, std::vector<std::string>{"ivanova@orvanta.test"});
    // The list entry gets its sending time only through the letters sent above.
    EXPECT_FALSE(c.history()[0].sent_at.empty());
    // A rebuild uses another profile, so the meeting is processed to ready once more before the
    // sharing steps.
    EXPECT_EQ(c.rebuild(id, "brief").profile, "brief");
    process_until(id, "ready");

    // Sharing with a colleague, and what the colleague may not do.
    auto colleagues = c.colleagues();
    // A colleague is a pair of login and displayed name. `found` is dereferenced again when the
    // shares are compared, so `colleagues` has to live until then.
    auto found = std::find_if(colleagues.begin(), colleagues.end(),
                              [](const Colleague& p) { return p.first == "petrov"; });
    ASSERT_NE(found, colleagues.end());
    EXPECT_FALSE(found->second.empty());
    // Before sharing, a colleague gets the same text as for a meeting that does not exist, the one
    // also expected after the deletion at the end.
    EXPECT_EQ(server_error([&] { petrov().meeting(id); }), "Встреча не найдена");
    c.share(id, "petrov");
    EXPECT_EQ(c.shares(id), (std::vector<Colleague>{*found}));
    auto theirs = petrov().history();
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_FALSE(theirs[0].mine);
    EXPECT_FALSE(theirs[0].shared_by.empty());
    // Sharing gives sight of the meeting but not the right to delete it. The refusal must not
    // contain the client's fallback wording, which is used when an answer has no usable detail.
    std::string refusal = server_error([&] { petrov().delete_meeting(id); });
    EXPECT_FALSE(refusal.empty());
    EXPECT_EQ(refusal.find("Сервер ответил ошибкой"), std::string::npos)
        << "the server's own words: " << refusal;
    // Taking the share back removes the meeting from both views: the owner's list of shares and
    // the colleague's history.
    c.unshare(id, "petrov");
    EXPECT_TRUE(c.shares(id).empty());
    EXPECT_TRUE(petrov().history().empty());

    auto fresh = c.new_contacts(id);
    // Suggested people are not stored yet, hence the zero id and the personal scope. The exact
    // content of such a list is compared in DirectoryAndContacts.
    for (const Person& p : fresh) {
        EXPECT_EQ(p.id, 0);
        EXPECT_EQ(p.scope, "personal");
        EXPECT_FALSE(p.name.empty());
    }

    c.delete_meeting(id);
    EXPECT_TRUE(c.history().empty());
    EXPECT_EQ(server_error([&] { c.meeting(id); }), "Встреча не найдена");
}

// Life of a personal template: composed from wishes, corrected, made the default, tried on a ready
// meeting, removed. Each later call uses the key that the server returned at creation.
TEST_F(ApiTest, Templates) {
    Client c = ivanova();
    Json all = c.шаблоны();
    EXPECT_TRUE(all["items"].is_array());
    EXPECT_TRUE(all.contains("default"));

    Json made = c.сочинить_шаблон(
        "Коротко: решения и поручения с ответственными и сроками, без лишних подробностей",
        "Мой короткий");
    std::string key = made["template"]["key"];
    EXPECT_EQ(made["template"]["title"], "Мой короткий");
    EXPECT_TRUE(made.contains("comment"));
    Json fixed = c.поправить_шаблон(key, "Добавь открытые вопросы в конце");
    // A correction changes the template in place, so a key held by the caller stays valid.
    EXPECT_EQ(fixed["template"]["key"], key);
    // The new default is confirmed in three places: the answer itself, the `default` member of the
    // template list, and the flag on the matching profile.
    EXPECT_EQ(c.основной_шаблон(key), key);
    EXPECT_EQ(c.шаблоны()["default"], key);
    auto profiles = c.profiles();
    EXPECT_TRUE(std::any_of(profiles.begin(), profiles.end(), [&](const Profile& p) {
        return p.key == key && p.личный && p.основной;
    }));

    long long id = upload();
    process_until(id, "needs_speakers");
    // Naming these two voices of the test recording is enough for the meeting to reach ready, and
    // only then is it looked for among the meetings to try a template on.
    c.mark_speakers(id, {{"speaker_2", "Ли Вэй"}, {"speaker_3", "Орлова Мария"}});
    process_until(id, "ready");
    Json trial = c.встречи_для_примерки();
    ASSERT_TRUE(trial.is_array());
    // value() with 0LL turns an entry without an id into a non-match instead of an exception.
    EXPECT_TRUE(std::any_of(trial.begin(), trial.end(),
                            [&](const Json& m) { return m.value("id", 0LL) == id; }));
    long long seq = standin->last_seq();
    c.примерить(key, id);
    // The template key travels in the path, and the meeting id as text in the form.
    EXPECT_EQ(field(last("POST", "/templates/" + key + "/try", seq)["form"], "meeting_id"),
              std::to_string(id));

    c.убрать_шаблон(key);
    // The text for something missing depends on the call: a second removal names the template,
    // while a correction of the removed key gives the text about a meeting.
    EXPECT_EQ(server_error([&] { c.убрать_шаблон(key); }), "Шаблон не найден");
    EXPECT_EQ(server_error([&] { c.поправить_шаблон(key, "ещё"); }), "Встреча не найдена");
    EXPECT_FALSE(server_error([&] { c.сочинить_шаблон("коротко"); }).empty())
        << "the server's refusal of too short wishes";
}

// Summaries go to the account's own address until another is set, and return to it once that one
// is cleared.
TEST_F(ApiTest, ProfileAndSummaryAddress) {
    Client c = ivanova();
    Я who = c.me();
    EXPECT_EQ(who.login, "ivanova");
    EXPECT_TRUE(who.админ());
    EXPECT_EQ(who.адрес_саммари(), "ivanova@orvanta.test");
    EXPECT_FALSE(petrov().me().админ());

    long long seq = standin->last_seq();
    // The refusal comes from a check in the client itself, before any traffic. The log is read
    // without a filter, so a request of any kind would be noticed.
    std::string refused = server_error([&] { c.set_summary_email("ivanova@gmail.com"); });
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(standin->log(seq).size(), 0u) << "a refused address is not sent";

    // The stored form is trimmed and in lower case; use the returned value, not the text that was
    // typed.
    EXPECT_EQ(c.set_summary_email("  Ivanova.Work@Orvanta.test "), "ivanova.work@orvanta.test");
    EXPECT_EQ(c.me().адрес_саммари(), "ivanova.work@orvanta.test");
    seq = standin->last_seq();
    // Only spaces count as a request to clear. Unlike a refused address this is sent, as an empty
    // form field, and the account address applies again.
    EXPECT_EQ(c.set_summary_email("   "), "");
    EXPECT_EQ(field(last("PUT", "/me/summary-email", seq)["form"], "email"), "");
    EXPECT_EQ(c.me().адрес_саммари(), "ivanova@orvanta.test");
}

TEST_F(ApiTest, DirectoryAndContacts) {
    Client c = ivanova();
    long long seq = standin->last_seq();
    // `seq` is not renewed before the next search, so last() would also find two requests if the
    // blank query had gone out.
    EXPECT_TRUE(c.contacts("   ").empty());
    EXPECT_EQ(standin->log(seq).size(), 0u) << "a blank query sends nothing";
    auto found = c.contacts("  Сидорчук ");
    Json sent = last("GET", "/contacts", seq);
    EXPECT_EQ(field(sent["query"], "q"), "Сидорчук");
    // The default limit of the contact search, as the caller passed none.
    EXPECT_EQ(field(sent["query"], "limit"), "10");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].name, "Сидорчук Иван Петрович");

    seq = standin->last_seq();
    Directory d = c.directory();
    sent = last("GET", "/directory", seq);
    // Unset filters are sent as empty parameters and not omitted; 500 is the default limit.
    EXPECT_EQ(field(sent["query"], "q"), "");
    EXPECT_EQ(field(sent["query"], "scope"), "");
    EXPECT_EQ(field(sent["query"], "limit"), "500");
    EXPECT_EQ(d.shared, 3);
    EXPECT_EQ(d.personal, 0);
    EXPECT_EQ(d.people.size(), 3u);

    // Id 0 marks a person who is not stored yet. The server assigns the real one, so the entry is
    // looked up again before it can be deleted.
    c.save_person(Person{0, "Анна Тестова", "Север", "аналитик", "anna@nwind.test", "personal"});
    Directory mine = c.directory("Тестова", "personal");
    ASSERT_EQ(mine.people.size(), 1u);
    EXPECT_TRUE(mine.people[0].mine());
    EXPECT_GT(mine.people[0].id, 0);
    c.delete_person(mine.people[0].id);
    EXPECT_TRUE(c.directory("Тестова").people.empty());
    EXPECT_FALSE(server_error([&] {
                     Client(standin->sign_in("smirnova"))
                         .save_person(Person{0, "Без права", "", "", "", "shared"});
                 }).empty())
        << "the shared layer is refused to those not allowed";

    // A semicolon-separated table with a header line. The header does not become a person, and the
    // row without position and address is still accepted.
    write_text(folder / "список.csv",
               "ФИО;Компания;Должность;Почта\nБорис Новиков;Север;инженер;boris@nwind.test\n"
               "Вера Лис;Юг;;\n");
    // Parsing only returns rows, with id 0; nothing is stored until save_people().
    auto rows = c.parse_directory(folder / "список.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Борис Новиков");
    EXPECT_EQ(rows[0].id, 0);
    EXPECT_EQ(c.save_people(rows, "personal"), 2);
    // Anna was deleted above, so the personal layer holds exactly the two imported rows.
    EXPECT_EQ(c.directory({}, "personal").personal, 2);

    // Participants of a meeting who are not in the directory yet.
    write_text(folder / "встреча.opus", "OggS");
    // No processing is needed here: the proposals come from the participants text. Sidorchuk is
    // already in the shared layer, so only the second person is proposed.
    long long id = c.send(folder / "встреча.opus", "Знакомство", "letter",
                          "Сидорчук Иван Петрович; Кварц-Лайн; sidorchuk@quartzline.test\n"
                          "Глеб Новый; Фирма; gleb@firm.test")
                       .id;
    auto fresh = c.new_contacts(id);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0], (Person{0, "Глеб Новый", "Фирма", "", "gleb@firm.test", "personal"}));

    std::string workbook = c.directory_template();
    // An xlsx workbook is a zip archive, and those begin with PK.
    EXPECT_EQ(workbook.substr(0, 2), "PK") << "raw bytes of the workbook";
    write_text(folder / "шаблон.xlsx", workbook);
    EXPECT_NO_THROW(c.parse_directory(folder / "шаблон.xlsx")) << "the server reads it back";
    std::string csv = c.export_directory();
    // One name from the personal layer and one from the shared layer: the export covers both.
    EXPECT_NE(csv.find("Борис Новиков"), std::string::npos);
    EXPECT_NE(csv.find("Сидорчук"), std::string::npos);
}

TEST_F(ApiTest, AListOfFiveThousandContactsIsImportedWithinTheOrdinaryWait) {
    // The import as the contacts window makes it: the table read by the
    // server, then all rows saved in one call with the client's ordinary
    // time-out. A row without an address is matched by its name.
    constexpr int ROWS = 5000;
    std::string table = "ФИО;Компания;Должность;Почта\n";
    for (int i = 0; i < ROWS; ++i) {
        const std::string n = std::to_string(i);
        table += "Сотрудник Клиента " + n + ";Компания " + std::to_string(i % 40) + ";;" +
                 (i % 10 == 9 ? "" : "person" + n + "@client.test") + "\n";
    }
    write_text(folder / "большой список.csv", table);
    Client c = ivanova();
    const auto rows = c.parse_directory(folder / "большой список.csv");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(ROWS));
    long long imported = 0;
    // The assignment sits inside the macro so that the result survives it; a time-out would
    // surface as an exception and stop the test here.
    ASSERT_NO_THROW(imported = c.save_people(rows, "personal"));
    EXPECT_EQ(imported, ROWS);
    // The limit of 1 restricts the people returned, not the count, so the size of the whole layer
    // is read without transferring it.
    EXPECT_EQ(c.directory({}, "personal", 1).personal, ROWS);
    // The same list again changes entries, it adds none.
    ASSERT_NO_THROW(imported = c.save_people(rows, "personal"));
    // The result counts the rows handled, whether added or changed, so it is 5000 again while the
    // layer does not grow.
    EXPECT_EQ(imported, ROWS);
    EXPECT_EQ(c.directory({}, "personal", 1).personal, ROWS);
}

// A glossary entry pairs the correct spelling with the variants heard, and is added from a
// meeting.
TEST_F(ApiTest, GlossaryOfNames) {
    Client c = ivanova();
    long long id = upload();
    c.add_name(id, "Кварц-Лайн", "кварц лайн");
    auto names = c.glossary();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].correct, "Кварц-Лайн");
    EXPECT_EQ(names[0].variants, std::vector<std::string>{"кварц лайн"});
    EXPECT_FALSE(server_error([&] { petrov().rename_name(names[0].id, "Кварц"); }).empty())
        << "glossary changes are for administrators";
    c.rename_name(names[0].id, "Кварц Лайн");
    EXPECT_EQ(c.glossary()[0].correct, "Кварц Лайн");
    // `names` still holds the old spelling, but its id survives the renaming and can be used to
    // delete the entry.
    c.forget_name(names[0].id);
    EXPECT_TRUE(c.glossary().empty());
}

// Staff, devices, journal and the call to update, all as an administrator. Everything that needs
// petrov signed in comes before the revocation.
TEST_F(ApiTest, Administration) {
    Client c = ivanova();
    EXPECT_FALSE(server_error([&] { petrov().staff(); }).empty());
    EXPECT_FALSE(server_error([&] { petrov().journal(); }).empty());

    auto staff = c.staff();
    // The iterator points into `staff`, which must stay as it is until the device is revoked
    // further down.
    auto petrov_entry = std::find_if(staff.begin(), staff.end(),
                                     [](const Сотрудник& s) { return s.login == "petrov"; });
    ASSERT_NE(petrov_entry, staff.end());
    ASSERT_FALSE(petrov_entry->devices.empty()) << "petrov signed in on a computer";
    EXPECT_TRUE(petrov_entry->devices[0].живой());

    auto [login, code] = c.add_staff("Новиков Борис", "novikov@orvanta.test");
    EXPECT_FALSE(login.empty());
    EXPECT_FALSE(code.empty());
    // An invitation for an existing login hands out a code again without adding an employee.
    std::string again = c.invite(login);
    EXPECT_FALSE(again.empty());
    c.set_role(login, "admin");
    for (const Сотрудник& s : c.staff()) {
        if (s.login == login) {
            EXPECT_TRUE(s.админ());
        }
    }

    // A revoked device stays in the employee's list and is only marked as no longer live, so the
    // entry can still be indexed below.
    c.revoke_device(petrov_entry->devices[0].id);
    for (const Сотрудник& s : c.staff()) {
        if (s.login == "petrov") {
            EXPECT_FALSE(s.devices[0].живой());
        }
    }
    EXPECT_FALSE(server_error([&] { petrov().history(); }).empty())
        << "the revoked computer is closed";

    long long seq = standin->last_seq();
    auto events = c.journal();
    EXPECT_FALSE(events.empty());
    // The whole query is compared: without a login filter that parameter is absent, and the
    // default limit is 200.
    EXPECT_EQ(last("GET", "/journal", seq)["query"], Json::array({Json::array({"limit", "200"})}));
    seq = standin->last_seq();
    c.journal("petrov", 5);
    Json q = last("GET", "/journal", seq)["query"];
    EXPECT_EQ(field(q, "login"), "petrov");
    EXPECT_EQ(field(q, "limit"), "5");

    Json summary = c.сводка();
    EXPECT_TRUE(summary.contains("staff_total")) << summary.dump();
    EXPECT_TRUE(c.ожидания().is_array());
    EXPECT_EQ(c.зовут_обновиться(), "");
    // A call to update needs a published build to point to; the version it announces below is that
    // of the build registered through the control route.
    EXPECT_FALSE(server_error([&] { c.позвать_обновиться(); }).empty()) << "nothing published yet";
    TempDir build;
    write_text(build / "Orvanta Rec.exe", "MZ program");
    standin->control("POST", "/_test/build",
                     {{"folder", tolvern::path_text(build.path())}, {"version", "0.4.0"}});
    Json nudge = c.позвать_обновиться();
    EXPECT_EQ(nudge.value("version", ""), "0.4.0");
    EXPECT_EQ(c.зовут_обновиться(), nudge.value("version", "")) << nudge.dump();
    c.отозвать_зов();
    EXPECT_EQ(c.зовут_обновиться(), "");
    // Replaces the next answer on this route with a successful one whose body is a bare null,
    // which has to read the same as no call.
    standin->fault({{"method", "GET"},
                    {"path", "/update-call"},
                    {"kind", "status"},
                    {"status", 200},
                    {"body", "null"},
                    {"content_type", "application/json"}});
    EXPECT_EQ(c.зовут_обновиться(), "") << "a JSON null answer: no call";
}

// An ordinary employee sends a journal and an administrator reads it; then a build is published
// and fetched by the ordinary employee.
TEST_F(ApiTest, DiagnosticsAndPublishedBuild) {
    Client c = petrov();
    long long seq = standin->last_seq();
    long long id = c.прислать_журнал("2026-09-14 10:03:27,000 INFO nostrel: строка", "после сбоя");
    EXPECT_GT(id, 0);
    Json form = last("POST", "/diagnostics", seq)["form"];
    // The caller gives only text and note; the client adds its own version to the form.
    EXPECT_EQ(field(form, "version"), nostrel::ВЕРСИЯ());
    EXPECT_EQ(field(form, "note"), "после сбоя");
    EXPECT_FALSE(server_error([&] { c.присланные_журналы(); }).empty())
        << "reading sent journals is for administrators";

    auto list = ivanova().присланные_журналы("petrov");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].login, "petrov");
    EXPECT_EQ(list[0].text, "") << "lists carry no text";
    // The size lets a reader judge a journal from the list; the text itself is fetched by id.
    EXPECT_GT(list[0].size, 0);
    EXPECT_EQ(ivanova().присланный_журнал(id).text, "2026-09-14 10:03:27,000 INFO nostrel: строка");

    EXPECT_EQ(c.версия_сборки(), "");
    TempDir build;
    write_text(build / "Orvanta Rec.exe", "MZ program");
    write_text(build / "assets/icon.svg", "<svg/>");
    standin->control("POST", "/_test/build",
                     {{"folder", tolvern::path_text(build.path())}, {"version", "0.4.0"}});
    EXPECT_EQ(c.версия_сборки(), "0.4.0");
    Json inventory = c.опись_сборки();
    // Exactly the two files written above, including the one in a subfolder.
    ASSERT_EQ(inventory["files"].size(), 2u) << inventory.dump();
    for (const Json& f : inventory["files"]) {
        // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits.
        EXPECT_EQ(f["sha256"].get<std::string>().size(), 64u);
    }
    EXPECT_EQ(c.файл_сборки("assets/icon.svg"), "<svg/>");
    EXPECT_EQ(server_error([&] { c.файл_сборки("../devserver.sqlite"); }).empty(), false)
        << "nothing outside the build";
}
