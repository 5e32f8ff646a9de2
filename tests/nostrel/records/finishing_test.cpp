// The rules of finishing a recording, without a window: the owner check, the
// busy folders, the never-backwards rule, the task removed when its manifest
// cannot say "queued", and imports in one burst.
#include "nostrel/records/finishing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sound_support.h"
#include "tests/support/long_path.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace finishing = nostrel::finishing;
namespace store = nostrel::recordings_store;
using nostrel::outbox::TASK;
using store::Manifest;
using testing_support::TempDir;

namespace {

// The owner check reads the account from these settings, so the tests change users by changing the
// two arguments. Two empty strings serve as nobody signed in.
nostrel::Settings signed_in(const std::string& owner, const std::string& subject) {
    nostrel::Settings s;
    s.server = "https://rec.test";
    s.owner = owner;
    s.subject = subject;
    return s;
}

// One device of each kind, so that pick_devices has both halves of a pair to choose from.
std::vector<nostrel::capture::Device> two_devices() {
    return {{.index = 0, .name = "Микрофон", .kind = nostrel::capture::MICROPHONE},
            {.index = 1, .name = "Колонки", .kind = nostrel::capture::SYSTEM}};
}

// Passed to finishing::start as a function, not as a ready pair: choosing the devices happens
// inside start, so a chooser that throws can be tested the same way.
nostrel::capture::DevicePair pair_of_two() {
    return nostrel::capture::pick_devices(two_devices());
}

// A "draft" of a file brought in, in `folder`, with the file beside it.
Manifest brought_in(const fs::path& folder, const std::string& owner = "ivanova",
                    const std::string& subject = "sub-ivanova") {
    fs::create_directories(folder);
    testing_support::write_text(folder / "встреча.opus", "звук");
    Manifest m;
    m.version = 1;
    // The id follows from the folder's name, so a test can ask for the recording without reading
    // its manifest: folder "r" gives "id-r".
    m.recording_id = "id-" + tolvern::path_text(folder.filename());
    m.state = store::DRAFT;
    m.folder = folder;
    m.source = finishing::UPLOADED;
    m.source_path = folder / "встреча.opus";
    m.owner = owner;
    m.subject = subject;
    // Written in place, without a temporary file: also where none fits.
    testing_support::write_text(folder / tolvern::u8path(store::MANIFEST),
                                tolvern::json_pretty(m.to_json()));
    // The caller's copy does not follow later changes on disk. NeverBackwards uses it as a stale
    // draft.
    return m;
}

// Names the sound file that brought_in puts into the folder, so the folder has to come from there
// first.
finishing::Task task_for(const fs::path& folder) {
    finishing::Task t;
    t.title = "Планёрка";
    t.profile = "letter";
    t.file = folder / "встреча.opus";
    t.source = finishing::UPLOADED;
    return t;
}

}  // namespace

// One manifest is changed step by step, from no owner to owner and subject to owner alone, so the
// order of the checks matters.
TEST(Finishing, TheOwnerCheck) {
    Manifest m;
    const auto ivanova = signed_in("ivanova", "sub-ivanova");
    EXPECT_FALSE(finishing::someone_elses(m, ivanova)) << "no owner named";
    m.owner = "ivanova";
    m.subject = "sub-ivanova";
    EXPECT_FALSE(finishing::someone_elses(m, ivanova));
    // Each of the next two accounts differs from the manifest in one field, which shows that
    // either mismatch is enough to refuse.
    EXPECT_TRUE(finishing::someone_elses(m, signed_in("petrov", "sub-ivanova")));
    EXPECT_TRUE(finishing::someone_elses(m, signed_in("ivanova", "sub-other")));
    EXPECT_TRUE(finishing::someone_elses(m, signed_in("", "")));
    m.subject = "";
    EXPECT_FALSE(finishing::someone_elses(m, signed_in("ivanova", "any"))) << "no subject named";

    // A saved recording of another employee is not prepared.
    TempDir dir;
    // Takes the default owner, ivanova. The same id is refused to petrov and then handed to
    // ivanova below, so the refusal comes from the owner and not from a recording that could not
    // be found.
    brought_in(dir / "Загружено 2026-01-01 08-00-00");
    try {
        finishing::saved(dir.path(), "id-Загружено 2026-01-01 08-00-00",
                         signed_in("petrov", "sub-petrov"));
        // Reached when nothing was thrown. The try block stands in place of EXPECT_THROW because
        // the code and the text of the error are checked too.
        ADD_FAILURE() << "another owner's recording was handed out";
    } catch (const finishing::Error& e) {
        EXPECT_EQ(e.code, "NOT_OWNER");
        EXPECT_STREQ(e.what(), "Войдите под владельцем этой записи");
    }
    EXPECT_NO_THROW(finishing::saved(dir.path(), "id-Загружено 2026-01-01 08-00-00", ivanova));
}

TEST(Finishing, BusyFolders) {
    TempDir dir;
    // Held by pointer so that the test can destroy the set of marks while a guard still exists.
    auto busy = std::make_unique<finishing::BusyFolders>();
    EXPECT_FALSE(busy->any());
    auto guard = busy->mark(dir / "a");
    ASSERT_TRUE(guard);
    EXPECT_TRUE(busy->busy(dir / "a"));
    // The test creates neither "a" nor "b", so the two spellings have to be matched without the
    // folders being on disk.
    EXPECT_TRUE(busy->busy(dir / "b" / ".." / "a")) << "the same folder by another spelling";
    EXPECT_FALSE(busy->busy(dir / "b"));
    EXPECT_FALSE(busy->mark(dir / "a")) << "a second mark of a busy folder is refused";
    // Guards share one mark: with two holders, the first reset leaves the folder busy and the
    // second frees it.
    auto copy = guard;
    guard.reset();
    EXPECT_TRUE(busy->busy(dir / "a")) << "the mark holds while a holder is left";
    copy.reset();
    EXPECT_FALSE(busy->busy(dir / "a"));
    EXPECT_FALSE(busy->any());

    // A guard outliving its marks lets go without harm.
    guard = busy->mark(dir / "a");
    // The order is the point here: the marks go first, and the guard's release afterwards must not
    // reach into the destroyed set.
    busy.reset();
    guard.reset();
}

TEST(Finishing, StartAndStopWriteTheirManifests) {
    TempDir dir;
    auto plan = std::make_shared<testing_support::FakePlan>();
    nostrel::recorder::Recorder recorder(dir / "Записи", testing_support::fake_writers(plan));
    const auto ivanova = signed_in("ivanova", "sub-ivanova");
    Manifest started = finishing::start(recorder, pair_of_two, ivanova);
    EXPECT_EQ(started.state, store::RECORDING);
    EXPECT_EQ(started.owner, "ivanova");
    // Taken while the recording runs, because the manifest in this folder is read again after the
    // stop.
    const fs::path folder = *recorder.current_folder();
    EXPECT_EQ(store::read(folder), started);

    // Another employee signs in meanwhile: the recording keeps its owner.
    finishing::Stopped stopped = finishing::stop(recorder, signed_in("petrov", "sub-petrov"));
    ASSERT_TRUE(stopped.manifest);
    EXPECT_TRUE(stopped.interruption.empty());
    EXPECT_EQ(stopped.manifest->state, store::DRAFT);
    EXPECT_EQ(stopped.manifest->owner, "ivanova");
    EXPECT_EQ(store::read(folder)->state, store::DRAFT);

    // The stop above ended the recording, so this one finds nothing to stop and must report that
    // by its code.
    try {
        finishing::stop(recorder, ivanova);
        ADD_FAILURE() << "a stop without a recording";
    } catch (const finishing::Error& e) {
        EXPECT_EQ(e.code, "NOT_RECORDING");
    }
    // The exception thrown while choosing devices comes out as finishing::Error: start adds its
    // own code and keeps the original text, "нет".
    try {
        finishing::start(
            recorder, []() -> nostrel::capture::DevicePair { throw std::runtime_error("нет"); },
            ivanova);
        ADD_FAILURE() << "a start without devices";
    } catch (const finishing::Error& e) {
        EXPECT_EQ(e.code, "RECORDING_FAILED");
        EXPECT_STREQ(e.what(), "нет");
    }
    EXPECT_FALSE(recorder.active());
}

TEST(Finishing, AStopWithAnErrorKeepsTheRecordingInterrupted) {
    TempDir dir;
    auto plan = std::make_shared<testing_support::FakePlan>();
    // Just the system kind is listed, so one side of the pair fails to stop while the microphone
    // is left alone.
    plan->fail_stop.insert(nostrel::capture::SYSTEM);
    nostrel::recorder::Recorder recorder(dir / "Записи", testing_support::fake_writers(plan));
    const auto ivanova = signed_in("ivanova", "sub-ivanova");
    finishing::start(recorder, pair_of_two, ivanova);
    const fs::path folder = *recorder.current_folder();
    // A failing track does not make stop throw: the error text comes back in `interruption`, next
    // to a manifest that is still written. With true as the last argument the same text also goes
    // into the manifest's error field.
    finishing::Stopped stopped = finishing::stop(recorder, ivanova, true);
    EXPECT_FALSE(stopped.interruption.empty());
    ASSERT_TRUE(stopped.manifest);
    EXPECT_EQ(stopped.manifest->state, store::INTERRUPTED);
    EXPECT_EQ(stopped.manifest->error, stopped.interruption) << "the command line notes the error";
    EXPECT_EQ(store::read(folder), stopped.manifest);
}

TEST(Finishing, NeverBackwards) {
    TempDir dir;
    const fs::path folder = dir / "r";
    Manifest m = brought_in(folder);

    // Queued once: the manifest says so with the task's details.
    auto queued = finishing::queue(folder, task_for(folder));
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->state, store::QUEUED);
    EXPECT_EQ(queued->title, "Планёрка");
    EXPECT_TRUE(finishing::queued_already(*queued));
    // The answer goes by the manifest passed in, not by the folder: the file already says queued,
    // while `m` is still the draft from before.
    EXPECT_FALSE(finishing::queued_already(m));

    // An upload that finished meanwhile keeps "uploaded" and its meeting.
    Manifest uploaded = *queued;
    uploaded.state = store::UPLOADED;
    uploaded.meeting_id = 42;
    store::write(folder, uploaded);
    // Queueing again is no error. It returns the manifest found in the folder, so a caller has to
    // look at the state it gets back and not assume "queued".
    auto again = finishing::queue(folder, task_for(folder));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, store::UPLOADED);
    EXPECT_EQ(store::read(folder)->meeting_id, 42);

    // A draft is never written over it.
    EXPECT_THROW(store::write(folder, m), store::ManifestError);
    EXPECT_EQ(store::read(folder)->state, store::UPLOADED);
}

TEST(Finishing, AFailedManifestSaveTakesTheTaskAway) {
    TempDir dir;
    // A folder whose manifest can be read but not replaced: the temporary
    // file of the manifest has a longer name than that of the task, and the
    // folder's path leaves room for the one and not for the other.
    const fs::path folder = testing_support::folder_where_only_the_task_fits(dir.path());
    brought_in(folder);
    try {
        finishing::queue(folder, task_for(folder));
        ADD_FAILURE() << "the manifest was saved";
    } catch (const finishing::Error& e) {
        EXPECT_EQ(e.code, "STATE_FAILED");
        // Checks the beginning alone, since what follows the colon depends on the failure
        // underneath.
        EXPECT_EQ(std::string(e.what()).rfind("Не удалось сохранить состояние записи: ", 0), 0u);
    }
    EXPECT_FALSE(fs::exists(folder / tolvern::u8path(TASK))) << "nothing is sent behind its back";
    // The failed save leaves the old manifest whole and readable, so the recording is still a
    // draft.
    EXPECT_EQ(store::read(folder)->state, store::DRAFT);
}

TEST(Finishing, ImportsInOneBurstEachGetAFolder) {
    TempDir dir;
    const fs::path records = dir / "Записи";
    const fs::path file = dir / "встреча.opus";
    testing_support::write_text(file, "звук");
    finishing::BusyFolders busy;
    const auto ivanova = signed_in("ivanova", "sub-ivanova");
    const std::string name = "Загружено 2026-12-15 09-30-05-123456";
    const QDateTime now = QDateTime::currentDateTime();
    // Five imports of one file under one name, each begun while the others
    // still copy (the copy of one runs the next).
    std::vector<finishing::Imported> done;
    // begin(5) starts an import whose wait calls begin(4) before copying, and so on down to
    // begin(1). All five are then under way at once in a single thread, with no timing involved.
    std::function<void(int)> begin = [&](int left) {
        finishing::Wait wait = [&, left](const std::function<void()>& job) {
            if (left > 1) {
                begin(left - 1);
            }
            // Runs after the nested imports have returned, so the innermost copy finishes first
            // and `done` fills from the last import begun to the first.
            job();
        };
        done.push_back(
            finishing::import_file(records, file, name, now, std::nullopt, ivanova, busy, wait));
    };
    begin(5);
    ASSERT_EQ(done.size(), 5u);
    // Sets drop duplicates, so five entries in each prove that no two imports shared a folder or
    // an id, although file, name and time were the same.
    std::set<fs::path> folders;
    std::set<std::string> ids;
    for (const auto& i : done) {
        folders.insert(i.folder);
        ids.insert(*i.manifest.recording_id);
        EXPECT_EQ(testing_support::read_text(i.copy), "звук");
        EXPECT_EQ(store::read(i.folder), i.manifest);
        EXPECT_EQ(i.manifest.source, finishing::UPLOADED);
        EXPECT_EQ(i.manifest.owner, "ivanova");
    }
    EXPECT_EQ(folders.size(), 5u);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_TRUE(folders.count(records / tolvern::u8path(name)));
    EXPECT_TRUE(folders.count(records / tolvern::u8path(name + " (5)")));
    EXPECT_FALSE(busy.any());

    // A later import of that name takes the next free one.
    auto sixth = finishing::import_file(records, file, name, now, std::nullopt, ivanova, busy);
    EXPECT_EQ(sixth.folder, records / tolvern::u8path(name + " (6)"));
}

TEST(Finishing, TheFineImportNameCarriesMicroseconds) {
    // The size counts bytes, not letters: nine Cyrillic letters of two bytes and a space make 19,
    // so the whole name has 19 + 19 + 1 + 6 = 45.
    const std::string a = finishing::import_name_fine();
    // "Загружено " (19 bytes) + "YYYY-MM-DD HH-MM-SS" + "-" + six digits.
    ASSERT_EQ(a.size(), std::string("Загружено ").size() + 19 + 1 + 6) << a;
    EXPECT_EQ(a.rfind("Загружено ", 0), 0u);
    std::set<std::string> names;
    // Two quick calls may fall into the same microsecond, so the names need not all differ; more
    // than one distinct name among the fifty is enough.
    for (int i = 0; i < 50; ++i) {
        names.insert(finishing::import_name_fine());
    }
    EXPECT_GT(names.size(), 1u) << "the last six digits are real microseconds";
    // A true microsecond count can end in 000 by chance, so one name with another ending is
    // enough: "123456" passes, while a clock of whole milliseconds would give "123000" every time.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
        return n.substr(n.size() - 3) != "000";
    })) << "not milliseconds times a thousand";
}
