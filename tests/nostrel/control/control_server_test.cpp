// The control server over a real local socket with the scripted action layer:
// every failure code of the channel, deduplication, repeats while running,
// clients that hang up, the update install steps, a journal out of reach.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "nostrel/control/control_server.h"
#include "nostrel/wire/frames.h"
#include "tests/nostrel/control/test_actions.h"
#include "tests/support/spin.h"
#include "tests/support/support.h"

using namespace nostrel::control;
using control_test::TestActions;
using testing_support::JournalCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using tolvern::Json;

using testing_support::spin_until;

namespace {

// Puts the length in front of the body as four bytes, highest first, and leaves the body
// unchecked, so that broken JSON can be sent too. A body of 258 bytes gets 00 00 01 02, and
// "{oops" gets 00 00 00 05.
std::string frame_of(const std::string& body) {
    std::size_t n = body.size();
    return std::string{static_cast<char>((n >> 24) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                       static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)} +
           body;
}

// The counterpart for well-formed requests: the channel's own functions add the protocol version
// and the length.
std::string request_frame(const std::string& action, Json arguments) {
    return encode_frame(request(action, std::move(arguments)));
}

// A raw client of the channel, served by the same event loop as the server.
class Peer {
public:
    // Both handlers are connected before the socket, so neither early bytes nor an early hang-up
    // can be missed. The server shares this thread: the constructor waits only for the connection,
    // and the request is served when a test spins the event loop.
    explicit Peer(const QString& endpoint) {
        QObject::connect(&socket_, &QLocalSocket::readyRead, [this] {
            // An answer may arrive in several pieces, so they are collected and decoded only in
            // answer().
            QByteArray bytes = socket_.readAll();
            received_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        });
        QObject::connect(&socket_, &QLocalSocket::disconnected, [this] { closed_ = true; });
        socket_.connectToServer(endpoint);
        EXPECT_TRUE(socket_.waitForConnected(5000));
    }
    void send(const std::string& bytes) {
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_.flush();
    }
    // The answer frame, once the server has closed the connection.
    Json answer(int ms = 10000) {
        // The server closes the connection after its one answer, so the close marks the end of the
        // data. Spinning the loop is also what lets the server do its work.
        EXPECT_TRUE(spin_until([this] { return closed_; }, ms)) << "the server kept the line open";
        auto [decoded, rest] = decode_frame(received_);
        EXPECT_TRUE(decoded) << "no answer frame";
        EXPECT_TRUE(rest.empty()) << "more than one frame";
        // Without a frame the caller gets a null value, so its own comparisons fail instead of an
        // empty optional being read.
        return decoded ? *decoded : Json();
    }
    bool closed() const { return closed_; }
    const std::string& received() const { return received_; }
    // abort() drops the connection at once, without waiting for pending bytes as a normal
    // disconnect would.
    void hang_up() { socket_.abort(); }

private:
    QLocalSocket socket_;
    std::string received_;
    bool closed_ = false;
};

// Server, scripted actions and clients all share the test's thread. The server is declared below
// the store and the actions it uses and is therefore destroyed before them; dir comes first
// because the socket and the database lie in it.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_shared<OperationStore>(dir / "operations.db");
        server = std::make_unique<ControlServer>(actions, nullptr, store);
        server->listen();
        // Read after listen(), when the channel is open, and used by each Peer as its address.
        endpoint = server->endpoint();
    }

    // Opens a new connection for each request, since the server answers one frame and then closes.
    // This form takes raw bytes, so malformed frames can go through it as well.
    Json ask(const std::string& bytes) {
        Peer peer(endpoint);
        peer.send(bytes);
        return peer.answer();
    }
    Json ask(const std::string& action, const Json& arguments) {
        return ask(request_frame(action, arguments));
    }

    TempDir dir;
    ScopedEnv name{"ORVANTA_REC_CONTROL_NAME", (dir / "control.sock").string()};
    TestActions actions;
    std::shared_ptr<OperationStore> store;
    std::unique_ptr<ControlServer> server;
    QString endpoint;
};

// The pattern of a random UUID in lower case: the third group starts with the version digit 4, and
// the fourth with 8, 9, a or b, which carry the variant.
const std::regex UUID4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

}  // namespace

TEST_F(ControlServerTest, FailureCodesOfTheChannel) {
    // Has to exist before the requests are sent, because the lines it is asked for at the end are
    // written while they are served.
    JournalCapture journal;
    auto body = [](const std::string& text) { return frame_of(text); };
    struct Case {
        std::string bytes;
        Json expected;
    };
    // The first case announces 00 10 00 01, that is 1,048,577 bytes, and sends no body, so the
    // refusal rests on the length alone. Its size is given explicitly because the text starts with
    // a zero byte. The later cases get one step further each: JSON, protocol version, action,
    // arguments, and last the failures of actions that did run.
    const std::vector<Case> cases{
        {std::string("\x00\x10\x00\x01", 4),
         failure("INVALID_REQUEST", "Управляющее сообщение слишком велико")},
        {body("[]"), failure("INVALID_REQUEST", "Сообщение должно быть JSON-объектом")},
        {body("{oops"), failure("INVALID_REQUEST", "Некорректное JSON-сообщение")},
        {body("\xEF\xBB\xBF{}"), failure("INVALID_REQUEST", "Некорректное JSON-сообщение")},
        {body(R"({"protocol_version":2,"action":"status"})"),
         failure("INCOMPATIBLE_PROTOCOL", "Несовместимая версия протокола")},
        {body(R"({"protocol_version":"1","action":"status"})"),
         failure("INCOMPATIBLE_PROTOCOL", "Несовместимая версия протокола")},
        {body(R"({"action":"status"})"),
         failure("INCOMPATIBLE_PROTOCOL", "Несовместимая версия протокола")},
        {body(R"({"protocol_version":1,"action":"ui.show"})"),
         failure("UNKNOWN_ACTION", "Действие не входит в интерфейс CLI")},
        {body(R"({"protocol_version":1,"action":"capabilities"})"),
         failure("UNKNOWN_ACTION", "Действие не входит в интерфейс CLI")},
        {body(R"({"protocol_version":1})"),
         failure("UNKNOWN_ACTION", "Действие не входит в интерфейс CLI")},
        {body(R"({"protocol_version":1,"action":"status","arguments":[1]})"),
         failure("INVALID_ARGUMENTS", "Параметры должны быть JSON-объектом")},
        {body(R"({"protocol_version":1,"action":"status","arguments":"x"})"),
         failure("INVALID_ARGUMENTS", "Параметры должны быть JSON-объектом")},
        {request_frame("meetings.list", {{"server_error", "Сервер недоступен. Проверьте VPN"}}),
         failure("SERVER_ERROR", "Сервер недоступен. Проверьте VPN", true)},
        {request_frame("status", {{"crash", "сломалось"}}), failure("INTERNAL_ERROR", "сломалось")},
        {request_frame("meetings.get", {{"crash", "в фоне"}}), failure("INTERNAL_ERROR", "в фоне")},
        {request_frame("letter.send", {{"fail",
                                        {{"code", "UNRESOLVED_ANNOTATIONS"},
                                         {"message", "В письме остались пометки"},
                                         {"details", {{"items", {"[Анна?]"}}}}}}}),
         failure("UNRESOLVED_ANNOTATIONS", "В письме остались пометки", false,
                 {{"items", {"[Анна?]"}}})},
        {request_frame("record.start",
                       {{"fail", {{"code", "BUSY"}, {"message", "Занято"}, {"retryable", true}}}}),
         failure("BUSY", "Занято", true)},
        {request_frame("meetings.transcript", {{"big", MAX_FRAME}}),
         failure("RESPONSE_TOO_LARGE", "Управляющее сообщение слишком велико", false,
                 {{"limit", MAX_FRAME}})},
    };
    // The cases share one server, so a refused or failed request must leave it able to serve the
    // next connection.
    for (const Case& c : cases) {
        EXPECT_EQ(ask(c.bytes), c.expected) << c.expected["error"]["message"];
    }
    EXPECT_TRUE(journal.contains("Команда локального управления не выполнена"));
    EXPECT_TRUE(journal.contains("сломалось"));
    // None of the refusals before running reached the action layer.
    EXPECT_EQ(actions.count("status"), 1);
}

// A background action is prepared on the GUI thread and runs on a worker; a
// refusal while preparing is answered without running anything.
TEST_F(ControlServerTest, BackgroundActionsArePreparedOnTheGuiThread) {
    EXPECT_EQ(ask("meetings.list", {{"query", "x"}})["data"]["action"], "meetings.list");
    // The test's thread runs the event loop and so plays the part of the GUI thread.
    EXPECT_EQ(actions.prepared_on, std::this_thread::get_id());
    // A default thread id means that no thread was recorded. Without this check the next line
    // would also pass if the action had never run.
    EXPECT_NE(actions.ran_on, std::thread::id());
    EXPECT_NE(actions.ran_on, std::this_thread::get_id());
    EXPECT_EQ(ask("letter.send", {{"refuse_early", "нельзя"}, {"request_id", "r-early"}}),
              failure("REFUSED", "нельзя"));
    // The refusal came from the preparing step, so the action itself was not counted, even though
    // the request carried a request_id.
    EXPECT_EQ(actions.count("letter.send"), 0);
}

TEST_F(ControlServerTest, AcceptedShapesOfARequest) {
    // "app.quit" is not a public command but is accepted.
    EXPECT_EQ(ask("app.quit", Json::object())["data"]["action"], "app.quit");
    // Missing, null, false, 0, "" and [] arguments all mean no arguments.
    for (const char* arguments :
         {"", R"(,"arguments":null)", R"(,"arguments":false)", R"(,"arguments":0)",
          R"(,"arguments":"")", R"(,"arguments":[])"}) {
        // The first entry of the list is empty, so the body has no "arguments" key at all; the
        // others add the key with a value that counts as empty.
        Json answer = ask(frame_of(std::string(R"({"protocol_version":1,"action":"outbox.list")") +
                                   arguments + "}"));
        EXPECT_EQ(answer["data"]["arguments"], Json::object()) << arguments;
    }
    Json answer = ask("outbox.list", {{"x", 1}});
    // Compared as text, so the order of the keys and the absence of blanks are checked too, which
    // a comparison of parsed values need not show.
    EXPECT_EQ(tolvern::json_compact(answer),
              R"({"protocol_version":1,"ok":true,"data":{"action":"outbox.list",)"
              R"("arguments":{"x":1},"run":7},"error":null})");
}

TEST_F(ControlServerTest, OneRequestPerConnection) {
    // Split over three writes: answered once, after the last byte.
    std::string frame = request_frame("outbox.list", {{"part", "ё"}});
    Peer split(endpoint);
    // The first two bytes are only half of the length field. The next ten complete it and begin
    // the body, so the server has to wait at both kinds of boundary.
    split.send(frame.substr(0, 2));
    // A condition that is never true turns spin_until into a plain pause of 100 ms during which
    // the server keeps working.
    spin_until([] { return false; }, 100);
    split.send(frame.substr(2, 10));
    spin_until([] { return false; }, 100);
    EXPECT_FALSE(split.closed());
    EXPECT_TRUE(split.received().empty());
    split.send(frame.substr(12));
    EXPECT_EQ(split.answer()["data"]["arguments"]["part"], "ё");

    // Whatever follows the first frame is ignored.
    Peer greedy(endpoint);
    // Everything goes out in one write, so the second request may already be in the server's hands
    // when it answers the first.
    greedy.send(request_frame("outbox.list", {{"n", 1}}) +
                request_frame("record.start", Json::object()) + std::string(5000, 'z'));
    EXPECT_EQ(greedy.answer()["data"]["arguments"]["n"], 1);
    EXPECT_EQ(actions.count("record.start"), 0);
    // One run for the split frame and one for the greedy client.
    EXPECT_EQ(actions.count("outbox.list"), 2);
    // The server drops a connection in its event loop, possibly after the client has seen the
    // close, so the count is waited for.
    EXPECT_TRUE(spin_until([this] { return server->open_connections() == 0; }));
}

TEST_F(ControlServerTest, ConnectionsThatNeverDeliverAFrameAreClosed) {
    EXPECT_EQ(ControlServer::REQUEST_WAIT_MS, 10000);
    // Shortens the wait from 10 seconds to 400 ms. It is set before the first Peer connects, so
    // that it holds for the connections below.
    server->set_request_wait(400);
    JournalCapture journal;
    const std::string frame = request_frame("outbox.list", {{"n", 1}});
    Peer silent(endpoint);
    Peer half(endpoint);
    half.send(frame.substr(0, frame.size() / 2));
    // A slow client that completes its frame in time, and an action that runs
    // longer than the wait once its frame is in, are served as ever.
    Peer slow(endpoint);
    slow.send(frame.substr(0, 3));
    // The gate must be closed before the request with "wait_gate" is sent, or the action would end
    // at once and show nothing about long runs.
    actions.close_gate();
    Peer running(endpoint);
    running.send(request_frame("speakers.set", {{"wait_gate", true}}));
    // Half of the 400 ms: the slow client is late enough to have been waiting, yet completes its
    // frame before the limit.
    spin_until([] { return false; }, 200);
    slow.send(frame.substr(3));
    EXPECT_EQ(slow.answer()["data"]["arguments"]["n"], 1);

    // The 3 seconds allowed here are well below the usual wait of 10, so passing also shows that
    // the shorter wait was used.
    EXPECT_TRUE(spin_until([&] { return silent.closed() && half.closed(); }, 3000));
    // A connection that ran out of time is closed without an answer frame.
    EXPECT_TRUE(silent.received().empty());
    EXPECT_TRUE(half.received().empty());
    EXPECT_FALSE(running.closed());
    const std::string closed_line =
        "WARNING control: Подключение к каналу управления закрыто: запрос не пришёл целиком";
    // Counts the journal lines about closed connections. Two are expected, for the silent and the
    // half-sent request; a third would mean that the slow or the running client had been cut off
    // as well.
    std::size_t closed_lines = 0;
    const std::string text = journal.text();
    for (auto at = text.find(closed_line); at != std::string::npos;
         at = text.find(closed_line, at + 1)) {
        ++closed_lines;
    }
    EXPECT_EQ(closed_lines, 2u) << text;
    // The gate has to open before answer() is called, because answer() waits for the connection to
    // close and that needs the action to end.
    actions.open_gate();
    EXPECT_TRUE(running.answer()["ok"].get<bool>());
    EXPECT_TRUE(spin_until([this] { return server->open_connections() == 0; }));
}

TEST_F(ControlServerTest, MutatingRequestsRunOnceAndConflictsRunNothing) {
    Json first = ask("record.start", {{"request_id", "r-1"}, {"title", "Планёрка"}});
    // The same arguments in another order still count as the same request.
    Json second = ask("record.start", {{"title", "Планёрка"}, {"request_id", "r-1"}});
    EXPECT_EQ(actions.count("record.start"), 1);
    // The answer holds an operation_id, so equal answers show that the second is the stored one
    // and not the result of another run.
    EXPECT_EQ(first, second);
    const Json& data = first["data"];
    EXPECT_TRUE(std::regex_match(data["operation_id"].get<std::string>(), UUID4));
    EXPECT_EQ(data["request_id"], "r-1");
    // The action never sees the request identifier.
    EXPECT_EQ(actions.calls().back().arguments, (Json{{"title", "Планёрка"}}));
    EXPECT_EQ((*store->find("r-1"))["state"], "succeeded");
    // The journal keeps the complete answer, not just its data, and can therefore replay it
    // unchanged.
    EXPECT_EQ((*store->find("r-1"))["result"], first);

    Json conflict = ask("record.start", {{"request_id", "r-1"}, {"title", "Другая"}});
    EXPECT_EQ(conflict,
              failure("REQUEST_ID_CONFLICT", "request_id уже использован с другими параметрами"));
    // The arguments are those of the first request and only the action differs, so the action is
    // part of what a request_id is bound to.
    EXPECT_EQ(ask("record.stop", {{"request_id", "r-1"}, {"title", "Планёрка"}}), conflict);
    // The sum covers both actions: the one run is the very first request, and neither conflict
    // added to it.
    EXPECT_EQ(actions.count("record.start") + actions.count("record.stop"), 1);

    // A number as request_id deduplicates by its text.
    Json numbered = ask("record.stop", {{"request_id", 42}});
    // The number 42 and its repeat meet under the text "42", which is also the form the answer
    // carries.
    EXPECT_EQ(ask("record.stop", {{"request_id", 42}}), numbered);
    EXPECT_EQ(numbered["data"]["request_id"], "42");
    EXPECT_EQ(actions.count("record.stop"), 1);

    // A stored failure is replayed, not retried.
    Json failed =
        ask("letter.update", {{"request_id", "r-2"}, {"server_error", "Сервер недоступен"}});
    EXPECT_EQ(failed, failure("SERVER_ERROR", "Сервер недоступен", true));
    EXPECT_EQ(ask("letter.update", {{"request_id", "r-2"}, {"server_error", "Сервер недоступен"}}),
              failed);
    // The failure is marked as retryable, yet a repeat under the same request_id gets the stored
    // answer. Another attempt takes a new identifier or none.
    EXPECT_EQ(actions.count("letter.update"), 1);
    EXPECT_EQ((*store->find("r-2"))["state"], "failed");

    // Without a request identifier a mutating action runs every time.
    ask("outbox.retry", Json::object());
    ask("outbox.retry", Json::object());
    EXPECT_EQ(actions.count("outbox.retry"), 2);
}

// For a read-only action request_id has no special meaning: it is handed to the action with the
// other arguments, nothing is looked up or stored under it, and both requests run.
TEST_F(ControlServerTest, ReadOnlyActionsAreNotJournalled) {
    Json args = {{"request_id", "ro-1"}, {"query", "план"}};
    ask("meetings.list", args);
    ask("meetings.list", args);
    EXPECT_EQ(actions.count("meetings.list"), 2);
    EXPECT_EQ(actions.calls().back().arguments, args);
    EXPECT_FALSE(store->find("ro-1"));
}

TEST_F(ControlServerTest, RepeatWhileRunningGetsTheRecord) {
    actions.close_gate();
    Json args = {{"request_id", "slow-1"}, {"wait_gate", true}};
    Peer first(endpoint);
    first.send(request_frame("speakers.set", args));
    // The second request must find the first one already running; sent too early, it could become
    // the one that runs.
    ASSERT_TRUE(spin_until([this] { return actions.count("speakers.set") == 1; }));

    // The repeat is answered at once while the first is held at the gate. It is a success whose
    // data is the journal record, with a null result because there is none yet.
    Json repeat = ask("speakers.set", args);
    ASSERT_TRUE(repeat["ok"].get<bool>());
    const Json& record = repeat["data"];
    EXPECT_EQ(record["state"], "running");
    EXPECT_TRUE(record["result"].is_null());
    EXPECT_EQ(record["request_id"], "slow-1");
    EXPECT_EQ(record["action"], "speakers.set");
    // The fingerprint serves to compare requests inside the journal and is not shown to clients.
    EXPECT_FALSE(record.contains("fingerprint"));
    // The repeat has not disturbed the first client, whose connection stays open for the real
    // answer.
    EXPECT_FALSE(first.closed());

    actions.open_gate();
    Json answer = first.answer();
    EXPECT_EQ(answer["data"]["operation_id"], record["operation_id"]);
    EXPECT_EQ(actions.count("speakers.set"), 1);
    EXPECT_EQ((*store->find("slow-1"))["state"], "succeeded");
}

TEST_F(ControlServerTest, ClientThatHangsUpIsStillJournalled) {
    actions.close_gate();
    {
        Peer impatient(endpoint);
        impatient.send(
            request_frame("letter.send", {{"request_id", "gone-1"}, {"wait_gate", true}}));
        // Hanging up is allowed only after the action has started; before that, the request itself
        // might be lost with the connection.
        ASSERT_TRUE(spin_until([this] { return actions.count("letter.send") == 1; }));
        impatient.hang_up();
    }
    // Gives the server time to notice the lost client while the action is still held, so that the
    // action ends with nobody left to answer.
    spin_until([] { return false; }, 100);
    actions.open_gate();
    // No connection is left to wait on, so the journal is polled. The record is tested first
    // because find() may return nothing.
    ASSERT_TRUE(spin_until([this] {
        auto record = store->find("gone-1");
        return record && (*record)["state"] == "succeeded";
    }));
    // Carries the same arguments, "wait_gate" included, since a difference would be a conflict. It
    // returns the stored answer without running the action.
    Json replay = ask("letter.send", {{"request_id", "gone-1"}, {"wait_gate", true}});
    EXPECT_EQ(replay["data"]["request_id"], "gone-1");
    EXPECT_EQ(actions.count("letter.send"), 1);
}

TEST_F(ControlServerTest, UpdateInstallActivatesThenQuits) {
    QElapsedTimer clock;
    // Started before the request, so the time measured below covers the request as well as the
    // pause before the quit.
    clock.start();
    Json answer = ask("updates.install", {{"request_id", "u-1"}});
    // What the action returns is first passed to activate_prepared_update, staging folder
    // included.
    ASSERT_EQ(actions.activated.size(), 1u);
    EXPECT_EQ(actions.activated[0]["staging"], "/tmp/staging");
    EXPECT_EQ(answer["data"]["state"], "restarting");
    // The folder is needed only for the activation and is taken out of the answer. The journal
    // stores the same shortened answer.
    EXPECT_FALSE(answer["data"].contains("staging"));
    EXPECT_EQ(answer["data"]["request_id"], "u-1");
    EXPECT_EQ((*store->find("u-1"))["result"], answer);
    // The quit must come after the answer, or the client could lose its connection before reading
    // it. It follows after a pause, checked below as at least 900 ms from the start of the clock.
    EXPECT_EQ(actions.quits_for_update, 0);
    ASSERT_TRUE(spin_until([this] { return actions.quits_for_update == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 900);

    JournalCapture journal;
    // An ordinary exception from the activation becomes UPDATE_FAILED and is journalled. The
    // ControlError thrown further down keeps its own code and message.
    actions.activate = [](const Json&) -> Json { throw std::runtime_error("нет скрипта"); };
    EXPECT_EQ(ask("updates.install", Json::object()), failure("UPDATE_FAILED", "нет скрипта"));
    EXPECT_TRUE(journal.contains("Не удалось запустить помощник обновления"));
    actions.activate = [](const Json&) -> Json {
        throw ControlError("BUSY", "Завершите запись или отправку файла перед обновлением");
    };
    EXPECT_EQ(ask("updates.install", Json::object()),
              failure("BUSY", "Завершите запись или отправку файла перед обновлением"));
    // Longer than the pause before a quit, so a quit wrongly planned by one of the two failed
    // installs would show up in the count.
    spin_until([] { return false; }, 1200);
    EXPECT_EQ(actions.quits_for_update, 1);
}

TEST(ControlServerJournal, OutOfReachJournalRefusesOnlyDeduplicatedRequests) {
    TempDir dir;
    ScopedEnv name("ORVANTA_REC_CONTROL_NAME", (dir / "control.sock").string());
    // A plain file stands where the journal's folder would have to be, so the database cannot be
    // created, not even by root, whom mere permissions would not stop.
    testing_support::write_text(dir / "file", "not a folder");
    TestActions actions;
    ControlServer server(actions, dir / "file/operations.db");
    server.listen();
    auto ask = [&](const std::string& action, const Json& args) {
        Peer peer(server.endpoint());
        peer.send(request_frame(action, args));
        return peer.answer();
    };
    // Running the action once at most cannot be promised without the journal, so a mutating
    // request with an identifier is refused before it runs. The failure is marked as retryable.
    Json refused = ask("record.start", {{"request_id", "j-1"}});
    EXPECT_EQ(refused["error"]["code"], "JOURNAL_UNAVAILABLE");
    EXPECT_EQ(refused["error"]["retryable"], true);
    EXPECT_EQ(actions.count("record.start"), 0);
    EXPECT_TRUE(ask("record.start", Json::object())["ok"].get<bool>());
    // Has an identifier too, but the action is read-only and does not need the journal.
    EXPECT_TRUE(ask("status", {{"request_id", "j-2"}})["ok"].get<bool>());
    // Only the request without an identifier ran.
    EXPECT_EQ(actions.count("record.start"), 1);
}

// At quit the server goes before the action layer it serves: an action still
// running on a pool thread must have ended by then.
TEST(ControlServerShutdown, WaitsForRunningBackgroundActions) {
    struct Slow : ActionLayer {
        // Atomic because the worker sets it while the test's thread polls it. "finished" can be a
        // plain string: it is read only after the server has waited for the worker.
        std::atomic<bool> started{false};
        std::string finished;
        Json execute(const std::string& action, const Json&) override {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            finished = action;  // touches the layer after the wait
            return Json::object();
        }
        // Sends every action to a worker thread; run on the test's thread, it would be over before
        // the server could be destroyed.
        bool background(const std::string&) const override { return true; }
        Json activate_prepared_update(const Json& prepared) override { return prepared; }
        void quit_for_update() override {}
    };
    TempDir dir;
    ScopedEnv name{"ORVANTA_REC_CONTROL_NAME", (dir / "control.sock").string()};
    // Both objects are held by pointers so that the test decides when each is destroyed.
    auto actions = std::make_unique<Slow>();
    auto server = std::make_unique<ControlServer>(
        *actions, nullptr, std::make_shared<OperationStore>(dir / "operations.db"));
    server->listen();
    Peer peer(server->endpoint());
    peer.send(request_frame("meetings.list", Json::object()));
    // Destroying the server before the action has started would not show whether it waits for one.
    ASSERT_TRUE(spin_until([&] { return actions->started.load(); }));
    JournalCapture journal;
    // Has to block for the rest of the 500 ms. If it returned earlier, "finished" would still be
    // empty, and a later reset of the actions would pull the layer away from under the worker.
    server.reset();
    EXPECT_EQ(actions->finished, "meetings.list") << "the server went while its action ran";
    // The number at the end of the line is how many background actions were still running, here
    // the one.
    EXPECT_TRUE(journal.contains("Выход ждёт фоновые команды канала управления: 1"))
        << journal.text();
    actions.reset();
}

TEST(ControlServerListen, FailureNamesTheChannel) {
    TempDir dir;
    // The folder in this path is never created, so the socket cannot be made there.
    ScopedEnv name("ORVANTA_REC_CONTROL_NAME", (dir / "нет/control.sock").string());
    TestActions actions;
    ControlServer server(actions, nullptr, std::make_shared<OperationStore>(dir / "ops.db"));
    try {
        server.listen();
        FAIL() << "listened in a missing folder";
    } catch (const ListenError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Не удалось открыть канал управления: ", 0), 0u)
            << e.what();
    }
}
