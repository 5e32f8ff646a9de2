// Upload passes against the stand-in server over real HTTP: a fixture folder
// of good and bad tasks, an unreachable server, and a pass killed in the
// middle of an upload.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/server/client.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace outbox = nostrel::outbox;
namespace store = nostrel::recordings_store;
using nostrel::Settings;
using nostrel::client::Client;
using testing_support::field;
using testing_support::field_names;
using testing_support::JournalCapture;
using testing_support::StandIn;
using testing_support::TempDir;
using testing_support::write_text;
using tolvern::Json;

namespace {

fs::path task_file(const fs::path& folder) {
    return folder / tolvern::u8path(outbox::TASK);
}

// Feeds the open file to the hash as a device, so a recording of hundreds of megabytes needn't be
// held in memory as one block. The result is lower-case hex. A file that can't be opened gives the
// word "unreadable", which can't equal a hex digest.
std::string sha256_of_file(const fs::path& path) {
    QFile f(QString::fromStdString(tolvern::path_text(path)));
    if (!f.open(QIODevice::ReadOnly)) {
        return "unreadable";
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex().toStdString();
}

// A manifest in state "queued" naming its owner.
void queued(const fs::path& folder, const std::string& recording_id, const std::string& owner,
            const std::string& subject) {
    store::save(folder, Json{{"version", 1},
                             {"recording_id", recording_id},
                             {"state", "queued"},
                             {"folder", tolvern::path_text(folder)},
                             {"owner", owner},
                             {"subject", subject}});
}

}  // namespace

class OutboxServerTest : public testing_support::StandInTest {
protected:
    // A recording folder with its packed file and a task.
    fs::path recording(const std::string& name, const std::string& owner,
                       const std::string& recording_id = {}) {
        fs::path folder = root / name;
        // The folder name is part of the content, so two recordings have different hashes and a
        // mixed-up upload would show.
        write_text(folder / "запись.opus", "OggS " + name);
        // An empty owner also empties the subject, so such a task names nobody. The pass then has
        // to find the owner in the folder's manifest or leave the task waiting.
        outbox::put(folder, "Встреча " + name, "letter", "Анна; Север; anna@orvanta.test",
                    "запись.opus", "2026-09-14T10:03:27", "recorded", {}, false, recording_id,
                    owner, owner.empty() ? "" : me.subject);
        return folder;
    }

    TempDir root;
};

// Nine folders cover the outcomes of one pass: 01, 04, 08 and 09 are sent, 03 and 05 wait for
// their owner, 02 and 07 stay but aren't counted, and the task of 06 is removed. The two-digit
// prefixes fix the folder order on which the later checks of sent[0] to sent[3] depend.
TEST_F(OutboxServerTest, PassOverAFixtureFolder) {
    fs::path good = recording("01 good", "ivanova", "rid-01");
    queued(good, "rid-01", "ivanova", me.subject);
    // The JSON ends inside a string, so it can't be parsed at all. Folder 07 differs: its JSON is
    // well formed but the path is empty.
    write_text(task_file(root / "02 broken json"), R"({"title": "обрыв)");
    // The task carries the subject of "me", so only the owner name sets it apart from the tasks
    // that are sent.
    fs::path other = recording("03 other owner", "petrov");
    fs::path confirmed = recording("04 owner from manifest", "");
    queued(confirmed, "rid-04", "ivanova", me.subject);
    // Unlike folder 04, no manifest is written here by queued(), so neither the task nor a
    // manifest names an owner.
    fs::path unconfirmed = recording("05 no owner", "");
    fs::path gone = root / "06 missing track";
    // Only the first of the two listed tracks is written. The task names b.m4a as well, and that
    // one missing file is enough for the pass to drop the task.
    write_text(gone / "a.m4a", "track a");
    outbox::put(gone, "Zoom", "letter", "", "a.m4a", "", "recorded",
                {{"Анна", "a.m4a"}, {"Борис", "b.m4a"}}, false, "", "ivanova", me.subject);
    write_text(task_file(root / "07 empty path"), R"({"path": "", "owner": "ivanova"})");
    // The task itself is put without a recording id; rid-08 stands only in the manifest, and the
    // form must still carry it.
    fs::path id_from_manifest = recording("08 id from manifest", "ivanova");
    queued(id_from_manifest, "rid-08", "ivanova", me.subject);
    fs::path zoom = root / "09 tracks";
    write_text(zoom / "anna.m4a", "track anna");
    write_text(zoom / "boris.m4a", "track boris, longer");
    outbox::put(zoom, "Zoom", "letter", "", "anna.m4a", "", "recorded",
                {{"Анна", "anna.m4a"}, {"Борис", "boris.m4a"}}, true, "rid-09", "ivanova",
                me.subject);

    // Taken right before the pass, so that the request list below holds only what this pass sent.
    long long seq = standin->last_seq();
    JournalCapture journal;
    outbox::Pass pass = outbox::flush(root.path(), Client(me));
    // Left: the two that wait for their owner; the two broken task files
    // wait for nobody.
    EXPECT_EQ(pass, (outbox::Pass{4, 2})) << journal.text();

    // What went, in folder order.
    Json sent = standin->requests("POST", "/meetings", seq);
    // A fatal check, because the lines below index up to sent[3].
    ASSERT_EQ(sent.size(), 4u);
    std::vector<std::string> titles;
    for (const Json& s : sent) {
        titles.push_back(field(s["form"], "title").value_or("?"));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Встреча 01 good", "Встреча 04 owner from manifest",
                                                "Встреча 08 id from manifest", "Zoom"}));

    const Json& first = sent[0];
    // The exact list also proves an absence: track_names is sent only for a recording made of
    // tracks, where it stands between source and auto_self.
    EXPECT_EQ(field_names(first["form"]),
              (std::vector<std::string>{"title", "profile", "participants", "started", "source",
                                        "auto_self", "recording_id"}));
    EXPECT_EQ(field(first["form"], "auto_self"), "false");
    ASSERT_EQ(first["files"].size(), 1u);
    EXPECT_EQ(first["files"][0]["field"], "recording");
    EXPECT_EQ(first["files"][0]["filename"], "запись.opus");
    EXPECT_EQ(first["files"][0]["type"], "audio/ogg");
    EXPECT_EQ(first["files"][0]["sha256"], sha256_of_file(good / "запись.opus"));
    EXPECT_EQ(field(sent[2]["form"], "recording_id"), "rid-08") << "taken from the manifest";

    const Json& tracks = sent[3];
    EXPECT_EQ(field_names(tracks["form"]),
              (std::vector<std::string>{"title", "profile", "participants", "started", "source",
                                        "track_names", "auto_self", "recording_id"}));
    // The names are joined by line breaks in the order of the uploaded files, so the first line
    // belongs to anna.m4a and the second to boris.m4a.
    EXPECT_EQ(field(tracks["form"], "track_names"), "Анна\nБорис");
    EXPECT_EQ(field(tracks["form"], "auto_self"), "true");
    ASSERT_EQ(tracks["files"].size(), 2u);
    EXPECT_EQ(tracks["files"][0]["filename"], "anna.m4a");
    EXPECT_EQ(tracks["files"][1]["filename"], "boris.m4a");
    EXPECT_EQ(tracks["files"][1]["type"], "audio/mp4");

    // What stays and what goes.
    for (const fs::path& done : {good, confirmed, id_from_manifest, zoom}) {
        EXPECT_FALSE(fs::exists(task_file(done))) << done;
    }
    for (const fs::path& kept :
         {root / "02 broken json", other, unconfirmed, root / "07 empty path"}) {
        EXPECT_TRUE(fs::exists(task_file(kept))) << kept;
    }
    EXPECT_FALSE(fs::exists(task_file(gone)));
    EXPECT_TRUE(fs::exists(good / "запись.opus")) << "the audio stays on the computer";
    EXPECT_TRUE(fs::exists(zoom / "boris.m4a"));

    auto history = Client(me).history();
    ASSERT_EQ(history.size(), 4u);
    Json manifest = *store::load(good);
    EXPECT_EQ(manifest["state"], "uploaded");
    bool found = false;
    for (const auto& card : history) {
        // The manifest's meeting_id must be the id the server lists under this title, which ties
        // the local record to the right meeting.
        found = found || (card.id == manifest["meeting_id"].get<long long>() &&
                          card.title == "Встреча 01 good");
    }
    EXPECT_TRUE(found) << manifest.dump();
    EXPECT_EQ((*store::load(confirmed))["state"], "uploaded");

    // The second pass finds only what could not go.
    seq = standin->last_seq();
    EXPECT_EQ(outbox::flush(root.path(), Client(me)), (outbox::Pass{0, 2}));
    EXPECT_EQ(standin->requests("POST", "/meetings", seq).size(), 0u);
}

TEST_F(OutboxServerTest, RefusalsAndAnUnreachableServerLeaveEverythingWaiting) {
    std::vector<fs::path> folders;
    for (const char* name : {"a", "b", "c"}) {
        folders.push_back(recording(name, "ivanova", std::string("rid-") + name));
    }
    // A loopback port where no server is expected to listen, so the connection fails without
    // leaving the machine.
    Settings closed = standin->sign_in("ivanova", "http://127.0.0.1:1");
    JournalCapture journal;
    EXPECT_EQ(outbox::flush(root.path(), Client(closed)), (outbox::Pass{0, 3}));
    EXPECT_NE(journal.text().find("Задание a ждёт: Сервер недоступен. Если работаете не из офиса"),
              std::string::npos)
        << journal.text();

    // The fault covers three requests, one for each task. Three POSTs in the pass then show that a
    // 503 neither ends the pass early nor makes it repeat a task.
    standin->fault({{"method", "POST"},
                    {"path", "/meetings"},
                    {"kind", "unavailable"},
                    {"status", 503},
                    {"count", 3}});
    long long seq = standin->last_seq();
    EXPECT_EQ(outbox::flush(root.path(), Client(me)), (outbox::Pass{0, 3}));
    EXPECT_EQ(standin->requests("POST", "/meetings", seq).size(), 3u);
    for (const fs::path& f : folders) {
        EXPECT_TRUE(fs::exists(task_file(f)));
    }

    // An answer without a meeting number ends the pass; the task stays.
    standin->fault(
        {{"method", "POST"}, {"path", "/meetings"}, {"kind", "missing"}, {"member", "id"}});
    EXPECT_THROW(outbox::flush(root.path(), Client(me)), nostrel::client::AnswerError);
    EXPECT_TRUE(fs::exists(task_file(folders[0])));
    // Folder a is posted again after the pass that threw, with the same id rid-a. The history must
    // therefore hold three meetings, not four.
    EXPECT_EQ(outbox::flush(root.path(), Client(me)), (outbox::Pass{3, 0}))
        << "the same recording sent again makes no second meeting";
    EXPECT_EQ(Client(me).history().size(), 3u);
}

// The bytes sent of a 24 MB recording, as the transport reports them to the
// queue: they rise to the file's whole size, each task from the start.
TEST_F(OutboxServerTest, UploadReportsTheBytesSent) {
    fs::path folder = root / "2026-09-14 11-00-00";
    fs::path audio = folder / "запись.opus";
    {
        // The inner block closes the stream before the upload, so all 24 blocks of 1 MiB, 25165824
        // bytes, are written out by then.
        fs::create_directories(folder);
        std::ofstream out(audio, std::ios::binary);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 24; ++i) {
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    queued(folder, "rid-progress", "ivanova", me.subject);
    outbox::put(folder, "С ходом", "letter", "", "запись.opus", "", "recorded", {}, false, "",
                "ivanova", me.subject);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    // With a single task in the root, all reports belong to one upload, so they must share one
    // total and never fall.
    outbox::Pass pass = outbox::flush(
        root.path(), Client(me),
        [&](std::uint64_t sent, std::uint64_t total) { reports.emplace_back(sent, total); });
    ASSERT_EQ(pass, (outbox::Pass{1, 0}));
    ASSERT_GE(reports.size(), 3u) << "too few reports to see it move";
    const std::uint64_t total = reports.back().second;
    EXPECT_GT(total, 24u << 20) << "the whole body: the file and the form fields";
    std::vector<double> fractions;
    for (const auto& [sent, whole] : reports) {
        EXPECT_EQ(whole, total);
        fractions.push_back(static_cast<double>(sent) / static_cast<double>(whole));
    }
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // Exact comparison works here: equal sent and total values divide to exactly 1.0.
    EXPECT_EQ(fractions.back(), 1.0);
    // A first report below half shows that reporting starts during the transfer, not just at its
    // end.
    EXPECT_LT(fractions.front(), 0.5);
}

TEST_F(OutboxServerTest, KilledInTheMiddleOfAnUploadAndRunAgain) {
    fs::path program = testing_support::program("nostrel_outbox_flush");
    ASSERT_TRUE(fs::exists(program)) << program;
    fs::path folder = root / "2026-09-14 10-03-27";
    fs::path audio = folder / "запись.opus";
    {
        fs::create_directories(folder);
        std::ofstream out(audio, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 256; ++i) {
            // Marks each 4096-byte page with its block and page number; the page at i = 3, j =
            // 8192 starts with the bytes 3 and 2. Both numbers stay within 0 to 255, so no two
            // pages of the 256 MiB are alike and swapped pages would change the hash.
            for (size_t j = 0; j < block.size(); j += 4096) {
                block[j] = char(i);
                block[j + 1] = char(j >> 12);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    queued(folder, "rid-big", "ivanova", me.subject);
    outbox::put(folder, "Большая", "letter", "", "запись.opus", "", "recorded", {}, false, "",
                "ivanova", me.subject);

    QProcess child;
    child.setProgram(QString::fromStdString(tolvern::path_text(program)));
    // The order must match what the program reads from argv: root, server, issuer, owner, subject.
    // It exits with 2 unless there are exactly five arguments.
    child.setArguments({QString::fromStdString(tolvern::path_text(root.path())),
                        QString::fromStdString(me.server),
                        QString::fromStdString(standin->issuer()), QString::fromStdString(me.owner),
                        QString::fromStdString(me.subject)});
    child.start();
    ASSERT_TRUE(child.waitForStarted(10000));
    // Kill it once it has read a good part of the file, i.e. while sending.
    auto read_bytes = [&]() -> long long {
        // Linux lists a process's I/O counters here as pairs of key and number; rchar counts the
        // bytes it got through read calls, cached or not. If the file can't be read the result is
        // -1, which stays under the threshold, so polling goes on.
        std::ifstream io("/proc/" + std::to_string(child.processId()) + "/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value) {
            if (key == "rchar:") {
                return value;
            }
        }
        return -1;
    };
    bool killed = false;
    for (int i = 0; i < 6000 && child.state() != QProcess::NotRunning; ++i) {
        // 64 MiB is a quarter of the recording, which leaves most of it unsent. SIGKILL can't be
        // caught, so the child gets no chance to tidy up its task or manifest.
        if (read_bytes() > (64LL << 20)) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The child has to be gone before the folder is examined and a second pass starts on it.
    child.waitForFinished(10000);
    // Without a real kill the checks below would say nothing about an interrupted upload, so the
    // test stops here.
    ASSERT_TRUE(killed) << "the pass ended before it could be killed: "
                        << child.readAllStandardError().toStdString();
    EXPECT_TRUE(Client(me).history().empty()) << "killed before the server had it all";
    EXPECT_TRUE(fs::exists(task_file(folder)));
    EXPECT_EQ((*store::load(folder))["state"], "queued");

    // The next start of the widget: the pass runs again.
    EXPECT_EQ(outbox::flush(root.path(), Client(me)), (outbox::Pass{1, 0}));
    auto history = Client(me).history();
    ASSERT_EQ(history.size(), 1u);
    long long id = history[0].id;
    fs::path stored;
    for (const auto& e :
         fs::directory_iterator(standin->data() / "meetings" / std::to_string(id))) {
        // Matches by prefix, leaving the extension open. If nothing matches, the path stays empty,
        // its hash reads "unreadable", and the comparison below fails.
        if (e.path().filename().string().rfind("recording", 0) == 0) {
            stored = e.path();
        }
    }
    EXPECT_EQ(sha256_of_file(stored), sha256_of_file(audio));
    Json manifest = *store::load(folder);
    EXPECT_EQ(manifest["state"], "uploaded");
    EXPECT_EQ(manifest["meeting_id"], id);
    EXPECT_FALSE(fs::exists(task_file(folder)));
    EXPECT_TRUE(fs::exists(audio));
}
