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

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.push_back(tolvern::path_text(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

Json manifest(const std::string& id, const std::string& state) {
    return Json{{"version", 1}, {"recording_id", id}, {"state", state}, {"folder", "x"}};
}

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

    EXPECT_EQ(names_in(folder), std::vector<std::string>{"управление.json"});
    std::string text = read_text(folder / tolvern::u8path("управление.json"));
    EXPECT_NE(text.find("Планёрка «Север»"), std::string::npos);
    EXPECT_NE(text.find("\n  \"recording_id\": \"id-1\""), std::string::npos) << text;
    EXPECT_EQ(store::load(folder), m);
}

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
    EXPECT_FALSE(store::load(dir / "odd").has_value());
}

TEST(RecordingsStore, FindAndAllSkipDamagedManifests) {
    TempDir dir;
    store::save(dir / "2026-01-02 10-00-00", manifest("second", "queued"));
    write_text(dir / "2026-01-03 09-00-00" / tolvern::u8path(store::MANIFEST), "{broken");
    store::save(dir / "2026-01-03 10-00-00", manifest("third", "draft"));
    store::save(dir / "Загружено 2026-01-01 08-00-00", manifest("file", "uploaded"));
    fs::create_directories(dir / "2026-01-04 empty");
    write_text(dir / "stray.json", "{}");

    auto found = store::find(dir.path(), "second");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->folder, dir / "2026-01-02 10-00-00");
    EXPECT_EQ(found->manifest["state"], "queued");
    EXPECT_FALSE(store::find(dir.path(), "nobody").has_value());
    EXPECT_FALSE(store::find(dir / "no such root", "second").has_value());

    std::vector<std::string> order;
    for (const auto& f : store::all(dir.path())) {
        order.push_back(f.manifest["recording_id"]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"file", "third", "second"}))
        << "files brought in first, then recordings newest first";
    EXPECT_TRUE(store::all(dir / "no such root").empty());
}

TEST(RecordingsStore, StatesNeverMoveBackwards) {
    TempDir dir;
    fs::path folder = dir / "r";
    // The road forward, with repeats of the same state allowed.
    for (const char* state :
         {"recording", "interrupted", "draft", "queued", "queued", "uploaded"}) {
        EXPECT_NO_THROW(store::save(folder, manifest("r", state))) << state;
    }
    for (const char* state : {"queued", "draft", "recording"}) {
        EXPECT_THROW(store::save(folder, manifest("r", state)), store::ManifestError) << state;
    }
    EXPECT_EQ((*store::load(folder))["state"], "uploaded") << "the refused save changed nothing";
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"управление.json"});

    // A damaged manifest does not block a new one.
    write_text(folder / tolvern::u8path(store::MANIFEST), "garbage");
    EXPECT_NO_THROW(store::save(folder, manifest("r", "draft")));
}

TEST(RecordingsStore, SaveReportsFileSystemErrors) {
    TempDir dir;
    write_text(dir / "plain file", "x");
    EXPECT_THROW(store::save(dir / "plain file" / "sub", manifest("a", "draft")), std::exception);
}

TEST(RecordingsStore, ActiveAndDraft) {
    TempDir dir;
    fs::path folder = dir / "2026-09-14 10-03-27";
    QDateTime start(QDate(2026, 9, 14), QTime(10, 3, 27, 900), QTimeZone(3 * 3600));
    store::RecordingFacts facts;
    facts.recording_id = "0b5d2f4e-6a4f-4c9e-9a57-2d8f1a3c6b11";
    facts.folder = folder;
    facts.started_at = start;
    facts.seconds = 125;

    Json a = store::active(facts, signed_in("ivanova", "sub-ivanova"));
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
    EXPECT_EQ(when.size(), 25u) << when;
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(when), Qt::ISODate),
              start.addMSecs(-900));

    // Another employee signed in by the time the recording stops: the owner stays.
    Json queued = a;
    queued["title"] = "dropped by draft";
    store::save(folder, queued);
    Json d = store::draft(facts, signed_in("petrov", "sub-petrov"), store::INTERRUPTED);
    EXPECT_EQ(d["state"], "interrupted");
    EXPECT_EQ(d["owner"], "ivanova");
    EXPECT_EQ(d["subject"], "sub-ivanova");
    EXPECT_EQ(d["seconds"], 125);
    EXPECT_FALSE(d.contains("title"));
    EXPECT_EQ(store::load(folder), d);

    // Without a manifest naming an owner, the settings' employee owns it.
    fs::path other = dir / "other";
    store::save(other, Json{{"recording_id", "x"}, {"state", "recording"}, {"owner", ""}});
    facts.folder = other;
    Json d2 = store::draft(facts, signed_in("petrov", "sub-petrov"));
    EXPECT_EQ(d2["state"], "draft");
    EXPECT_EQ(d2["owner"], "petrov");
    EXPECT_EQ(d2["subject"], "sub-petrov");
}

TEST(RecordingsStore, LocalTimeTextCarriesTheOffset) {
    QDateTime utc(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone(0));
    std::string text = store::local_time_text(utc);
    ASSERT_EQ(text.size(), 25u) << text;
    EXPECT_TRUE(text[19] == '+' || text[19] == '-') << text;
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(text), Qt::ISODate), utc);
}
