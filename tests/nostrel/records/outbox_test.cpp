// The upload queue's files, without a server: the task format, what
// `waiting` makes of good and broken tasks, and the parts of a pass that
// decide before any request is made. Passes against the stand-in server are in
// tests/nostrel/server/.
#include "nostrel/records/outbox.h"

#include <gtest/gtest.h>

#include "nostrel/records/recordings_store.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace outbox = nostrel::outbox;
namespace store = nostrel::recordings_store;
using testing_support::JournalCapture;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
using tolvern::Json;

namespace {

// The file name is Cyrillic text in UTF-8, so it is converted with u8path instead of being joined
// as a plain narrow string, which some platforms read in another encoding.
fs::path task_file(const fs::path& folder) {
    return folder / tolvern::u8path(outbox::TASK);
}

// Sorted because directory_iterator promises no order. Each entry is listed, so comparing with an
// exact list also catches a file left behind by a write.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.push_back(tolvern::path_text(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

nostrel::Settings signed_in() {
    nostrel::Settings s;
    // Nothing listens there: a request would fail, and the tests below check
    // that none is attempted.
    s.server = "http://127.0.0.1:9";
    // The passes below are judged against this pair: a task is this employee's own only if neither
    // the owner nor the subject known for it contradicts these values.
    s.owner = "ivanova";
    s.subject = "sub-ivanova";
    return s;
}

}  // namespace

// The whole text is compared, so the order of the members, the indentation and the unescaped
// Cyrillic are all part of the task format. The folder does not exist beforehand: put has to
// create it.
TEST(Outbox, PutWritesTheTaskFileWhole) {
    TempDir dir;
    fs::path folder = dir / "Записи/2026-09-14 10-03-27";
    // The audio and the track are given with folders of their own, yet the task must keep bare
    // names: "/tmp/anna.m4a" becomes "anna.m4a". A task therefore refers only to files beside it.
    outbox::put(folder, "Планёрка «Север»", "letter", "Анна; Север; a@orvanta.test",
                dir / "elsewhere/запись.opus", "2026-09-14T10:03:27", "recorded",
                {{"Анна", "/tmp/anna.m4a"}}, true, "id-1", "ivanova", "sub-ivanova");

    EXPECT_EQ(names_in(folder), std::vector<std::string>{"задание.json"}) << "no temporary left";
    EXPECT_EQ(read_text(task_file(folder)), R"({
  "title": "Планёрка «Север»",
  "profile": "letter",
  "participants": "Анна; Север; a@orvanta.test",
  "path": "запись.opus",
  "started": "2026-09-14T10:03:27",
  "source": "recorded",
  "tracks": [
    {
      "name": "Анна",
      "file": "anna.m4a"
    }
  ],
  "auto_self": true,
  "recording_id": "id-1",
  "owner": "ivanova",
  "subject": "sub-ivanova"
})");

    // The shorter call leaves the source, tracks and owner at their defaults. Nothing of the first
    // task may survive it, neither the track nor "recorded".
    outbox::put(folder, "Другая", "short", "", "запись.opus");
    auto tasks = outbox::waiting(dir / "Записи");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Другая") << "put replaces the earlier task";
    EXPECT_EQ(tasks[0].source, "uploaded");
    EXPECT_TRUE(tasks[0].дорожки.empty());
    // The file holds only the name; waiting joins it to the folder in which the task was found.
    EXPECT_EQ(tasks[0].path, folder / tolvern::u8path("запись.opus"));
}

TEST(Outbox, WaitingReadsDefaultsTheManifestAndFolderOrder) {
    TempDir dir;
    // "b" is written before "a", so finding "a" first below shows that the order comes from the
    // folder names and not from the time of creation.
    write_text(task_file(dir / "b"), R"({"path": "x.opus", "auto_self": "yes"})");
    // A null title has to read as empty text instead of spoiling the task. The empty owner counts
    // as not given, which lets the manifest saved next supply it.
    write_text(task_file(dir / "a"), R"({"path": "y.opus", "title": null, "owner": "",
                                        "tracks": [{"name": "Пётр", "file": "p.m4a"}]})");
    store::save(dir / "a", Json{{"recording_id", "rid-a"},
                                {"state", "queued"},
                                {"folder", "a"},
                                {"owner", "ivanova"},
                                {"subject", "sub-ivanova"}});
    // Neither a folder without a task nor a loose file in the root is a task or an error; both are
    // passed over.
    fs::create_directories(dir / "c without task");
    write_text(dir / "stray.json", "{}");

    auto tasks = outbox::waiting(dir.path());
    ASSERT_EQ(tasks.size(), 2u);
    const outbox::Pending& a = tasks[0];
    EXPECT_EQ(a.folder, dir / "a");
    EXPECT_EQ(a.title, "");
    EXPECT_EQ(a.profile, "letter");
    EXPECT_EQ(a.recording_id, "rid-a") << "taken from the manifest";
    EXPECT_EQ(a.owner, "ivanova");
    EXPECT_EQ(a.subject, "sub-ivanova");
    EXPECT_EQ(a.дорожки, (std::vector<outbox::Дорожка>{{"Пётр", "p.m4a"}}));
    const outbox::Pending& b = tasks[1];
    EXPECT_EQ(b.folder, dir / "b");
    EXPECT_FALSE(b.auto_self) << "only a JSON true asks for the letter";
    EXPECT_EQ(b.source, "uploaded");
    // There is no manifest beside "b", so nothing fills the owner in and it stays empty.
    EXPECT_EQ(b.owner, "");
    EXPECT_TRUE(outbox::waiting(dir / "no such root").empty());
}

// Each broken folder has a single defect: unreadable JSON, a wrong kind of value, no usable path,
// or a name that leads out of the folder. In case 8 the JSON text decodes to "..\..\x.opus", which
// is one ordinary file name where the backslash is no separator, yet it must be refused there too.
// In case 9 a good "path" does not make up for a bad track.
TEST(Outbox, UnusableTasksAreLeftOutQuietlyAndKept) {
    TempDir dir;
    const std::pair<const char*, const char*> broken[] = {
        {"1 broken json", R"({"path": )"},
        {"2 array", R"(["path"])"},
        {"3 empty path", R"({"path": ""})"},
        {"4 no path", R"({"title": "t"})"},
        {"5 parent", R"({"path": "../other/запись.opus"})"},
        {"6 absolute", R"({"path": "/etc/passwd"})"},
        {"7 dots", R"({"path": ".."})"},
        {"8 backslash", R"({"path": "..\\..\\x.opus"})"},
        {"9 track outside", R"({"path": "x.opus", "tracks": [{"name": "A", "file": "../a.m4a"}]})"},
        {"10 tracks not a list", R"({"path": "x.opus", "tracks": "a.m4a"})"},
    };
    for (const auto& [name, text] : broken) {
        write_text(task_file(dir / name), text);
    }
    // The names starting with "0" sort ahead of the others and "0 good" ahead of both "0 tracks"
    // folders, which fixes the indexes 0, 1 and 2 used below.
    write_text(task_file(dir / "0 good"), R"({"path": "x.opus"})");
    // A task with tracks never sends "path"; without one it is the folder.
    write_text(task_file(dir / "0 tracks, empty path"),
               R"({"path": "", "tracks": [{"name": "A", "file": "a.m4a"}]})");
    write_text(task_file(dir / "0 tracks, no path"),
               R"({"tracks": [{"name": "A", "file": "a.m4a"}]})");

    JournalCapture journal;
    std::vector<outbox::Broken> found;
    // This overload hands the unusable tasks back through its second argument, leaving it to the
    // caller whether to report them.
    auto tasks = outbox::waiting(dir.path(), found);
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].folder, dir / "0 good");
    for (int i : {1, 2}) {
        EXPECT_EQ(tasks[i].path, tasks[i].folder);
        EXPECT_EQ(tasks[i].дорожки, (std::vector<outbox::Дорожка>{{"A", "a.m4a"}}));
    }
    EXPECT_EQ(found.size(), std::size(broken));
    EXPECT_EQ(journal.text(), "") << "listing tasks writes nothing to the journal";
    for (const auto& [name, text] : broken) {
        EXPECT_EQ(read_text(task_file(dir / name)), text) << name << " stays as it was";
    }
}

TEST(Outbox, PassDecidesOwnershipMissingAudioAndBrokenTasksWithoutRequests) {
    TempDir dir;
    // Builds a folder with its audio and a task that names no subject and no recording identifier.
    // What a case lacks or contradicts is then added by a manifest or by removing a file.
    auto make = [&](const std::string& name, const std::string& owner,
                    const std::vector<outbox::Дорожка>& tracks = {}) {
        fs::path folder = dir / name;
        write_text(folder / "запись.opus", "OggS");
        outbox::put(folder, name, "letter", "", "запись.opus", "", "recorded", tracks, false, "",
                    owner);
        return folder;
    };
    // The number in front of each name is what the expected count and the journal lines below
    // refer to.
    fs::path other = make("1 other owner", "petrov");
    fs::path nobody = make("2 no owner", "");
    // Empty owner in the task, but the manifest names the signed-in employee;
    // its second track is gone, so the task is removed.
    fs::path gone = make("3 missing track", "", {{"Анна", "a.m4a"}, {"Борис", "b.m4a"}});
    // Only the first of the two tracks is written. The recording "запись.opus" is present as well,
    // but it does not stand in for the lost track.
    write_text(gone / "a.m4a", "a");
    store::save(gone, Json{{"recording_id", "r3"},
                           {"state", "queued"},
                           {"folder", "x"},
                           {"owner", "ivanova"},
                           {"subject", "sub-ivanova"}});
    // The owner matches the signed-in employee and the task names no subject, so the manifest's
    // "sub-somebody" alone has to hold the task back.
    fs::path wrong_subject = make("4 other subject", "ivanova");
    store::save(wrong_subject,
                Json{{"recording_id", "r4"}, {"state", "queued"}, {"subject", "sub-somebody"}});
    write_text(task_file(dir / "5 broken"), "{");
    // The owner matches, so this task gets past the ownership check and is decided by the missing
    // file.
    fs::path no_file = make("6 no audio", "ivanova");
    fs::remove(no_file / "запись.opus");
    // The task names the signed-in employee, the recording's manifest another one.
    fs::path disowned = make("7 manifest of another owner", "ivanova");
    store::save(disowned, Json{{"recording_id", "r7"},
                               {"state", "queued"},
                               {"folder", "x"},
                               {"owner", "petrov"},
                               {"subject", "sub-petrov"}});

    JournalCapture journal;
    outbox::Pass pass = outbox::flush(dir.path(), nostrel::client::Client(signed_in()));
    // The broken task file waits for nobody: it is not counted as left.
    EXPECT_EQ(pass, (outbox::Pass{0, 4}));

    EXPECT_TRUE(fs::exists(task_file(other)));
    EXPECT_TRUE(fs::exists(task_file(nobody)));
    EXPECT_TRUE(fs::exists(task_file(wrong_subject)));
    EXPECT_TRUE(fs::exists(task_file(disowned)));
    EXPECT_TRUE(fs::exists(task_file(dir / "5 broken")));
    EXPECT_FALSE(fs::exists(task_file(gone)));
    EXPECT_FALSE(fs::exists(task_file(no_file)));
    EXPECT_TRUE(fs::exists(gone / "a.m4a")) << "the audio that is there stays";
    // Dropping the task does not touch the manifest, whose state stays as it was.
    EXPECT_EQ((*store::load(gone))["state"], "queued");

    std::string text = journal.text();
    EXPECT_NE(text.find("Задание 1 other owner ждёт входа владельца записи"), std::string::npos);
    EXPECT_NE(text.find("Задание 2 no owner ждёт входа владельца записи"), std::string::npos);
    EXPECT_NE(text.find("Задание 4 other subject ждёт входа владельца записи"), std::string::npos);
    EXPECT_NE(text.find("Задание 7 manifest of another owner ждёт входа владельца записи"),
              std::string::npos);
    EXPECT_NE(text.find("Нет записи для задания " + tolvern::path_text(gone) + ", убираю"),
              std::string::npos);
    const std::string broken_line =
        "Задание " + tolvern::path_text(task_file(dir / "5 broken")) + " не читается: ";
    // Listing the tasks is silent, so this line comes from the pass itself. The second search
    // starts one character after the first hit and must find nothing.
    const auto first = text.find(broken_line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(broken_line, first + 1), std::string::npos) << "once a pass:\n" << text;
    // The colon matters: the lines about ownership read "ждёт входа" and do not match this text.
    EXPECT_EQ(text.find(" ждёт: "), std::string::npos) << "no upload was attempted:\n" << text;
}

// A folder where the audio should be would go up as an empty file: the pass
// ends on it as on an unreadable file, before any request, and the task stays.
TEST(Outbox, AFolderInPlaceOfTheAudioEndsThePassWithoutARequest) {
    // The same obstacle is tried in both places audio is taken from: the single recording, then a
    // track.
    for (bool with_tracks : {false, true}) {
        SCOPED_TRACE(with_tracks ? "track" : "recording");
        TempDir dir;
        const fs::path folder = dir / "1 folder";
        // A directory under the audio's name satisfies a plain existence check, so the task is not
        // dropped as one whose audio is missing.
        fs::create_directories(folder / "запись.opus");
        std::vector<outbox::Дорожка> tracks;
        if (with_tracks) {
            fs::create_directories(folder / "a.m4a");
            tracks = {{"Анна", "a.m4a"}};
        }
        outbox::put(folder, "t", "letter", "", "запись.opus", "", "recorded", tracks, false, "",
                    "ivanova");
        JournalCapture journal;
        // ServerError is caught ahead of the general handler so that an attempted request is
        // reported as such and not as a mere difference in the message.
        try {
            outbox::flush(dir.path(), nostrel::client::Client(signed_in()));
            ADD_FAILURE() << "the pass went on";
        } catch (const nostrel::client::ServerError& e) {
            ADD_FAILURE() << "a request was made: " << e.what();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Файл записи не читается: задание 1 folder");
        }
        EXPECT_TRUE(fs::exists(task_file(folder)));
        // The server's address begins with "http", so its absence from the journal is a second
        // sign that nothing was sent.
        EXPECT_EQ(journal.text().find("http"), std::string::npos) << journal.text();
    }
}
