// Token verification with minted tokens against a loopback realm.
#include <gtest/gtest.h>

#include <thread>

#include "tests/tolvern/oidc/fake_idp.h"
#include "tolvern/build_config.h"
#include "tolvern/oidc.h"

using namespace tolvern;
using namespace testing_idp;
namespace oidc = tolvern::oidc;

namespace {

// Function-local statics: each RSA key is generated once per process, on first use, and shared by
// the tests.
const Signer& k1() {
    static Signer s("k1");
    return s;
}
const Signer& k2() {
    static Signer s("k2");
    return s;
}

// Gives every test its own realm with hit counters at zero, and points the process at it before a
// verifier is made. The clock is a plain number that tests move by hand.
class Oidc : public ::testing::Test {
protected:
    Oidc() : idp(k1()) { idp.use(); }

    oidc::TokenVerifier verifier() {
        // The verifier reads the fixture's clock through this pointer, so it must not outlive the
        // test. This clock drives the key cache only: token times are minted from the system time
        // and are judged against it, although the clock here starts at 1000.
        return oidc::TokenVerifier([this] { return clock; });
    }

    // The text of the refusal, or "" when the token passes.
    static std::string outcome(oidc::TokenVerifier& v, const std::string& token, bool id = false,
                               std::optional<std::string> nonce = std::nullopt) {
        try {
            v.verify(token, id, nonce);
            return "";
        } catch (const oidc::AuthUnavailable& e) {
            // The prefix tells "the keys could not be obtained" apart from "the token was
            // refused".
            return std::string("unavailable: ") + e.what();
        } catch (const oidc::AuthError& e) {
            return e.what();
        }
    }

    FakeIdp idp;
    double clock = 1000;
};

// Many different refusals share this text, so a row expecting it shows that the token was refused
// but not which check did it.
const std::string INVALID = "Недействительный или истёкший токен SSO";

}  // namespace

TEST(OidcConstants, IssuerComesFromTheBuild) {
    // No fixture is used here, because a live realm would have replaced the issuer that comes from
    // the build.
    EXPECT_EQ(oidc::ISSUER(),
              std::string(build::IDP_SCHEME) + "://" + build::IDP_HOST + "/realms/kavri-ai");
    EXPECT_EQ(oidc::OIDC(), oidc::ISSUER() + "/protocol/openid-connect");
}

// Refusals that come before any key is fetched.
TEST_F(Oidc, SizeAndAlgorithmAreCheckedBeforeAnyFetch) {
    auto v = verifier();
    // The limit is 32768 characters: one more is refused for its size, while exactly that many
    // gets past the size check and fails because the text has no token structure.
    EXPECT_EQ(outcome(v, std::string(32769, 'a')), "Некорректный токен SSO");
    EXPECT_EQ(outcome(v, std::string(32768, 'a')), INVALID);
    Json claims = access_claims();
    // Four ways to be unsupported: a symmetric algorithm, no signature at all, a missing key
    // identifier, and an identifier that is a number instead of a string.
    for (const Json& header : {Json{{"alg", "HS256"}, {"kid", "k1"}}, Json{{"alg", "none"}},
                               Json{{"alg", "RS256"}}, Json{{"alg", "RS256"}, {"kid", 1}}}) {
        EXPECT_EQ(outcome(v, k1().token(claims, header)), "Неподдерживаемый токен") << header;
    }
    // The header decides before the other segments are looked at: a symmetric
    // token is unsupported whatever its payload or signature hold.
    const std::string hmac = k1().token(claims, Json{{"alg", "HS256"}, {"kid", "k1"}});
    const auto dot1 = hmac.find('.'), dot2 = hmac.rfind('.');
    // The first token has a broken signature segment, the second a broken payload; the header is
    // intact in both.
    for (const std::string& token :
         {hmac.substr(0, dot2) + ".!!!", hmac.substr(0, dot1) + ".!!!" + hmac.substr(dot2)}) {
        EXPECT_EQ(outcome(v, token), "Неподдерживаемый токен") << token;
    }
    EXPECT_EQ(outcome(v, "a.b"), INVALID);
    // The realm counts failed answers as well, so zero means no request was sent.
    EXPECT_EQ(idp.certs_hits, 0);
}

TEST_F(Oidc, ClaimRules) {
    auto v = verifier();
    // A null value removes the claim, which is how the "no ..." rows are built. The claims are
    // taken by value, so the shared samples stay unchanged.
    auto with = [](Json c, const char* name, Json value) {
        if (value.is_null()) {
            c.erase(name);
        } else {
            c[name] = value;
        }
        return c;
    };
    const double t = now();
    const Json a = access_claims();
    const Json i = id_claims("sub-1", "n-1");
    struct Case {
        const char* what;
        Json claims;
        bool id;
        std::string expected;
    };
    // The time rows bracket the tolerance: 200 s past "exp" or ahead of "nbf" still passes, 400 s
    // does not. A missing subject gets the general refusal, while an empty or numeric one gets its
    // own text. An ID token may omit "azp" only with a single audience; with two it must name the
    // desktop client. The web client is accepted as "azp" in an access token but not in an ID
    // token.
    std::vector<Case> cases = {
        {"access token", a, false, ""},
        {"expired 200 s ago", with(a, "exp", t - 200), false, ""},
        {"expired 400 s ago", with(a, "exp", t - 400), false, INVALID},
        {"not before in 200 s", with(a, "nbf", t + 200), false, ""},
        {"not before in 400 s", with(a, "nbf", t + 400), false, INVALID},
        {"exp not a number", with(a, "exp", "soon"), false, INVALID},
        {"no iat", with(a, "iat", nullptr), false, INVALID},
        {"no exp", with(a, "exp", nullptr), false, INVALID},
        {"other issuer", with(a, "iss", oidc::ISSUER() + "x"), false, INVALID},
        {"audience in a list", with(a, "aud", Json::array({"x", oidc::AUDIENCE})), false, ""},
        {"other audience", with(a, "aud", "account"), false, INVALID},
        {"empty subject", with(a, "sub", ""), false, "В токене нет сотрудника"},
        {"subject a number", with(a, "sub", 5), false, "В токене нет сотрудника"},
        {"no subject", with(a, "sub", nullptr), false, INVALID},
        {"web client", with(a, "azp", oidc::WEB_CLIENT), false, ""},
        {"typ ID", with(a, "typ", "ID"), false, "Токен предназначен другому приложению"},
        {"other azp", with(a, "azp", "other"), false, "Токен предназначен другому приложению"},
        {"no azp", with(a, "azp", nullptr), false, "Токен предназначен другому приложению"},
        {"ID token", i, true, ""},
        {"ID token as access token", i, false, INVALID},
        {"access token as ID token", a, true, INVALID},
        {"ID token, one audience, no azp", with(i, "azp", nullptr), true, ""},
        {"ID token, two audiences, no azp",
         with(with(i, "azp", nullptr), "aud", Json::array({oidc::DESKTOP_CLIENT, "other"})), true,
         "ID token предназначен другому приложению"},
        {"ID token, two audiences, our azp",
         with(i, "aud", Json::array({oidc::DESKTOP_CLIENT, "other"})), true, ""},
        {"ID token, web azp", with(i, "azp", oidc::WEB_CLIENT), true,
         "ID token предназначен другому приложению"},
        {"ID token, other nonce", with(i, "nonce", "n-2"), true,
         "Ответ SSO не относится к этому входу"},
        {"ID token, no nonce", with(i, "nonce", nullptr), true,
         "Ответ SSO не относится к этому входу"},
    };
    for (const Case& c : cases) {
        // ID token rows are verified with the expected nonce "n-1", access token rows with none.
        EXPECT_EQ(outcome(v, k1().token(c.claims), c.id,
                          c.id ? std::optional<std::string>("n-1") : std::nullopt),
                  c.expected)
            << c.what;
    }
    // Without an expected nonce the claim is not looked at.
    EXPECT_EQ(outcome(v, k1().token(with(i, "nonce", "x")), true), "");
    // A signature by another key under our key's name; a changed payload.
    EXPECT_EQ(outcome(v, k2().token(a, Json{{"alg", "RS256"}, {"kid", "k1"}})), INVALID);
    std::string good = k1().token(a);
    std::string forged = k1().token(with(a, "sub", "admin"));
    // Joins the header and altered payload of one token to the signature of the other. Both
    // headers are identical, so the payload is the only difference.
    forged = forged.substr(0, forged.rfind('.')) + good.substr(good.rfind('.'));
    EXPECT_EQ(outcome(v, forged), INVALID);
    // The claims come back.
    EXPECT_EQ(v.verify(good).at("sub"), "sub-1");
    // The clock stood still throughout, so one fetch served all the checks above.
    EXPECT_EQ(idp.certs_hits, 1);
}

TEST_F(Oidc, KeyCacheTiming) {
    auto v = verifier();
    const std::string t1 = k1().token(access_claims());
    const std::string t2 = k2().token(access_claims());
    EXPECT_EQ(outcome(v, t1), "");
    clock += 200;
    EXPECT_EQ(outcome(v, t1), "");
    EXPECT_EQ(idp.certs_hits, 1) << "two checks within 300 s, one fetch";

    // A key rotated in: unknown within 30 s of the fetch, fetched after.
    idp.set_keys(Json{{"keys", Json::array({k1().jwk(), k2().jwk()})}});
    // Sets the clock back to 10 s after the fetch made at 1000. The unknown k2 may not trigger
    // another request yet; at 1040 the pause of 30 s is over and it may.
    clock = 1010;
    EXPECT_EQ(outcome(v, t2), "Неизвестный ключ SSO");
    EXPECT_EQ(idp.certs_hits, 1);
    clock = 1040;
    EXPECT_EQ(outcome(v, t2), "");
    EXPECT_EQ(idp.certs_hits, 2);
    // An unknown key again after 30 s: one more fetch, still unknown.
    clock = 1075;
    EXPECT_EQ(outcome(v, k1().token(access_claims(), Json{{"alg", "RS256"}, {"kid", "k9"}})),
              "Неизвестный ключ SSO");
    EXPECT_EQ(idp.certs_hits, 3);
    // Stale after 300 s: fetched again.
    clock = 1075 + 301;
    EXPECT_EQ(outcome(v, t1), "");
    EXPECT_EQ(idp.certs_hits, 4);
}

TEST_F(Oidc, UnavailableKeysAreAskedForAtMostEvery30s) {
    auto v = verifier();
    const std::string t1 = k1().token(access_claims());
    const std::string unavailable = "unavailable: SSO временно недоступен";
    idp.set_certs_status(500);
    EXPECT_EQ(outcome(v, t1), unavailable);
    // At 1029 the failure is repeated from memory; at 1031, two seconds further on, the pause has
    // passed and the realm is asked again.
    clock += 29;
    EXPECT_EQ(outcome(v, t1), unavailable);
    EXPECT_EQ(idp.certs_hits, 1) << "no second request within 30 s";
    clock += 2;
    idp.set_certs_status(200);
    EXPECT_EQ(outcome(v, t1), "");
    EXPECT_EQ(idp.certs_hits, 2);

    // A failed fetch keeps the old cache: its keys still serve while fresh,
    // and a stale cache is not refetched within the pause.
    idp.set_certs_status(503);
    // The last good fetch was at 1031, so at 1332 the keys are stale and a third request is sent,
    // which fails. Ten seconds later no fourth one follows. The token is refused both times
    // although its key had been cached: stale keys do not serve.
    clock += 301;
    EXPECT_EQ(outcome(v, t1), unavailable);
    clock += 10;
    EXPECT_EQ(outcome(v, t1), unavailable);
    EXPECT_EQ(idp.certs_hits, 3);
}

TEST_F(Oidc, KeySetFiltering) {
    // The same key material and identifier as k1, so its "use" is the only reason to reject it.
    Json enc = k1().jwk();
    enc["use"] = "enc";
    Json ec{{"kid", "e1"}, {"kty", "EC"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}};
    // Right key type, wrong algorithm: the entry must be skipped without spoiling the good key
    // that stands beside it.
    Json hs{{"kid", "h1"}, {"kty", "RSA"}, {"alg", "RS512"}, {"n", "AA"}, {"e", "AQAB"}};
    const std::string t1 = k1().token(access_claims());
    struct Case {
        Json keys;
        std::string expected;
    };
    Json bare = k1().jwk();
    // Both fields are optional: a key that states neither its use nor its algorithm is still
    // accepted.
    bare.erase("use");
    bare.erase("alg");
    Json broken = k1().jwk();
    // A modulus that is not base64url makes the key unusable. A set left with no usable key counts
    // as unavailable, not as an unknown key.
    broken["n"] = "!!";
    for (const Case& c : std::vector<Case>{
             {Json::array({enc}), "unavailable: SSO временно недоступен"},
             {Json::array({ec, hs, enc, k1().jwk()}), ""},
             {Json::array({bare}), ""},
             {Json::array({broken}), "unavailable: SSO временно недоступен"},
             {Json::array(), "unavailable: SSO временно недоступен"},
             {Json("keys"), "unavailable: SSO временно недоступен"},
         }) {
        idp.set_keys(Json{{"keys", c.keys}});
        // A new verifier for each row starts with an empty cache; a shared one could answer from
        // the previous row's keys.
        auto v = verifier();
        EXPECT_EQ(outcome(v, t1), c.expected) << c.keys;
    }
}

// Threads share the cache: one fetch for all of them.
TEST_F(Oidc, ThreadsShareOneFetch) {
    // Built without the fixture's clock, a plain double that is not meant to be shared between
    // threads.
    oidc::TokenVerifier v;
    const std::string t1 = k1().token(access_claims());
    std::vector<std::thread> threads;
    std::atomic<int> passed = 0;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (outcome(v, t1).empty()) {
                ++passed;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(passed, 4);
    // Four passes on one request mean that a thread arriving during the fetch waits for its result
    // instead of failing or sending its own.
    EXPECT_EQ(idp.certs_hits, 1);
}
