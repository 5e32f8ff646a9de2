// The browser sign-in against a loopback realm and a loopback "/me", with a
// scripted browser that speaks raw HTTP to the listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "nostrel/signin/login.h"
#include "nostrel/signin/login_page.h"
#include "nostrel/system/app.h"
#include "tests/support/support.h"
#include "tests/tolvern/oidc/fake_idp.h"
#include "tolvern/journal.h"

using namespace nostrel;
using namespace testing_idp;
using tolvern::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a whole browser sign-in inside one process. The Login fixture starts a fake identity
// provider and an HTTP server for /api/me; run() calls login::login with a browser hook that reads
// the listener's port from the redirect_uri and plays a script on a thread of its own. The script
// sends the callback as raw HTTP, whereupon login exchanges the code for tokens, asks /me who
// signed in and answers the browser with a success or a failure page. Tests shape the provider's
// and the server's answers through fixture fields, which must be set before run(), and outcome()
// turns an AuthError into its message.
const Signer& signer() {
    static Signer s("k1");
    return s;
}

// Sends raw bytes to the listener and returns everything it answers.
std::string raw_http(int port, const std::string& bytes,
                     std::chrono::milliseconds pause_after = std::chrono::milliseconds(0)) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        // Tests also use this answer to see that the listener's port has been freed.
        return "refused";
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(pause_after);
    std::string out;
    char buf[65536];
    // Reads until the other side closes, so a listener that kept the connection open after its
    // answer would hold the caller here.
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

std::string get(int port, const std::string& target, const std::string& host = "") {
    // The default Host is the listener's own address with its port; a test passes another to have
    // the request refused.
    std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    return raw_http(port, "GET " + target + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n");
}

std::string status_line(const std::string& answer) {
    // Without a line end find() gives npos and the whole text comes back, so "refused" stays
    // readable in a failed check.
    return answer.substr(0, answer.find("\r\n"));
}

std::string header(const std::string& answer, const std::string& name) {
    // The 2 keeps the line end of the last header, which the pattern needs after each value.
    // Cutting off the body keeps text of the page from matching.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    std::regex re("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
    std::smatch m;
    return std::regex_search(head, m, re) ? m[1].str() : "";
}

// The parameters of the authorisation address, in their order.
std::vector<std::pair<std::string, std::string>> params_of(const std::string& url) {
    QUrlQuery q(QUrl(QString::fromStdString(url)));
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : q.queryItems(QUrl::FullyDecoded)) {
        out.emplace_back(k.toStdString(), v.toStdString());
    }
    return out;
}

// A missing parameter gives an empty text, just as an empty one does; the tests read that as "no
// prompt was sent".
std::string param(const std::string& url, const std::string& name) {
    for (const auto& [k, v] : params_of(url)) {
        if (k == name) {
            return v;
        }
    }
    return {};
}

class Login : public ::testing::Test {
protected:
    Login() : idp(signer()) {
        idp.use();
        idp.on_token([this](const httplib::Params& form, httplib::Response& res) {
            {
                // Held for the copy only. id_nonce() below takes the same mutex, which is not
                // recursive, so holding it any longer would deadlock; token_delay may also sleep
                // for seconds.
                std::lock_guard lock(mutex);
                token_form = form;
            }
            if (token_delay) {
                token_delay();
            }
            Json answer{{"access_token", signer().token(access_claims(access_sub))},
                        {"refresh_token", "refresh-secret-1"},
                        {"expires_in", 300},
                        {"id_token", signer().token(id_claims(id_sub, id_nonce()))}};
            if (shape_tokens) {
                shape_tokens(answer);
            }
            res.set_content(tolvern::json_compact(answer), "application/json");
        });
        // Runs on a thread of the server. me_status and me_answer are read without the lock, so a
        // test changes them only between sign-ins.
        me.Get("/api/me", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                me_authorization = req.get_header_value("Authorization");
            }
            res.status = me_status;
            res.set_content(tolvern::json_compact(me_answer), "application/json");
        });
        // Binding first makes the port known before the accept loop starts on its thread; the wait
        // below makes sure that the loop is running before a test uses it.
        me_port = me.bind_to_any_port("127.0.0.1");
        me_thread = std::thread([this] { me.listen_after_bind(); });
        while (!me.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Ends in a slash here; the first test expects the address back without it, as ".../api".
        current.server = "http://127.0.0.1:" + std::to_string(me_port) + "/api/";
        current.microphone = "Микрофон 1";
    }
    ~Login() override {
        // Ends listen_after_bind(); without it the join would wait for ever.
        me.stop();
        me_thread.join();
    }

    // login makes a new nonce for each sign-in, so the ID token has to take it from the address
    // the browser was given. An override makes the token belong to some other sign-in.
    std::string id_nonce() {
        std::lock_guard lock(mutex);
        return nonce_override.empty() ? param(auth_url, "nonce") : nonce_override;
    }

    // Runs login with a browser that plays `script` (given the listener's
    // port and the authorisation address) in a thread of its own.
    std::pair<Settings, Json> run(std::function<void(int port, const std::string& url)> script,
                                  std::stop_token cancel = {}, double wait = 20) {
        login::Options options;
        options.wait_seconds = wait;
        options.open_browser = [this, script](const std::string& url) {
            {
                std::lock_guard lock(mutex);
                auth_url = url;
                urls.push_back(url);
            }
            std::string redirect = param(url, "redirect_uri");
            int port = std::stoi(redirect.substr(std::string("http://127.0.0.1:").size()));
            // The script waits for the listener's answers, so on this thread it could keep the
            // hook from returning and login from going on.
            browser = std::thread([script, port, url] { script(port, url); });
            return true;
        };
        // Joins the browser on each way out of run(), exceptions included. A thread still joinable
        // when it is destroyed or assigned over ends the process, and the scripts write to locals
        // of the test, such as `page`, which the test reads right after run().
        struct Join {
            std::thread& t;
            ~Join() {
                if (t.joinable()) {
                    t.join();
                }
            }
        } join{browser};
        return login::login(current, cancel, options);
    }

    // Takes the state from this sign-in's own address, so the callback counts as genuine. `extra`
    // is appended as it stands: it must be percent-encoded and begin with "&".
    std::string callback_target(const std::string& url, const std::string& extra = "") {
        return "/callback?state=" + param(url, "state") + "&code=code-secret-1" + extra;
    }

    FakeIdp idp;
    httplib::Server me;
    int me_port = 0;
    std::thread me_thread;
    std::thread browser;
    Settings current;

    // Guards what the handlers and the browser hook write: auth_url, urls, token_form and
    // me_authorization.
    std::mutex mutex;
    std::string auth_url;
    std::vector<std::string> urls;
    httplib::Params token_form;
    std::string me_authorization;
    std::function<void()> token_delay;
    std::function<void(Json&)> shape_tokens;  // changes the token answer
    // The two tokens name the same subject by default; changing one of the fields makes them
    // disagree.
    std::string access_sub = "sub-1", id_sub = "sub-1", nonce_override;
    int me_status = 200;
    Json me_answer = Json{{"login", "ivanova"}, {"name", "Анна Иванова"}};
};

// Only AuthError becomes a text. An exception of another type passes through and fails the test.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const tolvern::oidc::AuthError& e) {
        return e.what();
    }
}

}  // namespace

// A whole sign-in: invalid requests are refused while the sign-in keeps
// waiting, the valid callback completes it and gets the success page.
TEST_F(Login, InvalidCallbacksAreRefusedUntilTheRealOne) {
    // The journal is opened up to debug level, HTTP included, so that the search for secrets at
    // the end covers its most talkative setting.
    tolvern::journal::set_min_level(tolvern::journal::Level::Debug);
    tolvern::journal::set_component_level(tolvern::journal::HTTP, tolvern::journal::Level::Debug);
    testing_support::JournalCapture journal;
    std::vector<std::string> refused;
    std::string page;
    auto [settings, tokens] = run([&](int port, const std::string& url) {
        const std::string addr = "127.0.0.1:" + std::to_string(port);
        const std::string good = callback_target(url);
        // Each request has its own connection and get() returns once it is closed, so the listener
        // sees them one after another, the valid callback last.
        refused.push_back(get(port, "/favicon.ico"));
        refused.push_back(get(port, "/callback?state=wrong&code=x"));
        refused.push_back(get(port, "/callback?code=x"));
        // State and code are right in this request and the next two; only the Host is wrong:
        // another name for the same machine, none at all, and the right one twice.
        refused.push_back(get(port, good, "localhost:" + std::to_string(port)));
        refused.push_back(raw_http(port, "GET " + good + " HTTP/1.1\r\n\r\n"));
        refused.push_back(raw_http(
            port, "GET " + good + " HTTP/1.1\r\nHost: " + addr + "\r\nHost: " + addr + "\r\n\r\n"));
        // callback_target() already holds a code, so this request has two.
        refused.push_back(get(port, good + "&code=second"));
        refused.push_back(get(port, "/callback?state=" + param(url, "state")));
        // An issuer that is not the provider's. The accepted callback below sends the real one.
        refused.push_back(get(port, good + "&iss=http%3A%2F%2Fevil.test%2Frealms%2Fkavri-ai"));
        // "/callback?" has 10 characters, so substr(10) leaves just the parameters, and the path
        // differs only by its last slash.
        refused.push_back(get(port, "/callback/?" + good.substr(10)));
        refused.push_back(raw_http(
            port, "POST " + good + " HTTP/1.1\r\nHost: " + addr + "\r\nContent-Length: 0\r\n\r\n"));
        // Valid apart from its length: the padding alone is 9000 bytes.
        refused.push_back(raw_http(port, "GET " + good + "&pad=" + std::string(9000, 'x') +
                                             " HTTP/1.1\r\nHost: " + addr + "\r\n\r\n"));
        // A head that never ends holds the listener for about a second only.
        refused.push_back(raw_http(port, "GET " + good + " HTTP/1.1\r\nHost: " + addr + "\r\n"));
        page =
            get(port, good + "&iss=" +
                          QUrl::toPercentEncoding(QString::fromStdString(tolvern::oidc::ISSUER()))
                              .toStdString());
    });
    ASSERT_EQ(refused.size(), 13u);
    for (size_t i = 0; i < refused.size(); ++i) {
        // Had the listener given up after one bad request, the next entry would read "refused".
        EXPECT_EQ(status_line(refused[i]), "HTTP/1.1 400 Invalid callback") << "request " << i;
    }

    // The answer page and its headers.
    EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
    const auto& success = login_page::callback_page(true);
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    // The page holds Cyrillic text. size() counts its UTF-8 bytes, not its letters, and bytes are
    // what Content-Length states.
    EXPECT_EQ(header(page, "Content-Length"), std::to_string(success.html.size()));
    EXPECT_EQ(header(page, "Cache-Control"), "no-store");
    EXPECT_EQ(header(page, "Content-Security-Policy"), success.policy);
    EXPECT_EQ(header(page, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header(page, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(page.substr(page.find("\r\n\r\n") + 4), success.html);

    // The result: new identity, other settings kept, tokens as they came.
    EXPECT_EQ(settings.server, "http://127.0.0.1:" + std::to_string(me_port) + "/api");
    // Login and name come from the /me answer, the subject from the tokens; the microphone is
    // carried over from the settings passed in.
    EXPECT_EQ(settings.owner, "ivanova");
    EXPECT_EQ(settings.subject, "sub-1");
    EXPECT_EQ(settings.author, "Анна Иванова");
    EXPECT_EQ(settings.microphone, "Микрофон 1");
    EXPECT_EQ(tokens.at("refresh_token"), "refresh-secret-1");
    EXPECT_EQ(me_authorization, "Bearer " + tokens.at("access_token").get<std::string>());

    // The authorisation address: its parameters in order, fresh random values.
    auto params = params_of(auth_url);
    std::vector<std::string> names;
    for (const auto& [k, v] : params) {
        names.push_back(k);
    }
    // There is no "prompt" among them: this is a first sign-in and the settings name no owner.
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "redirect_uri",
                                               "scope", "state", "nonce", "code_challenge",
                                               "code_challenge_method"}));
    // rfind() with position 0 can match only at the start, so this checks the beginning of the
    // address.
    EXPECT_EQ(auth_url.rfind(tolvern::oidc::OIDC() + "/auth?", 0), 0u);
    EXPECT_EQ(param(auth_url, "client_id"), "oauth-client-recorder-desktop");
    EXPECT_EQ(param(auth_url, "scope"), "openid profile email");
    EXPECT_EQ(param(auth_url, "code_challenge_method"), "S256");
    // The spaces in the scope must be sent as %20, not as the "+" of form encoding.
    EXPECT_EQ(auth_url.find('+'), std::string::npos);
    for (const char* name : {"state", "nonce", "code_challenge"}) {
        // 43 characters are what 32 bytes take in base64url without padding: 256 bits at 6 bits a
        // character is 42.7, rounded up.
        EXPECT_TRUE(std::regex_match(param(auth_url, name), std::regex("[A-Za-z0-9_-]{43}")))
            << name;
    }
    EXPECT_NE(param(auth_url, "state"), param(auth_url, "nonce"));

    // The code exchange, with the verifier that matches the challenge.
    auto field = [&](const char* name) { return token_form.find(name)->second; };
    EXPECT_EQ(field("grant_type"), "authorization_code");
    EXPECT_EQ(field("client_id"), "oauth-client-recorder-desktop");
    EXPECT_EQ(field("code"), "code-secret-1");
    EXPECT_EQ(field("redirect_uri"), param(auth_url, "redirect_uri"));
    const std::string verifier = field("code_verifier");
    EXPECT_EQ(verifier.size(), 43u);
    // This is the S256 method of PKCE: the browser's address carries only the hash of the
    // verifier, and the verifier itself goes to the provider with the code.
    EXPECT_EQ(
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString(),
        param(auth_url, "code_challenge"));

    // The port is free again; nothing of the sign-in reached the journal.
    EXPECT_EQ(get(std::stoi(param(auth_url, "redirect_uri").substr(17)), "/callback"), "refused");
    // The levels belong to the journal and not to the capture object, so without these two calls
    // they would stay at debug for the tests that follow.
    tolvern::journal::set_min_level(tolvern::journal::Level::Info);
    tolvern::journal::set_component_level(tolvern::journal::HTTP, tolvern::journal::Level::Warning);
    const std::string text = journal.text();
    // "/auth?" is no secret in itself, but finding it would mean that the authorisation address
    // had been logged.
    for (const std::string& secret :
         {std::string("code-secret-1"), verifier, param(auth_url, "state"),
          param(auth_url, "nonce"), std::string("refresh-secret-1"),
          tokens.at("access_token").get<std::string>(), tokens.at("id_token").get<std::string>(),
          std::string("/auth?")}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(Login, PromptLoginOnARepeatedOrKnownSignIn) {
    auto sign_in = [&] {
        run([&](int port, const std::string& url) { get(port, callback_target(url)); });
        return auth_url;
    };
    const std::string first = sign_in();
    EXPECT_EQ(param(first, "prompt"), "");
    const std::string second = sign_in();
    // prompt=login asks the provider to have the user sign in again even if it still has a
    // session. It follows the eight usual parameters.
    EXPECT_EQ(params_of(second).back(), (std::pair<std::string, std::string>("prompt", "login")));
    EXPECT_NE(param(first, "state"), param(second, "state"));

    // A first sign-in for another server when the settings name an employee.
    current.server = "http://127.0.0.1:" + std::to_string(me_port) + "/api/v2";
    current.owner = "ivanova";
    // The changed address needs a route of its own, because the profile is asked for at the
    // server's address followed by "/me".
    me.Get("/api/v2/me", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(tolvern::json_compact(me_answer), "application/json");
    });
    EXPECT_EQ(param(sign_in(), "prompt"), "login");
}

TEST_F(Login, RefusalsAndFailuresOfTheExchange) {
    // Runs one sign-in and returns its message. What `prepare` changes stays changed, so a later
    // case first puts back the field that would otherwise decide its result, as the nonce case
    // does with access_sub.
    auto ending = [&](const std::function<void()>& prepare, const std::string& extra = "") {
        prepare();
        std::string page;
        std::string result = outcome([&] {
            run([&](int port, const std::string& url) {
                page = get(port, callback_target(url, extra));
            });
        });
        if (result != "ok") {
            // The browser learns only that the sign-in failed, with the same status and heading in
            // each case; the particular message goes to the caller of login.
            EXPECT_EQ(status_line(page), "HTTP/1.1 400 Bad Request") << result;
            EXPECT_NE(page.find("Не удалось войти"), std::string::npos);
        }
        return result;
    };
    // The state is valid, so this callback ends the sign-in and is not skipped like the invalid
    // ones. The error counts even though a code stands beside it.
    EXPECT_EQ(ending([] {}, "&error=access_denied"), "Вход отменён. Повторите вход");
    // The ID token still names "sub-1", so the two tokens belong to different subjects.
    EXPECT_EQ(ending([&] { access_sub = "sub-2"; }), "SSO вернул несовместимые токены");
    EXPECT_EQ(ending([&] {
                  access_sub = "sub-1";
                  nonce_override = "another-sign-in";
              }),
              "Ответ SSO не относится к этому входу");
    EXPECT_EQ(ending([&] {
                  nonce_override.clear();
                  me_answer = Json{{"name", "Без логина"}};
              }),
              "Сервер не вернул профиль сотрудника");
    EXPECT_EQ(ending([&] { me_status = 500; }),
              "Не удалось завершить вход. Проверьте HTTPS-адрес сервера и доступ к SSO");
    EXPECT_EQ(ending([&] {
                  me_status = 200;
                  me_answer = Json{{"login", "ivanova"}};
                  // Replaces the fixture's token handler for the rest of the test, so this case
                  // has to be the last.
                  idp.on_token([](const httplib::Params&, httplib::Response& res) {
                      res.status = 400;
                      res.set_content(R"({"error":"invalid_grant"})", "application/json");
                  });
              }),
              "Не удалось завершить вход. Проверьте HTTPS-адрес сервера и доступ к SSO");
}

// A token answer that cannot make a session is a failed sign-in before the
// browser is told anything: it never sees the success page.
TEST_F(Login, ATokenAnswerWithoutWhatTheSessionKeepsGetsTheFailurePage) {
    // A session needs a refresh token that is a non-empty text and a lifetime that is a number
    // above zero. Each case spoils one of the two and leaves the signed tokens valid.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> cases = {
        {"no refresh token", [](Json& j) { j.erase("refresh_token"); }},
        {"empty refresh token", [](Json& j) { j["refresh_token"] = ""; }},
        {"refresh token not a text", [](Json& j) { j["refresh_token"] = 7; }},
        {"no lifetime", [](Json& j) { j.erase("expires_in"); }},
        {"lifetime zero", [](Json& j) { j["expires_in"] = 0; }},
        {"lifetime a text", [](Json& j) { j["expires_in"] = "300"; }},
    };
    for (const auto& [name, shape] : cases) {
        SCOPED_TRACE(name);
        // The token answer is built anew for each request, so the damage of one case does not
        // carry over to the next.
        shape_tokens = shape;
        std::string page;
        std::string result = outcome([&] {
            run([&](int port, const std::string& url) { page = get(port, callback_target(url)); });
        });
        EXPECT_EQ(result,
                  "Не удалось завершить вход. Проверьте HTTPS-адрес сервера и доступ к SSO");
        EXPECT_EQ(status_line(page), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(page.find("Не удалось войти"), std::string::npos);
        EXPECT_EQ(page.find("Вы вошли"), std::string::npos);
    }
}

TEST_F(Login, FailuresBeforeTheBrowser) {
    login::Options options;
    int opened = 0;
    // Returns false, as when no browser could be opened, and counts its calls: a bad address and a
    // sign-in cancelled beforehand must both fail before it is asked.
    options.open_browser = [&](const std::string&) {
        ++opened;
        return false;
    };
    Settings s = current;
    s.server = "http://rec.example.test";
    EXPECT_EQ(outcome([&] { login::login(s, {}, options); }),
              "Для SSO укажите HTTPS-адрес сервера без логина, пароля и параметров");
    EXPECT_EQ(opened, 0);
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(outcome([&] { login::login(current, stopped.get_token(), options); }),
              "Вход отменён");
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(outcome([&] { login::login(current, {}, options); }),
              "Не удалось открыть браузер для входа");
    EXPECT_EQ(opened, 1);

    // This browser opens but never calls back, so only the limit of 0.3 seconds can end the wait.
    options.open_browser = [](const std::string&) { return true; };
    options.wait_seconds = 0.3;
    EXPECT_EQ(outcome([&] { login::login(current, {}, options); }),
              "Вход отменён или время ожидания истекло. Повторите вход");
}

// Cancelling while waiting for the browser, and while the code is being
// exchanged: the sign-in ends at once and the port is freed.
TEST_F(Login, CancelEndsTheSignInAtOnce) {
    {
        std::stop_source cancel;
        int port = 0;
        Clock::time_point asked;
        std::string result = outcome([&] {
            run(
                [&](int p, const std::string&) {
                    port = p;
                    // Gives login time to settle into its wait for the callback, so that the
                    // cancel arrives at that stage.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    asked = Clock::now();
                    cancel.request_stop();
                },
                cancel.get_token());
        });
        // run() has joined the browser thread by now, so its write to `asked` is complete.
        auto took = Clock::now() - asked;
        EXPECT_EQ(result, "Вход отменён или время ожидания истекло. Повторите вход");
        // run() allows 20 seconds by default, so only a wait that reacts to the stop itself can
        // end this soon.
        EXPECT_LT(took, std::chrono::milliseconds(400));
        EXPECT_EQ(get(port, "/callback"), "refused");
    }
    {
        std::stop_source cancel;
        // Set in the token handler and polled by the canceller, which are different threads.
        std::atomic<bool> in_exchange = false;
        token_delay = [&] {
            in_exchange = true;
            // Much longer than the 400 ms allowed below: a login that sat out the token request
            // would fail the check.
            std::this_thread::sleep_for(std::chrono::seconds(3));
        };
        int port = 0;
        std::string page;
        Clock::time_point asked;
        std::thread canceller([&] {
            while (!in_exchange) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            asked = Clock::now();
            cancel.request_stop();
        });
        std::string result = outcome([&] {
            run(
                [&](int p, const std::string& url) {
                    port = p;
                    page = get(p, callback_target(url));
                },
                cancel.get_token());
        });
        auto took = Clock::now() - asked;
        canceller.join();
        // Once the callback has arrived the message speaks of cancelling alone; during the wait,
        // cancelling and running out of time share one message.
        EXPECT_EQ(result, "Вход отменён");
        EXPECT_LT(took, std::chrono::milliseconds(400));
        // The listener had taken this callback, so the browser is still owed an answer and gets
        // the failure page, not a dropped connection.
        EXPECT_EQ(status_line(page), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(get(port, "/callback"), "refused");
    }
}

// The page: fonts inline, the policy's digest that of the inline style
// sheet, and a missing file an AuthError rather than a crash.
TEST(LoginPage, SelfContainedWithMatchingPolicy) {
    for (bool success : {true, false}) {
        const auto& page = login_page::callback_page(success);
        const auto open = page.html.find("<style>"), close = page.html.find("</style>");
        ASSERT_NE(open, std::string::npos);
        ASSERT_NE(close, std::string::npos);
        // 7 is the length of "<style>". The digest must cover exactly what stands between the
        // tags, white space included, because a browser hashes the same bytes and ignores a style
        // sheet that does not match.
        const std::string css = page.html.substr(open + 7, close - open - 7);
        const std::string digest =
            QCryptographicHash::hash(QByteArray::fromStdString(css), QCryptographicHash::Sha256)
                .toBase64()
                .toStdString();
        // default-src 'none' forbids whatever is not listed, so the page can load nothing but this
        // one style sheet and fonts given as data: addresses.
        EXPECT_EQ(page.policy, "default-src 'none'; style-src 'sha256-" + digest +
                                   "'; font-src data:; base-uri 'none'; form-action 'none'; "
                                   "frame-ancestors 'none'");
        EXPECT_NE(css.find("url('data:font/woff2;base64,d09GMg"), std::string::npos);
        // A font still named by its file would be blocked by the policy, so no such name may be
        // left in the style sheet.
        EXPECT_EQ(css.find(".woff2'"), std::string::npos);
        EXPECT_EQ(page.html.find("__"), std::string::npos);
        EXPECT_EQ(page.html.find("<script"), std::string::npos);
        const std::string title =
            success ? "<title>Вы вошли</title>" : "<title>Не удалось войти</title>";
        EXPECT_NE(page.html.find(title), std::string::npos);
        const std::string body =
            success ? "<p>Учётная запись Orvanta подтверждена. Вернитесь в приложение и начните "
                      "запись.</p>"
                    : "<p>Вернитесь в Orvanta Rec и повторите вход.</p>";
        EXPECT_NE(page.html.find(body), std::string::npos);
    }
    EXPECT_NE(login_page::callback_page(true).html.find("Вы вошли 🎉"), std::string::npos);

    testing_support::TempDir dir;
    const auto assets = assets_folder() / "login";
    // Only the page and its style sheet are copied, without the font files that have to go inline,
    // so the page cannot be completed.
    for (const char* name : {"callback.html", "callback.css"}) {
        std::filesystem::copy_file(assets / name, dir / name);
    }
    EXPECT_EQ(outcome([&] { login_page::build_page(dir.path(), true); }),
              "Не найдена страница входа. Переустановите Orvanta Rec");
}
