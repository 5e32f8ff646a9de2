/*
 * Drives a development server for tests and keeps the sign-in code pointed at it. Construction
 * sets the process-wide issuer to the server's own, and destruction sets it back to an empty
 * string. A sign-in fetches tokens, finds the employee's subject through the test control and
 * passes both to the session code. The suite's SetUp clears faults and state first, so that
 * sign-in comes last.
 */
#include "tests/nostrel/server/standin.h"

#include <algorithm>
#include <cstdlib>

#include "nostrel/signin/auth.h"
#include "tolvern/oidc.h"

using tolvern::Json;

namespace testing_support {

StandIn::StandIn() {
    tolvern::oidc::use_issuer(devserver_.issuer());
}

StandIn::~StandIn() {
    tolvern::oidc::use_issuer("");
}

Json StandIn::requests(const std::string& method, const std::string& path, long long since) {
    Json out = Json::array();
    for (const Json& e : log(since)) {
        if (e.value("method", "") == method && e.value("path", "") == path &&
            e.value("server", "") == "api") {
            out.push_back(e);
        }
    }
    return out;
}

long long StandIn::last_seq() {
    long long seq = 0;
    // Takes the maximum over the whole log, so the result does not depend on the order of entries.
    for (const Json& e : log()) {
        seq = std::max<long long>(seq, e.value("seq", 0LL));
    }
    return seq;
}

nostrel::Settings StandIn::sign_in(const std::string& login) {
    return sign_in(login, server());
}

nostrel::Settings StandIn::sign_in(const std::string& login, const std::string& server) {
    Json tokens = devserver_.tokens(login);
    nostrel::Settings s;
    s.server = server;
    s.owner = login;
    // The subject is part of the session key, so it has to be set before the tokens are
    // remembered.
    for (const Json& e : control("GET", "/_test/employees")) {
        if (e.value("login", "") == login) {
            s.subject = e.value("sub", "");
        }
    }
    nostrel::auth::remember(s, tokens);
    return s;
}

std::optional<std::string> field(const Json& pairs, const std::string& name) {
    for (const Json& p : pairs) {
        // Entries of another shape are skipped and the first match wins: for [["a","1"],["a","2"]]
        // the value of "a" is "1".
        if (p.is_array() && p.size() == 2 && p[0] == name) {
            return p[1].get<std::string>();
        }
    }
    return std::nullopt;
}

std::vector<std::string> field_names(const Json& pairs) {
    std::vector<std::string> out;
    for (const Json& p : pairs) {
        out.push_back(p[0].get<std::string>());
    }
    return out;
}

std::string why_no_standin() {
    if (!std::getenv("ORVANTA_TEST_SECRET_SERVICE")) {
        return "no credential store: run under scripts/with-test-services.sh";
    }
    return {};
}

void StandInTest::SetUp() {
    // GTEST_SKIP returns from SetUp, so the control calls below do not run and the test body is
    // skipped too.
    if (std::string why = why_no_standin(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    standin->control("DELETE", "/_test/faults");
    standin->control("POST", "/_test/reset");
    me = standin->sign_in("ivanova");
}

}  // namespace testing_support
