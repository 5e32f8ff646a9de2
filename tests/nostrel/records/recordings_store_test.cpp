/*
 * Checks the manifest file kept in each recording's folder, both as raw JSON through save and load
 * and as a typed record through read and write. Saving enforces the order of the states, while the
 * record has to carry along members it does not understand. Other tests search a root of recording
 * folders and build the manifests of a running and a stopped recording, where draft takes the
 * owner from the manifest already on disk, so active has to come first. Files live in temporary
 * folders, and the server address is only stored, never contacted.
 */
#include "nostrel/records/recordings_store.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace store = nostrel::recordings_store;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
using tolvern::Json;

namespace {

// The order of directory_iterator is unspecified, hence the sort. A leftover temporary file would
// show up as an extra name and fail the exact comparisons.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.push_back(tolvern::path_text(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The least the tests need, varying only in identifier and state. The folder "x" deliberately
// matches no real folder here.
Json manifest(const std::string& id, const std::string& state) {
    return Json{{"version", 1}, {"recording_id", id}, {"state", state}, {"folder", "x"}};
}

// The employee is a parameter because ownership is tested with one person starting a recording and
// another one stopping it.
nostrel::Settings signed_in(const std::string& owner, const std::string& subject) {
    nostrel::Settings s;
    s.server = "https://rec.test";
    s.owner = owner;
    s.subject = subject;
    return s;
}

}  // namespace

TEST(RecordingsStore, SaveWritesOneFileWithUnescapedTextAndCreatesFolders) {
    TempDir dir;
    fs::path folder = dir / "Записи/2026-09-14 10-03-27";
    Json m = manifest("id-1", "draft");
    m["title"] = "Планёрка «Север»";
    store::save(folder, m);

    // Exactly one name also means that no temporary file outlives the save.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"управление.json"});
    std::string text = read_text(folder / tolvern::u8path("управление.json"));
    EXPECT_NE(text.find("Планёрка «Север»"), std::string::npos);
    // The line break and the two spaces pin the indented layout, and not just the value.
    EXPECT_NE(text.find("\n  \"recording_id\": \"id-1\""), std::string::npos) << text;
    EXPECT_EQ(store::load(folder), m);
}

// The answer is an empty optional in every case, never an exception, so a caller cannot tell a
// missing manifest from a damaged one.
TEST(RecordingsStore, LoadGivesNothingForAnythingButAnObject) {
    TempDir dir;
    const std::pair<const char*, std::string> cases[] = {
        {"broken JSON", "{\"state\": "},
        {"invalid UTF-8", "{\"title\": \"\xff\xfe\"}"},
        {"array", "[1, 2]"},
        {"string", "\"draft\""},
        {"empty file", ""},
    };
    EXPECT_FALSE(store::load(dir / "missing").has_value());
    for (const auto& [what, text] : cases) {
        fs::path folder = dir / what;
        write_text(folder / tolvern::u8path(store::MANIFEST), text);
        EXPECT_FALSE(store::load(folder).has_value()) << what;
    }
    // A folder named like the manifest cannot be read either.
    fs::create_directories(dir / "odd" / tolvern::u8path(store::MANIFEST));
    // Here the path exists but opening it as a file gives no text; this too counts as no manifest.
    EXPECT_FALSE(store::load(dir / "odd").has_value());
}

TEST(RecordingsStore, FindAndAllSkipDamagedManifests) {
    TempDir dir;
    store::save(dir / "2026-01-02 10-00-00", manifest("second", "queued"));
    // The damaged manifest lies between good ones, so a scan that stopped at it would lose some of
    // the results expected below.
    write_text(dir / "2026-01-03 09-00-00" / tolvern::u8path(store::MANIFEST), "{broken");
    store::save(dir / "2026-01-03 10-00-00", manifest("third", "draft"));
    // In descending order of names a Cyrillic "З" comes before the digit "2", which is why this
    // folder heads the list although its date is the oldest.
    store::save(dir / "Загружено 2026-01-01 08-00-00", manifest("file", "uploaded"));
    fs::create_directories(dir / "2026-01-04 empty");
    write_text(dir / "stray.json", "{}");

    auto found = store::find(dir.path(), "second");
    ASSERT_TRUE(found.has_value());
    // The folder is the one where the manifest was found, not the "x" written inside it.
    EXPECT_EQ(found->folder, dir / "2026-01-02 10-00-00");
    EXPECT_EQ(found->manifest.state, "queued");
    EXPECT_FALSE(store::find(dir.path(), "nobody").has_value());
    // A root that does not exist is an ordinary empty result, as it is for all below.
    EXPECT_FALSE(store::find(dir / "no such root", "second").has_value());

    std::vector<std::string> order;
    for (const auto& f : store::all(dir.path())) {
        order.push_back(f.manifest.recording_id.value_or(""));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"file", "third", "second"}))
        << "files brought in first, then recordings newest first";
    EXPECT_TRUE(store::all(dir / "no such root").empty());
}

// save compares the new state with the one already in the folder, so the steps share one folder
// and their order is the test itself.
TEST(RecordingsStore, StatesNeverMoveBackwards) {
    TempDir dir;
    fs::path folder = dir / "r";
    // The road forward, with repeats of the same state allowed.
    for (const char* state :
         {"recording", "interrupted", "draft", "queued", "queued", "uploaded"}) {
        EXPECT_NO_THROW(store::save(folder, manifest("r", state))) << state;
    }
    // The folder now holds "uploaded", the last state, and each of these earlier ones must be
    // refused.
    for (const char* state : {"queued", "draft", "recording"}) {
        EXPECT_THROW(store::save(folder, manifest("r", state)), store::ManifestError) << state;
    }
    EXPECT_EQ((*store::load(folder))["state"], "uploaded") << "the refused save changed nothing";
    // A refused save must not leave a temporary file either.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"управление.json"});

    // A damaged manifest does not block a new one.
    write_text(folder / tolvern::u8path(store::MANIFEST), "garbage");
    // The damaged text holds no state to compare with, so "draft" is accepted even though the
    // folder had reached "uploaded" before.
    EXPECT_NO_THROW(store::save(folder, manifest("r", "draft")));
}

TEST(RecordingsStore, SaveReportsFileSystemErrors) {
    TempDir dir;
    write_text(dir / "plain file", "x");
    // A folder cannot be created beneath a plain file, whatever rights the user has, which makes
    // this failure dependable. Only std::exception is asked for, so the exact type stays open.
    EXPECT_THROW(store::save(dir / "plain file" / "sub", manifest("a", "draft")), std::exception);
}

TEST(RecordingsStore, ActiveAndDraft) {
    TempDir dir;
    fs::path folder = dir / "2026-09-14 10-03-27";
    // The 900 milliseconds are there to show that the fraction is cut off and not rounded up to 28
    // seconds. The fixed offset of three hours keeps the moment independent of the computer's time
    // zone.
    QDateTime start(QDate(2026, 9, 14), QTime(10, 3, 27, 900), QTimeZone(3 * 3600));
    store::RecordingFacts facts;
    facts.recording_id = "0b5d2f4e-6a4f-4c9e-9a57-2d8f1a3c6b11";
    facts.folder = folder;
    facts.started_at = start;
    // The length is already set when active is called, so its absence from that manifest is the
    // doing of active and not of missing input.
    facts.seconds = 125;

    // active both writes the manifest and returns it; the two are compared further down.
    Json a = store::active(facts, signed_in("ivanova", "sub-ivanova")).to_json();
    EXPECT_EQ(a["state"], "recording");
    EXPECT_EQ(a["version"], 1);
    EXPECT_FALSE(a.contains("seconds")) << "a running recording has no length yet";
    EXPECT_EQ(a["microphone_path"], tolvern::path_text(folder / tolvern::u8path("микрофон.wav")));
    EXPECT_EQ(a["system_path"], tolvern::path_text(folder / tolvern::u8path("система.wav")));
    EXPECT_EQ(a["owner"], "ivanova");
    EXPECT_EQ(a["server"], "https://rec.test");
    EXPECT_EQ(store::load(folder), a);
    // Whole seconds, local time with its offset.
    std::string when = a["started_at"];
    // Nineteen characters of date and time plus six of offset, as in "2026-09-14T10:03:27+03:00".
    EXPECT_EQ(when.size(), 25u) << when;
    // The moments are compared and not the texts, because the hour and the offset written depend
    // on the computer's time zone.
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(when), Qt::ISODate),
              start.addMSecs(-900));

    // Another employee signed in by the time the recording stops: the owner stays.
    Json queued = a;
    // The extra title shows whether draft builds the manifest anew from the facts or carries over
    // everything it finds; only the former drops it.
    queued["title"] = "dropped by draft";
    store::save(folder, queued);
    Json d = store::draft(facts, signed_in("petrov", "sub-petrov"), store::INTERRUPTED).to_json();
    EXPECT_EQ(d["state"], "interrupted");
    // The owner and the subject are kept together. Taking one from the manifest and the other from
    // the settings would describe an employee who does not exist.
    EXPECT_EQ(d["owner"], "ivanova");
    EXPECT_EQ(d["subject"], "sub-ivanova");
    EXPECT_EQ(d["seconds"], 125);
    EXPECT_FALSE(d.contains("title"));
    EXPECT_EQ(store::load(folder), d);

    // Without a manifest naming an owner, the settings' employee owns it.
    fs::path other = dir / "other";
    // An empty owner counts as none. The state "recording" lets draft move the manifest forward.
    store::save(other, Json{{"recording_id", "x"}, {"state", "recording"}, {"owner", ""}});
    facts.folder = other;
    // Called without a state, draft uses "draft"; the interrupted case above had to name its own.
    Json d2 = store::draft(facts, signed_in("petrov", "sub-petrov")).to_json();
    EXPECT_EQ(d2["state"], "draft");
    EXPECT_EQ(d2["owner"], "petrov");
    EXPECT_EQ(d2["subject"], "sub-petrov");
}

TEST(RecordingsStore, LocalTimeTextCarriesTheOffset) {
    // The input is in UTC while the text is in local time, so the comparison at the end is again
    // between moments.
    QDateTime utc(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(0));
    std::string text = store::local_time_text(utc);
    // A fatal check, because the next line reads the character at index 19 and a shorter text may
    // not have one.
    ASSERT_EQ(text.size(), 25u) << text;
    // The sign comes right after the nineteen characters of date and time. Together with the
    // length this rules out a bare "Z", even on a computer set to UTC.
    EXPECT_TRUE(text[19] == '+' || text[19] == '-') << text;
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(text), Qt::ISODate), utc);
}

// Manifests as the writers before the Manifest record wrote them: each one
// is read into the record and written back byte for byte.
TEST(RecordingsStore, AManifestReadAndWrittenBackIsTheSameFile) {
    // The order matters: sample n is written to the folder named n, and the part after the loop
    // goes back to the seventh, the one with unknown members.
    const std::string texts[] = {
        // "recording", from the start of a recording.
        R"({
  "version": 1,
  "recording_id": "0b5d2f4e-6a4f-4c9e-9a57-2d8f1a3c6b11",
  "state": "recording",
  "folder": "/home/ivanova/Мирвена/Записи/2026-09-14 10-03-27",
  "started_at": "2026-09-14T10:03:27+03:00",
  "microphone_path": "/home/ivanova/Мирвена/Записи/2026-09-14 10-03-27/микрофон.wav",
  "system_path": "/home/ivanova/Мирвена/Записи/2026-09-14 10-03-27/система.wav",
  "owner": "ivanova",
  "subject": "sub-ivanova",
  "server": "https://rec.test"
})",
        // "interrupted" with the error, from the command line's stop.
        R"({
  "version": 1,
  "recording_id": "0b5d2f4e-6a4f-4c9e-9a57-2d8f1a3c6b11",
  "state": "interrupted",
  "folder": "/r/2026-09-14 10-03-27",
  "started_at": "2026-09-14T10:03:27+03:00",
  "seconds": 125,
  "microphone_path": "/r/2026-09-14 10-03-27/микрофон.wav",
  "system_path": "/r/2026-09-14 10-03-27/система.wav",
  "owner": "ivanova",
  "subject": "sub-ivanova",
  "server": "https://rec.test",
  "error": "Дорожка «система» не остановилась"
})",
        // A recording queued and then uploaded.
        R"({
  "version": 1,
  "recording_id": "r-2",
  "state": "uploaded",
  "folder": "/r/2026-09-14 10-03-27",
  "started_at": "2026-09-14T10:03:27+03:00",
  "seconds": 3600,
  "microphone_path": "/r/2026-09-14 10-03-27/микрофон.wav",
  "system_path": "/r/2026-09-14 10-03-27/система.wav",
  "owner": "ivanova",
  "subject": "sub-ivanova",
  "server": "https://rec.test",
  "title": "Планёрка «Север»",
  "profile": "letter",
  "participants": "Анна; ООО «Каври»; anna@kavri.test\nПётр; ; ",
  "path": "/r/2026-09-14 10-03-27/запись.opus",
  "auto_self": false,
  "meeting_id": 17
})",
        // A file chosen in the tray, queued.
        R"({
  "version": 1,
  "recording_id": "r-3",
  "state": "queued",
  "folder": "/r/Загружено 2026-12-15 09-30-05",
  "source": "uploaded",
  "source_path": "/r/Загружено 2026-12-15 09-30-05/встреча.m4a",
  "owner": "ivanova",
  "subject": "sub-ivanova",
  "server": "https://rec.test",
  "started_at": "2026-03-04T13:20:30+03:00",
  "date_exact": true,
  "title": "Из файла",
  "profile": "letter",
  "participants": "",
  "path": "/r/Загружено 2026-12-15 09-30-05/встреча.m4a",
  "auto_self": true
})",
        // A file brought in by the command line before the one import path.
        R"({
  "version": 1,
  "recording_id": "r-4",
  "state": "draft",
  "folder": "/r/Загружено 2026-12-15 09-30-05-123000",
  "source_path": "/r/Загружено 2026-12-15 09-30-05-123000/встреча.opus",
  "started_at": "",
  "owner": "",
  "subject": "",
  "server": "http://127.0.0.1:47801",
  "source": "uploaded"
})",
        // An old task given its owner.
        R"({
  "version": 1,
  "recording_id": "r-5",
  "state": "queued",
  "folder": "/r/2025-01-01 10-00-00",
  "title": "Старая встреча",
  "started_at": "2025-01-01T10:00:00",
  "owner": "ivanova",
  "subject": "sub-ivanova",
  "server": "https://rec.test",
  "source": "recorded",
  "path": "/r/2025-01-01 10-00-00/запись.opus"
})",
        // Members this version does not know, and known ones of another kind.
        R"({
  "version": 1.0,
  "recording_id": "r-6",
  "state": "draft",
  "future": {
    "a": [
      1,
      2
    ]
  },
  "folder": "/r/x",
  "seconds": 12.5,
  "owner": null,
  "auto_self": "yes",
  "meeting_id": -3
})",
        // Not even an identifier.
        R"({
  "state": "recording"
})",
    };
    TempDir dir;
    int n = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Checks the sample itself first. If it were not laid out as the writer does it, the
        // comparison of bytes below would fail for no fault of the record.
        ASSERT_EQ(tolvern::json_pretty(tolvern::json_parse(text)), text) << "as the writer writes";
        const fs::path folder = dir / std::to_string(++n);
        write_text(folder / tolvern::u8path(store::MANIFEST), text);
        auto m = store::read(folder);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->to_json(), tolvern::json_parse(text));
        store::write(folder, *m);
        // Stricter than comparing the values above: the text also shows a changed order of members
        // or a 1.0 rewritten as 1.
        EXPECT_EQ(read_text(folder / tolvern::u8path(store::MANIFEST)), text);
    }

    // Changed through the record: the known members change in place, the
    // new ones follow, the unknown ones stay.
    auto m = store::read(dir / "7");
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->seconds.has_value()) << "12.5 is not a number of whole seconds";
    // A negative number is still a whole number, so it is read as it stands; the record does not
    // judge whether it makes sense.
    EXPECT_EQ(m->meeting_id, -3);
    m->state = store::QUEUED;
    m->title = "Встреча";
    store::write(dir / "7", *m);
    Json back = *store::load(dir / "7");
    // The keys are collected in the order of the file, since the place of each member is what is
    // being checked.
    std::vector<std::string> keys;
    for (const auto& [key, value] : back.items()) {
        keys.push_back(key);
    }
    // "state" was there already and keeps its third place, while "title" is new and goes to the
    // end.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"version", "recording_id", "state", "future", "folder",
                                        "seconds", "owner", "auto_self", "meeting_id", "title"}));
    EXPECT_EQ(back["state"], "queued");
    // The record reports no seconds, yet writing it must not erase or replace the 12.5 it could
    // not read. The same holds for the text in "auto_self" and the null owner: a member that is
    // merely not understood is not taken for one that was cleared.
    EXPECT_EQ(back["seconds"], 12.5);
    EXPECT_EQ(back["auto_self"], "yes");
    EXPECT_TRUE(back["owner"].is_null());
}
