// The macOS updater bridge against a library of the tests' own with the four
// functions, calling back from its own threads; tokens come from a real
// sign-in at the stand-in.
#include <gtest/gtest.h>

#include <QLibrary>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

#include "nostrel/signin/auth.h"
#include "nostrel/updates/sparkle_bridge.h"
#include "tests/nostrel/server/standin.h"
#include "tests/support/support.h"

using namespace nostrel::sparkle_mac;

namespace {

// Filled in place by the library through a bare pointer, so the order, types and array size here
// must match the library's own struct; a mismatch would compile and then read the wrong bytes.
struct FakeState {
    int creates, authorizations, checks, closes;
    // Read as a C string, up to the first zero byte.
    char token[4096];
    double seconds;
};

// Opens the same library file that the tests give to MacUpdates, so both work with one loaded
// image: what the bridge calls there shows up in state(), and event() and busy() call back into
// the bridge.
class Fake {
public:
    Fake() : lib_(ORVANTA_FAKE_UPDATER) {
        lib_.load();
        state_ = reinterpret_cast<void (*)(FakeState*)>(lib_.resolve("fake_updater_state"));
        reset_ = reinterpret_cast<void (*)()>(lib_.resolve("fake_updater_reset"));
        event_ = reinterpret_cast<void (*)(int, const char*)>(lib_.resolve("fake_updater_event"));
        busy_ = reinterpret_cast<int (*)()>(lib_.resolve("fake_updater_busy"));
        // QLibrary's destructor does not unload, so counts of an earlier test could still be
        // there. Build the Fake before the bridge, or this reset would wipe the bridge's create
        // call.
        reset_();
    }
    FakeState state() {
        FakeState s{};
        state_(&s);
        return s;
    }
    void event(int kind, const char* text) { event_(kind, text); }
    int busy() { return busy_(); }

private:
    QLibrary lib_;
    void (*state_)(FakeState*);
    void (*reset_)();
    void (*event_)(int, const char*);
    int (*busy_)();
};

}  // namespace

TEST(SparkleBridge, AvailableOnlyForAnInstalledMacBuild) {
    EXPECT_TRUE(доступно(true, true));
    EXPECT_FALSE(доступно(true, false));
    EXPECT_FALSE(доступно(false, true));
    // The path is only looked at as text; no such file has to exist.
    EXPECT_EQ(library_path().filename(), "libOrvantaUpdater.dylib");
    EXPECT_EQ(library_path().parent_path().filename(), "Frameworks");
}

TEST(SparkleBridge, ALibraryThatIsMissingOrIncompleteFailsCleanly) {
    testing_support::TempDir t;
    EXPECT_THROW(MacUpdates([] { return nostrel::Settings{}; }, [] { return false; },
                            t / "libOrvantaUpdater.dylib"),
                 std::runtime_error);
    EXPECT_THROW(MacUpdates([] { return nostrel::Settings{}; }, [] { return false; },
                            ORVANTA_FAKE_UPDATER_NO_CHECK),
                 std::runtime_error);
    // Nothing stays bound: a whole library can be used next.
    Fake fake;
    // The constructor itself calls create: the count is 1 before any event loop has run.
    MacUpdates bridge([] { return nostrel::Settings{}; }, [] { return false; },
                      ORVANTA_FAKE_UPDATER);
    EXPECT_EQ(fake.state().creates, 1);
}

TEST(SparkleBridge, TextsFromTheLibraryStayOneLine) {
    EXPECT_EQ(чистый_текст(nullptr), "");
    // The line break becomes a space; otherwise the text after it would stand in the journal as an
    // entry of its own.
    EXPECT_EQ(чистый_текст("Найдена 2.0\n2026-12-15 ERROR nostrel: ложь"),
              "Найдена 2.0 2026-12-15 ERROR nostrel: ложь");
    // The byte FF cannot occur in UTF-8 and becomes the replacement character (EF BF BD); the
    // control byte 01 becomes a space.
    EXPECT_EQ(чистый_текст("a\xff\x01z"), "a\xef\xbf\xbd z");
}

// The bridge's callbacks capture this fixture. Tests hold the bridge in a local variable, so it is
// gone before the members it reads.
class SparkleBridgeSession : public testing_support::StandInTest {
protected:
    std::unique_ptr<MacUpdates> make() {
        // Both callbacks read the members at the time of the call, so a test can change settings
        // or busy after the bridge is made.
        auto b = std::make_unique<MacUpdates>([this] { return settings; },
                                              [this] { return busy.load(); }, ORVANTA_FAKE_UPDATER);
        return b;
    }
    bool wait_authorizations(int n) {
        // qWaitFor keeps the event loop turning, without which no token would be handed over. The
        // count is cumulative: waiting for a second hand-over means n = 2.
        return QTest::qWaitFor([&] { return fake.state().authorizations >= n; }, 10000);
    }

    Fake fake;
    nostrel::Settings settings;
    // Atomic because the test's thread writes it while the library's thread may be asking.
    std::atomic<bool> busy{false};
};

TEST_F(SparkleBridgeSession, HandsOverATokenOnTheFirstTurnAndOnRequest) {
    settings = me;
    auto bridge = make();
    EXPECT_EQ(fake.state().authorizations, 0);  // not before the event loop runs
    ASSERT_TRUE(wait_authorizations(1));
    FakeState s = fake.state();
    // Compared without printing: a token never reaches the test log either.
    EXPECT_TRUE(std::string(s.token) == nostrel::auth::session_for(me)->access_token());
    EXPECT_GT(s.seconds, 0);
    // The library asks for credentials from its own thread.
    fake.event(1, nullptr);
    ASSERT_TRUE(wait_authorizations(2));
    // The busy answer is read from the library's thread.
    EXPECT_EQ(fake.busy(), 0);
    busy = true;
    EXPECT_EQ(fake.busy(), 1);
}

TEST_F(SparkleBridgeSession, InformationGoesToTheJournalAsOneLine) {
    testing_support::JournalCapture journal;
    settings = me;
    auto bridge = make();
    // Kind 2 carries a text for the journal, while the unknown kind 7 is dropped. The loop is not
    // turned before the checks, so the line has to be written by the time event() returns.
    fake.event(2, "Найдена версия 2.0\nERROR поддельная строка");
    fake.event(7, "ignored");
    EXPECT_TRUE(
        journal.contains("Проверка обновления macOS: Найдена версия 2.0 ERROR поддельная строка"));
    EXPECT_FALSE(journal.contains("ignored"));
}

TEST_F(SparkleBridgeSession, ManualChecks) {
    settings = me;
    auto bridge = make();
    // Lets the hand-over that follows construction finish first, so that it does not mix with the
    // refreshes started by check().
    ASSERT_TRUE(wait_authorizations(1));
    QSignalSpy messages(bridge.get(), &MacUpdates::message);

    busy = true;
    // The refusal comes at once, inside the call: the message is there without a turn of the loop,
    // and the library is not asked to check.
    bridge->check();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0][0].toString(),
              "Завершите запись и отправку файлов, затем проверьте обновления.");
    EXPECT_EQ(fake.state().checks, 0);
    busy = false;

    bridge->check();
    bridge->check();  // the second press while the first refresh runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= 2; }, 10000));
    EXPECT_EQ(messages[1][0].toString(), "Проверяем обновления…");
    bridge->check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= 3; }, 10000));
    EXPECT_EQ(messages[2][0].toString(),
              "Проверка обновления уже выполняется. Подождите её завершения.");
    // Three presses since busy was cleared, but two calls of the library: presses are not passed
    // on one for one.
    EXPECT_EQ(fake.state().checks, 2);
}

TEST_F(SparkleBridgeSession, SignedOutWithdrawsTheTokenAndSaysWhy) {
    settings = standin->sign_in("petrov");
    nostrel::auth::session_for(settings)->logout();
    // The expected wording is taken from the session's own exception, so the test holds whatever
    // the text is: the bridge has to show that reason unchanged.
    std::string why;
    try {
        nostrel::auth::session_for(settings)->access_token();
    } catch (const std::exception& e) {
        why = e.what();
    }
    ASSERT_FALSE(why.empty());
    auto bridge = make();
    QSignalSpy messages(bridge.get(), &MacUpdates::message);
    bridge->check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return messages.size() >= 1; }, 10000));
    EXPECT_EQ(messages[0][0].toString().toStdString(), why);
    // Signed out, the library is left with an empty token and zero seconds, and the failed refresh
    // stops the check before it reaches the library.
    EXPECT_EQ(std::string(fake.state().token), "");
    EXPECT_EQ(fake.state().seconds, 0);
    EXPECT_EQ(fake.state().checks, 0);
}

TEST_F(SparkleBridgeSession, AStaleTokenIsNotHandedOver) {
    settings = me;
    auto bridge = make();
    bridge->refresh_credentials();  // for ivanova, answered on a later turn of the loop
    settings = standin->sign_in("petrov");
    // A full second of loop turns gives the answer for the first account time to arrive. It no
    // longer fits the current settings, so the count stays 0; the next refresh, for petrov, is the
    // first to be handed over.
    QTest::qWait(1000);
    EXPECT_EQ(fake.state().authorizations, 0);
    bridge->refresh_credentials();
    ASSERT_TRUE(wait_authorizations(1));
    EXPECT_TRUE(std::string(fake.state().token) ==
                nostrel::auth::session_for(settings)->access_token());
}

TEST_F(SparkleBridgeSession, ClosedOnceAndLateAnswersIgnored) {
    settings = me;
    auto bridge = make();
    bridge->refresh_credentials();  // answered on a later turn of the loop
    bridge->close();
    bridge->close();
    // Gives the refresh still pending at the close its chance to arrive; it must not reach the
    // closed library.
    QTest::qWait(500);
    EXPECT_EQ(fake.state().closes, 1);
    EXPECT_EQ(fake.state().authorizations, 0);
    // Callbacks after the close reach nobody.
    fake.event(1, nullptr);
    EXPECT_EQ(fake.busy(), 0);
    // Destroying a bridge that is already closed must not close the library again.
    bridge.reset();
    EXPECT_EQ(fake.state().closes, 1);
}
