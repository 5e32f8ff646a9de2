// The request routine against the stand-in server over real HTTP: what is
// sent, the time-outs, the repeat after a 401, and every failure text.
#include "nostrel/server/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCryptographicHash>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "nostrel/signin/auth.h"
#include "nostrel/system/app.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace nostrel::client;
using nostrel::Settings;
using testing_support::server_error;
using testing_support::StandIn;
using testing_support::TempDir;
using testing_support::write_text;
using tolvern::Json;
using Clock = std::chrono::steady_clock;

namespace {

std::string sha256_hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Measured on the steady clock, so a change of the system time cannot distort the time-out tests.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Fixture with one employee, `me`. Each client() is a new object, but the sign-in session is found
// through session_for(me), so invalidating its token in a test affects the next client as well.
class ClientTest : public testing_support::StandInTest {
protected:
    Client client() const { return Client(me); }
    // A meeting of the signed-in employee, uploaded from a small file.
    long long upload(const std::string& title = "Встреча") {
        // Uploading does not look into the audio, so a few bytes are enough. The same path is
        // rewritten on each call, which works because send() has finished by the time it returns.
        write_text(folder / "запись.opus", "OggS not really audio");
        return client().send(folder / "запись.opus", title, "letter", "").id;
    }

    TempDir folder;
};

TEST_F(ClientTest, NotReadySettingsSendNothing) {
    long long seq = standin->last_seq();
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list. Each round starts from a fresh copy of
    // `me`, so exactly one setting is missing.
    for (auto change :
         {+[](Settings& s) { s.owner.clear(); }, +[](Settings& s) { s.server.clear(); }}) {
        Settings s = me;
        change(s);
        Client c(s);
        write_text(folder / "a.opus", "x");
        // An ordinary call, an upload and a streamed download are tried separately, since each has
        // to make this check before it sends anything.
        EXPECT_EQ(server_error([&] { c.history(); }), НЕ_НАСТРОЕН);
        EXPECT_EQ(server_error([&] { c.send(folder / "a.opus", "t", "letter", ""); }), НЕ_НАСТРОЕН);
        EXPECT_EQ(server_error([&] { c.части_файла_сборки("x", [](std::string_view) {}); }),
                  НЕ_НАСТРОЕН);
    }
    // The unfiltered log shows that the identity provider was not contacted either.
    EXPECT_EQ(standin->log(seq).size(), 0u);
}

TEST_F(ClientTest, HeadersOfEveryRequest) {
    long long seq = standin->last_seq();
    client().history();
    Json sent = standin->requests("GET", "/meetings", seq);
    ASSERT_EQ(sent.size(), 1u);
    // Read after the request from the same session, so this is the token the request carried.
    std::string token = nostrel::auth::session_for(me)->access_token();
    EXPECT_EQ(sent[0]["bearer_sha256"], sha256_hex(token));
    EXPECT_EQ(sent[0]["widget_version"], nostrel::ВЕРСИЯ());
}

TEST_F(ClientTest, BaseAddressKeepsItsPath) {
    // The stand-in answers at the root; a peer of our own answers under a path.
    httplib::Server peer;
    // Written on the peer's thread and read by the test only after join(), so no lock is needed.
    std::string seen_path, seen_version;
    peer.Get(R"(/rec/api/meetings)", [&](const httplib::Request& req, httplib::Response& res) {
        seen_path = req.path;
        seen_version = req.get_header_value("X-Widget-Version");
        res.set_content(R"([{"id": 7, "title": "Под путём"}])", "application/json");
    });
    // Binding first makes the port known before the thread starts to serve.
    int port = peer.bind_to_any_port("127.0.0.1");
    std::thread t([&] { peer.listen_after_bind(); });
    // Wait until the peer really serves, so that the request below is answered and stop() has a
    // running server to end.
    while (!peer.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Settings s =
        standin->sign_in("ivanova", "http://127.0.0.1:" + std::to_string(port) + "/rec/api");
    std::vector<MeetingCard> list;
    // Not ASSERT: a fatal failure would return before join(), and destroying a joinable thread
    // terminates the whole program.
    EXPECT_NO_THROW(list = Client(s).history());
    peer.stop();
    t.join();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, "Под путём");
    // The path of the base address is kept, and the call's own path is appended with a single
    // slash.
    EXPECT_EQ(seen_path, "/rec/api/meetings");
    EXPECT_EQ(seen_version, nostrel::ВЕРСИЯ());
}

TEST_F(ClientTest, SilentServerFailsAfterTheOrdinaryTimeOut) {
    // The silence must outlast the client's time-out plus the tolerance below, otherwise the
    // answer would arrive and nothing would fail.
    standin->fault({{"method", "GET"}, {"path", "/meetings"}, {"kind", "silence"}, {"ms", 12000}});
    long long seq = standin->last_seq();
    auto start = Clock::now();
    std::string text = server_error([&] { client().history(); });
    double took = seconds_since(start);
    EXPECT_EQ(text, "Сервер по адресу " + me.server +
                        " не отвечает. Проверьте, что он запущен и что порт не занят другой "
                        "программой.");
    // The lower bound shows that the client really waited; the upper one leaves room for a slow
    // machine.
    EXPECT_GE(took, СРОК_ОБЫЧНЫЙ - 0.5);
    EXPECT_LT(took, СРОК_ОБЫЧНЫЙ + 3.5);
    // The stand-in logs the request once its silence is over; wait for that,
    // so that the entry does not turn up in the log of a later test.
    for (int i = 0; i < 100 && standin->requests("GET", "/meetings", seq).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(ClientTest, SlowButMovingAnswerIsNotCutOff) {
    // The time-out bounds each wait: an answer trickling in for longer than
    // the time-out as a whole still arrives.
    standin->fault(
        {{"method", "GET"}, {"path", "/profiles"}, {"kind", "slow"}, {"chunk", 32}, {"ms", 200}});
    auto start = Clock::now();
    // Goes through _request directly, because the short time-out is set on the request itself.
    tolvern::http::Response r = client()._request({.path = "/profiles", .срок = 1.0});
    // Guards the test: had the whole answer arrived within the limit, success would prove nothing.
    EXPECT_GT(seconds_since(start), 2.0) << "the answer should take longer than the time-out";
    EXPECT_NO_THROW(read::each<Profile>(read::json(r.body), Profile::from));
}

TEST_F(ClientTest, ClosedPortIsExplainedAsVpn) {
    // Nothing is expected to listen on port 1 of the local machine, so the connection is refused
    // at once and no time-out is involved.
    Settings s = standin->sign_in("ivanova", "http://127.0.0.1:1");
    std::string text = server_error([&] { Client(s).history(); });
    const std::string start = "Сервер недоступен. Если работаете не из офиса — включите VPN. (";
    // rfind with position 0 checks for a prefix. Only the beginning and the closing bracket are
    // fixed, as the text between them comes from the transport.
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_GT(text.size(), start.size() + 1) << "the transport's own description is there";
    EXPECT_EQ(text.back(), ')');
}

// The fault applies to one request, so the repeat reaches the real route. The caller notices
// nothing; the log shows the two attempts.
TEST_F(ClientTest, UnauthorizedOnceIsRepeatedWithAFreshToken) {
    standin->fault(
        {{"method", "GET"}, {"path", "/meetings"}, {"kind", "unauthorized"}, {"status", 401}});
    long long seq = standin->last_seq();
    EXPECT_NO_THROW(client().history());
    Json sent = standin->requests("GET", "/meetings", seq);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["status"], 401);
    EXPECT_EQ(sent[1]["status"], 200);
    // Different digests prove that the repeat did not reuse the refused token.
    EXPECT_NE(sent[0]["bearer_sha256"], sent[1]["bearer_sha256"]);
    int refreshes = 0;
    for (const Json& e : standin->log(seq)) {
        // The log holds the traffic of both the server and the identity provider. Token requests
        // are picked out by their path ending, and one 401 must cost exactly one renewal.
        if (e.value("server", "") == "idp" && e.value("method", "") == "POST" &&
            e.value("path", "").ends_with("/token")) {
            ++refreshes;
        }
    }
    EXPECT_EQ(refreshes, 1);
}

// Three refusals are armed but only two requests are expected: after the second 401 the client
// gives up and does not renew for ever.
TEST_F(ClientTest, UnauthorizedTwiceAsksToSignInAgain) {
    standin->fault({{"method", "GET"},
                    {"path", "/meetings"},
                    {"kind", "unauthorized"},
                    {"status", 401},
                    {"count", 3}});
    long long seq = standin->last_seq();
    EXPECT_EQ(server_error([&] { client().history(); }),
              "Войдите заново: настройки виджета, кнопка «Войти».");
    EXPECT_EQ(standin->requests("GET", "/meetings", seq).size(), 2u);
}

TEST_F(ClientTest, SignInTroubleIsShownInTheSessionsWordsAndSendsNothing) {
    long long seq = standin->last_seq();
    // Settings that point to an owner without a stored session. The subject is cleared too, so
    // that it does not lead back to ivanova.
    Settings stranger = me;
    stranger.owner = "nobody-signed-in";
    stranger.subject.clear();
    EXPECT_EQ(server_error([&] { Client(stranger).history(); }), "Вход не выполнен — нужно войти");

    // The identity provider refuses to renew the access token for now.
    auto session = nostrel::auth::session_for(me);
    // Dropping the current token forces the next call to ask the provider for a new one, and that
    // request meets the 503 armed below.
    session->invalidate(session->access_token());
    standin->fault({{"path", "/*/token"},
                    {"kind", "status"},
                    {"status", 503},
                    {"body", R"({"error": "temporarily_unavailable"})"}});
    EXPECT_EQ(server_error([&] { client().history(); }),
              "SSO временно не обновляет сессию. Попробуйте позже");
    // `seq` dates from the start of the test, so this covers both halves: without a token, no
    // request is made at all.
    EXPECT_EQ(standin->requests("GET", "/meetings", seq).size(), 0u);
}

// The first attempt may have read the file already, so the repeat has to begin at its first byte
// again. Size and digest of the second request show whether it did.
TEST_F(ClientTest, AnUploadRefusedOnceIsSentWholeAgain) {
    std::string bytes;
    // Three mebibytes of a reproducible pattern; the first bytes are 0, 247 and 238. Lost or
    // reordered parts would alter the digest, which a file of one repeated byte could hide.
    for (size_t i = 0; i < (3u << 20); ++i) {
        bytes += char((i * 7919) >> 5);
    }
    write_text(folder / "запись.opus", bytes);
    standin->fault(
        {{"method", "POST"}, {"path", "/meetings"}, {"kind", "unauthorized"}, {"status", 401}});
    long long seq = standin->last_seq();
    long long id = client().send(folder / "запись.opus", "Повтор", "letter", "").id;
    Json sent = standin->requests("POST", "/meetings", seq);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["status"], 401);
    EXPECT_EQ(sent[1]["status"], 201);
    ASSERT_EQ(sent[1]["files"].size(), 1u);
    EXPECT_EQ(sent[1]["files"][0]["size"], bytes.size());
    EXPECT_EQ(sent[1]["files"][0]["sha256"], sha256_hex(bytes));
    auto list = client().history();
    // The refused attempt must leave nothing behind, so there is one meeting and it has the id
    // that was returned.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
}

// An unavailable account check has its own text, which tells the employee that the recording is
// kept. The streamed build file has a shorter one, checked further down.
TEST_F(ClientTest, AccountCheckUnavailable) {
    standin->fault(
        {{"method", "GET"}, {"path", "/meetings"}, {"kind", "unavailable"}, {"status", 503}});
    EXPECT_EQ(server_error([&] { client().history(); }),
              "Проверка учётной записи временно недоступна. Запись остаётся на компьютере и уйдёт "
              "сама, когда связь вернётся.");
}

TEST_F(ClientTest, EachCallSaysWhatWasNotFound) {
    // Arms a single 404 on the given route. Its detail "нет" appears in none of the expected
    // texts: for these calls the client's own wording replaces it.
    auto not_found = [&](const char* method, const char* path) {
        standin->fault({{"method", method},
                        {"path", path},
                        {"kind", "status"},
                        {"status", 404},
                        {"body", R"({"detail": "нет"})"}});
    };
    Client c = client();
    EXPECT_EQ(server_error([&] { c.meeting(424242); }), "Встреча не найдена");
    EXPECT_EQ(server_error([&] { c.убрать_шаблон("нет-такого"); }), "Шаблон не найден");
    // A fixed path with no id or key in it cannot miss an item, so a 404 there gives one of the
    // СТАРЫЙ_СЕРВЕР texts. Paths that contain a key report a missing meeting or template instead.
    not_found("GET", "/templates");
    EXPECT_EQ(server_error([&] { c.шаблоны(); }), СТАРЫЙ_СЕРВЕР);
    not_found("GET", "/templates/meetings");
    EXPECT_EQ(server_error([&] { c.встречи_для_примерки(); }), СТАРЫЙ_СЕРВЕР);
    not_found("POST", "/templates/*/fix");
    EXPECT_EQ(server_error([&] { c.поправить_шаблон("letter", "короче"); }), "Встреча не найдена");
    not_found("POST", "/templates/*/try");
    EXPECT_EQ(server_error([&] { c.примерить("letter", 1); }), "Встреча не найдена");
    not_found("PUT", "/me/summary-email");
    EXPECT_EQ(server_error([&] { c.set_summary_email(""); }), СТАРЫЙ_СЕРВЕР_ПОЧТА);
    // For a build file the requested name becomes part of the text.
    EXPECT_EQ(server_error([&] { c.файл_сборки("нет.bin"); }), "Нет такого файла сборки: нет.bin");
}

TEST_F(ClientTest, RefusalsAreExplained) {
    // Built so that the cut at 200 falls beyond the Cyrillic words: 12 characters of tags, 150 of
    // x and 28 of text make 190, leaving ten of y. Counted in bytes, the cut would land inside the
    // Russian text.
    std::string html = "<html><body>" + std::string(150, 'x') + "Ошибка сервера, подробности " +
                       std::string(100, 'y') + "</body></html>";
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // A detail that is a non-blank string is shown exactly as sent, spaces included. A blank one,
    // a number, or a body without a detail leads to the status and the beginning of the raw body;
    // with an empty body the text ends after the colon.
    const Case cases[] = {
        {400, R"({"detail": "  Нельзя так  "})", "  Нельзя так  "},
        {409, R"({"detail": "Встреча ещё в работе"})", "Встреча ещё в работе"},
        {500, html,
         "Сервер ответил ошибкой 500: " + QString::fromStdString(html).left(200).toStdString()},
        {422, "[1, 2]", "Сервер ответил ошибкой 422: [1, 2]"},
        {400, R"({"detail": " \t "})", R"(Сервер ответил ошибкой 400: {"detail": " \t "})"},
        {400, R"({"detail": 5})", R"(Сервер ответил ошибкой 400: {"detail": 5})"},
        {403, "", "Сервер ответил ошибкой 403: "},
    };
    for (const Case& c : cases) {
        // The content type is text/html even for the JSON bodies, so the detail must be found from
        // the body and not from the header.
        standin->fault({{"method", "GET"},
                        {"path", "/meetings"},
                        {"kind", "status"},
                        {"status", c.status},
                        {"body", c.body},
                        {"content_type", "text/html"}});
        EXPECT_EQ(server_error([&] { client().history(); }), c.expected) << c.body;
    }
}

TEST_F(ClientTest, OfARefusalOnlyTheBeginningIsRead) {
    // A peer of our own refuses with a body far larger than any explanation,
    // for an ordinary call and for a streamed build file alike, and counts
    // what it got to send before the client hung up.
    constexpr std::size_t BODY = 64u << 20;
    const std::string start = "<html>" + std::string(300, 'x');
    // Atomic, because the peer's threads add to it while the test resets and reads it.
    std::atomic<std::size_t> sent{0};
    httplib::Server peer;
    auto refuse = [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content_provider(BODY, "text/html",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Only the first piece begins with the recognisable text;
                                     // resize() fills the rest of every piece with y.
                                     std::string piece = offset == 0 ? start : std::string();
                                     piece.resize(64 * 1024, 'y');
                                     // A failed write means that the client has closed the
                                     // connection. Returning false ends the answer, and the piece
                                     // is not counted.
                                     if (!sink.write(piece.data(), piece.size())) {
                                         return false;
                                     }
                                     sent += piece.size();
                                     return true;
                                 });
    };
    peer.Get("/meetings", refuse);
    peer.Get("/widget/file", refuse);
    const int port = peer.bind_to_any_port("127.0.0.1");
    std::thread t([&] { peer.listen_after_bind(); });
    while (!peer.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Client c(standin->sign_in("ivanova", "http://127.0.0.1:" + std::to_string(port)));
    // The start is 306 characters long, so the expected text keeps the opening tag and 194 of the
    // 300 x.
    const std::string expected =
        "Сервер ответил ошибкой 500: " + QString::fromStdString(start).left(200).toStdString();
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { c.history(); },
             [&] { c.части_файла_сборки("big.bin", [](std::string_view) {}); }}) {
        // Reset for each call, so that the limit applies to the ordinary and the streamed request
        // separately.
        sent = 0;
        EXPECT_EQ(server_error(call), expected);
        // What the connection's buffers took in before the client hung up, not the whole body.
        EXPECT_LT(sent.load(), BODY / 4);
    }
    // The handlers refer to local variables, so the peer has to stop and its thread has to end
    // before the test returns.
    peer.stop();
    t.join();
}

TEST_F(ClientTest, RedirectIsNotFollowed) {
    // The target is a route that exists, so a client that followed the redirect would get a good
    // answer. The log shows it did not: one request to the first path, none to the second.
    standin->fault({{"method", "GET"},
                    {"path", "/meetings"},
                    {"kind", "redirect"},
                    {"status", 302},
                    {"location", "/profiles"}});
    long long seq = standin->last_seq();
    std::string text = server_error([&] { client().history(); });
    EXPECT_EQ(text.rfind("Сервер ответил ошибкой 302: ", 0), 0u) << text;
    EXPECT_EQ(standin->requests("GET", "/meetings", seq).size(), 1u);
    EXPECT_EQ(standin->requests("GET", "/profiles", seq).size(), 0u);
}

TEST_F(ClientTest, StreamedBuildFileComesInQuarterMebibytePieces) {
    TempDir build;
    std::string big;
    // Two full pieces and a remainder of 1000 bytes, in a repeating alphabet so that misplaced
    // data is visible in the comparison.
    for (size_t i = 0; i < 2 * КУСОК + 1000; ++i) {
        big += char('a' + i % 26);
    }
    write_text(build / "big.bin", big);
    // The edge cases of cutting: a file of exactly one piece, and one with no bytes.
    write_text(build / "exact.bin", big.substr(0, КУСОК));
    write_text(build / "empty.bin", "");
    standin->control("POST", "/_test/build",
                     {{"folder", tolvern::path_text(build.path())}, {"version", "0.4.0"}});

    // Collects the size of each piece and the joined content. The view is copied inside the
    // callback and not kept.
    auto pieces_of = [&](const std::string& path) {
        std::vector<size_t> sizes;
        std::string all;
        client().части_файла_сборки(path, [&](std::string_view p) {
            sizes.push_back(p.size());
            all += p;
        });
        return std::make_pair(sizes, all);
    };
    auto [sizes, all] = pieces_of("big.bin");
    EXPECT_EQ(sizes, (std::vector<size_t>{КУСОК, КУСОК, 1000}));
    EXPECT_EQ(all, big);
    // An exact fit gives no empty piece at the end, and an empty file never reaches the callback.
    EXPECT_EQ(pieces_of("exact.bin").first, std::vector<size_t>{КУСОК});
    EXPECT_TRUE(pieces_of("empty.bin").first.empty());
    // Whatever sizes the network delivers the body in, the pieces stay whole.
    standin->fault({{"path", "/widget/file"}, {"kind", "slow"}, {"chunk", 100000}, {"ms", 1}});
    auto [odd_sizes, odd_all] = pieces_of("big.bin");
    EXPECT_EQ(odd_sizes, (std::vector<size_t>{КУСОК, КУСОК, 1000}));
    EXPECT_EQ(odd_all, big);

    EXPECT_EQ(server_error([&] { pieces_of("нет.bin"); }), "Нет такого файла сборки: нет.bin");
    standin->fault({{"path", "/widget/file"}, {"kind", "unavailable"}, {"status", 503}});
    // The failure texts hold for streaming too: the answer to a refused request is turned into an
    // error.
    EXPECT_EQ(server_error([&] { pieces_of("big.bin"); }),
              "Проверка учётной записи временно недоступна.");
    standin->fault({{"path", "/widget/file"}, {"kind", "unauthorized"}, {"status", 401}});
    // Equality with the file also shows that nothing from the refused first answer was passed to
    // the callback.
    EXPECT_EQ(pieces_of("big.bin").second, big) << "a 401 once is repeated";
    standin->fault({{"path", "/widget/file"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", R"({"detail": "Сборка повреждена"})"}});
    EXPECT_EQ(server_error([&] { pieces_of("big.bin"); }), "Сборка повреждена");
    // Fetching the file in one go gives the same bytes as the joined pieces.
    EXPECT_EQ(client().файл_сборки("big.bin"), big);
}

TEST_F(ClientTest, TextsReachTheServerIntact) {
    // Holds the characters that have a meaning in URLs and forms: plus, ampersand, equals, percent
    // and hash. A plus sent unescaped in a form would, for example, arrive as a space.
    const std::string title = "C++ & R&D = 100% #1 Пётр";
    long long seq = standin->last_seq();
    long long id = upload(title);
    Json sent = standin->requests("POST", "/meetings", seq);
    ASSERT_EQ(sent.size(), 1u);
    // Checked once as received and once as stored, so a double error that cancels out in the
    // answer would still be seen.
    EXPECT_EQ(testing_support::field(sent[0]["form"], "title"), title) << sent[0].dump();
    EXPECT_EQ(client().meeting(id)["title"], title);
    // Renaming sends the title by another call than the upload, so its encoding is checked
    // separately.
    EXPECT_EQ(client().rename(id, title + " ?x=1").title, title + " ?x=1");
}

TEST_F(ClientTest, KeysAndLoginsNeverRetargetARequest) {
    long long id = upload();
    long long seq = standin->last_seq();
    // Sent unencoded, this would be DELETE /meetings/<id>.
    EXPECT_EQ(server_error([&] { client().убрать_шаблон("../meetings/" + std::to_string(id)); }),
              "Шаблон не найден");
    EXPECT_NO_THROW(client().meeting(id)) << "the meeting is still there";
    // The meeting's survival alone could have other causes; the log confirms that no DELETE named
    // it.
    EXPECT_EQ(standin->requests("DELETE", "/meetings/" + std::to_string(id), seq).size(), 0u);

    // A login with a slash cannot name a route of the stand-in at all; it is
    // refused without reaching the log.
    EXPECT_THROW(client().unshare(id, "../../meetings/" + std::to_string(id)), ServerError);
    EXPECT_NO_THROW(client().meeting(id));
    // Unencoded, each login would alter the target: the question mark would start a query, the
    // hash would cut off the rest, and two dots would climb one level up.
    for (const std::string login : {"petrov?x=1", "petrov#frag", ".."}) {
        seq = standin->last_seq();
        EXPECT_THROW(client().unshare(id, login), ServerError) << login;
        Json all = standin->log(seq);
        // Here the request does arrive, and the log shows the login whole in the path with an
        // empty query.
        ASSERT_EQ(all.size(), 1u) << login;
        EXPECT_EQ(all[0]["method"], "DELETE");
        EXPECT_EQ(all[0]["path"], "/meetings/" + std::to_string(id) + "/share/" + login);
        EXPECT_EQ(all[0]["query"], Json::array());
    }
    // The dot is encoded as well, so that ".." is not taken for a parent folder, and a space
    // becomes %20 and not a plus.
    EXPECT_EQ(segment("a.b/c?d#e%f g"), "a%2Eb%2Fc%3Fd%23e%25f%20g");
}

TEST_F(ClientTest, AnswersThatAreNotWhatTheCallExpects) {
    long long id = upload();
    // Brings the meeting to ready before the faults are armed, so the cases start from a processed
    // meeting.
    standin->control("POST", "/_test/process", {{"meeting_id", id}, {"until", "ready"}});
    struct Case {
        const char* method;
        std::string path;
        const char* kind;
        const char* member;
        std::function<void()> call;
    };
    // The lambdas below keep a reference to this client and to `id`, so both must outlive the
    // table.
    Client c = client();
    const Case cases[] = {
        {"GET", "/meetings", "missing", "id", [&] { c.history(); }},
        {"GET", "/meetings", "malformed", "", [&] { c.history(); }},
        {"GET", "/profiles", "missing", "key", [&] { c.profiles(); }},
        {"POST", "/meetings/*/title", "missing", "id", [&] { c.rename(id, "Новое"); }},
    };
    for (const Case& k : cases) {
        standin->fault(
            {{"method", k.method}, {"path", k.path}, {"kind", k.kind}, {"member", k.member}});
        try {
            k.call();
            // Not fatal, so a call that accepts a spoilt answer does not hide the results of the
            // cases after it.
            ADD_FAILURE() << k.path << " " << k.kind << ": no error";
        } catch (const AnswerError& e) {
            EXPECT_EQ(e.member(), k.member) << k.path;
        } catch (const std::exception& e) {
            // An exception of another kind is recorded with its text instead of ending the test,
            // and the loop goes on.
            ADD_FAILURE() << k.path << " " << k.kind << ": " << e.what();
        }
    }
}
