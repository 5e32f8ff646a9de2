// The identity provider end to end: the form in a scripted browser, the
// redirect to a real loopback callback, the code exchange with PKCE, refresh
// and rotation, revocation, key rotation and the refusals of the auth endpoint.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <mutex>
#include <thread>

#include "tests/devserver/harness.h"
#include "tolvern/oidc.h"

using namespace testing_devserver;

namespace {

// The client id behind the default requests here. It is also the value the ID token must carry in
// both aud and azp, and the access token in azp, so changing it alters what
// FormCodeExchangeAndProfile expects.
constexpr const char* DESKTOP = "oauth-client-recorder-desktop";

// A loopback callback listener, as the widget opens one.
class Callback {
public:
    // The route is registered and the port bound before the thread starts, so redirect_uri()
    // already gives the real port when the constructor returns. listen_after_bind() blocks while
    // it serves, hence the thread of its own.
    Callback() {
        server_.Get("/callback", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // The raw request target is kept, path and query still percent-encoded, so query_of()
            // does the decoding later. A further request overwrites the previous one.
            target_ = req.target;
            res.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() makes listen_after_bind() return, and only then can join() finish. Without the join,
    // destroying a joinable std::thread would terminate the test process.
    ~Callback() {
        server_.stop();
        thread_.join();
    }
    std::string redirect_uri() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/callback";
    }
    // Returns a copy made under the lock, because the handler writes target_ on a server thread
    // while the test reads it on its own.
    std::string target() {
        std::lock_guard lock(mutex_);
        return target_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string target_;
};

// One authorisation attempt. The default initialisers draw new values for each object, so two
// attempts in a test can be told apart by state, nonce and verifier. In the pair, first is the
// verifier kept for the exchange and second the challenge sent in the address.
struct Attempt {
    std::string state = random_text();
    std::string nonce = random_text();
    // The qualified name is needed: inside the struct, plain pkce names this member and hides the
    // function.
    std::pair<std::string, std::string> pkce = testing_devserver::pkce();
};

// Starts from a complete valid request and bends it for a case: names in drop are removed first,
// then extra replaces a parameter in place or appends it. A name in both lists therefore ends up
// present with the value from extra. The values in drop are ignored; only the names count.
std::string auth_url(DevServer& s, const std::string& redirect, const Attempt& a,
                     const Pairs& extra = {}, const Pairs& drop = {}) {
    Pairs params = {{"client_id", DESKTOP},
                    {"response_type", "code"},
                    {"redirect_uri", redirect},
                    {"scope", "openid profile email"},
                    {"state", a.state},
                    {"nonce", a.nonce},
                    {"code_challenge", a.pkce.second},
                    {"code_challenge_method", "S256"}};
    for (const auto& [k, v] : drop) {
        std::erase_if(params, [&](const auto& p) { return p.first == k; });
        (void)v;
    }
    for (const auto& [k, v] : extra) {
        bool replaced = false;
        for (auto& p : params) {
            if (p.first == k) {
                p.second = v;
                replaced = true;
            }
        }
        if (!replaced)
            params.emplace_back(k, v);
    }
    std::string encoded = s.oidc() + "/auth?";
    for (const auto& [k, v] : params) {
        std::string e;
        // The unsigned type matters twice: std::isalnum is undefined for negative values, and a
        // negative char would print as more than two hex digits. Letters, digits and - _ . ~ stay
        // as they are, so "openid profile email" becomes "openid%20profile%20email" and the ":" of
        // a redirect address becomes "%3A".
        for (unsigned char c : v) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                e += static_cast<char>(c);
            } else {
                // Room for the percent sign, two hex digits and the terminating zero.
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                e += buf;
            }
        }
        encoded += k + "=" + e + "&";
    }
    // Removes the "&" left after the last parameter.
    encoded.pop_back();
    return encoded;
}

// Redeems an authorisation code. No client secret goes along: the verifier is what ties the
// request to the attempt that began the sign-in. Callers pass a wrong redirect, verifier or client
// to provoke a refusal, so the raw response is returned and nothing is asserted here.
Response exchange(DevServer& s, const std::string& code, const std::string& redirect,
                  const std::string& verifier, const std::string& client = DESKTOP) {
    Request r;
    r.method = "POST";
    r.url = s.oidc() + "/token";
    r.form = {{"grant_type", "authorization_code"},
              {"client_id", client},
              {"code", code},
              {"redirect_uri", redirect},
              {"code_verifier", verifier}};
    return http(r);
}

Response refresh(DevServer& s, const std::string& token) {
    Request r;
    r.method = "POST";
    r.url = s.oidc() + "/token";
    r.form = {{"grant_type", "refresh_token"}, {"client_id", DESKTOP}, {"refresh_token", token}};
    return http(r);
}

// The hint says refresh_token whatever the token is. RevocationEndsTheFamily also passes an access
// token through here, so the provider has to accept a hint that does not match.
Response revoke(DevServer& s, const std::string& token, const std::string& client = DESKTOP) {
    Request r;
    r.method = "POST";
    r.url = s.oidc() + "/revoke";
    r.form = {{"client_id", client}, {"token", token}, {"token_type_hint", "refresh_token"}};
    return http(r);
}

// Checks an RS256 signature against the key set the provider publishes.
bool signature_valid(DevServer& s, const std::string& token) {
    // The key set is fetched anew on each call, so the result reflects the keys published at that
    // moment, after a rotation too.
    tolvern::Json keys = get(s.oidc() + "/certs").json()["keys"];
    std::string kid = jwt_header(token)["kid"];
    for (const auto& k : keys) {
        // The token's header names its signing key; after a rotation with keep_old the set holds
        // two keys, and checking with the other one would fail.
        if (k["kid"] != kid)
            continue;
        // Decodes unpadded base64url: each character adds 6 bits to acc, and a byte is taken off
        // whenever 8 or more are waiting. "AQAB" gives the values 0, 16, 0, 1 and so the bytes 01
        // 00 01, which is 65537. Bits left over at the end are dropped. Older bits shifted out of
        // acc do no harm, since its type is unsigned and those bytes are already written.
        auto decode = [](std::string t) {
            std::string out;
            unsigned acc = 0;
            int bits = 0;
            for (char c : t) {
                int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                        : c >= 'a' && c <= 'z' ? c - 'a' + 26
                        : c >= '0' && c <= '9' ? c - '0' + 52
                        : c == '-'             ? 62
                                               : 63;
                acc = (acc << 6) | static_cast<unsigned>(v);
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    out += static_cast<char>((acc >> bits) & 0xff);
                }
            }
            return out;
        };
        std::string n = decode(k["n"]), e = decode(k["e"]);
        // A JWK holds the modulus and exponent as big-endian bytes, which is the order BN_bin2bn
        // reads.
        BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                               static_cast<int>(n.size()), nullptr);
        BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                               static_cast<int>(e.size()), nullptr);
        // OpenSSL 3 builds a key from a parameter list. The builder refers to bn and be until
        // OSSL_PARAM_BLD_to_param copies them into params, so they must not be freed before that
        // call.
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_fromdata_init(pctx);
        EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params);
        // The signature covers the header and payload with the dot between them, as the encoded
        // text and not the decoded bytes. Splitting "aaa.bbb.ccc" at the last dot gives the data
        // "aaa.bbb" and the signature "ccc".
        std::size_t dot = token.rfind('.');
        std::string data = token.substr(0, dot), sig = decode(token.substr(dot + 1));
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        // With no padding set, OpenSSL verifies RSA with PKCS#1 v1.5, which together with SHA-256
        // is RS256. Both calls are compared with 1 because a failure may be 0 or negative, and a
        // negative value would count as true.
        bool ok =
            EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(pctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        BN_free(bn);
        BN_free(be);
        return ok;
    }
    // No published key has the token's kid, so the signature cannot be confirmed.
    return false;
}

// GoogleTest builds a new fixture for each test, so each one gets its own server and callback
// listener. Settings, rotated keys or closed accounts made through server.control() thus stay
// within the test that made them.
class SignIn : public ::testing::Test {
protected:
    DevServer server;
    Callback callback;

    // Form, redirect to the loopback callback; the callback's query.
    Pairs sign_in(Browser& browser, const Attempt& a, const Pairs& extra = {},
                  const std::string& login = "ivanova") {
        std::string location =
            browser.authorize(auth_url(server, callback.redirect_uri(), a, extra), login, "demo");
        // rfind with position 0 matches only at the start, so this is a prefix check; the "?"
        // makes sure the path ends exactly where the registered address does.
        EXPECT_EQ(location.rfind(callback.redirect_uri() + "?", 0), 0u) << location;
        // The scripted browser stops at the redirect, so the test opens the address itself. The
        // handler has stored the target by the time this answer arrives, which is why target() can
        // be read straight afterwards.
        Response landed = get(location);
        EXPECT_EQ(landed.status, 200);
        return query_of(callback.target());
    }
};

// Walks through the whole flow with two attempts on one browser: the code of the first is spent on
// a failed exchange, the code of the second gives the tokens that are examined and then withdrawn.
TEST_F(SignIn, FormCodeExchangeAndProfile) {
    Browser browser;
    Attempt a;
    Response form = browser.open(auth_url(server, callback.redirect_uri(), a));
    ASSERT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("name=\"password\""), std::string::npos);
    // A wrong password brings the form page back with status 200 rather than a redirect, and the
    // same browser can post it again.
    Response wrong = browser.sign_in("ivanova", "not-the-password");
    EXPECT_EQ(wrong.status, 200);
    EXPECT_NE(wrong.body.find("Неверный логин или пароль."), std::string::npos);
    Response right = browser.sign_in("ivanova", "demo");
    ASSERT_EQ(right.status, 302);
    ASSERT_EQ(get(right.header("location")).status, 200);
    Pairs cb = query_of(callback.target());
    EXPECT_EQ(param(cb, "state"), a.state);
    EXPECT_EQ(param(cb, "iss"), server.issuer());
    std::string code = param(cb, "code");
    ASSERT_FALSE(code.empty());

    // A wrong verifier burns the code; the right one cannot use it afterwards.
    Response bad = exchange(server, code, callback.redirect_uri(), pkce().first);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "invalid_grant");
    EXPECT_EQ(exchange(server, code, callback.redirect_uri(), a.pkce.first).status, 400);

    // The browser remembers the sign-in: the next attempt comes back without the form.
    Attempt b;
    Pairs again = sign_in(browser, b);
    Response ok = exchange(server, param(again, "code"), callback.redirect_uri(), b.pkce.first);
    ASSERT_EQ(ok.status, 200) << ok.body;
    tolvern::Json tokens = ok.json();
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_GT(tokens["expires_in"].get<int>(), 0);
    EXPECT_FALSE(tokens["refresh_token"].get<std::string>().empty());

    std::string id = tokens["id_token"], access = tokens["access_token"];
    EXPECT_TRUE(signature_valid(server, id));
    EXPECT_TRUE(signature_valid(server, access));
    tolvern::Json idc = jwt_claims(id), ac = jwt_claims(access);
    EXPECT_EQ(jwt_header(id)["alg"], "RS256");
    EXPECT_EQ(idc["iss"], server.issuer());
    EXPECT_EQ(idc["aud"], DESKTOP);
    EXPECT_EQ(idc["azp"], DESKTOP);
    // The nonce has to be that of the second attempt, although the browser signed in during the
    // first: it belongs to the authorisation request, not to the browser's session.
    EXPECT_EQ(idc["nonce"], b.nonce);
    EXPECT_EQ(idc["sub"], ac["sub"]);
    for (const char* claim : {"exp", "iat", "sub"}) {
        EXPECT_TRUE(idc.contains(claim) && ac.contains(claim)) << claim;
    }
    EXPECT_EQ(ac["typ"], "Bearer");
    EXPECT_EQ(ac["azp"], DESKTOP);
    // In the access token aud is a list that must include the API, whereas the ID token's aud
    // above is compared as a single string.
    EXPECT_NE(std::find(ac["aud"].begin(), ac["aud"].end(), "oauth-resource-recorder"),
              ac["aud"].end());

    Response me = server.api("GET", "/me", access);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["login"], "ivanova");

    // The same code twice: refused, and what it gave is withdrawn.
    EXPECT_EQ(exchange(server, param(again, "code"), callback.redirect_uri(), b.pkce.first).status,
              400);
    // The same access token was accepted a few lines earlier, so this 401 comes from the repeated
    // code and not from a faulty token.
    EXPECT_EQ(server.api("GET", "/me", access).status, 401);
    EXPECT_EQ(refresh(server, tokens["refresh_token"]).status, 400);
}

// The widget's own verifier (the shared core) accepts what the provider issues.
TEST_F(SignIn, TokensPassTheSharedVerifier) {
    // The server runs on a free port, so its issuer address differs from run to run and the
    // verifier must be told of it before it checks a token.
    tolvern::oidc::use_issuer(server.issuer());
    Browser browser;
    Attempt a;
    Pairs cb = sign_in(browser, a);
    tolvern::Json tokens =
        exchange(server, param(cb, "code"), callback.redirect_uri(), a.pkce.first).json();
    tolvern::oidc::TokenVerifier verifier;
    // Passing the nonce ties the ID token to this attempt; the access token below is verified
    // without one.
    auto id = verifier.verify(tokens["id_token"].get<std::string>(), true, a.nonce);
    auto access = verifier.verify(tokens["access_token"].get<std::string>());
    EXPECT_EQ(id["sub"], access["sub"]);
    // After a refresh (no nonce asked) and after a key rotation too.
    tolvern::Json renewed = refresh(server, tokens["refresh_token"]).json();
    // Placed between the two refreshes on purpose: renewed was issued before the rotation and
    // rotated after it. keep_old leaves the former key published, without which renewed could no
    // longer be verified.
    server.control("POST", "/_test/keys/rotate", {{"keep_old", true}});
    tolvern::Json rotated = refresh(server, renewed["refresh_token"]).json();
    tolvern::oidc::TokenVerifier fresh;
    EXPECT_EQ(fresh.verify(renewed["id_token"].get<std::string>(), true)["sub"], id["sub"]);
    EXPECT_EQ(fresh.verify(rotated["access_token"].get<std::string>())["sub"], id["sub"]);
    // The issuer is set through a free function rather than on a verifier object, so it is set
    // again here lest this server's address stay in force for later tests.
    tolvern::oidc::use_issuer("");
}

TEST_F(SignIn, PromptLoginAlwaysShowsTheForm) {
    Browser browser;
    sign_in(browser, Attempt{});
    Attempt a;
    // The cookie from the first sign-in is enough for a redirect without the form; this is the
    // baseline that the prompt=login request is compared with.
    Response silent = browser.open(auth_url(server, callback.redirect_uri(), a));
    EXPECT_EQ(silent.status, 302);
    Response forced =
        browser.open(auth_url(server, callback.redirect_uri(), a, {{"prompt", "login"}}));
    EXPECT_EQ(forced.status, 200);
    EXPECT_NE(forced.body.find("name=\"password\""), std::string::npos);
    // Another employee on the same browser after prompt=login.
    Response other = browser.sign_in("petrov", "demo");
    ASSERT_EQ(other.status, 302);
    // The code is read straight from the Location header, so the callback is not opened here. The
    // verifier of a still fits, as the forced request was built from the same attempt.
    std::string code = param(query_of(other.header("location")), "code");
    Response tokens = exchange(server, code, callback.redirect_uri(), a.pkce.first);
    ASSERT_EQ(tokens.status, 200);
    EXPECT_EQ(server.api("GET", "/me", tokens.json()["access_token"]).json()["login"], "petrov");
}

TEST_F(SignIn, AuthorisationRequestsRefusedAsOpenIdConnectDoes) {
    Attempt a;
    std::string cb = callback.redirect_uri();
    // Without a trustworthy redirect address the provider answers itself.
    for (const auto& [extra, drop] : std::vector<std::pair<Pairs, Pairs>>{
             {{{"client_id", "someone-else"}}, {}},
             {{{"redirect_uri", "http://evil.test/callback"}}, {}},
             {{{"redirect_uri", cb + "/../other"}}, {}},
             {{}, {{"redirect_uri", ""}}},
         }) {
        Response r = get(auth_url(server, cb, a, extra, drop));
        EXPECT_EQ(r.status, 400) << r.body;
        // Sending the browser on to an address that has not been accepted would hand the answer to
        // whoever owns it, so there must be no redirect at all.
        EXPECT_TRUE(r.header("location").empty());
    }
    // Otherwise the refusal goes back to the application.
    struct Case {
        Pairs extra, drop;
        std::string error;
        bool with_state;
    };
    for (const Case& c : std::vector<Case>{
             {{{"response_type", "token"}}, {}, "unsupported_response_type", true},
             {{{"scope", "profile email"}}, {}, "invalid_scope", true},
             {{}, {{"state", ""}}, "invalid_request", false},
             {{}, {{"nonce", ""}}, "invalid_request", true},
             {{}, {{"code_challenge", ""}}, "invalid_request", true},
             {{{"code_challenge_method", "plain"}}, {}, "invalid_request", true},
             {{}, {{"code_challenge_method", ""}}, "invalid_request", true},
             {{{"prompt", "none"}}, {}, "login_required", true},
         }) {
        // A plain GET carries no cookies from an earlier sign-in, which is why prompt=none has to
        // end in login_required.
        Response r = get(auth_url(server, cb, a, c.extra, c.drop));
        ASSERT_EQ(r.status, 302) << c.error;
        Pairs q = query_of(r.header("location"));
        EXPECT_EQ(param(q, "error"), c.error);
        EXPECT_EQ(param(q, "state"), c.with_state ? a.state : "") << c.error;
        EXPECT_TRUE(param(q, "code").empty());
    }
}

TEST_F(SignIn, CodeIsBoundToClientAndRedirect) {
    Browser browser;
    Attempt a;
    Pairs cb = sign_in(browser, a);
    // Another redirect address: refused (and the code is spent).
    Response r = exchange(server, param(cb, "code"), callback.redirect_uri() + "x", a.pkce.first);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid_grant");

    // A new attempt is needed because the failed exchange above has already used up the first
    // code.
    Attempt b;
    cb = sign_in(browser, b);
    Response unknown = exchange(server, param(cb, "code"), callback.redirect_uri(), b.pkce.first,
                                "oauth-client-unknown");
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(unknown.json()["error"], "invalid_client");
    // The same code again, now with the known client and the right redirect, but with an empty
    // verifier.
    Response missing = exchange(server, param(cb, "code"), callback.redirect_uri(), "");
    EXPECT_EQ(missing.status, 400);

    // Codes are short-lived.
    server.control("POST", "/_test/settings", {{"code_lifetime", 1}});
    Attempt c;
    cb = sign_in(browser, c);
    // Waits more than two seconds for a lifetime of one, so that whole-second timestamps cannot
    // blur the result: a code issued at 10 expires at 11, and the check comes at 12 or later.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(exchange(server, param(cb, "code"), callback.redirect_uri(), c.pkce.first).status,
              400);
}

// server.tokens() supplies the first pair without the form, so only the refresh itself is under
// test.
TEST_F(SignIn, RefreshGivesANewRefreshTokenEachTime) {
    tolvern::Json first = server.tokens("ivanova");
    Response r1 = refresh(server, first["refresh_token"]);
    ASSERT_EQ(r1.status, 200) << r1.body;
    tolvern::Json second = r1.json();
    EXPECT_NE(second["refresh_token"], first["refresh_token"]);
    EXPECT_EQ(jwt_claims(second["id_token"])["sub"], jwt_claims(first["id_token"])["sub"]);
    EXPECT_EQ(server.api("GET", "/me", second["access_token"]).status, 200);
    // Without strict rotation the older token still works.
    EXPECT_EQ(refresh(server, first["refresh_token"]).status, 200);
    Response junk = refresh(server, "not-a-token");
    EXPECT_EQ(junk.status, 400);
    EXPECT_EQ(junk.json()["error"], "invalid_grant");
}

TEST_F(SignIn, StrictRotationWithdrawsTheFamilyOnReuse) {
    // Set before the tokens are issued, so the family is under strict rotation from its start.
    server.control("POST", "/_test/settings", {{"strict_rotation", true}});
    tolvern::Json first = server.tokens("ivanova");
    // The first use of this token is legitimate and succeeds; only the second use below counts as
    // reuse.
    tolvern::Json second = refresh(server, first["refresh_token"]).json();
    Response reuse = refresh(server, first["refresh_token"]);
    EXPECT_EQ(reuse.status, 400);
    EXPECT_EQ(reuse.json()["error"], "invalid_grant");
    // The thief's reuse ends the family: the newest tokens die too.
    EXPECT_EQ(refresh(server, second["refresh_token"]).status, 400);
    EXPECT_EQ(server.api("GET", "/me", second["access_token"]).status, 401);
}

// The two token sets stand for two separate sign-ins of one employee, so the test can show that
// revoking one leaves the other working.
TEST_F(SignIn, RevocationEndsTheFamily) {
    tolvern::Json t = server.tokens("ivanova");
    tolvern::Json other = server.tokens("ivanova");  // another computer stays signed in
    // Comes before the real revocation, since afterwards the token would be dead and a refusal
    // would say less about the client check.
    EXPECT_EQ(revoke(server, t["refresh_token"], "oauth-client-unknown").status, 401);
    EXPECT_EQ(revoke(server, t["refresh_token"]).status, 200);
    EXPECT_EQ(refresh(server, t["refresh_token"]).json()["error"], "invalid_grant");
    EXPECT_EQ(server.api("GET", "/me", t["access_token"]).status, 401);
    EXPECT_EQ(server.api("GET", "/me", other["access_token"]).status, 200);
    // Unknown and repeated tokens are no error (RFC 7009).
    EXPECT_EQ(revoke(server, "unknown").status, 200);
    EXPECT_EQ(revoke(server, t["refresh_token"]).status, 200);
    // An access token can be revoked on its own.
    EXPECT_EQ(revoke(server, other["access_token"]).status, 200);
    EXPECT_EQ(server.api("GET", "/me", other["access_token"]).status, 401);
    // Revoking the access token alone leaves its family alive: the refresh token still gets new
    // tokens.
    EXPECT_EQ(refresh(server, other["refresh_token"]).status, 200);
}

TEST_F(SignIn, KeyRotation) {
    std::string old_token = server.access_token("ivanova");
    std::string old_kid = jwt_header(old_token)["kid"];
    std::string kid = server.control("POST", "/_test/keys/rotate", {{"keep_old", true}})["kid"];
    tolvern::Json keys = get(server.oidc() + "/certs").json()["keys"];
    // An ASSERT, because keys[0] is read next; the new key is expected at the front and the kept
    // one behind it.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["kid"], kid);
    EXPECT_EQ(keys[0]["use"], "sig");
    EXPECT_EQ(keys[0]["alg"], "RS256");
    std::string new_token = server.access_token("ivanova");
    EXPECT_EQ(jwt_header(new_token)["kid"], kid);
    EXPECT_TRUE(signature_valid(server, new_token));
    // The old key is still published, so a token signed with it before the rotation is still
    // accepted.
    EXPECT_EQ(server.api("GET", "/me", old_token).status, 200);

    // This second rotation drops the earlier keys, leaving one in the set. The old token is now
    // refused although it was accepted just above, because its signing key is gone.
    server.control("POST", "/_test/keys/rotate", {{"keep_old", false}});
    EXPECT_EQ(get(server.oidc() + "/certs").json()["keys"].size(), 1u);
    Response refused = server.api("GET", "/me", old_token);
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.header("www-authenticate").find("invalid_token"), std::string::npos);
}

TEST_F(SignIn, ClosedAccountCannotSignInOrRefresh) {
    // The tokens are taken while the account is still open, so the refusals below come from
    // closing it.
    tolvern::Json t = server.tokens("petrov");
    server.control("POST", "/_test/employees", {{"login", "petrov"}, {"enabled", false}});
    EXPECT_EQ(refresh(server, t["refresh_token"]).status, 400);
    // 403 and not 401: the token itself is still recognised, but its employee may no longer use
    // the API.
    EXPECT_EQ(server.api("GET", "/me", t["access_token"]).status, 403);
    Browser browser;
    Attempt a;
    // The form must be opened first, as sign_in() posts the form of the last page.
    browser.open(auth_url(server, callback.redirect_uri(), a));
    Response page = browser.sign_in("petrov", "demo");
    // The right password brings a page with the reason instead of a redirect, so no code is
    // issued.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("отключена"), std::string::npos);
}

TEST_F(SignIn, BearerTokensAreChecked) {
    std::string token = server.access_token("ivanova");
    EXPECT_EQ(server.api("GET", "/me").status, 401);
    EXPECT_EQ(server.api("GET", "/me", "garbage").status, 401);
    // A changed payload breaks the signature.
    std::size_t a = token.find('.'), b = token.find('.', a + 1);
    std::string forged = token;
    // Index a + 5 is the fifth character of the payload, counting from just after the first dot.
    // The swap always changes it: "A" becomes "B" and anything else becomes "A". Header and
    // signature stay as they were.
    forged[a + 5] = forged[a + 5] == 'A' ? 'B' : 'A';
    EXPECT_EQ(server.api("GET", "/me", forged).status, 401);
    // An ID token is no access token.
    tolvern::Json t = server.tokens("ivanova");
    // The provider signs ID tokens with its published keys too, so a valid signature is not
    // enough: the API must also tell the kinds of token apart.
    EXPECT_EQ(server.api("GET", "/me", t["id_token"]).status, 401);
    (void)b;
}

}  // namespace
