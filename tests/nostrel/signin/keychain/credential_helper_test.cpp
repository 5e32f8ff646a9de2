// The credential helper client against scripted helpers (small shell programs
// that record what they were given and answer as told), and once against the
// helper program itself.
#include "nostrel/signin/credential_helper.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace nostrel::credential_helper;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// Tests a client that talks to a helper program over standard input and output, mostly with shell
// scripts in the helper's place. The fixture writes the script to helper_, release() records that
// file's digest in macos/release.json, and client() builds a CredentialHelper over both, so for a
// run that is to succeed they come in that order. A script leaves its arguments, process number
// and request as files in the temporary folder; tests judge a run by these and by the value or
// CredentialHelperError they get. On Linux the last test puts the built helper program in the same
// place.
const std::string SERVICE = "Orvanta Rec SSO";
const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// expect_failure() searches each error message for this text, so a token leaking into an error is
// caught.
const std::string TOKEN = "eyJhbGciOi.secret-refresh-token.Zm9v";

class CredentialHelperTest : public ::testing::Test {
protected:
    // A helper that keeps its arguments, its request and its process number,
    // then runs `answer` (shell).
    void script(const std::string& answer) {
        // The path goes between single quotes in the script, so it must not contain one itself.
        const std::string d = dir_.path().string();
        // cat reads until the client closes its end of the pipe, so the request file is complete
        // before `answer` runs. Without arguments the first line records "0:".
        write_text(helper_,
                   "#!/bin/sh\n"
                   "echo \"$#:$*\" > '" +
                       d +
                       "/args'\n"
                       "echo $$ > '" +
                       d +
                       "/pid'\n"
                       "cat > '" +
                       d + "/request'\n" + answer + "\n");
        fs::permissions(helper_, fs::perms::owner_all);
    }

    // A helper that prints `reply` and exits with `code`.
    void replies(const std::string& reply, int code = 0) {
        // The reply goes through a file instead of the script's text, so quotes, backslashes and
        // bytes such as \xFF reach the client untouched by the shell.
        write_text(dir_ / "reply", reply);
        script("cat '" + (dir_ / "reply").string() + "'; exit " + std::to_string(code));
    }

    // The release description with the helper's present digest.
    void release(const std::string& digest = "") {
        // The digest is computed now. After a later change to the helper's bytes release() has to
        // be called again, or the client refuses the helper.
        write_text(dir_ / "macos" / "release.json",
                   "{\"credential_helper_sha256\": \"" +
                       (digest.empty() ? file_sha256(helper_) : digest) + "\"}");
    }

    CredentialHelper client() { return CredentialHelper(helper_, dir_.path()); }

    // The script itself writes this file, so it proves that the helper was started. It stays after
    // a run; a test that asks again must remove it first.
    bool ran() const { return fs::exists(dir_ / "request"); }
    std::string request() const { return read_text(dir_ / "request"); }

    void expect_failure(const std::function<void()>& call, const char* text) {
        try {
            call();
            ADD_FAILURE() << "no failure, expected " << text;
        } catch (const CredentialHelperError& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_EQ(std::string(e.what()).find(TOKEN), std::string::npos);
        }
    }

    TempDir dir_;
    // Must stay below dir_, since members are initialised in the order of their declaration.
    fs::path helper_ = dir_ / "vessora";
};

}  // namespace

TEST_F(CredentialHelperTest, WithoutAValidDigestTheBackEndIsUnavailable) {
    replies(R"({"value":"x"})");
    // A digest is accepted only as 64 hex digits: 63 and 65 characters fail by length, while 63
    // plus "g" has the right length and one character outside the hex digits.
    const std::string cases[] = {
        "",  // no file
        "not json",
        "[]",
        "{}",
        R"({"credential_helper_sha256": ""})",
        R"({"credential_helper_sha256": 5})",
        R"({"credential_helper_sha256": ")" + std::string(63, 'a') + R"("})",
        R"({"credential_helper_sha256": ")" + std::string(65, 'a') + R"("})",
        R"({"credential_helper_sha256": ")" + std::string(63, 'a') + R"(g"})",
    };
    for (const auto& text : cases) {
        fs::remove(dir_ / "macos" / "release.json");
        if (!text.empty()) {
            write_text(dir_ / "macos" / "release.json", text);
        }
        try {
            client();
            ADD_FAILURE() << text;
        } catch (const HelperUnavailable& e) {
            EXPECT_EQ(std::string(e.what()), "Недоступно системное хранилище учётных данных");
        }
    }
    EXPECT_FALSE(ran());

    // Upper-case digits are the same digest.
    std::string upper = file_sha256(helper_);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    release(upper);
    EXPECT_EQ(client().get_password(SERVICE, KEY), "x");
}

TEST_F(CredentialHelperTest, AChangedHelperIsNeverStarted) {
    replies(R"({"ok":true})");
    release();
    CredentialHelper helper = client();
    helper.delete_password(SERVICE, KEY);
    ASSERT_TRUE(ran());
    // Otherwise ran() would still see the request of the delete above.
    fs::remove(dir_ / "request");

    // The digest is taken anew on every run: one byte changed after the
    // back end was made still keeps the token away from it.
    std::string bytes = read_text(helper_);
    // The script ends in a newline, so size() - 2 is its last visible character, the 0 of "exit
    // 0". Flipping the lowest bit turns 0x30 into 0x31, "exit 1": still a script that runs, so
    // only the digest can stop it.
    bytes[bytes.size() - 2] ^= 1;
    write_text(helper_, bytes);
    expect_failure([&] { helper.set_password(SERVICE, KEY, TOKEN); }, ПОВРЕЖДЁН);
    EXPECT_FALSE(ran());

    fs::remove(helper_);
    expect_failure([&] { helper.get_password(SERVICE, KEY); }, НЕ_ОТВЕТИЛ);
}

TEST_F(CredentialHelperTest, RequestsCarryTheTokenOnlyOnStandardInput) {
    replies(R"({"ok":true})");
    release();
    CredentialHelper helper = client();

    helper.set_password(SERVICE, KEY, TOKEN + "Ж😀");
    // Characters beyond ASCII are escaped: Ж is U+0416, one escape, while 😀 is U+1F600, above
    // U+FFFF, and takes the surrogate pair d83d, de00. The service name is not sent.
    EXPECT_EQ(request(), R"({"operation":"set","key":")" + KEY + R"(","value":")" + TOKEN +
                             R"(\u0416\ud83d\ude00"})");
    EXPECT_EQ(read_text(dir_ / "args"), "0:\n") << "no arguments at all";

    replies(R"({"value":null})");
    release();
    CredentialHelper again = client();
    again.get_password(SERVICE, KEY);
    EXPECT_EQ(request(), R"({"operation":"get","key":")" + KEY + R"("})");
    // This helper still answers {"value":null}, which a delete takes as success although there is
    // no "ok" in it.
    again.delete_password(SERVICE, KEY);
    EXPECT_EQ(request(), R"({"operation":"delete","key":")" + KEY + R"("})");
}

TEST_F(CredentialHelperTest, RepliesAndTheirMeaning) {
    struct Case {
        std::string reply;
        int code;
        std::optional<std::string> value;  // when it succeeds
        const char* error;                 // when it fails
    };
    // Output that does not parse, whether empty, cut short or invalid UTF-8, counts as no answer.
    // Parsed JSON that is not an object, has an "error" or comes with a non-zero exit code means
    // unavailable, even beside a good value. Only after that does the type of "value" matter: text
    // is returned, with "" distinct from nothing, null or an absent value gives nullopt, and a
    // number or an array is a wrong reply.
    const Case cases[] = {
        {R"({"value":"tok"})", 0, "tok", nullptr},
        {R"({"value":null})", 0, std::nullopt, nullptr},
        {R"({"ok":true})", 0, std::nullopt, nullptr},
        {R"({"value":""})", 0, "", nullptr},
        {R"({"value":5})", 0, std::nullopt, НЕВЕРНЫЙ_ОТВЕТ},
        {R"({"value":["tok"]})", 0, std::nullopt, НЕВЕРНЫЙ_ОТВЕТ},
        {R"({"error":"Keychain недоступен (код -25308); повторите вход","status":-25308})", 1,
         std::nullopt, НЕДОСТУПНО},
        {R"({"error":"Неверная подпись вызывающего приложения"})", 2, std::nullopt, НЕДОСТУПНО},
        {R"({"value":"tok","error":"x"})", 0, std::nullopt, НЕДОСТУПНО},
        {R"({"value":"tok"})", 1, std::nullopt, НЕДОСТУПНО},
        {R"(["tok"])", 0, std::nullopt, НЕДОСТУПНО},
        {R"("tok")", 0, std::nullopt, НЕДОСТУПНО},
        {"", 0, std::nullopt, НЕ_ОТВЕТИЛ},
        {"", 1, std::nullopt, НЕ_ОТВЕТИЛ},
        {"not json", 0, std::nullopt, НЕ_ОТВЕТИЛ},
        {R"({"value":"tok")", 0, std::nullopt, НЕ_ОТВЕТИЛ},
        {"{\"value\":\"\xFF\"}", 0, std::nullopt, НЕ_ОТВЕТИЛ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply + " / " + std::to_string(c.code));
        replies(c.reply, c.code);
        // The exit code is part of the script, so the digest can differ from case to case.
        release();
        CredentialHelper helper = client();
        if (c.error == nullptr) {
            EXPECT_EQ(helper.get_password(SERVICE, KEY), c.value);
        } else {
            expect_failure([&] { helper.get_password(SERVICE, KEY); }, c.error);
        }
    }

    // A helper that dies by a signal has not answered.
    script("kill -9 $$");
    release();
    expect_failure([&] { client().get_password(SERVICE, KEY); }, НЕ_ОТВЕТИЛ);

    // Nor has one that cannot be started.
    replies(R"({"ok":true})");
    release();
    // The file stays readable, so the digest check can still pass and the failure comes from the
    // start itself.
    fs::permissions(helper_, fs::perms::owner_read | fs::perms::owner_write);
    expect_failure([&] { client().delete_password(SERVICE, KEY); }, НЕ_ОТВЕТИЛ);
}

TEST_F(CredentialHelperTest, ARefusalWithoutReadingTheRequestIsNoCrash) {
    // Like the helper refusing its caller: it answers before reading, and the
    // largest token no longer fits into the pipe.
    write_text(helper_, "#!/bin/sh\nprintf '{\"error\":\"Неверная подпись\"}'\nexit 2\n");
    fs::permissions(helper_, fs::perms::owner_all);
    release();
    // 256 KiB, while a Linux pipe holds 64 KiB by default. The client is still writing when the
    // helper exits, and the broken pipe must neither kill this process nor hide the error the
    // helper has printed.
    const std::string largest(262144, 't');
    expect_failure([&] { client().set_password(SERVICE, KEY, largest); }, НЕДОСТУПНО);
}

TEST_F(CredentialHelperTest, AHangingHelperIsEndedAfterTenSeconds) {
    // exec keeps the process number, so the pid file names the sleeping process itself and not a
    // shell with sleep as its child.
    script("exec sleep 60");
    release();
    CredentialHelper helper = client();
    const auto start = std::chrono::steady_clock::now();
    expect_failure([&] { helper.get_password(SERVICE, KEY); }, НЕ_ОТВЕТИЛ);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(20));
    const pid_t pid = std::stoi(read_text(dir_ / "pid"));
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // still exists, so the client must have reaped it too.
    EXPECT_EQ(::kill(pid, 0), -1) << "the helper must be gone";
}

#ifdef __linux__
TEST_F(CredentialHelperTest, WithTheHelperProgram) {
    fs::copy_file(testing_support::program("vessora"), helper_);
    release();
    // The helper program goes by this file: with "pass" the calls below work, and once it says
    // "fail" the same client is refused.
    write_text(dir_ / "caller", "pass");
    CredentialHelper helper = client();

    EXPECT_EQ(helper.get_password(SERVICE, KEY), std::nullopt);
    helper.set_password(SERVICE, KEY, TOKEN + " Иванова");
    EXPECT_EQ(helper.get_password(SERVICE, KEY), TOKEN + " Иванова");
    // The item is a plain file named after the key. Requests carry no service name, so the
    // folder's name is the helper's own choice.
    EXPECT_EQ(read_text(dir_ / "keychain" / "Orvanta Rec SSO Stable" / KEY), TOKEN + " Иванова");
    helper.set_password(SERVICE, KEY, "второй");
    EXPECT_EQ(helper.get_password(SERVICE, KEY), "второй");
    helper.delete_password(SERVICE, KEY);
    // The second delete finds nothing and must still succeed.
    helper.delete_password(SERVICE, KEY);
    EXPECT_EQ(helper.get_password(SERVICE, KEY), std::nullopt);

    expect_failure([&] { helper.set_password(SERVICE, "short", TOKEN); }, НЕДОСТУПНО);
    expect_failure([&] { helper.set_password(SERVICE, KEY, ""); }, НЕДОСТУПНО);

    write_text(dir_ / "caller", "fail");
    expect_failure([&] { helper.set_password(SERVICE, KEY, TOKEN); }, НЕДОСТУПНО);
    // The item was deleted earlier, so a file here could only come from the refused call.
    EXPECT_FALSE(fs::exists(dir_ / "keychain" / "Orvanta Rec SSO Stable" / KEY));
}
#endif
