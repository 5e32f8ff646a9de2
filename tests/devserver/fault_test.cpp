// Injected faults, the request log, how request bodies are taken, a restart
// that keeps the state, and the start-up rules (loopback only, HTTPS with a
// given certificate, the upload limit).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/devserver/harness.h"
#include "tests/support/support.h"

using namespace testing_devserver;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each byte becomes two lower-case digits, high half first, so 0xaf gives "af" and the 32-byte
// digest gives 64 characters. The log test compares this text directly with the digests the server
// reports, so the case and the lack of separators matter.
std::string sha256_hex(const std::string& data) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* HEX = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += HEX[md[i] >> 4];
        out += HEX[md[i] & 15];
    }
    return out;
}

// Reads the steady clock, so a change of the system time cannot upset the timing checks. The cast
// drops fractions: 599.9 ms counts as 599.
long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Sends raw bytes to a server address ("http://127.0.0.1:PORT") and returns
// the status line of the answer ("" when none came within 20 s).
std::string raw_status_line(const std::string& server, const std::string& bytes) {
    const int port = std::stoi(server.substr(server.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    // When the receive timeout expires, recv returns -1, which ends the read loop below in the
    // same way as a closed connection.
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buf[4096];
        // The status line may arrive in several pieces, so reading goes on until the first line
        // break is in the buffer. Whatever follows it is ignored.
        while (out.find("\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            out.append(buf, size_t(n));
        }
    }
    ::close(fd);
    // Without a line break find returns npos and substr keeps the whole partial text, which is
    // empty if nothing arrived.
    return out.substr(0, out.find("\r\n"));
}

// A file of `bytes` bytes that is not audio.
fs::path junk_file(const fs::path& folder, std::size_t bytes) {
    // The size is part of the name, so files of different sizes can lie side by side in one
    // folder.
    fs::path file = folder / ("junk-" + std::to_string(bytes) + ".opus");
    testing_support::write_text(file, std::string(bytes, 'x'));
    return file;
}

// Posts one recording as a multipart form and returns the answer unchecked, since callers expect
// refusals as well as success. An empty token leaves the Authorization header out altogether,
// which is a different case from sending a wrong token.
Response upload(const DevServer& server, const std::string& token, const fs::path& file) {
    Request r;
    r.method = "POST";
    r.url = server.server() + "/meetings";
    if (!token.empty()) {
        r.headers = {{"Authorization", "Bearer " + token}};
    }
    // The fields of a part are name, value, file name, content type and path. A part with a path
    // takes its content from that file and its value is not used.
    r.parts = {{"title", "Загрузка", "", "", {}},
               {"recording", "", file.filename().string(), "audio/ogg", file}};
    return http(r);
}

// GoogleTest builds a new fixture for each test, so each one gets its own server process and data
// folder. Faults left over or log entries from one test cannot reach the next.
class Faults : public ::testing::Test {
protected:
    DevServer server;
    // Must stay declared after the server: members are initialised in declaration order and this
    // one already asks the running server for a token.
    std::string token = server.access_token("ivanova");

    // control() throws when the server refuses the request, so a mistyped fault fails the test at
    // once instead of leaving it to run without a fault.
    void fault(const tolvern::Json& f) { server.control("POST", "/_test/faults", f); }
    // Asks for the signed-in user, the request most faults here are aimed at. The timeout can be
    // shortened so that the client gives up before the server answers.
    Response me(long timeout_ms = 30000) {
        Request r;
        r.url = server.server() + "/me";
        r.headers = {{"Authorization", "Bearer " + token}};
        r.timeout_ms = timeout_ms;
        return http(r);
    }
};

// Each row holds a fault, the status it should produce and a piece of text the body should
// contain. All rows run against the same server, so each fault has to be used up before the next
// row starts.
TEST_F(Faults, ReplacedAnswers) {
    struct Case {
        tolvern::Json fault;
        long status;
        std::string body_part;
    };
    for (const Case& c : std::vector<Case>{
             {{{"kind", "status"}, {"status", 418}, {"body", {{"detail", "Чайник"}}}},
              418,
              "Чайник"},
             {{{"kind", "status"},
               {"status", 500},
               {"body", "<html>упал</html>"},
               {"content_type", "text/html"}},
              500,
              "<html>упал</html>"},
             {{{"kind", "unauthorized"}}, 401, "detail"},
             {{{"kind", "unavailable"}}, 503, "detail"},
             {{{"kind", "redirect"}, {"location", "/elsewhere"}}, 302, ""},
             {{{"kind", "malformed"}}, 200, "{\"id\""},
         }) {
        // The row is const, so the path common to all rows is added to a copy.
        tolvern::Json f = c.fault;
        f["path"] = "/me";
        fault(f);
        Response r = me();
        EXPECT_EQ(r.status, c.status) << f.dump();
        // An empty expected text is found at position 0 in any body, so the redirect row in effect
        // checks only status and location.
        EXPECT_NE(r.body.find(c.body_part), std::string::npos) << r.body;
        if (c.status == 302) {
            EXPECT_EQ(r.header("location"), "/elsewhere");
        }
        if (c.status == 401) {
            EXPECT_NE(r.header("www-authenticate"), "");
        }
        // This answer has status 200 and starts like proper JSON, so only parsing reveals the
        // damage.
        if (f["kind"] == "malformed") {
            EXPECT_ANY_THROW(r.json());
        }
        // One use each: the next request is answered normally.
        EXPECT_EQ(me().status, 200) << f.dump();
    }
}

// Two rules are active together: one limited to two uses on an exact path, and one with count -1
// that matches a path pattern for DELETE only and stays until it is cleared.
TEST_F(Faults, CountsMethodsAndPatterns) {
    fault({{"path", "/me"}, {"kind", "unavailable"}, {"count", 2}});
    fault({{"path", "/meetings/*"}, {"method", "DELETE"}, {"kind", "unavailable"}, {"count", -1}});
    EXPECT_EQ(me().status, 503);
    EXPECT_EQ(me().status, 503);
    EXPECT_EQ(me().status, 200);
    EXPECT_EQ(server.api("GET", "/meetings/5", token).status, 404);  // other method: real answer
    EXPECT_EQ(server.api("DELETE", "/meetings/5", token).status, 503);
    EXPECT_EQ(server.api("DELETE", "/meetings/6", token).status, 503);  // until cleared
    // Only the DELETE rule is left. The /me rule disappeared from the list once its two uses were
    // spent.
    EXPECT_EQ(server.control("GET", "/_test/faults").size(), 1u);
    server.control("DELETE", "/_test/faults");
    EXPECT_EQ(server.api("DELETE", "/meetings/6", token).status, 404);
    // Faults reach the identity provider too.
    fault({{"path", "/realms/kavri-ai/protocol/openid-connect/certs"}, {"kind", "unavailable"}});
    // No count was given, so the fault covers a single request: the first gets 503 and the second
    // the real answer.
    EXPECT_EQ(get(server.oidc() + "/certs").status, 503);
    EXPECT_EQ(get(server.oidc() + "/certs").status, 200);
    // Built by hand because control() would throw on the 400 that is the expected result here.
    Request bad;
    bad.method = "POST";
    bad.url = server.server() + "/_test/faults";
    bad.body = R"({"path": "/me", "kind": "explode"})";
    bad.content_type = "application/json";
    EXPECT_EQ(http(bad).status, 400);
}

// Every fault here is set just before the request it should hit and is spent by it, so the order
// of the steps matters: a stray extra request would use up the fault meant for the next check.
TEST_F(Faults, TimingAndBrokenBodies) {
    fault({{"path", "/me"}, {"kind", "delay"}, {"ms", 600}});
    auto start = Clock::now();
    EXPECT_EQ(me().status, 200);
    EXPECT_GE(ms_since(start), 600);

    // Fetched after the delay fault is spent, so this is the undisturbed body that the slow answer
    // must match byte for byte.
    std::string whole = me().body;
    fault({{"path", "/me"}, {"kind", "slow"}, {"chunk", 16}, {"ms", 40}});
    start = Clock::now();
    Response slow = me();
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, whole);
    // The bound counts full chunks only. A body of 100 bytes has 100 / 16 = 6 of them, so at least
    // 6 * 40 = 240 ms must pass; the integer division leaves out the partial last chunk.
    EXPECT_GE(ms_since(start), static_cast<long long>(whole.size() / 16) * 40);

    fault({{"path", "/me"}, {"kind", "cut"}});
    // A cut answer has to surface as a failed transfer and not as a 200 with a shorter body.
    Response cut = me();
    EXPECT_EQ(cut.status, 0);
    EXPECT_FALSE(cut.error.empty());

    // Only the named member is removed; the answer stays valid JSON and keeps its other members.
    fault({{"path", "/me"}, {"kind", "missing"}, {"member", "login"}});
    tolvern::Json without = me().json();
    EXPECT_FALSE(without.contains("login"));
    EXPECT_TRUE(without.contains("name"));

    fault({{"path", "/me"}, {"kind", "silence"}, {"ms", 2000}});
    start = Clock::now();
    // The client stops after 700 ms while the server stays silent for 2000 ms. Finishing in under
    // 1800 ms shows that the client's timeout ended the wait.
    Response silent = me(700);
    EXPECT_EQ(silent.status, 0);
    EXPECT_LT(ms_since(start), 1800);
}

// Plays a client that loses the answer and retries. The first upload is taken in but its answer is
// held back past the client's timeout; the second one must be recognised as the same recording and
// must not create another meeting.
TEST_F(Faults, AnUploadWhoseAnswerWasLostIsNotDuplicated) {
    testing_support::TempDir dir;
    testing_support::write_text(dir / "rec.opus", std::string(4096, 'a'));
    fault({{"path", "/meetings"}, {"method", "POST"}, {"kind", "silence"}, {"ms", 1500}});
    // Both attempts are identical except for the timeout. The repeated recording_id ties them
    // together.
    auto send = [&](long timeout) {
        Request r;
        r.method = "POST";
        r.url = server.server() + "/meetings";
        r.headers = {{"Authorization", "Bearer " + token}};
        r.parts = {{"title", "Потеря", "", "", {}},
                   {"recording_id", "rec-lost", "", "", {}},
                   {"recording", "", "rec.opus", "audio/ogg", dir / "rec.opus"}};
        r.timeout_ms = timeout;
        return http(r);
    };
    // The client gives up after 500 ms, well within the 1500 ms of silence.
    EXPECT_EQ(send(500).status, 0);
    Response again = send(30000);
    // A new meeting is answered with 201 in the other tests; 200 here means that the existing one
    // was returned.
    EXPECT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(server.api("GET", "/meetings", token).json().size(), 1u);
}

TEST_F(Faults, RequestLogShowsWhatWasSentButNoSecret) {
    testing_support::TempDir dir;
    std::string content(10000, 'z');
    testing_support::write_text(dir / "запись.opus", content);
    // Remembers the newest sequence number, so that log(since) later returns only the requests
    // made from here on. An empty log gives 0.
    long long since = server.log().empty() ? 0 : server.log().back()["seq"].get<long long>();
    Request r;
    r.method = "POST";
    r.url = server.server() + "/meetings";
    r.headers = {{"Authorization", "Bearer " + token}, {"X-Widget-Version", "0.3.23"}};
    r.parts = {{"title", "Лог", "", "", {}},
               {"profile", "letter", "", "", {}},
               {"auto_self", "false", "", "", {}},
               {"recording", "", "запись.opus", "audio/ogg", dir / "запись.opus"}};
    ASSERT_EQ(http(r).status, 201);
    server.api("GET", "/contacts", token, {}, {{"q", "иван"}, {"limit", "10"}});
    tolvern::Json refreshed;
    {
        // Goes through the test control route. The count of three entries below holds only because
        // such control requests are not logged.
        tolvern::Json t = server.tokens("petrov");
        Request refresh;
        refresh.method = "POST";
        refresh.url = server.oidc() + "/token";
        refresh.form = {{"grant_type", "refresh_token"},
                        {"client_id", "oauth-client-recorder-desktop"},
                        {"refresh_token", t["refresh_token"]}};
        ASSERT_EQ(http(refresh).status, 200);
        // Despite its name this keeps the token set from before the refresh, because its refresh
        // token is the one that was sent and must not show up in the log.
        refreshed = t;
    }
    tolvern::Json log = server.log(since);
    // One entry each for the upload, the contacts search and the token refresh, in the order they
    // were sent.
    ASSERT_EQ(log.size(), 3u);
    const tolvern::Json& upload = log[0];
    EXPECT_EQ(upload["method"], "POST");
    EXPECT_EQ(upload["path"], "/meetings");
    // Form fields are logged as an ordered list of pairs, so this checks their order too. The
    // recording is listed under "files" and not here.
    EXPECT_EQ(
        upload["form"],
        tolvern::json_parse(R"([["title","Лог"],["profile","letter"],["auto_self","false"]])"));
    ASSERT_EQ(upload["files"].size(), 1u);
    EXPECT_EQ(upload["files"][0]["field"], "recording");
    EXPECT_EQ(upload["files"][0]["filename"], "запись.opus");
    EXPECT_EQ(upload["files"][0]["type"], "audio/ogg");
    EXPECT_EQ(upload["files"][0]["size"], 10000);
    EXPECT_EQ(upload["files"][0]["sha256"], sha256_hex(content));
    EXPECT_EQ(upload["bearer_sha256"], sha256_hex(token));
    EXPECT_EQ(upload["widget_version"], "0.3.23");
    EXPECT_EQ(upload["status"], 201);
    EXPECT_EQ(log[1]["query"], tolvern::json_parse(R"([["q","иван"],["limit","10"]])"));
    EXPECT_EQ(log[2]["server"], "idp");
    // Searching the serialised log finds a token in whatever field it might have ended up. The
    // refresh token may appear only as its digest with the "sha256:" prefix.
    std::string dump = tolvern::json_compact(server.log());
    EXPECT_EQ(dump.find(token), std::string::npos);
    EXPECT_EQ(dump.find(refreshed["refresh_token"].get<std::string>()), std::string::npos);
    EXPECT_NE(dump.find("sha256:" + sha256_hex(refreshed["refresh_token"])), std::string::npos);
}

TEST(DevServerLife, RestartKeepsTheState) {
    testing_support::TempDir data;
    // The folder is passed in, so the server works on it without owning it and does not delete it.
    // It is declared before the server and therefore outlives it.
    DevServer server({.test = true, .args = {}, .data = data.path()});
    tolvern::Json tokens = server.tokens("smirnova");
    std::string token = tokens["access_token"];
    testing_support::write_text(data / "x.opus", std::string(100, 'x'));
    Request r;
    r.method = "POST";
    r.url = server.server() + "/meetings";
    r.headers = {{"Authorization", "Bearer " + token}};
    r.parts = {{"recording", "", "x.opus", "audio/ogg", data / "x.opus"}};
    ASSERT_EQ(http(r).status, 201);
    server.api("POST", "/directory", token, {{"name", "Запомни Меня"}, {"scope", "personal"}});

    // The addresses are read again after this call instead of being kept, since the server is
    // started with port 0 and may come back on other ports.
    server.restart();
    // New signing keys: the old access token is refused, the refresh token still works.
    EXPECT_EQ(server.api("GET", "/me", token).status, 401);
    Request refresh;
    refresh.method = "POST";
    refresh.url = server.oidc() + "/token";
    refresh.form = {{"grant_type", "refresh_token"},
                    {"client_id", "oauth-client-recorder-desktop"},
                    {"refresh_token", tokens["refresh_token"]}};
    Response renewed = http(refresh);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    std::string fresh = renewed.json()["access_token"];
    // The meeting and the personal directory entry were both created before the restart and are
    // now read with the new token.
    EXPECT_EQ(server.api("GET", "/meetings", fresh).json().size(), 1u);
    EXPECT_EQ(server.api("GET", "/directory", fresh).json()["counts"]["personal"], 1);
}

TEST(DevServerLife, DemoModeProcessesOnItsOwn) {
    testing_support::TempDir dir;
    // Generates twelve seconds of a stereo tone as a real Opus file, because this test needs a
    // recording that can be processed. ffmpeg has to be on the PATH.
    std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=duration=12 -ac 2 -c:a libopus '" +
                      (dir / "demo.opus").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // With this option the meeting reaches "ready" without the test asking for processing through
    // a control route.
    DevServer server({.test = true, .args = {"--process-ms", "150"}, .data = {}});
    std::string token = server.access_token("kozlov");
    Request r;
    r.method = "POST";
    r.url = server.server() + "/meetings";
    r.headers = {{"Authorization", "Bearer " + token}};
    r.parts = {{"title", "Демо", "", "", {}},
               {"participants", "Орлова Мария; Северный ветер; orlova@nwind.test", "", "", {}},
               {"recording", "", "demo.opus", "audio/ogg", dir / "demo.opus"}};
    ASSERT_EQ(http(r).status, 201);
    std::string status;
    // Polls for up to 100 rounds of 100 ms, so about 10 s plus the time of the requests, and stops
    // as soon as the meeting is ready.
    for (int i = 0; i < 100 && status != "ready"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = server.api("GET", "/meetings", token).json()[0]["status"];
    }
    EXPECT_EQ(status, "ready");
}

// The bearer is checked before the body is taken in: a stranger's upload
// or form never reaches the disk or the log.
TEST_F(Faults, ABodyIsTakenOnlyWithAValidBearer) {
    testing_support::TempDir dir;
    const fs::path file = junk_file(dir.path(), 3 * 1024 * 1024);
    long long since = 0;
    // Takes the highest sequence number seen as the mark, or 0 when the log is empty.
    for (const auto& entry : server.log()) {
        since = std::max(since, entry["seq"].get<long long>());
    }
    // The empty string makes upload() send no Authorization header, the other one sends a bearer
    // that is not a token. Both must end in 401.
    for (const std::string& bearer : {std::string(), std::string("not-a-token")}) {
        EXPECT_EQ(upload(server, bearer, file).status, 401);
    }
    Request form;
    form.method = "PUT";
    form.url = server.server() + "/me/summary-email";
    form.headers = {{"Authorization", "Bearer not-a-token"}};
    form.form = {{"email", "ivanova@orvanta.test"}};
    EXPECT_EQ(http(form).status, 401);
    tolvern::Json log = server.log(since);
    // Two uploads and one form. Refused requests are still logged with their status, but nothing
    // of their content is.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& entry : log) {
        EXPECT_EQ(entry["status"], 401);
        EXPECT_EQ(entry["files"].size(), 0u) << entry.dump();
        EXPECT_EQ(entry["form"].size(), 0u) << entry.dump();
    }
    // With the token the same upload is taken.
    EXPECT_EQ(upload(server, token, file).status, 201);
}

// HTTP/1.1: a request with neither a length nor chunks has no body; the
// server does not wait for one until the connection ends.
TEST_F(Faults, APostWithoutLengthOrBodyIsAnEmptyBody) {
    const auto start = Clock::now();
    // Sent over a raw socket because curl would add "Content-Length: 0" to an empty POST, and the
    // missing length is the point of the test.
    EXPECT_EQ(
        raw_status_line(server.server(), "POST /_test/process HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
        "HTTP/1.1 200 OK");
    EXPECT_EQ(raw_status_line(server.server(),
                              "POST /admin/nudge HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Authorization: Bearer " +
                                  token + "\r\n\r\n"),
              "HTTP/1.1 409 Conflict");
    // The limit covers both requests together. A server that waited for a body would leave
    // raw_status_line sitting in its 20 s receive timeout and miss it.
    EXPECT_LT(ms_since(start), 4000) << "answered without waiting for a body";
}

TEST(DevServerLife, AnUploadAboveTheLimitIsRefusedWith413) {
    DevServer server({.test = true, .args = {"--max-upload-mb", "1"}, .data = {}});
    const std::string token = server.access_token("ivanova");
    testing_support::TempDir dir;
    // One byte over 1 MiB (1048577) is refused, while exactly 1048576 bytes are accepted below.
    // The accepted request as a whole is larger than that because of its form framing, so the
    // limit applies to the file and not to the request.
    Response big = upload(server, token, junk_file(dir.path(), 1024 * 1024 + 1));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.json()["detail"], "Файл больше 1 МиБ");
    EXPECT_EQ(upload(server, token, junk_file(dir.path(), 1024 * 1024)).status, 201);
    // Nothing of the refused file stays behind.
    std::size_t left = 0;
    // The accepted upload is covered as well: once it is answered, it must have left the folder
    // too. The iterator throws if the folder does not exist.
    for (const auto& e : fs::directory_iterator(server.data() / "tmp")) {
        ++left;
        ADD_FAILURE() << e.path();
    }
    EXPECT_EQ(left, 0u);
}

TEST(DevServerLife, ListensOnLoopbackOnlyAndWithoutTestControlByDefault) {
    testing_support::TempDir data;
    std::string program = testing_support::program("orvanta-devserver").string();
    std::string cmd = "'" + program + "' --data '" + data.path().string() +
                      "' --host 0.0.0.0 --port 0 --idp-port 0 >/dev/null 2>&1";
    // system() returns a wait status and not the exit code, hence the two macros. Both ports are
    // 0, so a port already in use cannot be the cause of the failure.
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2);

    DevServer plain({.test = false, .args = {}, .data = {}});
    EXPECT_EQ(get(plain.server() + "/_test/employees").status, 404);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(plain.server().rfind("http://127.0.0.1:", 0), 0u);
}

TEST(DevServerLife, ServesHttpsWithTheGivenCertificate) {
    testing_support::TempDir dir;
    // The certificate names the address as a subject alternative name, because that is where curl
    // looks when it checks an IP address.
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // access_token() and the other control calls set no CA file, so the requests to this server
    // are built by hand.
    DevServer server({.test = true,
                      .args = {"--tls-cert", (dir / "cert.pem").string(), "--tls-key",
                               (dir / "key.pem").string()},
                      .data = {}});
    ASSERT_EQ(server.server().rfind("https://", 0), 0u);
    EXPECT_EQ(server.issuer().rfind("https://", 0), 0u);
    Request trusted;
    trusted.url = server.oidc() + "/certs";
    // The certificate is self-signed, so it serves as its own authority.
    trusted.ca_file = (dir / "cert.pem").string();
    EXPECT_EQ(http(trusted).status, 200);
    // get() names no CA file, so curl falls back to its default trust store, which does not know
    // this certificate, and the handshake fails.
    Response untrusted = get(server.oidc() + "/certs");
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_FALSE(untrusted.error.empty());
}

}  // namespace
