// The stand-in server (orvanta-devserver, run by the harness of its own
// tests) for the server client's tests, plus what those tests need around it:
// signing an employee in for real, the request log by route.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nostrel/server/client.h"
#include "nostrel/system/settings.h"
#include "tests/devserver/harness.h"
#include "tolvern/json_format.h"

namespace testing_support {

class StandIn {
public:
    // Starts the stand-in on free ports and points this process's sign-in at
    // its identity provider.
    StandIn();
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    const std::string& server() const { return devserver_.server(); }
    const std::string& issuer() const { return devserver_.issuer(); }
    const std::filesystem::path& data() const { return devserver_.data(); }

    // A call of the test control; throws on a status of 400 or more.
    tolvern::Json control(const std::string& method, const std::string& path,
                          const tolvern::Json& body = tolvern::Json::object()) {
        return devserver_.control(method, path, body);
    }
    // Adds a fault for the next requests of a route.
    void fault(const tolvern::Json& fault) { control("POST", "/_test/faults", fault); }
    // Request log entries (both ports) after sequence number `since`.
    tolvern::Json log(long long since = 0) { return devserver_.log(since); }
    // The log entries of the API (not the identity provider) for this route.
    tolvern::Json requests(const std::string& method, const std::string& path, long long since = 0);
    // The newest sequence number in the log, 0 when empty.
    long long last_seq();

    // Settings of a signed-in employee: the session for them holds fresh
    // tokens, the refresh token in the system credential store, as after a
    // sign-in in the browser.
    nostrel::Settings sign_in(const std::string& login);
    // The same employee with another server address (the tokens still come
    // from this stand-in's identity provider).
    nostrel::Settings sign_in(const std::string& login, const std::string& server);

private:
    testing_devserver::DevServer devserver_;
};

// The value of a name in a logged list of [name, value] pairs ("query",
// "form"), or nothing.
std::optional<std::string> field(const tolvern::Json& pairs, const std::string& name);
// All names of such a list, in order.
std::vector<std::string> field_names(const tolvern::Json& pairs);

// Why tests that sign in cannot run here (no credential store), or empty.
std::string why_no_standin();

// A suite around one stand-in: each test starts from a reset stand-in
// without faults, with `me` signed in as "ivanova".
class StandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { standin = new StandIn; }
    static void TearDownTestSuite() {
        delete standin;
        standin = nullptr;
    }
    void SetUp() override;

    static inline StandIn* standin = nullptr;
    nostrel::Settings me;
};

// The text of the ServerError that `f` raises; fails the test on any other outcome.
template <class F>
std::string server_error(F f) {
    try {
        f();
    } catch (const nostrel::client::ServerError& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a ServerError: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace testing_support
