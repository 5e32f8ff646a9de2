// The whole sign-in for real: the local stand-in server and identity
// provider, headless Chromium typing into its form, the Secret Service
// keeping the refresh token, and the journal file checked for leaks.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>
#include <cstdlib>
#include <regex>
#include <stop_token>
#include <thread>
#include <tuple>

#include "nostrel/signin/auth.h"
#include "nostrel/signin/login.h"
#include "nostrel/signin/login_page.h"
#include "tests/support/support.h"
#include "tolvern/files.h"
#include "tolvern/http.h"
#include "tolvern/journal.h"

using namespace nostrel;
using testing_support::TempDir;
using tolvern::Json;
namespace fs = std::filesystem;

namespace {

fs::path browser_script() {
    return testing_support::source_dir() / "tests/browser/sign_in.mjs";
}

// Why the real-browser tests cannot run here, or empty.
std::string missing_parts() {
    if (!fs::exists(testing_support::program("orvanta-devserver"))) {
        return "orvanta-devserver is not built";
    }
    if (!fs::exists("/usr/bin/chromium")) {
        return "Chromium is not installed (scripts/install-deps.sh)";
    }
    if (!fs::exists(testing_support::source_dir() / "tests/browser/node_modules/playwright-core")) {
        return "playwright-core is not installed (scripts/install-deps.sh)";
    }
    // The null check comes first because building a std::string from a null pointer is undefined.
    // Unset counts the same as a value other than exactly 1.
    const char* secrets = std::getenv("ORVANTA_TEST_SECRET_SERVICE");
    if (!secrets || std::string(secrets) != "1") {
        return "no test Secret Service (run under scripts/with-test-services.sh)";
    }
    return {};
}

// Makes one POSIX shell word. Inside single quotes the shell expands nothing, so the & and ? of an
// address arrive as they are. A quote in the text closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'. Empty text becomes '', still a word of its own.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The stand-in on free ports, over HTTP or (with a certificate) HTTPS.
class DevServer {
public:
    // Blocks until the process reports ready or stops answering. It doesn't throw on failure:
    // server and issuer just stay empty, so a test has to check server before using it. The key is
    // passed on only together with a certificate.
    explicit DevServer(const fs::path& data, const fs::path& cert = {}, const fs::path& key = {}) {
        QStringList args{
            "--data", QString::fromStdString(data.string()), "--port", "0", "--idp-port", "0",
            "--test"};
        if (!cert.empty()) {
            args << "--tls-cert" << QString::fromStdString(cert.string()) << "--tls-key"
                 << QString::fromStdString(key.string());
        }
        // Standard error stays out of the text that is searched below for the addresses.
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(
            QString::fromStdString(testing_support::program("orvanta-devserver").string()), args);
        std::string out;
        // Output arrives in pieces of any size, so the search runs over all that was gathered, not
        // the last piece. The 20 seconds limit one wait, not the whole start. A timeout or a
        // process that has ended makes the wait return false and ends the loop.
        while (out.find("ready\n") == std::string::npos && process_.waitForReadyRead(20000)) {
            out += process_.readAllStandardOutput().toStdString();
        }
        std::smatch m;
        if (std::regex_search(out, m, std::regex("server (\\S+)\n"))) {
            server = m[1];
        }
        if (std::regex_search(out, m, std::regex("issuer (\\S+)\n"))) {
            issuer = m[1];
        }
    }
    ~DevServer() {
        // Asks first and gives the process 5 seconds to end by itself. Only then is it killed, and
        // the last wait sees it gone before the QProcess member is destroyed.
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    std::string server, issuer;

private:
    QProcess process_;
};

struct BrowserRun {
    std::string url;  // the authorisation address the widget opened
    Json seen;        // what the browser reported
};

// A browser opener that runs the Chromium script in a thread of its own.
class Browser {
public:
    explicit Browser(const fs::path& folder) : folder_(folder) {}
    // The thread writes to runs through this, so it must end before the members go. Destroying a
    // std::thread that is still joinable would also terminate the program.
    ~Browser() { join(); }

    // Options for one sign-in; cancel() then gives the token that stops it
    // when the browser gave up.
    login::Options options() {
        // A fresh source per sign-in, so a stop requested by an earlier failed run doesn't cancel
        // the next one. For the same reason cancel() must be called after options(): a token taken
        // before belongs to the old source.
        stop_ = std::stop_source();
        login::Options o;
        o.wait_seconds = 90;
        // The opener holds this, so the Browser must outlive the options it returned.
        o.open_browser = [this](const std::string& url) {
            // The previous thread must be done before runs grows: push_back may move the elements
            // while that thread still writes its report into one of them.
            join();
            runs.push_back({url, nullptr});
            const fs::path out = folder_ / ("browser-" + std::to_string(runs.size()) + ".json");
            std::string cmd = "node " + quoted(browser_script().string()) + " " + quoted(url) +
                              " ivanova demo " + quoted(out.string()) + " >/dev/null 2>&1";
            // The script runs on its own thread so that the opener returns at once and the sign-in
            // can go on while the browser works. The strings are captured by value because they
            // are gone by then, and the run by index, not by reference. For the first run the file
            // is browser-1.json and n is 0.
            thread_ = std::thread([cmd, out, this, n = runs.size() - 1, stop = stop_] {
                // The exit status is ignored. The report file decides: if it is missing or
                // unreadable as JSON, the run gets the error "no report" and counts as failed.
                std::system(cmd.c_str());
                try {
                    runs[n].seen = tolvern::json_parse(tolvern::read_file(out));
                } catch (const std::exception&) {
                    runs[n].seen = Json{{"errors", Json::array({"no report"})}};
                }
                if (!runs[n].seen.at("errors").empty()) {
                    // The captured source is const inside the lambda, and request_stop() needs one
                    // that isn't. The copy shares its stop state with the original, so the token
                    // from cancel() sees the request.
                    auto s = stop;
                    s.request_stop();
                }
            });
            return true;
        };
        return o;
    }
    // May be called repeatedly: once joined, the thread is no longer joinable and the call does
    // nothing.
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::stop_token cancel() const { return stop_.get_token(); }
    // No lock guards this. Read seen only after join(), which makes the thread's writes visible.
    std::vector<BrowserRun> runs;

private:
    std::stop_source stop_;
    fs::path folder_;
    std::thread thread_;
};

// Percent escapes are decoded, so code=a%2Fb gives a/b. A parameter that isn't there gives an
// empty string.
std::string param(const std::string& url, const char* name) {
    return QUrlQuery(QUrl(QString::fromStdString(url)))
        .queryItemValue(name, QUrl::FullyDecoded)
        .toStdString();
}

class LoginBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = missing_parts(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    // Both settings are made through free functions and would outlast the test that changed them,
    // so they are reset here, after a failed test too.
    void TearDown() override {
        tolvern::oidc::use_issuer("");
        tolvern::http::set_default_ca_bundle(std::nullopt);
    }
};

}  // namespace

TEST_F(LoginBrowser, SignInRefreshAndLogoutLeaveNoSecretInTheJournal) {
    TempDir dir;
    const fs::path journal_path = dir / "журнал.txt";
    // Opened before the server starts and closed after the last logout, so the leak check at the
    // end covers both sign-ins.
    tolvern::journal::open_file(journal_path);
    DevServer devserver(dir / "server");
    ASSERT_FALSE(devserver.server.empty()) << "the stand-in did not start";
    tolvern::oidc::use_issuer(devserver.issuer);

    Browser browser(dir.path());
    Settings current;
    current.server = devserver.server;
    Settings settings;
    Json tokens;
    try {
        // A statement of its own, not an argument of the call below: the order in which arguments
        // are evaluated is unspecified, and cancel() must come second.
        auto options = browser.options();
        std::tie(settings, tokens) = login::login(current, browser.cancel(), options);
    } catch (const auth::AuthError& e) {
        browser.join();
        FAIL() << e.what() << "\n" << browser.runs.at(0).seen;
    }
    // The sign-in can return before the script has written its report.
    browser.join();
    ASSERT_EQ(browser.runs.size(), 1u);
    const Json seen = browser.runs[0].seen;
    ASSERT_TRUE(seen.at("errors").empty()) << seen;

    // What the browser showed: the success page, its headers, no policy
    // violation, and our fonts in use.
    const auto& page = login_page::callback_page(true);
    EXPECT_TRUE(seen.at("form"));
    EXPECT_EQ(seen.at("title"), "Вы вошли");
    EXPECT_EQ(seen.at("heading"), "Вы вошли 🎉");
    EXPECT_EQ(seen.at("status"), 200);
    const Json& headers = seen.at("headers");
    EXPECT_EQ(headers.at("content-security-policy"), page.policy);
    EXPECT_EQ(headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(headers.at("cache-control"), "no-store");
    EXPECT_EQ(headers.at("referrer-policy"), "no-referrer");
    EXPECT_EQ(headers.at("x-content-type-options"), "nosniff");
    for (const auto& line : seen.at("console")) {
        EXPECT_EQ(line.get<std::string>().find("Content Security Policy"), std::string::npos)
            << line;
    }
    std::vector<std::string> fonts = seen.at("fonts");
    // Exactly two entries must end in " loaded"; entries with another ending may be listed besides
    // them.
    EXPECT_EQ(std::count_if(fonts.begin(), fonts.end(),
                            [](const std::string& f) { return f.ends_with(" loaded"); }),
              2)
        << seen.at("fonts");

    // The result: the stand-in's employee.
    EXPECT_EQ(settings.server, devserver.server);
    EXPECT_EQ(settings.owner, "ivanova");
    EXPECT_FALSE(settings.subject.empty());
    EXPECT_EQ(settings.author, "Иванова Анна Сергеевна");

    // Keep it, refresh it, sign out.
    auto session = auth::remember(settings, tokens);
    const std::string first_access = session->access_token();
    EXPECT_EQ(first_access, tokens.at("access_token"));
    // Names the token to drop, so the next call has to come back with a different one.
    session->invalidate(first_access);
    const std::string second_access = session->access_token();
    EXPECT_NE(second_access, first_access);
    auth::NativeVault vault(auth::system_vault_backend());
    const auto stored = vault.read(session->key());
    ASSERT_TRUE(stored);
    // The refresh also replaced the refresh token, and the new one was stored. This copy outlives
    // the logout and is used again below.
    EXPECT_NE(*stored, tokens.at("refresh_token"));
    session->logout();
    EXPECT_FALSE(vault.read(session->key()));
    // The revoked sign-in is over at the identity provider too: its last
    // refresh token, put back into the store, is refused there.
    vault.write(session->key(), *stored);
    auto again = auth::session_for(settings);
    try {
        again->access_token();
        ADD_FAILURE() << "the identity provider still takes the revoked refresh token";
    } catch (const auth::LoginRequired& e) {
        EXPECT_STREQ(e.what(), "Сессия истекла — нужно войти заново");
    }

    // A second sign-in in this process asks for the password again.
    auto options = browser.options();
    auto second = login::login(settings, browser.cancel(), options);
    browser.join();
    ASSERT_EQ(browser.runs.size(), 2u);
    EXPECT_EQ(param(browser.runs[1].url, "prompt"), "login");
    EXPECT_TRUE(browser.runs[1].seen.at("form"));
    EXPECT_EQ(second.first.owner, "ivanova");
    auth::remember(second.first, second.second)->logout();

    tolvern::journal::close_file();
    const std::string journal = tolvern::read_file(journal_path);
    const std::string code = param(seen.at("url"), "code");
    // An empty string is found at position 0 of any text, so the search below would report a leak
    // that isn't one.
    ASSERT_FALSE(code.empty());
    std::vector<std::string> secrets = {code,
                                        param(browser.runs[0].url, "state"),
                                        param(browser.runs[0].url, "nonce"),
                                        tokens.at("access_token"),
                                        tokens.at("refresh_token"),
                                        tokens.at("id_token"),
                                        second_access,
                                        *stored,
                                        second.second.at("refresh_token"),
                                        "/auth?",
                                        "/callback?"};
    for (const std::string& secret : secrets) {
        EXPECT_EQ(journal.find(secret), std::string::npos) << secret;
    }
    // The code verifier is known by its challenge: no 43-character word of
    // the journal hashes to it.
    const std::string challenge = param(browser.runs[0].url, "code_challenge");
    // A SHA-256 digest has 32 bytes, which make 43 base64url characters without padding; a
    // verifier made from 32 bytes has the same length. The regex is a named variable because the
    // iterator keeps a pointer to it.
    std::regex word("[A-Za-z0-9_-]{43}");
    for (auto it = std::sregex_iterator(journal.begin(), journal.end(), word);
         it != std::sregex_iterator(); ++it) {
        auto digest = QCryptographicHash::hash(QByteArray::fromStdString(it->str()),
                                               QCryptographicHash::Sha256)
                          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                          .toStdString();
        EXPECT_NE(digest, challenge) << "the code verifier is in the journal";
    }
}

// Over TLS: a certificate from an unknown authority is refused, the same one
// accepted once its authority is trusted.
TEST_F(LoginBrowser, TlsRefusesAnUnknownAuthority) {
    TempDir dir;
    // Makes an authority, then a server key and a certificate signed by that authority. The
    // address goes into subjectAltName because clients match an IP address there, not against the
    // common name. The steps are chained with &&, so one failure fails the whole command, and cd
    // affects only the shell, not the test process.
    std::string cmd =
        "cd " + quoted(dir.path().string()) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=OrvantaTestCA"
        " -keyout ca.key -out ca.pem 2>/dev/null"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1"
        " -keyout srv.key -out srv.csr 2>/dev/null"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key"
        " -CAcreateserial -days 2 -extfile ext.cnf -out srv.pem 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    DevServer devserver(dir / "server", dir / "srv.pem", dir / "srv.key");
    ASSERT_EQ(devserver.server.rfind("https://127.0.0.1:", 0), 0u) << devserver.server;
    tolvern::oidc::use_issuer(devserver.issuer);
    Settings current;
    current.server = devserver.server;

    Browser browser(dir.path());
    try {
        auto options = browser.options();
        login::login(current, browser.cancel(), options);
        ADD_FAILURE() << "signed in against an unknown authority";
    } catch (const auth::AuthError& e) {
        browser.join();
        EXPECT_STREQ(e.what(),
                     "Не удалось завершить вход. Проверьте HTTPS-адрес сервера и доступ к SSO");
    }
    browser.join();
    // The browser still gets an answer when the sign-in fails: the failure page, not a dropped
    // connection.
    EXPECT_EQ(browser.runs.at(0).seen.at("title"), "Не удалось войти");

    // The server keeps running with the same certificate. Only the trusted authority changes, so
    // the success below is due to that alone.
    tolvern::http::set_default_ca_bundle(dir / "ca.pem");
    auto options = browser.options();
    auto [settings, tokens] = login::login(current, browser.cancel(), options);
    browser.join();
    EXPECT_EQ(settings.owner, "ivanova");
    EXPECT_EQ(browser.runs.at(1).seen.at("title"), "Вы вошли");
}
