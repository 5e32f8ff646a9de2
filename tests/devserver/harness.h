// Runs the real orvanta-devserver for a test: on free loopback ports, in a
// temporary data folder, with the test control switched on. Also a small
// HTTP client (libcurl) and a scripted browser for the sign-in form.
//
//   testing_devserver::DevServer server;              // started and ready
//   std::string token = server.access_token("ivanova");
//   auto r = server.api("GET", "/me", token);
//   server.control("POST", "/_test/faults", {{"path", "/me"}, {"kind", "unavailable"}});
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolvern/json_format.h"

namespace testing_devserver {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Part {
    std::string name;
    std::string value;           // a text field, or the file's content when `filename` is set
    std::string filename;        // non-empty: a file part
    std::string type;            // content type of a file part
    std::filesystem::path file;  // a file part read from disk (instead of `value`)
};

struct Request {
    std::string method = "GET";
    std::string url;
    Pairs headers;
    Pairs query;
    Pairs form;               // sent URL-encoded
    std::vector<Part> parts;  // sent as multipart form data
    std::string body;         // sent as is (with content_type)
    std::string content_type;
    long timeout_ms = 30000;
    std::string ca_file;  // trust this CA (PEM) instead of the system's
};

struct Response {
    long status = 0;    // 0: transport failure (see error)
    std::string error;  // libcurl's description of a transport failure
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names, last value
    tolvern::Json json() const;
    std::string header(const std::string& name) const;
};

Response http(const Request& request);
Response get(const std::string& url);  // a plain GET

// The query parameters of a URL, decoded, in order.
Pairs query_of(const std::string& url);
std::string param(const Pairs& pairs, const std::string& name);

class DevServer {
public:
    struct Config {
        bool test = true;
        std::vector<std::string> args;  // more options, e.g. {"--strict-rotation"}
        std::filesystem::path data;     // empty: a temporary folder of its own
    };
    DevServer();
    explicit DevServer(Config config);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    void stop();
    void start();
    void restart() {
        stop();
        start();
    }

    const std::string& server() const { return server_; }  // http://127.0.0.1:PORT
    const std::string& idp() const { return idp_; }        // ...:PORT/realms/kavri-ai
    const std::string& issuer() const { return issuer_; }
    std::string oidc() const { return idp_ + "/protocol/openid-connect"; }
    const std::filesystem::path& data() const { return data_; }
    // The server's process, -1 when it is not running.
    int pid() const { return pid_; }

    // A request to the API with an optional bearer token.
    Response api(const std::string& method, const std::string& path, const std::string& token = {},
                 Pairs form = {}, Pairs query = {});
    // A test-control call; fails the test on a status of 400 or more.
    tolvern::Json control(const std::string& method, const std::string& path,
                          const tolvern::Json& body = tolvern::Json::object());
    // A token answer for an employee as after a sign-in, and its access token.
    tolvern::Json tokens(const std::string& login);
    std::string access_token(const std::string& login);
    // The request log from a sequence number on.
    tolvern::Json log(long long since = 0);

private:
    Config config_;
    std::filesystem::path data_;
    bool own_data_ = false;
    int pid_ = -1;
    std::string server_, idp_, issuer_;
};

// A scripted browser: keeps cookies, fills the sign-in form and stops at the
// redirect back to the application (it does not open the loopback callback).
class Browser {
public:
    // Opens the authorisation address; the answer is the form page or a redirect.
    Response open(const std::string& url);
    // Posts the form of the last page with these credentials.
    Response sign_in(const std::string& login, const std::string& password);
    // open + sign_in (when a form came) and the callback address the provider redirected to.
    std::string authorize(const std::string& url, const std::string& login,
                          const std::string& password);

private:
    std::string cookie_;
    std::string form_action_;
    std::string origin_;
};

// PKCE pair: verifier and its S256 challenge.
std::pair<std::string, std::string> pkce();
std::string random_text(std::size_t bytes = 32);
// Claims of a JWT, without checking anything.
tolvern::Json jwt_claims(const std::string& token);
tolvern::Json jwt_header(const std::string& token);

}  // namespace testing_devserver
