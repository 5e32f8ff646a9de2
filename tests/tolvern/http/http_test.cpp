// The HTTP transport against real loopback peers: cpp-httplib servers for
// well-behaved answers, raw sockets for silent and trickling ones.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/support.h"
#include "tolvern/http.h"
#include "tolvern/journal.h"

using namespace tolvern;
using testing_support::JournalCapture;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// A cpp-httplib server on a free loopback port, run in a thread.
class Peer {
public:
    // Without an argument the peer makes and owns a plain server. With one it only borrows it, so
    // that server must outlive the peer. owned_ is declared before server_ and so is initialised
    // first, which lets server_ take its pointer.
    explicit Peer(httplib::Server* server = nullptr)
        : owned_(server ? nullptr : new httplib::Server), server_(server ? server : owned_.get()) {}
    ~Peer() { stop(); }
    httplib::Server& operator*() { return *server_; }
    httplib::Server* operator->() { return server_; }
    // Binding happens before the thread starts, so port_ is set by the time url() is called. The
    // wait for is_running() keeps a quick stop() from arriving before the listening loop has
    // begun.
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void stop() {
        // joinable() is false before start() and after a first stop(), so a test may stop the peer
        // itself and the destructor then does nothing more.
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    std::unique_ptr<httplib::Server> owned_;
    httplib::Server* server_;
    int port_ = 0;
    std::thread thread_;
};

// A raw TCP peer: accepts one connection, reads the request and then does
// what `behave` says with the socket.
class RawPeer {
public:
    // The port is left at 0 for the system to choose, and getsockname reads back the one it gave.
    // The thread starts last, when the socket is already listening, and takes its own copy of
    // behave because the parameter ends with the constructor.
    explicit RawPeer(std::function<void(int fd)> behave) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, behave] {
            int c = ::accept(fd_, nullptr, nullptr);
            // Reached without a client when the destructor shuts the listening socket down.
            if (c < 0) {
                return;
            }
            char buf[4096];
            std::string head;
            // Reads up to the blank line that ends the request head; a body is not waited for. A
            // client that hangs up early ends the loop too, and behave still runs.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                head.append(buf, size_t(n));
            }
            behave(c);
            ::close(c);
        });
    }
    // Shutting the listening socket down wakes a thread still blocked in accept. The join then
    // waits for behave, which therefore has to end by itself; a thread left unjoined would
    // terminate the process.
    ~RawPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Says nothing until the client hangs up (at most 5 s).
void stay_silent(int fd) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    // Bytes are thrown away. recv gives 0 when the client closes and -1 when the time-out passes,
    // and either ends the loop, which also bounds the join in ~RawPeer.
    while (::recv(fd, &c, 1, 0) > 0) {
    }
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

TEST(HttpEncoding, PercentEncodingLeavesNoPlusOrBlank) {
    // Letters outside ASCII are encoded byte by byte in UTF-8, so ё becomes %D1%91, while ~ . _ -
    // stay as they are.
    EXPECT_EQ(http::percent_encode("a+b c&d=e/ё~._-"), "a%2Bb%20c%26d%3De%2F%D1%91~._-");
    EXPECT_EQ(http::encode_fields({{"x y", "1+1"}, {"z", ""}}), "x%20y=1%2B1&z=");
    // A plus turns into a blank only when the flag asks for it. Broken escapes, %zz with no hex
    // digits and %4 cut short, stay in the text unchanged.
    EXPECT_EQ(http::percent_decode("a+b%2Bc%zz%4", true), "a b+c%zz%4");
    EXPECT_EQ(http::percent_decode("a+b", false), "a+b");
    EXPECT_EQ(http::loggable_url("https://h/p/q?code=secret#frag"), "https://h/p/q");
}

// Query, form and multipart bodies arrive at a real server as they were meant.
TEST(Http, QueryFormAndMultipartArriveIntact) {
    Peer peer;
    const std::string tricky = "1+1 = два & 100% ~";
    std::string seen_target, seen_query, seen_form, seen_parts;
    peer->Get("/q", [&](const httplib::Request& req, httplib::Response& res) {
        seen_target = req.target;
        seen_query = req.get_param_value("v");
        res.set_content("ok", "text/plain");
    });
    // The handler answers 201, so the status seen by the client shows that it was this handler
    // that ran.
    peer->Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
        seen_form = req.get_header_value("Content-Type") + "|" + req.get_param_value("v") + "|" +
                    req.get_param_value("w");
        res.status = 201;
    });
    peer->Post("/multi", [&](const httplib::Request& req, httplib::Response& res) {
        for (const auto& [name, f] : req.files) {
            seen_parts += name + ":" + f.filename + ":" + f.content_type + ":" + f.content + ";";
        }
        res.status = 200;
    });
    peer.start();

    http::Request get;
    get.url = peer.url("/q");
    get.query = {{"v", tricky}};
    auto r = http::perform(get);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(seen_query, tricky);
    // The raw target is checked as well as the decoded value: a blank sent as a plus would decode
    // to the right text here and still break a server that takes a plus literally.
    EXPECT_EQ(seen_target.find('+'), std::string::npos) << seen_target;

    http::Request form;
    form.method = "POST";
    form.url = peer.url("/form");
    form.form = {{"v", tricky}, {"w", "a+b"}};
    EXPECT_EQ(http::perform(form).status, 201);
    EXPECT_EQ(seen_form, "application/x-www-form-urlencoded|" + tricky + "|a+b");

    TempDir dir;
    // The length 7 is given because the data holds a zero byte, at which a plain literal would
    // end.
    testing_support::write_text(dir / "запись.opus", std::string("OggS\0\1\2", 7));
    http::Request multi;
    multi.method = "POST";
    multi.url = peer.url("/multi");
    multi.form = {{"title", "Встреча"}};
    multi.parts.push_back({.name = "file",
                           .file = dir / "запись.opus",
                           .filename = "запись.opus",
                           .content_type = "audio/ogg"});
    multi.parts.push_back({.name = "raw", .data = "bytes", .content_type = "text/csv"});
    EXPECT_EQ(http::perform(multi).status, 200);
    // Form fields travel as parts of their own when there are files. This one has neither file
    // name nor content type, hence the three colons in a row.
    EXPECT_NE(seen_parts.find("title:::Встреча;"), std::string::npos) << seen_parts;
    EXPECT_NE(seen_parts.find("file:запись.opus:audio/ogg:" + std::string("OggS\0\1\2", 7) + ";"),
              std::string::npos);
    EXPECT_NE(seen_parts.find("raw::text/csv:bytes;"), std::string::npos);

    http::Request missing = multi;
    missing.parts = {{.name = "file", .file = dir / "нет.opus"}};
    // A file that is not there is the caller's error, so it comes as invalid_argument and not as a
    // TransportError.
    EXPECT_THROW(http::perform(missing), std::invalid_argument);
}

// A redirect is answered back, never followed; each request has its own connection.
TEST(Http, NoRedirectsAndOneConnectionPerRequest) {
    Peer peer;
    std::atomic<int> target_hits = 0;
    std::vector<int> ports;
    peer->Get("/from", [&](const httplib::Request& req, httplib::Response& res) {
        // The client's port as the server sees it. Two requests over one kept connection would
        // show the same number.
        ports.push_back(req.remote_port);
        res.set_redirect("/to");
    });
    peer->Get("/to", [&](const httplib::Request&, httplib::Response& res) {
        ++target_hits;
        res.set_content("to", "text/plain");
    });
    peer.start();
    http::Request r;
    r.url = peer.url("/from");
    auto a = http::perform(r);
    auto b = http::perform(r);
    EXPECT_EQ(a.status, 302);
    EXPECT_EQ(a.header("Location"), "/to");
    EXPECT_EQ(target_hits, 0);
    // ASSERT, because the next line indexes both elements.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_NE(ports[0], ports[1]);
}

// The streamed answer comes in pieces after its head; an exception from the
// receiver aborts the transfer and reaches the caller.
TEST(Http, StreamsTheAnswerInPieces) {
    Peer peer;
    // 48 chunks of 64 KiB and 17 bytes more, so the last chunk is a short one and the total cannot
    // fit one piece of ordinary size.
    const size_t total = 3 * 1024 * 1024 + 17;
    peer->Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(total, "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // The server calls this again with a growing offset until the
                                     // total is sent, so a call may write less than length.
                                     std::string chunk(std::min<size_t>(length, 65536),
                                                       char('a' + offset % 26));
                                     sink.write(chunk.data(), chunk.size());
                                     return true;
                                 });
    });
    peer.start();
    http::Request r;
    r.url = peer.url("/big");
    long status = 0;
    size_t got = 0, pieces = 0;
    http::stream(
        r,
        [&](const http::Response& head) {
            // Nothing may have been received yet: the head callback comes before the first piece.
            EXPECT_EQ(got, 0u);
            status = head.status;
            EXPECT_EQ(head.header("Content-Length"), std::to_string(total));
        },
        [&](std::string_view piece) {
            got += piece.size();
            ++pieces;
        });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(got, total);
    EXPECT_GT(pieces, 1u);

    // A type known only to this test, so the check fails if the transport swaps the receiver's
    // exception for one of its own.
    struct Enough : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(
        http::stream(
            r, [](const http::Response&) {}, [](std::string_view) { throw Enough("enough"); }),
        Enough);
}

// Each wait is bounded, not the whole exchange: a silent peer times out, a
// slow one that keeps sending does not.
TEST(Http, TimeOutBoundsEachWaitNotTheWhole) {
    {
        RawPeer silent(stay_silent);
        http::Request r;
        r.url = silent.url();
        r.timeout = 0.5;
        auto t0 = Clock::now();
        try {
            http::perform(r);
            FAIL() << "no time-out";
        } catch (const http::TransportError& e) {
            EXPECT_TRUE(e.timed_out()) << e.what();
        }
        // Above the 0.5 s time-out, with room for a slow machine, but below the 5 s after which
        // the peer hangs up, so it is the client that must have ended the wait.
        EXPECT_LT(seconds_since(t0), 2.5);
    }
    {
        RawPeer trickle([](int fd) {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n";
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            // Eight bytes at 250 ms apart match the Content-Length of 8. MSG_NOSIGNAL makes a send
            // to a client that has gone fail quietly, where SIGPIPE would end the whole test
            // program.
            for (int i = 0; i < 8; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                ::send(fd, "x", 1, MSG_NOSIGNAL);
            }
        });
        http::Request r;
        r.url = trickle.url();
        r.timeout = 0.9;
        auto answer = http::perform(r);  // 2 s in all, never 0.9 s without a byte
        EXPECT_EQ(answer.body, "xxxxxxxx");
    }
}

TEST(Http, LeavingEndsRunningAndNewRequestsAtOnce) {
    // The peer accepts a single connection and never answers, so neither request can finish by
    // itself.
    RawPeer silent(stay_silent);
    http::Request r;
    r.url = silent.url();
    r.timeout = 30;
    std::thread t([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        http::set_leaving();
    });
    auto t0 = Clock::now();
    // The first request is cut off about 200 ms in. The second starts with the flag already set
    // and must fail with the same cancelled mark.
    for (int i = 0; i < 2; ++i) {  // the one running, then a new one
        try {
            http::perform(r);
            ADD_FAILURE() << "not cancelled";
        } catch (const http::TransportError& e) {
            EXPECT_TRUE(e.cancelled());
        }
    }
    // Far below both the 30 s time-out and the peer's 5 s, so only the flag can explain so early
    // an end.
    EXPECT_LT(seconds_since(t0), 1.5);
    t.join();
    // The flag outlives the request and would cancel those of later tests. It is cleared after the
    // join, when the thread can no longer set it.
    http::set_leaving(false);
}

TEST(Http, CancelAbortsAtOnceAndRefusalIsNoTimeOut) {
    RawPeer silent(stay_silent);
    std::atomic<bool> cancel = false;
    http::Request r;
    r.url = silent.url();
    r.timeout = 30;
    // Asked from inside perform() while another thread sets the value, hence the atomic.
    r.cancelled = [&] { return cancel.load(); };
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    auto t0 = Clock::now();
    try {
        http::perform(r);
        ADD_FAILURE() << "not cancelled";
    } catch (const http::TransportError& e) {
        EXPECT_TRUE(e.cancelled());
    }
    EXPECT_LT(seconds_since(t0), 1.5);
    t.join();

    // A closed port: an ordinary failure with the transport's description.
    int port;
    {
        // Starting and stopping a server yields a port that was free a moment ago and has no
        // listener now.
        Peer gone;
        gone.start();
        port = std::stoi(gone.url("").substr(17));
    }
    http::Request refused;
    refused.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    try {
        http::perform(refused);
        ADD_FAILURE() << "no failure";
    } catch (const http::TransportError& e) {
        EXPECT_EQ(e.kind(), http::TransportError::Kind::Failed);
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

// Even at the most verbose level the journal gets the method and the address
// without its query; never a query, a header or a body.
TEST(Http, JournalShowsNoQueryHeaderOrBody) {
    // Both the general level and the HTTP component's own are lowered, so that a debug line is not
    // filtered out before the test can see it.
    journal::set_min_level(journal::Level::Debug);
    journal::set_component_level(journal::HTTP, journal::Level::Debug);
    JournalCapture capture;
    Peer peer;
    peer->Post("/token", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"access_token":"answer-secret"})", "application/json");
    });
    peer.start();
    http::Request r;
    r.method = "POST";
    r.url = peer.url("/token");
    r.query = {{"code", "query-secret"}};
    r.headers = {{"Authorization", "Bearer header-secret"}};
    r.form = {{"code_verifier", "form-secret"}};
    http::perform(r);
    peer.stop();
    // The same request against the stopped server, so that the text journalled for a failure is
    // searched for secrets too.
    EXPECT_THROW(http::perform(r), http::TransportError);
    journal::set_min_level(journal::Level::Info);
    journal::set_component_level(journal::HTTP, journal::Level::Warning);

    std::string text = capture.text();
    // Shows that the request was journalled at all; an empty journal would pass the search below.
    EXPECT_NE(text.find("/token"), std::string::npos) << text;
    for (const char* secret : {"query-secret", "header-secret", "form-secret", "answer-secret"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// TLS: a server whose certificate comes from an unknown authority is refused;
// with that authority's bundle it is accepted.
TEST(Http, TlsVerifiesTheCertificate) {
    TempDir dir;
    auto p = [&](const char* n) { return (dir / n).string(); };
    std::string cmd = "cd " + dir.path().string() +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA"
                      " -keyout ca.key -out ca.pem 2>/dev/null"
                      " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1"
                      " -keyout srv.key -out srv.csr 2>/dev/null"
                      " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
                      " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key"
                      " -CAcreateserial -days 2 -extfile ext.cnf -out srv.pem 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    httplib::SSLServer server(p("srv.pem").c_str(), p("srv.key").c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/me", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("tls", "text/plain");
    });
    // The server is declared before the peer that borrows it, so the peer's destructor joins the
    // thread while the server still exists.
    Peer peer(&server);
    peer.start();
    http::Request r;
    r.url = "https" + peer.url("/me").substr(4);
    try {
        http::perform(r);
        ADD_FAILURE() << "an unknown authority was accepted";
    } catch (const http::TransportError& e) {
        // The refusal counts as an ordinary failure, neither a time-out nor a cancellation.
        EXPECT_EQ(e.kind(), http::TransportError::Kind::Failed) << e.what();
    }
    r.ca_bundle = dir / "ca.pem";
    EXPECT_EQ(http::perform(r).body, "tls");
    // The process-wide bundle serves requests that name none.
    r.ca_bundle.reset();
    http::set_default_ca_bundle(dir / "ca.pem");
    EXPECT_EQ(http::perform(r).body, "tls");
    // The default holds for the whole process, so it is taken back for the tests that run
    // afterwards.
    http::set_default_ca_bundle(std::nullopt);
}
