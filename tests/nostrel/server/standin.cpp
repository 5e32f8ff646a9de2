#include "tests/nostrel/server/standin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "nostrel/auth.h"
#include "tolvern/files.h"
#include "tolvern/http.h"
#include "tolvern/oidc.h"

using tolvern::Json;

namespace testing_support {

StandIn::StandIn() : process_(std::make_unique<QProcess>()) {
    std::filesystem::path program = testing_support::program("orvanta-devserver");
    if (!std::filesystem::exists(program)) {
        throw std::runtime_error("no stand-in server at " + tolvern::path_text(program));
    }
    process_->setProgram(QString::fromStdString(tolvern::path_text(program)));
    process_->setArguments({"--data", QString::fromStdString(tolvern::path_text(data_.path())),
                            "--test", "--port", "0", "--idp-port", "0"});
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setStandardErrorFile(
        QString::fromStdString(tolvern::path_text(data_.path() / "stderr.txt")));
    process_->start();
    if (!process_->waitForStarted(10000)) {
        throw std::runtime_error("the stand-in server did not start");
    }
    std::string out;
    for (int i = 0; i < 600 && out.find("ready\n") == std::string::npos; ++i) {
        process_->waitForReadyRead(100);
        out += process_->readAllStandardOutput().toStdString();
        if (process_->state() == QProcess::NotRunning) {
            break;
        }
    }
    auto value = [&](const std::string& name) {
        auto at = out.find(name + " ");
        if (at == std::string::npos) {
            throw std::runtime_error("the stand-in server said: " + out);
        }
        auto end = out.find('\n', at);
        return out.substr(at + name.size() + 1, end - at - name.size() - 1);
    };
    server_ = value("server");
    issuer_ = value("issuer");
    tolvern::oidc::use_issuer(issuer_);
}

std::unique_ptr<StandIn> StandIn::start() {
    if (!std::filesystem::exists(testing_support::program("orvanta-devserver"))) {
        return nullptr;
    }
    return std::make_unique<StandIn>();
}

StandIn::~StandIn() {
    tolvern::oidc::use_issuer("");
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

Json StandIn::control(const std::string& method, const std::string& path, const Json& body) {
    tolvern::http::Request r;
    r.method = method;
    r.url = server_ + path;
    if (method != "GET" && method != "DELETE") {
        r.body = tolvern::json_compact(body);
        r.content_type = "application/json";
    }
    r.timeout = 30;
    tolvern::http::Response answer = tolvern::http::perform(r);
    EXPECT_LT(answer.status, 400) << method << " " << path << ": " << answer.body;
    if (answer.body.empty()) {
        return Json();
    }
    return tolvern::json_parse(answer.body);
}

Json StandIn::log(long long since) {
    Json all = control("GET", "/_test/log?since=" + std::to_string(since));
    return all.is_object() && all.contains("entries") ? all["entries"] : all;
}

Json StandIn::requests(const std::string& method, const std::string& path, long long since) {
    Json out = Json::array();
    for (const Json& e : log(since)) {
        if (e.value("method", "") == method && e.value("path", "") == path &&
            e.value("server", "") != "idp") {
            out.push_back(e);
        }
    }
    return out;
}

long long StandIn::last_seq() {
    long long seq = 0;
    for (const Json& e : log()) {
        seq = std::max<long long>(seq, e.value("seq", 0LL));
    }
    return seq;
}

nostrel::Settings StandIn::sign_in(const std::string& login) {
    return sign_in(login, server_);
}

nostrel::Settings StandIn::sign_in(const std::string& login, const std::string& server) {
    Json tokens = control("POST", "/_test/tokens", {{"login", login}});
    std::string subject;
    for (const Json& e : control("GET", "/_test/employees")) {
        if (e.value("login", "") == login) {
            subject = e.value("sub", "");
        }
    }
    nostrel::Settings s;
    s.server = server;
    s.owner = login;
    s.subject = subject;
    nostrel::auth::remember(s, tokens);
    return s;
}

std::optional<std::string> field(const Json& pairs, const std::string& name) {
    for (const Json& p : pairs) {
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

bool credential_store_available() {
    return std::getenv("ORVANTA_TEST_SECRET_SERVICE") != nullptr;
}

}  // namespace testing_support

namespace testing_support {

std::string why_no_standin(const StandIn* standin) {
    if (!standin) {
        return "the stand-in server orvanta-devserver is not built";
    }
    if (!credential_store_available()) {
        return "no credential store: run under scripts/with-test-services.sh";
    }
    return {};
}

}  // namespace testing_support
