/*
 * Prepares each sign-in test with a saved settings file, a generated shell script that plays the
 * browser, and an environment that steers xdg-open to it. The script and the test talk through
 * files in the temporary folder: the test writes the mode, the script appends addresses, and the
 * helpers read them back. An address yields the loopback port of its sign-in, which can then be
 * probed to see whether anything still listens there.
 */
#include "signin_bench.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <fstream>
#include <sstream>

#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace signin_bench {

std::string why_no_browser() {
    if (!fs::exists("/usr/bin/chromium")) {
        return "Chromium is not installed (scripts/install-deps.sh)";
    }
    if (!fs::exists(testing_support::source_dir() / "tests/browser/node_modules/playwright-core")) {
        return "playwright-core is not installed (scripts/install-deps.sh)";
    }
    if (!fs::exists("/usr/bin/xdg-open")) {
        return "xdg-open is not installed (scripts/install-deps.sh)";
    }
    return {};
}

void SigninTest::SetUp() {
    StandInTest::SetUp();
    // A skip inside the base SetUp only returns from that call, so without this check the setup
    // would carry on.
    if (IsSkipped()) {
        return;
    }
    if (std::string why = why_no_browser(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    settings_file_ = folder / "settings.json";
    nostrel::save(fresh(), settings_file_);
    const fs::path opener = folder / "opener.sh";
    const std::string script = testing_support::source_dir() / "tests/browser/sign_in.mjs";
    const std::string dir = tolvern::path_text(folder.path());
    // The mode is read at each run, so a test can switch it between two sign-ins. The address is
    // appended before the lines are counted: the first run passes browser-1.json, the second
    // browser-2.json.
    testing_support::write_text(
        opener,
        "#!/bin/sh\n"
        "# A browser for xdg-open: notes the address, and signs in when told to.\n"
        "echo \"$1\" >> '" +
            dir +
            "/addresses.txt'\n"
            "n=$(wc -l < '" +
            dir +
            "/addresses.txt')\n"
            "if [ \"$(cat '" +
            dir +
            "/mode' 2>/dev/null)\" = sign ]; then\n"
            "  exec node '" +
            script + "' \"$1\" ivanova demo '" + dir +
            "/browser-$n.json' "
            ">/dev/null 2>&1\n"
            "fi\n");
    fs::permissions(opener, fs::perms::owner_all);
    env_.push_back(std::make_unique<testing_support::ScopedEnv>("BROWSER", opener.string()));
    // No desktop to ask instead: xdg-open takes $BROWSER.
    env_.push_back(std::make_unique<testing_support::ScopedEnv>("DISPLAY", std::nullopt));
    env_.push_back(std::make_unique<testing_support::ScopedEnv>("WAYLAND_DISPLAY", std::nullopt));
    env_.push_back(
        std::make_unique<testing_support::ScopedEnv>("XDG_CURRENT_DESKTOP", std::nullopt));
    browser_signs_in(false);
}

nostrel::Settings SigninTest::fresh() const {
    nostrel::Settings s;
    s.server = standin->server();
    return s;
}

void SigninTest::browser_signs_in(bool yes) {
    testing_support::write_text(folder / "mode", yes ? "sign\n" : "note\n");
}

std::vector<std::string> SigninTest::addresses() const {
    std::vector<std::string> out;
    std::ifstream in(folder / "addresses.txt");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

// Counts from 1, so n must not be 0. The wait turns the event loop, which lets the panel go on
// working; a timeout fails the test and returns an empty string.
std::string SigninTest::wait_for_address(std::size_t n) const {
    EXPECT_TRUE(QTest::qWaitFor([&] { return addresses().size() >= n; }, WAIT_MS))
        << "the browser was never opened";
    const auto all = addresses();
    return all.size() >= n ? all[n - 1] : std::string();
}

// The redirect address is percent-encoded within the query and is decoded before parsing: one
// containing %3A40123 gives 40123. Without a port the result is -1.
int SigninTest::port_of(const std::string& address) {
    const QUrlQuery query(QUrl(QString::fromStdString(address)));
    return QUrl(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port();
}

bool SigninTest::listening(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    const bool connected = socket.waitForConnected(2000);
    socket.abort();
    return connected;
}

}  // namespace signin_bench
