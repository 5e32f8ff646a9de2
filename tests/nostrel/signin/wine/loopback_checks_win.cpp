// The sign-in callback's socket on Winsock under Wine: the port of its own on
// 127.0.0.1, the request head read whole and no further, and every way a
// connection is given up (a head over the cap, the deadline, the stop
// request, a peer that closes), with real client sockets.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>
#include <thread>

#include "nostrel/signin/loopback.h"
#include "tests/wine/wine_check.h"

using namespace std::chrono_literals;
using nostrel::loopback::Connection;
using nostrel::loopback::Listener;
using Clock = std::chrono::steady_clock;

namespace {

// A blocking client socket connected to 127.0.0.1:port, or INVALID_SOCKET.
SOCKET connect_to(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

void send_text(SOCKET s, const std::string& text) {
    send(s, text.data(), static_cast<int>(text.size()), 0);
}

// Connects a client and accepts it.
struct Pair {
    Listener listener;
    SOCKET client = connect_to(listener.port());
    std::optional<Connection> server = listener.accept(5s);
    ~Pair() {
        if (client != INVALID_SOCKET) {
            closesocket(client);
        }
    }
};

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

WINE_TEST(APortOfItsOwnOnLoopback) {
    Listener first;
    Listener second;
    CHECK(first.port() > 0);
    CHECK(first.port() != second.port());
    // Nobody else can take the port while it listens, not even with reuse.
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL reuse = TRUE;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof reuse);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(first.port()));
    CHECK(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0);
    closesocket(other);
    // Nobody knocking: accept gives up after its wait.
    const auto start = Clock::now();
    CHECK(!first.accept(300ms));
    CHECK(ms_since(start) >= 250);
    // Closed, the port is free and refuses connections.
    const int port = first.port();
    first.close();
    CHECK(!first.accept(10ms));
    CHECK(connect_to(port) == INVALID_SOCKET);
}

WINE_TEST(TheHeadIsReadWholeAndNoFurther) {
    Pair p;
    CHECK(p.server.has_value());
    if (!p.server) {
        return;
    }
    std::thread writer([&] {
        send_text(p.client, "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        std::this_thread::sleep_for(100ms);
        send_text(p.client, "Accept: */*\r\n\r\nbody that is not read");
    });
    const auto head = p.server->read_head(8192, Clock::now() + 5s);
    writer.join();
    CHECK(head.has_value());
    CHECK_EQ(head.value_or("nothing"),
             "GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
    const std::string page(3 << 20, 'x');  // more than any socket buffer
    std::thread reader([&] {
        std::string got;
        char buf[65536];
        int n;
        while (got.size() < page.size() && (n = recv(p.client, buf, sizeof buf, 0)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        }
        CHECK_EQ(got.size(), page.size());
    });
    CHECK(p.server->write_all(page, Clock::now() + 10s));
    reader.join();
}

// Every way a connection is given up ends the read with nothing, in time.
WINE_TEST(RefusedConnections) {
    struct Case {
        const char* what;
        std::string sent;
        bool close_after;
        bool stop;
        long long at_least_ms;
    };
    const Case cases[] = {
        {"a head over the cap", "GET /" + std::string(9000, 'a'), false, false, 0},
        {"a whole head longer than the cap", "GET /" + std::string(9000, 'a') + "\r\n\r\n", false,
         false, 0},
        {"a head that never ends before the deadline", "GET / HTTP/1.1\r\n", false, false, 400},
        {"the stop request", "GET / HTTP/1.1\r\n", false, true, 100},
        {"a peer that closes", "GET / HTTP/1.1\r\n", true, false, 0},
    };
    for (const Case& c : cases) {
        Pair p;
        CHECK(p.server.has_value());
        if (!p.server) {
            continue;
        }
        send_text(p.client, c.sent);
        if (c.close_after) {
            closesocket(p.client);
            p.client = INVALID_SOCKET;
        }
        const auto start = Clock::now();
        const auto stop_at = start + 150ms;
        const auto head = p.server->read_head(8192, start + (c.stop ? 5s : 500ms),
                                              [&] { return c.stop && Clock::now() >= stop_at; });
        const long long took = ms_since(start);
        if (head || took < c.at_least_ms || took > 3000) {
            testing_wine::fail(__FILE__, __LINE__,
                               std::string(c.what) + ": " + (head ? "a head" : "nothing") +
                                   " after " + std::to_string(took) + " ms");
        }
    }
}

int wmain(int argc, wchar_t** argv) {
    return testing_wine::run_wine_tests(argc, argv);
}
