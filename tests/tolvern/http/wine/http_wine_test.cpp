// The WinHTTP transport under Wine against the stand-in server over real
// HTTP on loopback: each request is performed by http_client.exe (the
// product's http.cpp and http_win.cpp), and what the stand-in's request log
// shows of it is compared with the same request sent by the Linux transport.
// Also: a self-signed TLS server refused, and the person's proxy setting
// (written into the prefix's registry as the system keeps it) honoured.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "tests/devserver/harness.h"
#include "tests/support/support.h"
#include "tests/tolvern/http/wine/exchange_json.h"
#include "tolvern/crypto.h"
#include "wine_suite.h"

namespace fs = std::filesystem;
using namespace testing_http;
using testing_wine::WinePrefix;

namespace {

const fs::path PROGRAMS = ORVANTA_WINE_PROGRAMS;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_random_file(const fs::path& path, std::size_t size) {
    std::mt19937_64 rng(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = char(rng());
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// The log entries of the API's own paths from `since` on, without what
// differs between two sendings of the same request (sequence, time, the
// random multipart boundary).
Json api_entries(testing_devserver::DevServer& server, long long since) {
    Json out = Json::array();
    for (Json entry : server.log(since)) {
        if (entry.at("path").get<std::string>().rfind("/_test", 0) == 0) {
            continue;
        }
        entry.erase("seq");
        entry.erase("at");
        if (entry.contains("content_type") && entry["content_type"].is_string()) {
            std::string type = entry["content_type"].get<std::string>();
            if (auto cut = type.find("; boundary="); cut != std::string::npos) {
                entry["content_type"] = type.substr(0, cut);
            }
        }
        out.push_back(entry);
    }
    return out;
}

long long last_seq(testing_devserver::DevServer& server) {
    Json all = server.log(0);
    return all.empty() ? 0 : all.back().at("seq").get<long long>();
}

// A forward proxy on a loopback port for plain HTTP: takes "GET
// http://name:port/path", remembers the request line and relays the
// exchange to the stand-in's port on 127.0.0.1, whatever name was asked for
// (it reaches nothing else).
class LoopbackProxy {
public:
    explicit LoopbackProxy(int target_port) : target_port_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackProxy() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::vector<std::string> request_lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0) {
                relay(client);
                ::close(client);
            }
        }
    }

    void relay(int client) {
        std::string head;
        char buffer[65536];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                return;
            }
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            head.append(buffer, std::size_t(n));
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        // "GET http://host:port/path HTTP/1.1" becomes "GET /path HTTP/1.1".
        const auto sp1 = line.find(' ');
        const auto sp2 = line.rfind(' ');
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (target.rfind("http://", 0) == 0) {
            const auto slash = target.find('/', 7);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        head = line.substr(0, sp1 + 1) + target + line.substr(sp2) + head.substr(head.find("\r\n"));

        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(std::uint16_t(target_port_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            return;
        }
        ::send(server, head.data(), head.size(), MSG_NOSIGNAL);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 200) <= 0) {
                continue;
            }
            bool closed = false;
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents & (POLLIN | POLLHUP)) {
                    const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        closed = true;
                        break;
                    }
                    ::send(i == 0 ? server : client, buffer, std::size_t(n), MSG_NOSIGNAL);
                }
            }
            if (closed) {
                break;
            }
        }
        ::close(server);
    }

    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

int port_of(const std::string& url) {
    return std::stoi(url.substr(url.rfind(':') + 1));
}

const char* INTERNET_SETTINGS =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The person's connection settings as Windows keeps them (what the
// Internet Options dialog writes): a named proxy and its bypass list.
std::string proxy_settings_blob(const std::string& proxy, const std::string& bypass) {
    std::string blob;
    auto dword = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            blob += char((v >> (8 * i)) & 0xFF);
        }
    };
    dword(0x46);  // the layout's version
    dword(1);     // times changed
    dword(0x03);  // direct connections allowed, a proxy in use
    dword(std::uint32_t(proxy.size()));
    blob += proxy;
    dword(std::uint32_t(bypass.size()));
    blob += bypass;
    dword(0);  // no configuration script
    blob += std::string(32, '\0');
    std::string hex;
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (unsigned char c : blob) {
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 15];
    }
    return hex;
}

}  // namespace

class HttpUnderWine : public testing_wine::WineSuite {
protected:
    static void SetUpTestSuite() {
        WineSuite::SetUpTestSuite();
        server_ = new testing_devserver::DevServer();
        folder_ = new testing_support::TempDir();
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        delete server_;
        server_ = nullptr;
        WineSuite::TearDownTestSuite();
    }
    void TearDown() override { server_->control("DELETE", "/_test/faults"); }

    // The request performed by the WinHTTP transport under Wine.
    static Outcome winhttp(const http::Request& request, const testing_http::Run& run = {}) {
        static int counter = 0;
        const std::string n = std::to_string(++counter);
        const fs::path in = *folder_ / ("запрос " + n + ".json");
        const fs::path out = *folder_ / ("итог " + n + ".json");
        std::ofstream(in, std::ios::binary) << tolvern::json_compact(request_json(
            request, run, [](const fs::path& p) { return WinePrefix::windows_path(p); }));
        std::string output, errors;
        const int code = wine_->run({WinePrefix::windows_path(PROGRAMS / "http_client.exe"),
                                     WinePrefix::windows_path(in), WinePrefix::windows_path(out)},
                                    std::chrono::seconds(120), &output, &errors);
        EXPECT_EQ(code, 0) << output << errors;
        if (!fs::exists(out)) {
            ADD_FAILURE() << "no outcome: " << output << errors;
            return {};
        }
        return Outcome::from_json(tolvern::json_parse(read_all(out)));
    }

    static http::Request api(const std::string& method, const std::string& path,
                             const std::string& token) {
        http::Request r;
        r.method = method;
        r.url = server_->server() + path;
        r.headers = {{"Authorization", "Bearer " + token}};
        r.timeout = 30;
        return r;
    }

    inline static testing_devserver::DevServer* server_ = nullptr;
    inline static testing_support::TempDir* folder_ = nullptr;
};

// A GET with a query, as the Linux transport sends it; redirects are not followed.
TEST_F(HttpUnderWine, GetArrivesAsFromLinux) {
    const std::string token = server_->access_token("ivanova");
    http::Request r = api("GET", "/meetings", token);
    r.query = {{"limit", "5"}, {"q", "Планёрка & итоги+"}};

    long long since = last_seq(*server_);
    const http::Response linux_answer = http::perform(r);
    const Json linux_log = api_entries(*server_, since);
    since = last_seq(*server_);
    const Outcome windows_answer = winhttp(r);
    const Json windows_log = api_entries(*server_, since);

    EXPECT_EQ(windows_answer.error, "");
    EXPECT_EQ(windows_answer.status, linux_answer.status);
    EXPECT_EQ(windows_answer.body, linux_answer.body);
    ASSERT_EQ(windows_log.size(), 1u) << windows_log.dump();
    EXPECT_EQ(windows_log, linux_log);

    server_->control("POST", "/_test/faults",
                     {{"method", "GET"},
                      {"path", "/me"},
                      {"kind", "redirect"},
                      {"status", 302},
                      {"location", "/moved"}});
    const Outcome moved = winhttp(api("GET", "/me", token));
    EXPECT_EQ(moved.status, 302) << moved.error;
    bool location = false;
    for (const auto& [name, value] : moved.headers) {
        location = location || (name == "Location" && value.find("/moved") != std::string::npos);
    }
    EXPECT_TRUE(location);
}

// A multipart upload streamed from a file: the stand-in logs the same form,
// file name, type, size and digest as for the Linux transport's sending.
TEST_F(HttpUnderWine, MultipartUploadIsTheSameOnTheWire) {
    const std::string token = server_->access_token("petrov");
    const fs::path file = *folder_ / "встреча 1.opus";
    write_random_file(file, 3 * 1024 * 1024 + 17);
    http::Request r = api("POST", "/meetings", token);
    r.form = {{"title", "Планёрка «Север» \"итоги\""},
              {"participants", "Сидорчук Иван; Кварц-Лайн; sidorchuk@quartzline.test"},
              {"started", "2026-12-18T09:00:00+03:00"}};
    http::Part part;
    part.name = "recording";
    part.file = file;
    part.filename = "встреча 1.opus";
    part.content_type = "audio/ogg";
    r.parts = {part};

    long long since = last_seq(*server_);
    const http::Response linux_answer = http::perform(r);
    const Json linux_log = api_entries(*server_, since);
    since = last_seq(*server_);
    const Outcome windows_answer = winhttp(r);
    const Json windows_log = api_entries(*server_, since);

    EXPECT_EQ(linux_answer.status, 201) << linux_answer.body;
    EXPECT_EQ(windows_answer.status, 201) << windows_answer.error << windows_answer.body;
    ASSERT_EQ(windows_log.size(), 1u) << windows_log.dump();
    EXPECT_EQ(windows_log, linux_log);
    const Json& files = windows_log.at(0).at("files");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.at(0).at("sha256"),
              tolvern::crypto::hex(tolvern::crypto::sha256(read_all(file))));
    // Progress reached the whole body, which is as long as the Linux one.
    EXPECT_GT(windows_answer.total, fs::file_size(file));
    EXPECT_EQ(windows_answer.sent, windows_answer.total);
}

// A streamed download of a published build file arrives whole, in pieces.
TEST_F(HttpUnderWine, StreamedDownload) {
    const fs::path build = *folder_ / "сборка";
    fs::create_directories(build);
    write_random_file(build / "orvanta-rec-widget.exe", 24 * 1024 * 1024 + 3);
    server_->control("POST", "/_test/build",
                     {{"folder", tolvern::path_text(build)}, {"version", "9.9.9"}});
    http::Request r = api("GET", "/widget/file", server_->access_token("ivanova"));
    r.query = {{"path", "orvanta-rec-widget.exe"}};
    const Outcome o = winhttp(r, {.stream = true});
    EXPECT_EQ(o.status, 200) << o.error;
    EXPECT_EQ(o.body_size, fs::file_size(build / "orvanta-rec-widget.exe"));
    EXPECT_EQ(
        o.body_sha256,
        tolvern::crypto::hex(tolvern::crypto::sha256(read_all(build / "orvanta-rec-widget.exe"))));
    EXPECT_GT(o.pieces, 1);
}

// The time-out bounds each wait, not the whole: a silent answer ends after
// about one time-out; a trickle that keeps moving for longer gets through.
TEST_F(HttpUnderWine, TimeOutBoundsEachWait) {
    const std::string token = server_->access_token("ivanova");
    server_->control("POST", "/_test/faults",
                     {{"method", "GET"}, {"path", "/me"}, {"kind", "silence"}, {"ms", 6000}});
    http::Request r = api("GET", "/me", token);
    r.timeout = 1.0;
    const Outcome silent = winhttp(r);
    EXPECT_EQ(silent.error_kind, "timed_out") << silent.error;
    EXPECT_EQ(silent.error, "Нет ответа за 1 с");
    EXPECT_GT(silent.ms, 900);
    EXPECT_LT(silent.ms, 4000);

    server_->control("DELETE", "/_test/faults");
    server_->control(
        "POST", "/_test/faults",
        {{"method", "GET"}, {"path", "/me"}, {"kind", "slow"}, {"chunk", 16}, {"ms", 250}});
    const Outcome trickle = winhttp(r);
    EXPECT_EQ(trickle.error, "");
    EXPECT_EQ(trickle.status, 200);
    EXPECT_GT(trickle.ms, 1500);
}

// The cancel flag ends a request that waits for its answer at once.
TEST_F(HttpUnderWine, CancelEndsAWaitingRequest) {
    server_->control("POST", "/_test/faults",
                     {{"method", "GET"}, {"path", "/me"}, {"kind", "delay"}, {"ms", 10000}});
    http::Request r = api("GET", "/me", server_->access_token("ivanova"));
    const Outcome o = winhttp(r, {.cancel_after_ms = 300});
    EXPECT_EQ(o.error_kind, "cancelled") << o.error;
    EXPECT_EQ(o.error, "Запрос отменён");
    EXPECT_LT(o.ms, 3000);
}

// A TLS server whose certificate nobody vouches for is refused before a
// request reaches it.
TEST_F(HttpUnderWine, SelfSignedServerIsRefused) {
    const fs::path dir = *folder_ / "tls";
    fs::create_directories(dir);
    const std::string made =
        "cd '" + dir.string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout srv.key -out srv.pem 2>/dev/null";
    ASSERT_EQ(std::system(made.c_str()), 0);
    httplib::SSLServer tls((dir / "srv.pem").c_str(), (dir / "srv.key").c_str());
    ASSERT_TRUE(tls.is_valid());
    std::atomic<int> hits{0};
    tls.Get("/me", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("{}", "application/json");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    http::Request r;
    r.url = "https://127.0.0.1:" + std::to_string(port) + "/me";
    r.headers = {{"Authorization", "Bearer secret"}};
    const Outcome o = winhttp(r);
    tls.stop();
    serving.join();
    EXPECT_EQ(o.error_kind, "failed") << o.status;
    // Wine's secure channel reports the refusal as a failed secure channel,
    // Windows as a certificate that failed its checks.
    EXPECT_TRUE(o.error.find("сертификат") != std::string::npos ||
                o.error.find("защищённое соединение") != std::string::npos)
        << o.error;
    EXPECT_EQ(hits, 0);
}

// The person's proxy setting is honoured: a request to a name only the
// proxy knows goes through it; a loopback address still goes straight.
TEST_F(HttpUnderWine, PersonsProxySettingIsHonoured) {
    const int server_port = port_of(server_->server());
    LoopbackProxy proxy(server_port);
    ASSERT_EQ(
        wine_->run({"reg", "add", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/t",
                    "REG_BINARY", "/d",
                    proxy_settings_blob("127.0.0.1:" + std::to_string(proxy.port()), ""), "/f"}),
        0);
    const std::string token = server_->access_token("ivanova");
    http::Request r = api("GET", "/me", token);
    r.url = "http://orvanta-proxy.test:" + std::to_string(server_port) + "/me";
    const Outcome through = winhttp(r);
    const Outcome straight = winhttp(api("GET", "/me", token));
    wine_->run({"reg", "delete", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/f"});

    EXPECT_EQ(through.error, "");
    EXPECT_EQ(through.status, 200);
    EXPECT_EQ(straight.status, 200) << straight.error;
    const auto lines = proxy.request_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "GET http://orvanta-proxy.test:" + std::to_string(server_port) + "/me HTTP/1.1");
}
