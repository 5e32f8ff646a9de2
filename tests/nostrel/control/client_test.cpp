// The orvanta-rec program against a real control server: exit codes, what it
// prints, paths made absolute, replays without an answer, a widget restarted
// after a crash, "app launch", and another user on either end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>

#include "nostrel/cli/grammar.h"
#include "nostrel/control/control_server.h"
#include "nostrel/wire/frames.h"
#include "tests/nostrel/control/test_actions.h"
#include "tests/support/spin.h"
#include "tests/support/support.h"
#include "tolvern/build_config.h"

namespace fs = std::filesystem;
using namespace nostrel::control;
using control_test::TestActions;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using tolvern::Json;

using testing_support::spin_until;

namespace {

// The two streams are kept apart because the tests check which of them a message went to, and that
// the other stayed empty.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// A program run while this thread's event loop keeps serving.
class Program {
public:
    // Starts the program, hands it the whole standard input and returns while it may still be
    // running. The child inherits this process's environment, so the channel name has to be set
    // before a Program is constructed. An empty folder leaves the working directory as it is.
    Program(const fs::path& program, const QStringList& words, const std::string& input = {},
            const QString& folder = {}, const QStringList& wrapper = {}) {
        if (!folder.isEmpty()) {
            process_.setWorkingDirectory(folder);
        }
        if (wrapper.isEmpty()) {
            process_.start(QString::fromStdString(program.string()), words);
        } else {
            // The wrapper's first word is what gets started; the program and its words follow the
            // wrapper's own arguments. With AS_NOBODY this gives "setpriv ... -- program words".
            process_.start(
                wrapper[0],
                wrapper.mid(1) + QStringList{QString::fromStdString(program.string())} + words);
        }
        EXPECT_TRUE(process_.waitForStarted(10000));
        process_.write(input.data(), static_cast<qint64>(input.size()));
        // Closing the channel gives the child its end of input, without which a reader of "--input
        // -" could wait forever. It happens for empty input too.
        process_.closeWriteChannel();
    }
    Outcome finish(int ms = 30000) {
        // The control server often lives in this same thread. A blocking waitForFinished would
        // stop it from answering, and the client and the test would wait for each other, so the
        // event loop is kept running until the process has ended.
        EXPECT_TRUE(spin_until([this] { return process_.state() == QProcess::NotRunning; }, ms));
        return {process_.exitCode(), process_.readAllStandardOutput().toStdString(),
                process_.readAllStandardError().toStdString()};
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// Runs the built client to its end. A test that has to act while the client is still waiting, such
// as opening the gate, uses Program directly and calls finish() later.
Outcome client(const QStringList& words, const std::string& input = {}, const QString& folder = {},
               const QStringList& wrapper = {}) {
    return Program(testing_support::program("orvanta-rec"), words, input, folder, wrapper).finish();
}

// Both are needed: root may change to another user, and setpriv is the tool AS_NOBODY does it
// with.
bool is_root() {
    return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv");
}

// The user number has to match the one that BothEndsRefuseAnotherUser gives the socket folder to.
// The closing "--" ends setpriv's own options, so that options of the wrapped program, such as
// "--json", are not taken for them.
const QStringList AS_NOBODY{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "--"};

// The server runs inside the test process on the test's thread, so a client gets its answer only
// while finish() spins the event loop. Members are destroyed in reverse order: the server goes
// first, then the store, the actions, the variable and the folder.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<OperationStore>(dir / "operations.db");
        server = std::make_unique<ControlServer>(actions, nullptr, store);
        server->listen();
    }
    TempDir dir;
    // Set while the fixture is constructed, hence before SetUp creates the server and before any
    // client starts, so both ends use the same socket. It is built from dir, which must stay
    // declared above it.
    ScopedEnv name{"ORVANTA_REC_CONTROL_NAME", (dir / "control.sock").string()};
    TestActions actions;
    std::shared_ptr<OperationStore> store;
    std::unique_ptr<ControlServer> server;
};

// The stand-in widget in a process of its own.
class Widget {
public:
    Widget(const fs::path& db, const QStringList& wrapper = {}) {
        QString program = QString::fromStdString(testing_support::program("control_test_widget"));
        if (wrapper.isEmpty()) {
            process_.start(program, {QString::fromStdString(db.string())});
        } else {
            process_.start(
                wrapper[0],
                wrapper.mid(1) + QStringList{program, QString::fromStdString(db.string())});
        }
        // The message is evaluated only when the wait fails, so on success standard error stays
        // unread for journal().
        EXPECT_TRUE(process_.waitForReadyRead(20000))
            << process_.readAllStandardError().toStdString();
        EXPECT_EQ(process_.readLine().trimmed().toStdString(), "ready");
    }
    // Ends a widget that is still running, so that it does not outlive its test and keep the
    // socket. Waiting after the kill lets QProcess see the end before it is destroyed.
    ~Widget() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // The state is checked first because waitForFinished returns false for a process that has
    // already ended.
    bool wait_end() {
        return process_.state() == QProcess::NotRunning || process_.waitForFinished(20000);
    }
    // Reading drains the stream, so a second call returns only what was written since the first.
    std::string journal() { return process_.readAllStandardError().toStdString(); }

private:
    QProcess process_;
};

}  // namespace

TEST_F(ClientTest, AnswersAndExitCodes) {
    // A command line without words counts as a request for help, not as a usage error, and ends
    // with 0.
    Outcome help = client({});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, nostrel::cli::command_help() + "\n");
    EXPECT_EQ(client({"--help"}).out, help.out);

    Outcome status = client({"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out, "{\n  \"running\": true,\n  \"version\": \"test\"\n}\n");

    // Without "--json" only the data is printed, indented by two blanks. With it the complete
    // answer of the widget comes out on a single line, including the version and the null error.
    Outcome as_json = client({"status", "--json"});
    EXPECT_EQ(as_json.out, R"({"protocol_version":1,"ok":true,"data":{"running":true,)"
                           R"("version":"test"},"error":null})"
                           "\n");

    // The object on standard input becomes part of the arguments, and its "fail" entry makes the
    // scripted action layer refuse with the given code, message and details.
    Outcome refused =
        client({"letter", "send", "5", "--to", "all", "--input", "-"},
               R"({"fail":{"code":"UNRESOLVED_ANNOTATIONS",)"
               R"("message":"В письме остались пометки","details":{"items":["[Анна?]"]}}})");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    // A refusal is written to standard error as the message with its code in brackets, followed by
    // the details as indented JSON.
    EXPECT_EQ(refused.err,
              "В письме остались пометки (UNRESOLVED_ANNOTATIONS)\n{\n  \"items\": [\n"
              "    \"[Анна?]\"\n  ]\n}\n");
    Outcome refused_json = client({"record", "start", "--json", "--input", "-"},
                                  R"({"fail":{"code":"BUSY","message":"Занято"}})");
    EXPECT_EQ(refused_json.code, 1);
    EXPECT_EQ(refused_json.out, tolvern::json_compact(failure("BUSY", "Занято")) + "\n");

    // The count is taken before three different usage errors: a word where a number belongs, an
    // unknown command, and standard input that is JSON but not an object. An unchanged count
    // afterwards shows that the client refused them by itself.
    std::size_t calls = actions.calls().size();
    Outcome usage = client({"meetings", "get", "abc"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_NE(usage.err.find("ожидается целое число"), std::string::npos) << usage.err;
    EXPECT_EQ(client({"ui", "show"}).code, 2);
    EXPECT_EQ(client({"record", "stop", "--input", "-"}, "[1]").code, 2);
    EXPECT_EQ(actions.calls().size(), calls) << "a wrong command line reached the widget";

    Outcome sub_help = client({"letter", "send", "--help"});
    EXPECT_EQ(sub_help.code, 0);
    EXPECT_EQ(sub_help.out.rfind("Использование: orvanta-rec letter send", 0), 0u);
    // One line per option, each saying what it means.
    for (const char* line : {"\n  --to TO ", "\n  --allow-unresolved ", "\n  --input INPUT ",
                             "\n  --request-id REQUEST_ID ", "\n  --json "}) {
        EXPECT_NE(sub_help.out.find(line), std::string::npos) << line << "\n" << sub_help.out;
    }
    // The summaries start in one column: the 18 characters of this flag and 8 blanks place the
    // text 26 columns after the start of the flag.
    EXPECT_NE(sub_help.out.find("--allow-unresolved        отправить, даже если"),
              std::string::npos)
        << sub_help.out;

    for (const char* word : {"--version", "version"}) {
        Outcome version = client({word});
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, std::string("orvanta-rec ") + tolvern::build::VERSION + "\n");
    }
}

// With "--json", every failure is also one JSON object on standard output,
// with the exit code it has without.
TEST_F(ClientTest, JsonFailuresForUsageRefusalAndNoWidget) {
    // Parses the whole of standard output, so anything printed besides the one JSON value makes
    // the parse throw and the test fail.
    auto error_of = [](const Outcome& run) {
        Json answer = Json::parse(run.out);
        EXPECT_EQ(answer["ok"], false);
        return answer["error"];
    };
    // A usage error is reported twice with "--json": as an object on standard output and as text
    // on standard error.
    Outcome usage = client({"meetings", "get", "abc", "--json"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(error_of(usage)["code"], "INVALID_ARGUMENTS");
    EXPECT_NE(error_of(usage)["message"].get<std::string>().find("ожидается целое число"),
              std::string::npos);
    EXPECT_NE(usage.err.find("ожидается целое число"), std::string::npos);
    // The option takes effect even when the words before it name no known command.
    Outcome unknown = client({"ui", "show", "--json"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(error_of(unknown)["message"], "Неизвестная команда");

    Outcome refused = client({"record", "start", "--json", "--input", "-"},
                             R"({"fail":{"code":"BUSY","message":"Занято"}})");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(error_of(refused)["code"], "BUSY");
    EXPECT_EQ(error_of(refused)["message"], "Занято");

    // Overrides the fixture's channel name for the rest of the test. The fixture's server is still
    // listening, but under the old path, so the clients below find nobody.
    ScopedEnv nobody("ORVANTA_REC_CONTROL_NAME", (dir / "nobody-listens.sock").string());
    Outcome missing = client({"status", "--json"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_EQ(error_of(missing)["code"], "WIDGET_NOT_RUNNING");
    EXPECT_NE(error_of(missing)["message"].get<std::string>().find("не отвечает"),
              std::string::npos);
    // Without "--json" nothing goes to standard output.
    EXPECT_EQ(client({"status"}).out, "");
}

// The client runs in dir/work and resolves paths against that folder before sending.
// "../записи/встреча.opus" loses its ".." and arrives as dir/записи/встреча.opus, although this
// test creates no such folder or file.
TEST_F(ClientTest, RelativePathsAreSentAbsolute) {
    fs::create_directories(dir / "work");
    QString folder = QString::fromStdString((dir / "work").string());
    // ASSERT is used because the next line reads the last recorded call, which belongs to this
    // command only if the command succeeded.
    ASSERT_EQ(client({"record", "import", "../записи/встреча.opus"}, {}, folder).code, 0);
    EXPECT_EQ(actions.calls().back().arguments["path"], (dir / "записи/встреча.opus").string());
    ASSERT_EQ(client({"letter", "get", "7", "--output", "out/письмо.html"}, {}, folder).code, 0);
    EXPECT_EQ(actions.calls().back().arguments["output"], (dir / "work/out/письмо.html").string());
    // The widget expands "~" itself; absolute paths stay as they are.
    ASSERT_EQ(client({"meetings", "transcript", "7", "--output", "~/t.txt"}, {}, folder).code, 0);
    EXPECT_EQ(actions.calls().back().arguments["output"], "~/t.txt");
    ASSERT_EQ(client({"record", "import", "/abs/файл.opus"}, {}, folder).code, 0);
    EXPECT_EQ(actions.calls().back().arguments["path"], "/abs/файл.opus");
}

TEST_F(ClientTest, RepeatWithoutStoredAnswerExitsFour) {
    // The gate is closed before the first client starts. Together with "wait_gate" in the input it
    // holds the action in the running state until open_gate() below.
    actions.close_gate();
    std::string input = R"({"wait_gate":true,"names":{"SPEAKER_00":"Анна"}})";
    QStringList words{"speakers", "set", "3", "--request-id", "p-1", "--input", "-"};
    // client() would not do here: it returns only when the program has ended, and the gate that
    // lets it end is opened further down.
    Program first(testing_support::program("orvanta-rec"), words, input);
    // The repeat may start only once the first request is running. Otherwise the two clients could
    // change places and the repeat would be the one that runs the action.
    ASSERT_TRUE(spin_until([this] { return actions.count("speakers.set") == 1; }));

    Outcome repeat = client(words, input);
    // Exit code 4 stands for a repeat that found a journal record but no stored answer. The record
    // goes to standard output and the explanation to standard error.
    EXPECT_EQ(repeat.code, 4);
    Json record = Json::parse(repeat.out);
    EXPECT_EQ(record["state"], "running");
    EXPECT_EQ(record["request_id"], "p-1");
    EXPECT_NE(repeat.err.find("ещё выполняется"), std::string::npos) << repeat.err;

    actions.open_gate();
    Outcome done = first.finish();
    EXPECT_EQ(done.code, 0) << done.err;
    // The same operation_id in both outputs shows that the repeat was told about the very run the
    // first client was waiting for.
    EXPECT_EQ(Json::parse(done.out)["operation_id"], record["operation_id"]);
    Outcome replay = client(words, input);
    EXPECT_EQ(replay.code, 0);
    // Once the answer is stored, a repeat prints it byte for byte and ends with 0; the action
    // count stays at 1.
    EXPECT_EQ(replay.out, done.out);
    EXPECT_EQ(actions.count("speakers.set"), 1);
}

TEST(ClientUnreachable, NoWidgetExitsThree) {
    TempDir dir;
    ScopedEnv name("ORVANTA_REC_CONTROL_NAME", (dir / "nobody-listens.sock").string());
    Outcome run = client({"status"});
    EXPECT_EQ(run.code, 3);
    EXPECT_NE(run.err.find("не отвечает"), std::string::npos) << run.err;

    // Something that accepts and closes without answering.
    ScopedEnv other("ORVANTA_REC_CONTROL_NAME", (dir / "mute.sock").string());
    QLocalServer mute;
    ASSERT_TRUE(mute.listen(QString::fromStdString((dir / "mute.sock").string())));
    // The mute server belongs to this thread, so it accepts and hangs up while finish() below
    // spins the event loop. The loop takes all waiting connections, since one signal may stand for
    // several.
    QObject::connect(&mute, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = mute.nextPendingConnection()) {
            s->disconnectFromServer();
            s->deleteLater();
        }
    });
    Program program(testing_support::program("orvanta-rec"), {"status"});
    Outcome closed = program.finish();
    // The exit code is the same as with nobody listening; only the text tells the two cases apart.
    EXPECT_EQ(closed.code, 3);
    EXPECT_NE(closed.err.find("не ответив"), std::string::npos) << closed.err;
}

TEST(ClientWidget, RestartTurnsRunningIntoUnknown) {
    TempDir dir;
    ScopedEnv name("ORVANTA_REC_CONTROL_NAME", (dir / "control.sock").string());
    QStringList words{"record", "start", "--request-id", "crash-1", "--input", "-"};
    // Makes the scripted action end the widget's process in the middle of its run, so the journal
    // is left with a running record and no answer.
    std::string input = R"({"exit_now":true})";
    {
        // The block makes sure the first widget is gone before another takes over its database and
        // socket. wait_end() checks that it ended by itself rather than by the kill in the
        // destructor.
        Widget widget(dir / "operations.db");
        Outcome lost = client(words, input);
        EXPECT_EQ(lost.code, 3) << lost.err;
        EXPECT_TRUE(widget.wait_end());
    }
    // Opens the same database. The record left as running cannot be finished by anybody now, and
    // its state is reported as unknown.
    Widget restarted(dir / "operations.db");
    // The identifier and the input are the same as before, so this is a repeat and must not run
    // the action. If it did, "exit_now" would end this widget too and the client would exit with 3
    // instead of 4.
    Outcome repeat = client(words, input);
    EXPECT_EQ(repeat.code, 4) << repeat.err;
    Json record = Json::parse(repeat.out);
    EXPECT_EQ(record["state"], "unknown");
    EXPECT_TRUE(record["result"].is_null());
    EXPECT_EQ(record["action"], "record.start");
}

TEST(ClientWidget, AppLaunchStartsTheWidgetBesideTheClient) {
    TempDir dir;
    ScopedEnv name("ORVANTA_REC_CONTROL_NAME", (dir / "control.sock").string());
    // The client looks for "orvanta-rec-widget" in its own folder, so both programs are copied
    // side by side under the names it expects.
    fs::copy_file(testing_support::program("orvanta-rec"), dir / "orvanta-rec");
    fs::copy_file(testing_support::program("control_test_widget"), dir / "orvanta-rec-widget");

    // The started widget goes on running after this client has ended; it serves the commands below
    // until "app quit".
    Outcome started = Program(dir / "orvanta-rec", {"app", "launch"}).finish();
    ASSERT_EQ(started.code, 0) << started.err;
    EXPECT_EQ(Json::parse(started.out), (Json{{"launched", true}, {"running", true}}));
    // A running widget is asked to show its panel through its launch listener.
    ScopedEnv lock("ORVANTA_REC_LOCK_NAME", (dir / "launch.sock").string());
    // The variable was set after the widget had started, so only the clients run from here on
    // inherit it, and the knock counted below comes from the client.
    QLocalServer listener;
    ASSERT_TRUE(listener.listen(QString::fromStdString((dir / "launch.sock").string())));
    int knocks = 0;
    QObject::connect(&listener, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = listener.nextPendingConnection()) {
            ++knocks;
            s->abort();
            s->deleteLater();
        }
    });
    Outcome again = Program(dir / "orvanta-rec", {"app", "launch", "--json"}).finish();
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out,
              R"({"protocol_version":1,"ok":true,"data":{"launched":false,"running":true,)"
              R"("panel_shown":true},"error":null})"
              "\n");
    // The listener is served by this thread, so the knock may still be waiting in the queue when
    // the client has already ended.
    EXPECT_TRUE(spin_until([&] { return knocks == 1; }, 5000));
    // The widget leaves when told to.
    Outcome quit = Program(dir / "orvanta-rec", {"app", "quit"}).finish();
    EXPECT_EQ(quit.code, 0);
    // The answer to "app quit" can come before the widget is gone. Status is therefore asked again
    // and again, each time by a new client, until one exits with 3.
    EXPECT_TRUE(spin_until([&] { return client({"status"}).code == 3; }, 10000));

    // Now neither a running widget nor a program to start is left, which is the remaining way for
    // "app launch" to fail.
    fs::remove(dir / "orvanta-rec-widget");
    Outcome missing = Program(dir / "orvanta-rec", {"app", "launch"}).finish();
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.err.find("Виджет не найден"), std::string::npos) << missing.err;
}

TEST(ClientOtherUser, BothEndsRefuseAnotherUser) {
    if (!is_root()) {
        GTEST_SKIP() << "needs root and setpriv to run a process as another user";
    }
    TempDir dir;
    fs::path home = dir / "nobody";
    fs::create_directories(home);
    // The widget creates its socket and its database here as the other user, so that user has to
    // own the folder.
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    // Gives the folder mode 0701: root keeps full access, and the other user may pass through to
    // the folder inside it without being able to list this one.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::path socket = home / "control.sock";
    ScopedEnv name("ORVANTA_REC_CONTROL_NAME", socket.string());

    // The widget runs as "nobody"; we are root and could open any socket file.
    Widget widget(home / "operations.db", AS_NOBODY);
    // A bare socket skips the check the client makes on its own side, so what is seen here is the
    // refusal by the widget.
    QLocalSocket raw;
    raw.connectToServer(QString::fromStdString(socket.string()));
    ASSERT_TRUE(raw.waitForConnected(5000));
    std::string frame = encode_frame(request("status", Json::object()));
    raw.write(frame.data(), static_cast<qint64>(frame.size()));
    raw.flush();
    // The widget may have hung up before this line is reached. The state is looked at first,
    // because waiting for a disconnect that has already happened does not succeed.
    EXPECT_TRUE(raw.state() == QLocalSocket::UnconnectedState || raw.waitForDisconnected(5000));
    EXPECT_EQ(raw.readAll().size(), 0) << "the widget answered another user";

    // Our client refuses the foreign widget before sending anything.
    Outcome foreign = client({"record", "start"});
    // A widget of another user gives the same exit code as no widget at all; the text names the
    // reason.
    EXPECT_EQ(foreign.code, 3);
    EXPECT_NE(foreign.err.find("принадлежит другому пользователю"), std::string::npos)
        << foreign.err;

    // The widget's own user is served.
    Outcome own = client({"status"}, {}, {}, AS_NOBODY);
    // Wrapped in setpriv, the client has the widget's user number, so the checks at both ends
    // pass.
    EXPECT_EQ(own.code, 0) << own.err;
    // The widget notes a refused connection on its standard error, which is read here for the
    // first time.
    EXPECT_NE(widget.journal().find("чужой пользователь"), std::string::npos);
}
