// The road of one recording through the real widget program, driven by the
// command-line client: signed in through the stand-in's form, recorded from
// a private PulseAudio daemon, packed by ffmpeg, queued, uploaded to the
// stand-in server, followed through its processing, announced and sent to
// the author.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <random>
#include <thread>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/server/client.h"
#include "tests/e2e/road.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace {

struct Answer {
    // Stays -1 when the client never started, ran past the time limit or crashed, so a check for 0
    // fails in those cases too.
    int code = -1;
    std::string out;
    std::string err;
    // Output that is not JSON, or is empty because the client never ran, gives a null Json instead
    // of an exception. The tests check the exit code before they rely on the members.
    Json data() const {
        try {
            return tolvern::json_parse(out).value("data", Json());
        } catch (const std::exception&) {
            return Json();
        }
    }
};

// Lets a check end in `<< answer`, so a failure shows the exit code together with both outputs.
std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << "exit " << a.code << "\n" << a.out << a.err;
}

// One run of orvanta-rec with --json; `input` goes to its standard input.
Answer cli(std::vector<std::string> words, const std::string& input = {}) {
    // `words` is a copy, so this does not reach the caller; the second test passes one vector to
    // two runs and must not collect a second --json.
    words.push_back("--json");
    QStringList args;
    for (const auto& w : words) {
        args << QString::fromStdString(w);
    }
    QProcess p;
    // The words go as a list with no shell between, so spaces and Cyrillic need no quoting.
    p.start(QString::fromStdString(tolvern::path_text(testing_support::program("orvanta-rec"))),
            args);
    Answer a;
    if (!p.waitForStarted(30000)) {
        a.err = "orvanta-rec did not start";
        return a;
    }
    p.write(QByteArray::fromStdString(input));
    // Marks the end of the client's input, even when it is empty. A command that reads to the end,
    // such as `--input -`, would otherwise wait until the time limit below. Qt closes the channel
    // only after the bytes written above have gone out.
    p.closeWriteChannel();
    // Ten minutes, because one command can cover long work: `record stop` returns only after the
    // recording is packed.
    if (!p.waitForFinished(600000)) {
        p.kill();
        p.waitForFinished();
        a.err = "orvanta-rec did not finish";
        return a;
    }
    // Qt's exitCode() has no meaning after a crash, so a client ended by a signal is reported as
    // -1.
    a.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    a.out = p.readAllStandardOutput().toStdString();
    a.err = p.readAllStandardError().toStdString();
    return a;
}

// Two draws are joined so that test runs going on at the same time get different names.
std::string random_name(const char* prefix) {
    std::random_device rd;
    return std::string(prefix) + std::to_string(rd()) + std::to_string(rd());
}

// The widget program with the profile, sound server and endpoints of the
// road; stopped by its process id when the test ends, whatever happened.
class Widget {
public:
    // Only starts the program; answering() does the waiting. Linux ties the parent-death signal
    // set below to the thread that starts the child, so build a Widget on a thread that lives as
    // long as the test.
    Widget(const fs::path& log, const std::string& issuer) {
        // A copy taken at this moment: the lock and control names the fixture has put into the
        // environment go to the widget with it, and later changes would not.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt's offscreen platform needs no display, so the widget can run on a machine without a
        // screen.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORVANTA_TEST_ISSUER", QString::fromStdString(issuer));
        process_.setProcessEnvironment(env);
        // Both streams go to one file, so error output keeps its place among the other lines, and
        // there is no pipe that the test would have to keep reading.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(QString::fromStdString(tolvern::path_text(log)));
        // Ends with this test process, should it die before cleaning up.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QString::fromStdString(
                           tolvern::path_text(testing_support::program("orvanta-rec-widget"))),
                       {});
    }
    // After a successful `app quit` there is nothing left to do. When a check fails midway, the
    // widget gets ten seconds to end on the polite signal, and only then is it killed.
    ~Widget() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

class RoadCli : public ::testing::Test {
protected:
    // A skip returns from here with road_ still empty. GoogleTest then leaves out the test body,
    // which is why the tests and helpers may use road_ without checking it.
    void SetUp() override {
#ifndef ORVANTA_TEST_HOOKS
        GTEST_SKIP() << "the widget takes the stand-in's identity provider only in builds with "
                        "ORVANTA_TEST_HOOKS (the dev preset)";
#endif
        if (auto why = e2e::missing_parts(true); !why.empty()) {
            GTEST_SKIP() << why;
        }
        road_.emplace();
    }

    // The widget's output (its journal and the sanitizers' reports).
    std::string widget_output() const {
        // These helpers are used to build failure messages, and the file may not exist if the
        // widget never started. An empty text keeps the original failure visible where an
        // exception would hide it.
        try {
            return tolvern::read_file(road_->dir / "widget.out");
        } catch (const std::exception&) {
            return {};
        }
    }
    std::string journal() const {
        // Polled while the widget runs, perhaps before the journal exists. An unreadable file
        // counts as empty, so a search finds nothing and the polling goes on.
        try {
            return tolvern::read_file(road_->journal_file());
        } catch (const std::exception&) {
            return {};
        }
    }

    // The first "status" the started widget answers (or the last failure,
    // should it end or stay silent for two minutes).
    Answer answering(Widget& widget) {
        Answer status;
        if (!widget.process().waitForStarted(30000)) {
            status.err = "the widget did not start";
            return status;
        }
        e2e::eventually(
            [&] {
                // Every try is a new client process. Until the widget listens the client fails and
                // is tried again; a widget seen to have ended also stops the wait, and the caller
                // then gets the last failed Answer.
                status = cli({"status"});
                return status.code == 0 || widget.process().state() == QProcess::NotRunning;
            },
            120);
        return status;
    }

    // Starts upload cycles (as the minute clock would) until `done` holds.
    bool cycles_until(const std::function<bool()>& done, double seconds) {
        // The clock's zero point lies in the past, so the first pass that finds `done` false
        // starts a cycle straight away.
        auto next = std::chrono::steady_clock::time_point{};
        return e2e::eventually(
            [&] {
                // Asked before anything is started: if the condition already holds, no further
                // cycle is set off.
                if (done()) {
                    return true;
                }
                if (std::chrono::steady_clock::now() >= next) {
                    // The answer is ignored on purpose of the loop: a retry that fails is simply
                    // followed by another. The two seconds count from the end of the command, so
                    // one that returns at 5.0 s is followed by the next no sooner than 7.0 s.
                    cli({"outbox", "retry"});
                    next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                }
                return false;
            },
            seconds);
    }

    // Filled in SetUp, so a skipped test starts no servers. The Widget is a local of the test body
    // and is therefore gone before the Road is taken down.
    std::optional<e2e::Road> road_;
    // Each test has its own fixture object and so its own pair of names, set before SetUp runs.
    // Widget and clients inherit them and so find each other, not a widget from another run.
    testing_support::ScopedEnv lock_{"ORVANTA_REC_LOCK_NAME", random_name("e2e-lock-")};
    testing_support::ScopedEnv control_{"ORVANTA_REC_CONTROL_NAME", random_name("e2e-control-")};
};

}  // namespace

// The stages build on each other: queued under a fault, uploaded, speakers named, summary
// announced and mailed, quit. ASSERT guards the values that later stages need; EXPECT lets the run
// go on and report more.
TEST_F(RoadCli, RecordStopUploadAnnounceAndSendToTheAuthor) {
    e2e::Road& road = *road_;
    const nostrel::Settings signed_in = road.sign_in("ivanova");
    ASSERT_EQ(signed_in.owner, "ivanova");

    Widget widget(road.dir / "widget.out", road.server.issuer());
    const Answer status = answering(widget);
    ASSERT_EQ(status.code, 0) << status << widget_output();
    EXPECT_EQ(status.data()["session"]["owner"], "ivanova");
    EXPECT_EQ(status.data()["session"]["configured"], true);
    EXPECT_EQ(status.data()["recording"]["active"], false);

    // The server refuses uploads for a while: the recording waits in the queue.
    road.server.control(
        "POST", "/_test/faults",
        Json{{"method", "POST"}, {"path", "/meetings"}, {"kind", "unavailable"}, {"count", -1}});

    // Recording.
    road.play_tones();
    // The fault set above is already in force, so the upload cannot slip through before the queue
    // is checked.
    Answer started = cli({"record", "start"});
    ASSERT_EQ(started.code, 0) << started << widget_output();
    const Json recording = started.data();
    EXPECT_EQ(recording.value("state", ""), "recording");
    const std::string id = recording.value("recording_id", "");
    const fs::path folder = tolvern::u8path(recording.value("folder", ""));
    // The id is used to stop the recording and the folder to read its files, so both must lead to
    // the same recording.
    ASSERT_EQ(road.folder_of(id), folder);
    ASSERT_TRUE(e2e::Road::recorded(folder / "микрофон.wav", 3, 120)) << widget_output();

    // Stopping with the meeting's details finishes it at once.
    const std::string title = "C++ & R&D = 100% #1 Пётр";
    // The people differ in what is missing: the first has no company, the third no address.
    // auto_self asks for the letter to the author that the mail checks at the end expect.
    const Json details = {
        {"title", title},
        {"profile", "protocol"},
        {"participants",
         Json::array({{{"name", "Иванова Анна Сергеевна"}, {"email", "ivanova@orvanta.test"}},
                      {{"name", "Сидорчук Иван Петрович"},
                       {"company", "Кварц-Лайн"},
                       {"email", "sidorchuk@quartzline.test"}},
                      {{"name", "Ли Вэй"}, {"company", "Кварц-Лайн"}},
                      {{"name", "Орлова Мария"},
                       {"company", "Северный ветер"},
                       {"email", "orlova@nwind.test"}}})},
        {"auto_self", true}};
    // One line per person as name, company and address. A missing part stays empty but keeps its
    // separator, so Ли Вэй without an address becomes "Ли Вэй; Кварц-Лайн; ", and the last line
    // has no line break.
    const std::string participants =
        "Иванова Анна Сергеевна; ; ivanova@orvanta.test\n"
        "Сидорчук Иван Петрович; Кварц-Лайн; sidorchuk@quartzline.test\n"
        "Ли Вэй; Кварц-Лайн; \n"
        "Орлова Мария; Северный ветер; orlova@nwind.test";
    Answer stopped =
        cli({"record", "stop", "--recording", id, "--input", "-"}, tolvern::json_compact(details));
    ASSERT_EQ(stopped.code, 0) << stopped << widget_output();
    const Json queued = stopped.data();
    EXPECT_EQ(queued.value("state", ""), "queued");
    // The title holds +, &, =, %, # and Cyrillic, which have a meaning or need encoding in URLs
    // and forms. A step that forgets to encode changes it, and this comparison or the later ones
    // on the server side fail.
    EXPECT_EQ(queued.value("title", ""), title);
    EXPECT_EQ(queued.value("profile", ""), "protocol");
    EXPECT_EQ(queued.value("participants", ""), participants);
    EXPECT_EQ(queued.value("auto_self", false), true);
    // The stop was sent only after the wait for 3 on the microphone track, so a smaller number
    // means lost sound.
    EXPECT_GE(queued.value("seconds", 0), 3);
    const fs::path opus = folder / "запись.opus";
    EXPECT_EQ(tolvern::u8path(queued.value("path", "")), opus);

    // The packed file, and the task that waits while the server refuses.
    ASSERT_TRUE(fs::exists(opus));
    e2e::Road::check_channels(opus);
    const std::string started_at = queued.value("started_at", "");
    {
        // Read from the folder rather than from the client's answer, so a difference between the
        // two shows. Owner and subject tie the task to the account that signed in.
        auto task = nostrel::outbox::read_task(folder);
        EXPECT_EQ(task.title, title);
        EXPECT_EQ(task.profile, "protocol");
        EXPECT_EQ(task.participants, participants);
        EXPECT_EQ(task.path, opus);
        EXPECT_EQ(task.started, started_at);
        EXPECT_EQ(task.source, "recorded");
        EXPECT_TRUE(task.auto_self);
        EXPECT_EQ(task.recording_id, id);
        EXPECT_EQ(task.owner, "ivanova");
        EXPECT_EQ(task.subject, signed_in.subject);
    }
    EXPECT_EQ(e2e::Road::state_of(folder), "queued");
    Answer listed = cli({"outbox", "list"});
    ASSERT_EQ(listed.code, 0) << listed;
    ASSERT_EQ(listed.data()["items"].size(), 1u) << listed;
    EXPECT_EQ(listed.data()["items"][0].value("recording_id", ""), id);
    // Proves that an upload was tried and refused. If the fault were lifted without this wait, the
    // first try might already succeed and the queue would go untested.
    ASSERT_TRUE(cycles_until([&] { return journal().find(" ждёт: ") != std::string::npos; }, 240))
        << "the refused upload is in the journal\n"
        << journal();
    road.server.control("DELETE", "/_test/faults");

    // Uploaded once the server takes it; the manifest gets the meeting number.
    ASSERT_TRUE(cycles_until([&] { return e2e::Road::state_of(folder) == "uploaded"; }, 240))
        << journal();
    // With the task gone, later cycles have nothing to send from this folder, while the WAV tracks
    // checked below remain.
    EXPECT_FALSE(fs::exists(folder / "задание.json"));
    const auto manifest = nostrel::recordings_store::load(folder);
    ASSERT_TRUE(manifest);
    const long long meeting_id = manifest->value("meeting_id", 0LL);
    // A manifest without the number reads as 0 above, so this also catches a missing member.
    ASSERT_GT(meeting_id, 0);
    EXPECT_TRUE(fs::exists(folder / "микрофон.wav"));
    EXPECT_TRUE(fs::exists(folder / "система.wav"));

    // Several cycles may have run by now, and still exactly one upload may have been taken.
    const auto uploads = road.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    e2e::Road::check_upload(
        uploads[0], {title, "protocol", participants, started_at, "recorded", "true", id}, opus);
    EXPECT_EQ(e2e::sha256_of(road.stored_recording(meeting_id)), e2e::sha256_of(opus));
    const Json card = road.meeting(meeting_id);
    EXPECT_EQ(card.value("title", ""), title);

    // Processing: two voices stay nameless, so the speakers are asked for.
    road.process_until(meeting_id, "needs_speakers");
    const std::string needs =
        "Уведомление: Расшифровка готова: " + title + ". Проверьте, кто говорил.";
    ASSERT_TRUE(cycles_until([&] { return journal().find(needs) != std::string::npos; }, 240))
        << journal();

    // The author names them (as in the speakers window); the summary follows.
    const std::string token = road.server.access_token("ivanova");
    // The names go straight to the server, past the widget, which must notice the change by asking
    // the server itself.
    auto voices =
        road.server.api("GET", "/meetings/" + std::to_string(meeting_id) + "/speakers", token);
    ASSERT_EQ(voices.status, 200) << voices.body;
    Json names = Json::object();
    const std::vector<std::string> left = {"Ли Вэй", "Орлова Мария"};
    std::size_t next = 0;
    const Json speakers = voices.json().at("speakers");
    // Voices that already have a name are left alone; the nameless ones take the remaining people
    // in order. If only the second and third voice are nameless, they become Ли Вэй and Орлова
    // Мария.
    for (const Json& v : speakers) {
        if (v.value("name", "").empty() && next < left.size()) {
            names[v.value("label", "")] = left[next++];
        }
    }
    // Fewer than two nameless voices, or two sharing a label, leave the map short and stop the
    // test here.
    ASSERT_EQ(names.size(), 2u) << voices.body;
    auto named = road.server.api("POST", "/meetings/" + std::to_string(meeting_id) + "/speakers",
                                 token, {{"names", tolvern::json_compact(names)}});
    ASSERT_EQ(named.status, 200) << named.body;
    road.process_until(meeting_id, "ready");
    const std::string ready = "Уведомление: Протокол готов: " + title + ". Откройте «Мои записи».";
    ASSERT_TRUE(cycles_until(
        [&] {
            // Announcement and letter may come in either order, so the wait ends only when both
            // are there.
            Json sent = road.mails();
            return journal().find(ready) != std::string::npos && !sent.empty();
        },
        240))
        << journal();

    // Two more whole cycles: nothing is announced or sent again.
    const long long mark = road.last_seq();
    // Only list requests after the mark count. Two of them show that the widget has looked at the
    // meetings again and had its chance to repeat itself before the counting below.
    ASSERT_TRUE(cycles_until([&] { return road.meeting_lists_after(mark) >= 2; }, 240));
    const std::string text = journal();
    EXPECT_EQ(e2e::count(text, needs), 1u) << text;
    EXPECT_EQ(e2e::count(text, ready), 1u) << text;
    // One sound for each of the two announcements counted above.
    EXPECT_EQ(e2e::count(text, "Подан звук уведомления"), 2u) << text;
    EXPECT_EQ(e2e::count(text, "Протокол по встрече " + std::to_string(meeting_id) +
                                   " отправлен автору сам"),
              1u)
        << text;
    const Json sent = road.mails();
    ASSERT_EQ(sent.size(), 1u) << sent;
    EXPECT_EQ(sent[0].value("kind", ""), "letter-self");
    EXPECT_EQ(sent[0].value("meeting_id", 0LL), meeting_id);
    EXPECT_EQ(sent[0].value("to", ""), "ivanova@orvanta.test") << sent[0];
    EXPECT_FALSE(road.meeting(meeting_id).value("sent_at", Json()).is_null());

    // The widget ends cleanly when asked, also while an upload cycle runs
    // (nothing leaks, nothing is left half done).
    cli({"outbox", "retry"});
    Answer quit = cli({"app", "quit"});
    EXPECT_EQ(quit.code, 0) << quit;
    ASSERT_TRUE(widget.process().waitForFinished(120000)) << widget_output();
    EXPECT_EQ(widget.process().exitStatus(), QProcess::NormalExit);
    // A leak found by the sanitizer at exit makes the exit code non-zero by default, so this check
    // covers leaks in such builds.
    EXPECT_EQ(widget.process().exitCode(), 0) << widget_output();
    EXPECT_EQ(journal().find("Виджет упал"), std::string::npos) << journal();
}

// The server actions over the real socket: a repeated send with one request
// id mails once, a refusing server is a retryable failure, and quitting
// while a server call hangs ends the widget at once instead of after the
// call's time-out.
TEST_F(RoadCli, ServerActionsOverTheChannelAndQuittingDuringASlowCall) {
    e2e::Road& road = *road_;
    const nostrel::Settings signed_in = road.sign_in("ivanova");
    testing_support::write_text(road.dir / "встреча.opus", "opus bytes");
    // Sent by the client library before the widget starts. The bytes are not real audio, which
    // does not matter here: the next call sets the meeting to ready by hand.
    const long long id = nostrel::client::Client(signed_in)
                             .send(road.dir / "встреча.opus", "Итоги", "letter", "")
                             .id;
    road.server.control("POST", "/_test/meetings/" + std::to_string(id),
                        Json{{"status", "ready"}, {"letter", "<p>Итоги без пометок</p>"}});

    Widget widget(road.dir / "widget.out", road.server.issuer());
    const Answer status = answering(widget);
    ASSERT_EQ(status.code, 0) << status << widget_output();

    const std::vector<std::string> send = {"letter", "send",         std::to_string(id), "--to",
                                           "self",   "--request-id", "письмо-1"};
    Answer first = cli(send);
    ASSERT_EQ(first.code, 0) << first << widget_output();
    EXPECT_EQ(first.data()["sent"], Json::array({"ivanova@orvanta.test"})) << first;
    // A new client process with the same request id: the answer must repeat the first one while
    // the number of mails stays at one.
    Answer again = cli(send);
    EXPECT_EQ(again.code, 0) << again;
    EXPECT_EQ(again.data()["sent"], first.data()["sent"]);
    EXPECT_EQ(road.mails().size(), 1u) << road.mails();

    road.server.control("POST", "/_test/faults",
                        Json{{"method", "GET"}, {"path", "/meetings"}, {"kind", "unavailable"}});
    Answer refused = cli({"meetings", "list"});
    EXPECT_NE(refused.code, 0) << refused;
    // A failed command also prints JSON on standard output. The whole reply is parsed here because
    // data() would drop its "error" member.
    const Json envelope = tolvern::json_parse(refused.out);
    EXPECT_EQ(envelope["error"]["code"], "SERVER_ERROR") << refused;
    EXPECT_EQ(envelope["error"]["retryable"], true) << refused;

    // A list that would take a minute; the widget is asked to quit meanwhile.
    road.server.control("POST", "/_test/faults",
                        Json{{"method", "GET"},
                             {"path", "/meetings"},
                             {"kind", "delay"},
                             {"ms", 60000},
                             {"count", -1}});
    // Started directly because cli() would block until the list is answered, and the quit has to
    // arrive while it is still waiting.
    QProcess slow;
    slow.start(QString::fromStdString(tolvern::path_text(testing_support::program("orvanta-rec"))),
               {"meetings", "list", "--json"});
    ASSERT_TRUE(slow.waitForStarted(30000));
    // Time for the client to reach the widget and for the widget to enter the server call; without
    // it the quit might meet an idle widget and prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Answer quit = cli({"app", "quit"});
    EXPECT_EQ(quit.code, 0) << quit;
    // Taken after the quit command has returned, so the client's own start-up is not counted.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(widget.process().waitForFinished(60000)) << widget_output();
    // With about 1.5 s of the 10 s time-out used up by the pause, a widget that waited for the
    // call would need up to some 8.5 s more, well over the limit of 6.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    // A server call times out after 10 s: well before that, the flag ended it.
    EXPECT_LT(seconds, 6) << widget_output();
    RecordProperty("quit_seconds", std::to_string(seconds));
    EXPECT_EQ(widget.process().exitCode(), 0) << widget_output();
    // The waiting client must end as well, and with an error, since its list never came.
    slow.waitForFinished(30000);
    EXPECT_NE(slow.exitCode(), 0);
}
