/*
 * Runs the orvanta-devserver program as a child process for tests and talks to it over HTTP
 * through libcurl. DevServer starts the child on free ports, reads its addresses from its standard
 * output until it reports ready, and uses them for later requests. Requests pass through http(),
 * which reports a failed transfer as status 0 with an error text; control() turns such failures
 * and error statuses into exceptions. Browser imitates a sign-in page visit and carries the
 * cookie, origin and form target from one call to the next, so open() has to come before
 * sign_in(). The remaining helpers take apart URLs and tokens and create PKCE values.
 */
#include "tests/devserver/harness.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include "tests/support/support.h"
#include "tolvern/files.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the server
// inherits the environment of the test.
extern char** environ;

namespace fs = std::filesystem;

namespace testing_devserver {

namespace {

// Encodes three bytes as four characters and writes no "=" padding: one leftover byte gives two
// characters and two give three. The single byte "a" (0x61) is shifted to 0x610000, whose top two
// groups of six bits are 24 and 16, giving "YQ".
std::string base64url(const std::string& data) {
    static const char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // char may be signed, and a byte from 0x80 up would then be widened to a negative number and
    // spoil the neighbouring bits.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    // Written as i + 2 < size because size - 2 would wrap around for data shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int s : {18, 12, 6, 0})
            out += T[(v >> s) & 63];
    }
    if (i + 1 == data.size()) {
        unsigned v = at(i) << 16;
        out += T[(v >> 18) & 63];
        out += T[(v >> 12) & 63];
    } else if (i + 2 == data.size()) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += T[(v >> 18) & 63];
        out += T[(v >> 12) & 63];
        out += T[(v >> 6) & 63];
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are available. "YQ" gives 24 *
// 64 + 16 = 0x610 with 12 bits; shifting out the lower 4 leaves 0x61, "a", and the spare bits are
// dropped. Decoding ends at the first character outside the alphabet, so padding is tolerated and
// what was decoded up to there is returned.
std::string base64url_decode(const std::string& text) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '-'             ? 62
                : c == '_'             ? 63
                                       : -1;
        if (v < 0)
            break;
        // The accumulator is never cleared. Old bits move up and finally out of the unsigned
        // value, and the mask below keeps just the eight that are wanted.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

std::string escape(const std::string& text) {
    // A length of 0 makes curl measure the text itself, which still gives an empty result because
    // the data of a std::string ends in a null byte.
    char* e = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

// Plus signs become spaces before the percent decoding, so an encoded plus survives: "a+b%2Bc"
// gives "a b+c". In the other order both would turn into spaces.
std::string unescape(const std::string& text) {
    std::string plus = text;
    for (char& c : plus) {
        if (c == '+')
            c = ' ';
    }
    int n = 0;
    char* u = curl_easy_unescape(nullptr, plus.data(), static_cast<int>(plus.size()), &n);
    // Uses the length reported by curl, so a decoded null byte does not cut the text short.
    std::string out = u ? std::string(u, static_cast<std::size_t>(n)) : "";
    curl_free(u);
    return out;
}

// Keeps the order of the pairs and any repeated names, which a map would lose.
std::string encode_pairs(const Pairs& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty())
            out += '&';
        out += escape(k) + "=" + escape(v);
    }
    return out;
}

// curl may deliver a body in many pieces, so each is appended. Returning any other number than the
// bytes received would make curl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// curl calls this for one header line at a time. Names are stored in lower case, so "Location: /x"
// ends up as "location" with the value "/x". A line without a colon, such as the status line or
// the closing blank line, is skipped, and a repeated header keeps its last value.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    std::string line(data, size * n);
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        (*headers)[name] = value;
    }
    return size * n;
}

}  // namespace

tolvern::Json Response::json() const {
    return tolvern::json_parse(body);
}

// The lookup is exact and the stored names are lower case, so the name has to be given in lower
// case. A missing header and an empty one both give "".
std::string Response::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// Performs one request on a fresh curl handle, so no cookies or connections carry over between
// calls. The body comes from the first of these that is set: parts, then form, then the raw body.
// A failed transfer does not throw, so callers have to look at the status.
Response http(const Request& request) {
    // A function-local static is initialised exactly once even with several threads, which gives
    // the process-wide curl setup a single run.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
    Response response;
    CURL* curl = curl_easy_init();
    std::string url = request.url;
    if (!request.query.empty()) {
        // A URL that already has a query is extended with "&" instead of a second "?".
        url += (url.find('?') == std::string::npos ? "?" : "&") + encode_pairs(request.query);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A custom method changes only the word sent. Without this option curl would wait for the body
    // that an answer to HEAD does not have.
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    // Keeps curl from using signals for its timeouts, which could disturb other threads of the
    // test program.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    }
    // Redirects are handed back as they are, because the tests and Browser::authorize() read the
    // Location header themselves.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : request.headers) {
        headers = curl_slist_append(headers, (k + ": " + v).c_str());
    }
    // curl keeps only a pointer to this data, so the string has to live until the transfer is over
    // and must not change once it is set as the post fields.
    std::string body;
    curl_mime* mime = nullptr;
    if (!request.parts.empty()) {
        mime = curl_mime_init(curl);
        for (const Part& p : request.parts) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            if (!p.file.empty()) {
                // This also sets the file name of the part to the last piece of the path, so an
                // explicit name has to be applied afterwards to replace it.
                curl_mime_filedata(part, tolvern::path_text(p.file).c_str());
            } else {
                curl_mime_data(part, p.value.data(), p.value.size());
            }
            if (!p.filename.empty()) {
                curl_mime_filename(part, p.filename.c_str());
            }
            if (!p.type.empty()) {
                curl_mime_type(part, p.type.c_str());
            }
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (!request.form.empty()) {
        body = encode_pairs(request.form);
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
               request.method == "PATCH") {
        // POST, PUT and PATCH come here even with an empty body, so that they are sent with a
        // length of 0.
        body = request.body;
        if (!request.content_type.empty()) {
            headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
        }
    }
    // Multipart requests are left out because the MIME data is already their body, and a plain GET
    // because post fields would give it one.
    if (request.parts.empty() && (!body.empty() || request.method == "POST" ||
                                  request.method == "PUT" || request.method == "PATCH")) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        // With an explicit size the body may contain null bytes; otherwise curl would stop at the
        // first one.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(curl);
    // The status is read only after a complete transfer. If the connection breaks later, the
    // status stays 0 even though a status line came in, while the headers and body received so far
    // remain in the response.
    if (rc != CURLE_OK) {
        response.error = curl_easy_strerror(rc);
        response.status = 0;
    } else {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    }
    // The handle only borrows the header list and the MIME data, so both are released here, after
    // the transfer.
    curl_slist_free_all(headers);
    if (mime)
        curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return response;
}

Response get(const std::string& url) {
    Request r;
    r.url = url;
    return http(r);
}

Pairs query_of(const std::string& url) {
    Pairs out;
    std::size_t q = url.find('?');
    if (q == std::string::npos)
        return out;
    std::string rest = url.substr(q + 1);
    std::size_t hash = rest.find('#');
    if (hash != std::string::npos)
        rest = rest.substr(0, hash);
    std::size_t start = 0;
    // After the last item start becomes size + 1, which ends the loop. For "a=1" end is 3 and
    // start becomes 4.
    while (start <= rest.size()) {
        std::size_t end = rest.find('&', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string item = rest.substr(start, end - start);
        if (!item.empty()) {
            // An item without "=" leaves eq at npos, so the whole item becomes the name and its
            // value is empty.
            std::size_t eq = item.find('=');
            out.emplace_back(unescape(item.substr(0, eq)),
                             eq == std::string::npos ? "" : unescape(item.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

// Returns the first match. A missing name gives "", the same as an empty value.
std::string param(const Pairs& pairs, const std::string& name) {
    for (const auto& [k, v] : pairs) {
        if (k == name)
            return v;
    }
    return {};
}

// ---------------------------------------------------------------- DevServer

DevServer::DevServer() : DevServer(Config{}) {}

// Without a configured folder the server gets a randomly named one under the system's temporary
// directory, which the destructor removes. A folder given by the caller is left in place, so its
// state can be used again.
DevServer::DevServer(Config config) : config_(std::move(config)) {
    if (config_.data.empty()) {
        std::random_device rd;
        data_ = fs::temp_directory_path() /
                ("orvanta-devserver-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        own_data_ = true;
    } else {
        data_ = config_.data;
    }
    start();
}

DevServer::~DevServer() {
    // The child has to be gone before its folder is deleted, since it may still be writing there.
    stop();
    if (own_data_) {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(data_, ec);
    }
}

// Spawns the server and returns once it has printed "ready", so requests can be sent straight
// away. Port 0 lets the system choose free ports, which is why the addresses have to be read back
// from the output. Throws if the process cannot be started or does not become ready.
void DevServer::start() {
    fs::create_directories(data_);
    fs::path program = testing_support::program("orvanta-devserver");
    std::vector<std::string> args = {tolvern::path_text(program),
                                     "--data",
                                     tolvern::path_text(data_),
                                     "--port",
                                     "0",
                                     "--idp-port",
                                     "0"};
    if (config_.test) {
        args.push_back("--test");
    }
    args.insert(args.end(), config_.args.begin(), config_.args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not be changed or destroyed
    // before the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    std::string log = tolvern::path_text(data_ / "devserver.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Opened for appending, so a later start on the same folder adds to the log and keeps the
    // earlier output.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    // Returns the error number itself, hence strerror(rc) below. argv[0] is used as a path as it
    // stands, without a PATH search.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end. While it is open, read() would not
    // report the end of the output if the child died early, and the loop would sit out its
    // deadline.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("orvanta-devserver does not start: " + std::string(strerror(rc)));
    }
    pid_ = pid;
    std::string text;
    // One limit of 60 s for the whole start; each poll gets only what is left of it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The output is gathered before it is searched, because the word may be split between two
    // reads.
    while (text.find("ready\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd fd{out[0], POLLIN, 0};
        if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Nothing is read from the child after this, so the address lines must have been printed by
    // the time "ready" is seen.
    close(out[0]);
    if (text.find("ready\n") == std::string::npos) {
        // Needed here because the destructor does not run when the constructor throws, and the
        // child would be left running.
        stop();
        throw std::runtime_error("orvanta-devserver did not become ready: " + text + "\n" +
                                 testing_support::read_text(data_ / "devserver.log"));
    }
    auto line = [&](const std::string& key) {
        std::size_t p = text.find(key + " ");
        std::size_t e = text.find('\n', p);
        return text.substr(p + key.size() + 1, e - p - key.size() - 1);
    };
    server_ = line("server");
    idp_ = line("idp");
    issuer_ = line("issuer");
}

void DevServer::stop() {
    // Makes a second call harmless. It also protects the signals below, since kill() with 0 or -1
    // addresses whole groups of processes and not one child.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Allows 200 rounds of 50 ms, about 10 s, for an orderly exit. With WNOHANG waitpid returns 0
    // while the child is still running and its id once it has been collected.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(50000);
    }
    kill(pid_, SIGKILL);
    // SIGKILL cannot be ignored, so a blocking wait is acceptable here; it also keeps the child
    // from remaining as a zombie.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

Response DevServer::api(const std::string& method, const std::string& path,
                        const std::string& token, Pairs form, Pairs query) {
    // Hands back whatever status comes, so that tests can check refusals; control() is the variant
    // that throws. An empty token sends the request without an Authorization header.
    Request r;
    r.method = method;
    r.url = server_ + path;
    r.form = std::move(form);
    r.query = std::move(query);
    if (!token.empty()) {
        r.headers.emplace_back("Authorization", "Bearer " + token);
    }
    r.headers.emplace_back("X-Widget-Version", "0.3.23");
    return http(r);
}

tolvern::Json DevServer::control(const std::string& method, const std::string& path,
                                 const tolvern::Json& body) {
    Request r;
    r.method = method;
    r.url = server_ + path;
    r.body = tolvern::json_compact(body);
    r.content_type = "application/json";
    Response res = http(r);
    // Status 0 means that no complete answer came. Throwing here makes a failed setup step stop
    // the test instead of showing up later as a puzzling result.
    if (res.status == 0 || res.status >= 400) {
        throw std::runtime_error("control " + method + " " + path + ": " +
                                 std::to_string(res.status) + " " + res.error + res.body);
    }
    // An answer without a body becomes a default Json value, because empty text is not valid JSON.
    return res.body.empty() ? tolvern::Json() : res.json();
}

tolvern::Json DevServer::tokens(const std::string& login) {
    return control("POST", "/_test/tokens", {{"login", login}});
}

std::string DevServer::access_token(const std::string& login) {
    return tokens(login)["access_token"].get<std::string>();
}

tolvern::Json DevServer::log(long long since) {
    return control("GET", "/_test/log?since=" + std::to_string(since));
}

// ---------------------------------------------------------------- Browser

Response Browser::open(const std::string& url) {
    Request r;
    r.url = url;
    // Sends the cookie of an earlier sign-in, which lets the server skip the login page.
    if (!cookie_.empty())
        r.headers.emplace_back("Cookie", cookie_);
    Response res = http(r);
    std::size_t scheme = url.find("://");
    origin_ = url.substr(0, url.find('/', scheme + 3));
    std::size_t a = res.body.find("action=\"");
    if (a != std::string::npos) {
        // 8 is the length of the searched text including its opening quote, so the value runs from
        // a + 8 up to the closing quote. A page without a form leaves the previous target in
        // place.
        std::size_t e = res.body.find('"', a + 8);
        form_action_ = res.body.substr(a + 8, e - a - 8);
        std::size_t amp;
        // The attribute is HTML text, in which "&" is written as an entity. Left as it is, the
        // parameters after the first would be sent with names starting with "amp;".
        while ((amp = form_action_.find("&amp;")) != std::string::npos) {
            form_action_.replace(amp, 5, "&");
        }
    }
    return res;
}

// Depends on the origin and form target stored by open(). The target is appended to the origin, so
// it has to be a path and not a full address.
Response Browser::sign_in(const std::string& login, const std::string& password) {
    Request r;
    r.method = "POST";
    r.url = origin_ + form_action_;
    r.form = {{"username", login}, {"password", password}};
    if (!cookie_.empty())
        r.headers.emplace_back("Cookie", cookie_);
    Response res = http(r);
    std::string set = res.header("set-cookie");
    // Only the name=value part before the first ";" is sent back; the attributes after it are
    // meant for the browser. A new cookie replaces the old one.
    if (!set.empty())
        cookie_ = set.substr(0, set.find(';'));
    return res;
}

// Returns the address the sign-in leads back to. A redirect on the first request means that no
// password was asked for, so the credentials go unused. If the sign-in does not end in a redirect,
// the result is "".
std::string Browser::authorize(const std::string& url, const std::string& login,
                               const std::string& password) {
    Response first = open(url);
    if (first.status == 302) {
        return first.header("location");
    }
    Response second = sign_in(login, password);
    return second.status == 302 ? second.header("location") : std::string();
}

// ---------------------------------------------------------------- tokens

std::string random_text(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    // The argument counts random bytes, not characters: 32 bytes are ten groups of three and two
    // left over, which makes 40 + 3 = 43 characters.
    return base64url(raw);
}

// Returns the verifier and its S256 challenge. The digest is taken over the verifier's text as it
// will be sent, not over the random bytes behind it, because the server sees only the text.
std::pair<std::string, std::string> pkce() {
    std::string verifier = random_text(32);
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), md, &len, EVP_sha256(), nullptr);
    return {verifier, base64url(std::string(reinterpret_cast<char*>(md), len))};
}

// Decodes the middle part of a token without checking its signature. In "aaa.bbb.ccc" the dots are
// at 3 and 7, so 7 - 3 - 1 = 3 characters are taken from position 4.
tolvern::Json jwt_claims(const std::string& token) {
    std::size_t a = token.find('.');
    std::size_t b = token.find('.', a + 1);
    return tolvern::json_parse(base64url_decode(token.substr(a + 1, b - a - 1)));
}

// Decodes the part before the first dot, which describes how the token was signed.
tolvern::Json jwt_header(const std::string& token) {
    return tolvern::json_parse(base64url_decode(token.substr(0, token.find('.'))));
}

}  // namespace testing_devserver
