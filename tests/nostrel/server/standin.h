// The stand-in server (orvanta-devserver) for the server client's tests: a
// process of its own on free loopback ports, with its test control.
#pragma once

#include <QProcess>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/settings.h"
#include "tests/support/support.h"
#include "tolvern/json_format.h"

namespace testing_support {

class StandIn {
public:
    // Starts `orvanta-devserver --test` on free ports with a data folder of
    // its own and points this process's sign-in at its identity provider.
    StandIn();
    ~StandIn();
    // The same, or nothing when the program was not built.
    static std::unique_ptr<StandIn> start();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    const std::string& server() const { return server_; }
    const std::string& issuer() const { return issuer_; }
    const std::filesystem::path& data() const { return data_.path(); }

    // A call of the test control; fails the test on a status of 400 or more.
    tolvern::Json control(const std::string& method, const std::string& path,
                          const tolvern::Json& body = tolvern::Json::object());
    // Adds a fault (see the stand-in's README) and returns nothing.
    void fault(const tolvern::Json& fault) { control("POST", "/_test/faults", fault); }
    // Request log entries of the API from `since` on (sequence numbers).
    tolvern::Json log(long long since = 0);
    // The log entries of the API (not the identity provider) for this path.
    tolvern::Json requests(const std::string& method, const std::string& path, long long since = 0);
    // The newest sequence number in the log, 0 when empty.
    long long last_seq();

    // Settings of a signed-in employee: the session for them holds fresh
    // tokens (stored in the system credential store like after a sign-in).
    nostrel::Settings sign_in(const std::string& login);
    // The same employee's settings with another server address (the tokens
    // come from this stand-in's identity provider all the same).
    nostrel::Settings sign_in(const std::string& login, const std::string& server);

private:
    TempDir data_;
    std::unique_ptr<QProcess> process_;
    std::string server_;
    std::string issuer_;
};

// The value of a name in a logged list of [name, value] pairs ("query",
// "form"), or nothing.
std::optional<std::string> field(const tolvern::Json& pairs, const std::string& name);
// All names of such a list, in order.
std::vector<std::string> field_names(const tolvern::Json& pairs);

// Whether the system credential store can be used here (the tests run under
// scripts/with-test-services.sh); tests that sign in skip otherwise.
bool credential_store_available();

// Why tests against the stand-in cannot run here (no program, no credential
// store), or empty.
std::string why_no_standin(const StandIn* standin);

}  // namespace testing_support
