// The sign-in session against a loopback realm, with an in-memory store and,
// where the Secret Service runs, with the real one.
// Every test starts with Qt's headers, whose `signals` keyword is a macro
// that would break glib's struct fields of that name.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "nostrel/signin/auth.h"
#include "tests/nostrel/signin/auth/memory_vault.h"
#include "tests/support/support.h"
#include "tests/tolvern/oidc/fake_idp.h"

using namespace nostrel;
using namespace nostrel::auth;
using namespace testing_idp;
using testing_vault::MemoryStore;
using testing_vault::MemoryVault;
using tolvern::Json;

namespace {

// One signer for all tests, created on first use. The fake identity provider is built with it and
// the ID tokens are signed by it, so the published key and the signatures match.
const Signer& signer() {
    static Signer s("k1");
    return s;
}

// The subject "sub-1" is the one refresh_answer puts into its ID token by default. The two must
// agree, or a refresh is refused as another account.
Settings employee(const std::string& server = "https://rec.example.test") {
    Settings s;
    s.server = server;
    s.owner = "ivanova";
    s.subject = "sub-1";
    return s;
}

// What the call gives: the token, or the exception's kind and text.
template <typename F>
std::string outcome(F&& f) {
    // LoginRequired is caught ahead of AuthError, so it would keep its own prefix even if it were
    // derived from AuthError. Other exceptions pass through and fail the test. Callers that check
    // a call without a result return an empty string from their lambda.
    try {
        return "token " + f();
    } catch (const LoginRequired& e) {
        return std::string("LoginRequired: ") + e.what();
    } catch (const AuthError& e) {
        return std::string("AuthError: ") + e.what();
    }
}

// Each test gets its own fake identity provider and its own store. Sessions are still found
// through process-wide functions, so the constructor installs both and the tests change the
// provider's answers as they go.
class Auth : public ::testing::Test {
protected:
    Auth() : idp(signer()), store(std::make_shared<MemoryStore>()) {
        idp.use();
        // Every call of the factory makes a new vault on the same store, so what one session
        // writes another can read. The lambda holds its own shared pointer, which keeps the store
        // alive for as long as the factory is installed.
        set_backend_factory([s = store] { return std::make_unique<MemoryVault>(s); });
        // Every refresh answers with the next pair of tokens for "sub-1".
        idp.on_token([this](const httplib::Params& form, httplib::Response& res) {
            // The handler runs on a thread of the HTTP server, so the list of forms needs the
            // lock. The running number goes into the tokens: the first refresh gives "access-1"
            // and "refresh-1", which lets a test tell from a token which request produced it.
            std::lock_guard lock(forms_mutex);
            forms.push_back(form);
            int n = ++issued;
            res.set_content(tolvern::json_compact(refresh_answer(n)), "application/json");
        });
    }
    // The factory is process-wide, so it is taken out again to keep this test's store from serving
    // later tests.
    ~Auth() override { set_backend_factory({}); }

    // Another `sub` makes the answer belong to another account while it stays correctly signed.
    Json refresh_answer(int n, const std::string& sub = "sub-1") {
        return Json{{"access_token", "access-" + std::to_string(n)},
                    {"refresh_token", "refresh-" + std::to_string(n)},
                    {"expires_in", 300},
                    {"id_token", signer().token(id_claims(sub))}};
    }
    // An answer without an ID token, enough for remember(). With the default 300 seconds the
    // access token is used as it is, while tests that want a refresh on the first call pass 20.
    static Json tokens(const std::string& access, const std::string& refresh,
                       double expires_in = 300) {
        return Json{
            {"access_token", access}, {"refresh_token", refresh}, {"expires_in", expires_in}};
    }

    FakeIdp idp;
    std::shared_ptr<MemoryStore> store;
    std::mutex forms_mutex;
    // Forms of token requests in order of arrival. Only the handler set in the constructor fills
    // it, so it stays as it is once a test installs a handler of its own.
    std::vector<httplib::Params> forms;
    std::atomic<int> issued = 0;
};

// Works out the digest directly with OpenSSL, so the test does not depend on the hashing of the
// code it checks. The 32 bytes give 64 hex digits.
std::string sha256_hex(const std::string& text) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<char*>(d), 32).toHex().toStdString();
}

}  // namespace

TEST(AuthRules, SessionKey) {
    Settings s = employee("https://rec.example.test/api//");
    // The hashed text is the server, issuer, client id, login and subject, joined by newlines.
    // Trailing slashes are removed from the server first, so ".../api//" and ".../api" lead to the
    // same session. A change to this format changes the key, and tokens stored under the old key
    // are no longer found.
    const std::string expected =
        sha256_hex("https://rec.example.test/api\n" + tolvern::oidc::ISSUER() +
                   "\noauth-client-recorder-desktop\nivanova\nsub-1");
    EXPECT_EQ(session_key(s), expected);
    EXPECT_EQ(session_key(s).size(), 64u);
    Settings plain = employee("https://rec.example.test/api");
    EXPECT_EQ(session_key(plain), expected);
    // The unary plus turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share a braced list. Each one changes a single field of a
    // fresh copy, so every field is shown to matter by itself.
    for (auto change :
         {+[](Settings& x) { x.server = "https://other.test"; },
          +[](Settings& x) { x.owner = "petrov"; }, +[](Settings& x) { x.subject = "sub-2"; }}) {
        Settings other = plain;
        change(other);
        EXPECT_NE(session_key(other), expected);
    }
}

// There are two refusals: BAD for an address that cannot be parsed, such as one with port 99999,
// above the highest port 65535, and REFUSED for a readable address of an unsuitable kind. Accepted
// addresses come back without trailing slashes.
TEST(AuthRules, ValidateServer) {
    const std::string BAD = "AuthError: Некорректный адрес сервера";
    const std::string REFUSED =
        "AuthError: Для SSO укажите HTTPS-адрес сервера без логина, пароля и параметров";
    struct Case {
        const char* address;
        bool local;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"https://rec.example.test", false, "token https://rec.example.test"},
             {"https://rec.example.test/api//", false, "token https://rec.example.test/api"},
             {"https://rec.example.test:8443/", false, "token https://rec.example.test:8443"},
             {"https://rec.example.test:99999", false, BAD},
             {"https://rec.example.test:port", false, BAD},
             {"https://[::1", false, BAD},
             {"http://rec.example.test", false, REFUSED},
             {"http://127.0.0.1:47801", false, REFUSED},
             {"http://127.0.0.1:47801/", true, "token http://127.0.0.1:47801"},
             {"http://localhost:8000", true, "token http://localhost:8000"},
             {"http://[::1]:8000", true, "token http://[::1]:8000"},
             {"http://rec.example.test", true, REFUSED},
             {"https://rec.example.test/?a=1", false, REFUSED},
             {"https://rec.example.test/#top", false, REFUSED},
             {"https://user@rec.example.test", false, REFUSED},
             {"https://user:pw@rec.example.test", false, REFUSED},
             {"https://", false, REFUSED},
             {"ftp://rec.example.test", false, REFUSED},
             {"rec.example.test", false, REFUSED},
         }) {
        EXPECT_EQ(outcome([&] { return validate_server(c.address, c.local); }), c.expected)
            << c.address;
    }
}

// Two threads ask for a token that is due for renewal. One request must serve both: a second one
// would be numbered 2 and show up in the hit count and as "access-2".
TEST_F(Auth, ConcurrentRefreshMakesOneRequest) {
    Settings s = employee();
    auto session = remember(s, tokens("a0", "r0", 20));  // 20 s: renewed at once
    // The registry hands back the very object that remember() made, so the two threads below
    // compete for one session and not for two with the same key.
    EXPECT_EQ(session_for(s), session);
    std::string got[2];
    std::thread t1([&] { got[0] = session->access_token(); });
    std::thread t2([&] { got[1] = session_for(s)->access_token(); });
    t1.join();
    t2.join();
    EXPECT_EQ(idp.token_hits, 1);
    EXPECT_EQ(got[0], "access-1");
    EXPECT_EQ(got[1], "access-1");
    // The identity provider replaces the refresh token on each refresh, so the new one has to
    // reach the store in place of "r0".
    EXPECT_EQ(store->get(session->key()), "refresh-1");
    ASSERT_EQ(forms.size(), 1u);
    const auto& form = forms[0];
    EXPECT_EQ(form.find("grant_type")->second, "refresh_token");
    EXPECT_EQ(form.find("client_id")->second, "oauth-client-recorder-desktop");
    EXPECT_EQ(form.find("refresh_token")->second, "r0");
    // A valid token is used without asking again; invalidating another token
    // changes nothing, invalidating this one renews it.
    EXPECT_EQ(session->access_token(), "access-1");
    session->invalidate("access-0");
    EXPECT_EQ(session->access_token(), "access-1");
    session->invalidate("access-1");
    EXPECT_EQ(session->access_token(), "access-2");
    EXPECT_EQ(idp.token_hits, 2);
    // The end is measured on the monotonic clock. The answer grants 300 seconds, so 200 leaves
    // room for a slow run.
    EXPECT_GT(session->token_end(), monotonic_now() + 200);
}

// A refusal by the identity provider is final for the session: the stored token is deleted and
// later calls repeat the same error from memory.
TEST_F(Auth, InvalidGrantSticksAndDeletesTheStoredToken) {
    Settings s = employee();
    auto session = remember(s, tokens("a0", "r0", 20));
    idp.on_token([](const httplib::Params&, httplib::Response& res) {
        res.status = 400;
        res.set_content(R"({"error":"invalid_grant"})", "application/json");
    });
    const std::string expired = "LoginRequired: Сессия истекла — нужно войти заново";
    EXPECT_EQ(outcome([&] { return session->access_token(); }), expired);
    EXPECT_FALSE(store->get(session->key()));
    // Taken after the first failure as the baseline. The calls below must add neither a store
    // operation nor a token request. Looking into the store with get() does not count as an
    // operation.
    int store_ops = store->operations();
    EXPECT_EQ(outcome([&] { return session->access_token(); }), expired);
    EXPECT_EQ(outcome([&] { return session_for(s)->access_token(); }), expired);
    EXPECT_EQ(idp.token_hits, 1);
    EXPECT_EQ(store->operations(), store_ops);

    // A new sign-in ends it.
    auto fresh = remember(s, tokens("a1", "r1"));
    // Signing in again makes a new session object and closes the old one, so a holder of the old
    // pointer gets an error and not the new tokens.
    EXPECT_NE(fresh, session);
    EXPECT_EQ(fresh->access_token(), "a1");
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "LoginRequired: Сессия закрыта — нужно войти заново");
}

// The answers fail in different ways: a 503 that is not JSON, a 500 with a JSON error, an array in
// place of an object, and an object without a refresh token. In none of these cases may the
// session drop "r0" or remember the failure, so each call asks again.
TEST_F(Auth, TemporaryFailuresKeepTheStoredToken) {
    Settings s = employee();
    auto session = remember(s, tokens("a0", "r0", 20));
    idp.on_token([](const httplib::Params&, httplib::Response& res) {
        res.status = 503;
        res.set_content("<html>down</html>", "text/html");
    });
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "AuthError: SSO временно недоступен. Запись остаётся на компьютере");
    idp.on_token([](const httplib::Params&, httplib::Response& res) {
        res.status = 500;
        res.set_content(R"({"error":"server_error"})", "application/json");
    });
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "AuthError: SSO временно не обновляет сессию. Попробуйте позже");
    idp.on_token([](const httplib::Params&, httplib::Response& res) {
        res.set_content(R"(["not", "an object"])", "application/json");
    });
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "AuthError: Некорректный ответ SSO");
    idp.on_token([](const httplib::Params&, httplib::Response& res) {
        res.set_content(R"({"access_token":"a9","expires_in":300})", "application/json");
    });
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "AuthError: SSO не выдал полноценную сессию");
    // Checked after all four answers, so none of them has replaced or deleted the token.
    EXPECT_EQ(store->get(session->key()), "r0");

    // The identity provider unreachable altogether.
    tolvern::oidc::use_issuer("http://127.0.0.1:1/realms/kavri-ai");
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "AuthError: SSO временно недоступен. Запись остаётся на компьютере");
    EXPECT_EQ(store->get(session->key()), "r0");
    // Back again: the same session succeeds.
    idp.use();
    idp.on_token([this](const httplib::Params&, httplib::Response& res) {
        res.set_content(tolvern::json_compact(refresh_answer(7)), "application/json");
    });
    EXPECT_EQ(session->access_token(), "access-7");
}

// A valid refresh for the wrong subject must not switch the user. The settings name "sub-1" and
// the ID token says "sub-2", so the new tokens are discarded and "r0" stays in the store.
TEST_F(Auth, AnotherAccountIsRefusedAndStoresNothing) {
    Settings s = employee();
    auto session = remember(s, tokens("a0", "r0", 20));
    idp.on_token([this](const httplib::Params&, httplib::Response& res) {
        res.set_content(tolvern::json_compact(refresh_answer(1, "sub-2")), "application/json");
    });
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "LoginRequired: SSO вернул другую учётную запись. Повторите вход");
    EXPECT_EQ(store->get(session->key()), "r0");
    // An ID token that does not verify fails with its own text.
    idp.on_token([](const httplib::Params&, httplib::Response& res) {
        Json answer = tokens("a1", "r1");
        // The signature is good, since the same signer makes it, but the claims are those of an
        // access token. The refusal therefore comes from checking the claims and not the key.
        answer["id_token"] = signer().token(access_claims());
        res.set_content(tolvern::json_compact(answer), "application/json");
    });
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "AuthError: Недействительный или истёкший токен SSO");
    EXPECT_EQ(idp.certs_hits, 2) << "a new verifier, and so a key fetch, for each refresh";
}

// A refused write makes remember() throw, and the sign-in does not count: the next session finds
// nothing stored and reports that nobody is signed in.
TEST_F(Auth, StoreFailuresAreRememberedWithTheirText) {
    Settings s = employee();
    store->fail_write = true;
    EXPECT_EQ(outcome([&] {
                  remember(s, tokens("a0", "r0"));
                  return std::string();
              }),
              "AuthError: Не удалось сохранить вход в системное хранилище");
    store->fail_write = false;
    EXPECT_EQ(outcome([&] { return session_for(s)->access_token(); }),
              "LoginRequired: Вход не выполнен — нужно войти");

    store->fail_read = true;
    // The store is read again here although the previous call found nothing, otherwise the text
    // below would still say that nobody is signed in.
    auto session = session_for(s);
    const std::string read_text =
        "LoginRequired: Не удалось прочитать системное хранилище. Повторите вход в настройках";
    EXPECT_EQ(outcome([&] { return session->access_token(); }), read_text);
    // The store works again, yet this session keeps its first answer, as the unchanged operation
    // count below confirms.
    store->fail_read = false;
    int ops = store->operations();
    EXPECT_EQ(outcome([&] { return session->access_token(); }), read_text);
    EXPECT_EQ(store->operations(), ops) << "the store is not touched again";
    // Without a refresh token there is nothing to send, so the identity provider is not asked at
    // all.
    EXPECT_EQ(idp.token_hits, 0);

    // Install checks the answer before anything else.
    EXPECT_EQ(outcome([&] {
                  // A lifetime of 0 seconds makes the answer incomplete, even with both tokens
                  // present.
                  remember(s, tokens("a0", "r0", 0));
                  return std::string();
              }),
              "AuthError: SSO не выдал полноценную сессию");
    // Built directly and not through remember(), so that it can be closed before tokens arrive. A
    // refresh that finishes after a logout or a new sign-in meets the same state.
    auto closed = std::make_shared<Session>(s);
    closed->close();
    EXPECT_EQ(outcome([&] {
                  closed->install(tokens("a0", "r0"));
                  return std::string();
              }),
              "AuthError: Сессия закрыта. Повторите вход");
}

// Logging out closes the session, deletes the stored token and revokes it at the identity
// provider. A closed session stays closed: the registry gives out a new one, which finds an empty
// store.
TEST_F(Auth, LogoutDeletesAndRevokes) {
    Settings s = employee();
    auto session = remember(s, tokens("a0", "r0"));
    session->logout();
    EXPECT_TRUE(session->closed());
    EXPECT_FALSE(store->get(session->key()));
    auto revoked = idp.revocations();
    ASSERT_EQ(revoked.size(), 1u);
    // It is the refresh token that gets revoked, since that is the one able to obtain further
    // access tokens.
    EXPECT_EQ(revoked[0].find("token")->second, "r0");
    EXPECT_EQ(revoked[0].find("client_id")->second, "oauth-client-recorder-desktop");
    EXPECT_EQ(revoked[0].find("token_type_hint")->second, "refresh_token");
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "LoginRequired: Сессия закрыта — нужно войти заново");
    auto next = session_for(s);
    EXPECT_NE(next, session);
    EXPECT_EQ(outcome([&] { return next->access_token(); }),
              "LoginRequired: Вход не выполнен — нужно войти");

    // Revocation failures are ignored; store failures are not.
    auto again = remember(s, tokens("a1", "r1"));
    tolvern::oidc::use_issuer("http://127.0.0.1:1/realms/kavri-ai");
    // Must not throw although the identity provider cannot be reached: the local token is deleted
    // all the same, so the user is signed out on this computer.
    again->logout();
    EXPECT_FALSE(store->get(again->key()));
    auto third = remember(s, tokens("a2", "r2"));
    store->fail_delete = true;
    // A refused delete has to reach the caller, because the token is then still in the store.
    EXPECT_THROW(third->logout(), AuthError);
}

// The server address is part of the session key, so signing in at one server gives no access at
// another, even for the same employee. Looking up the second session leaves the first one's token
// in place.
TEST_F(Auth, ChangedServerGivesAnotherSession) {
    Settings a = employee("https://a.example.test");
    Settings b = employee("https://b.example.test");
    auto sa = remember(a, tokens("a0", "r0"));
    auto sb = session_for(b);
    EXPECT_NE(sa, sb);
    EXPECT_NE(sa->key(), sb->key());
    EXPECT_EQ(outcome([&] { return sb->access_token(); }),
              "LoginRequired: Вход не выполнен — нужно войти");
    EXPECT_EQ(store->get(sa->key()), "r0");
}

// A new sign-in does not wait for a refresh that is hanging on the network,
// and that refresh cannot overwrite the new sign-in's stored token.
TEST_F(Auth, RememberDoesNotWaitForARunningRefresh) {
    Settings s = employee();
    auto old = remember(s, tokens("a0", "r0", 20));
    // A handshake between the test and the handler: `entered` says that the refresh has reached
    // the server, `release` lets it answer. Both flags are guarded by the mutex.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    idp.on_token([&](const httplib::Params&, httplib::Response& res) {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        // The limit of ten seconds keeps the server thread from waiting forever if the test does
        // not get as far as the release.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        res.set_content(tolvern::json_compact(refresh_answer(1)), "application/json");
    });
    std::string refreshed;
    std::thread t([&] { refreshed = outcome([&] { return old->access_token(); }); });
    {
        std::unique_lock lock(m);
        // Only from here on is the refresh certain to be in progress. Without this wait remember()
        // could run before the thread has sent anything, and the test would show nothing about the
        // overlap.
        cv.wait(lock, [&] { return entered; });
    }
    auto fresh = remember(s, tokens("new-access", "new-refresh"));
    bool refresh_still_running;
    {
        // The flag changes under the mutex, so the handler cannot miss the notification between
        // testing it and going to sleep.
        std::lock_guard lock(m);
        refresh_still_running = !release;
        release = true;
        cv.notify_all();
    }
    // The thread writes `refreshed`, so it may be read only after the join.
    t.join();
    EXPECT_TRUE(refresh_still_running);
    // The late answer meets a session that remember() has closed. It is refused before anything is
    // written, which is why "new-refresh" is still stored below.
    EXPECT_EQ(refreshed, "AuthError: Сессия закрыта. Повторите вход");
    EXPECT_EQ(store->get(fresh->key()), "new-refresh");
    EXPECT_EQ(session_for(s)->access_token(), "new-access");
}

// ----- The Secret Service (Linux) -----

namespace {

// Only the exact value "1" counts; an unset variable or any other text means that the service is
// absent.
bool secret_service_here() {
    const char* v = std::getenv("ORVANTA_TEST_SECRET_SERVICE");
    return v && std::string(v) == "1";
}

// Calls a method of the Secret Service on the session bus.
GVariant* call_secrets(const char* method, GVariant* args) {
    // The caller owns the returned variant and has to unref it. Null means that the call failed
    // and that the failure is already recorded, so callers just stop.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return nullptr;
    }
    // Waits at most 5000 milliseconds, so a service that does not answer fails the test and does
    // not hang it.
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                    "org.freedesktop.Secret.Service", method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!r) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    g_object_unref(bus);
    return r;
}

}  // namespace

TEST(SecretService, StoresReadsAndDeletes) {
    if (!secret_service_here()) {
        GTEST_SKIP() << "no test Secret Service (run under scripts/with-test-services.sh)";
    }
    NativeVault vault(system_vault_backend());
    // The process id keeps runs at the same time from touching each other's entry.
    const std::string key = "orvanta-test-" + std::to_string(::getpid());
    EXPECT_FALSE(vault.read(key));
    // The Cyrillic part checks that text outside ASCII survives the store unchanged.
    vault.write(key, "refresh-токен");
    EXPECT_EQ(vault.read(key), "refresh-токен");
    vault.write(key, "second");
    EXPECT_EQ(vault.read(key), "second");
    vault.remove(key);
    EXPECT_FALSE(vault.read(key));
    vault.remove(key);  // nothing stored: no error
}

// Locking the collection gives the texts of the failed read and write at
// once, without any prompt. Runs in a keyring of its own, since a locked
// collection cannot be unlocked again without a prompt.
TEST(SecretService, LockedCollectionFailsWithoutPrompt) {
    // The test runs in two processes. The outer one, without the variable, starts this same
    // program on a private session bus with only this test selected, and takes its exit status as
    // the result. The inner one finds the variable set and goes on to the real check.
    if (!std::getenv("ORVANTA_PRIVATE_KEYRING")) {
        if (!secret_service_here() || std::system("command -v dbus-run-session >/dev/null") != 0) {
            GTEST_SKIP() << "no test Secret Service";
        }
        std::string cmd =
            "ORVANTA_PRIVATE_KEYRING=1 dbus-run-session -- " +
            (testing_support::source_dir() / "scripts/with-test-services.sh").string() + " /proc/" +
            std::to_string(::getpid()) +
            "/exe --gtest_filter=SecretService.LockedCollectionFailsWithoutPrompt";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        // The outer process stops here, so the keyring it shares with other tests does not get
        // locked.
        return;
    }
    ASSERT_TRUE(secret_service_here());
    auto store = std::make_shared<NativeVault>(system_vault_backend());
    store->write("before-lock", "value");
    // A session whose token is due for renewal, stored before the lock.
    Settings s = employee();
    // With 20 seconds left the access token is not used as it stands. The session has to renew it
    // and for that needs the stored refresh token, which is out of reach once the collection is
    // locked.
    auto session =
        remember(s, Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 20}});
    GVariant* alias = call_secrets("ReadAlias", g_variant_new("(s)", "default"));
    ASSERT_TRUE(alias);
    const gchar* path = nullptr;
    // The "&" borrows the path from the variant without copying, so `alias` must not be released
    // before the path has been used for the last time.
    g_variant_get(alias, "(&o)", &path);
    // The service answers "/" when the alias points to no collection, and then there would be
    // nothing to lock.
    ASSERT_STRNE(path, "/");
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", path);
    // Building the arguments consumes the builder, so it needs no clearing of its own.
    GVariant* locked = call_secrets("Lock", g_variant_new("(ao)", &objects));
    ASSERT_TRUE(locked);
    g_variant_unref(locked);
    g_variant_unref(alias);

    auto t0 = std::chrono::steady_clock::now();
    // The read is expected to throw before the optional is dereferenced. If it succeeded, the
    // outcome would show the stored value and the comparison would fail.
    EXPECT_EQ(outcome([&] { return *store->read("before-lock"); }),
              "AuthError: Не удалось прочитать системное хранилище. Повторите вход в настройках");
    EXPECT_EQ(outcome([&] {
                  store->write("after-lock", "value");
                  return std::string();
              }),
              "AuthError: Не удалось сохранить вход в системное хранилище");
    // The session on the real store: the read text, as a sign-in reason.
    EXPECT_EQ(outcome([&] { return session->access_token(); }),
              "LoginRequired: Не удалось прочитать системное хранилище. Повторите вход в "
              "настройках");
    // One limit for the two vault calls and the session call together. A prompt would leave them
    // waiting for an answer that nobody gives.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5))
        << "nothing waited for a person";
}
