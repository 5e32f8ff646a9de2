// The helper program itself, built on Linux with its file-backed stand-ins:
// each test runs its own copy, with the request as a regular file on its
// standard input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/support.h"
#include "vessora/request.h"

// POSIX leaves this declaration to the program; the children get the test's own environment
// through it.
extern char** environ;

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// 64 hexadecimal digits, lower and upper case, the only key shape that passes; the refusal tests
// shorten, lengthen or spoil it.
const std::string KEY = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
// Replies are compared byte for byte, so spacing and member order count as well.
const std::string BAD_REQUEST = R"({"error":"Неверный запрос хранилища"})";
const std::string BAD_TOKEN = R"({"error":"Пустой или слишком длинный токен"})";
const std::string BAD_OPERATION = R"({"error":"Неизвестная операция хранилища"})";
const std::string BAD_CALLER = R"({"error":"Неверная подпись вызывающего приложения"})";
const std::string OK = R"({"ok":true})";
const std::string NO_VALUE = R"({"value":null})";

std::string get(const std::string& key = KEY) {
    return R"({"operation":"get","key":")" + key + R"("})";
}
// The value goes into the JSON unescaped, so a test can send escape sequences of its own; a plain
// quote or backslash in it would break the request.
std::string set(const std::string& value, const std::string& key = KEY) {
    return R"({"operation":"set","key":")" + key + R"(","value":")" + value + R"("})";
}
std::string del(const std::string& key = KEY) {
    return R"({"operation":"delete","key":")" + key + R"("})";
}

// What one run left behind. The code stays -1 if the program could not be started and is 128 plus
// the signal number if a signal ended it. The offset tells how much of the input file was
// consumed.
struct Outcome {
    std::string out;
    std::string err;
    int code = -1;
    off_t input_offset = -1;
};

class VessoraProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin_);
        fs::copy_file(testing_support::program("vessora"), exe_);
        // By default the caller check passes; tests of the refusal change or remove this file.
        write_text(bin_ / "caller", "pass");
    }

    Outcome run(const std::string& input) {
        write_text(dir_ / "input", input);
        const int in = ::open((dir_ / "input").c_str(), O_RDONLY);
        const int out = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicated descriptor shares its file offset with the one kept here, so lseek()
        // after the child's exit shows how far the child read.
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
        const std::string path = exe_.string();
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = 0;
        Outcome result;
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.input_offset = ::lseek(in, 0, SEEK_CUR);
        ::close(in);
        ::close(out);
        ::close(err);
        result.out = read_text(dir_ / "out");
        result.err = read_text(dir_ / "err");
        return result;
    }

    // Stderr must stay empty on success and on refusal alike. Failure messages show only the first
    // 200 characters, since some requests are as large as the size limit.
    void expect(const std::string& request, const std::string& reply, int code) {
        const Outcome r = run(request);
        EXPECT_EQ(r.out, reply) << request.substr(0, 200);
        EXPECT_EQ(r.code, code) << request.substr(0, 200);
        EXPECT_EQ(r.err, "") << request.substr(0, 200);
    }

    fs::path keychain() const { return bin_ / "keychain"; }
    // One file per item, under the service name and then the key; its content is the bare token.
    fs::path item(const std::string& key = KEY) const {
        return keychain() / vessora::SERVICE / key;
    }
    // No log file means that no call was made, so both read as an empty string.
    std::string calls() const {
        return fs::exists(keychain() / "calls") ? read_text(keychain() / "calls") : "";
    }
    void clear_calls() { fs::remove(keychain() / "calls"); }
    // Forces the named store call to return this status until the file is removed.
    void inject(const std::string& call, int status) {
        write_text(keychain() / ("status-" + call), std::to_string(status));
    }

    // The order of these members matters: each path is built from the one declared before it.
    TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path exe_ = bin_ / "vessora";
};

}  // namespace

TEST_F(VessoraProgram, UnsignedCallerIsRefusedWithoutReadingTheInput) {
    // An empty string stands for a missing "caller" file, which must refuse just as "fail" does.
    for (const std::string caller : {"", "fail"}) {
        if (caller.empty()) {
            fs::remove(bin_ / "caller");
        } else {
            write_text(bin_ / "caller", caller);
        }
        // The request is valid, so only the caller check can turn it down.
        const Outcome r = run(set("token"));
        EXPECT_EQ(r.out, BAD_CALLER);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.input_offset, 0) << "the request must stay unread";
        EXPECT_FALSE(fs::exists(keychain())) << "the store must stay untouched";
    }
}

TEST_F(VessoraProgram, Refusals) {
    const std::string k63 = KEY.substr(0, 63);
    const std::string big(vessora::MAX_TOKEN, 'x');
    struct Case {
        std::string request;
        // A reference, so it must be bound to one of the constants above; a temporary string would
        // not outlive the case.
        const std::string& reply;
    };
    // Malformed requests come first: wrong key length or digit, a member that is not a string, a
    // lone surrogate, broken UTF-8. A "set" whose value is missing, empty or too long is a token
    // error instead. The limit counts bytes: one "x" less plus the two-byte "é" is one over.
    // Operation names are case-sensitive.
    const Case cases[] = {
        {"", BAD_REQUEST},
        {"get", BAD_REQUEST},
        {"[]", BAD_REQUEST},
        {get() + "\n{}", BAD_REQUEST},
        {get(k63), BAD_REQUEST},
        {get(k63 + "g"), BAD_REQUEST},
        {get(KEY + "0"), BAD_REQUEST},
        {R"({"operation":"get"})", BAD_REQUEST},
        {R"({"key":")" + KEY + R"("})", BAD_REQUEST},
        {R"({"operation":"set","key":")" + KEY + R"(","value":5})", BAD_REQUEST},
        {R"({"operation":"get","key":")" + KEY + R"(","extra":{}})", BAD_REQUEST},
        {R"({"operation":"set","key":")" + KEY + R"(","value":"\uDC00"})", BAD_REQUEST},
        {"{\"operation\":\"set\",\"key\":\"" + KEY + "\",\"value\":\"\xC3\x28\"}", BAD_REQUEST},
        {R"({"operation":"set","key":")" + KEY + R"("})", BAD_TOKEN},
        {set(""), BAD_TOKEN},
        {set(big + "x"), BAD_TOKEN},
        {set(big.substr(1) + "\u00e9"), BAD_TOKEN},  // 262145 bytes in UTF-8
        {R"({"operation":"list","key":")" + KEY + R"("})", BAD_OPERATION},
        {R"({"operation":"GET","key":")" + KEY + R"("})", BAD_OPERATION},
        {R"({"operation":"","key":")" + KEY + R"("})", BAD_OPERATION},
    };
    for (const auto& c : cases) {
        expect(c.request, c.reply, 2);
    }
    EXPECT_EQ(calls(), "") << "no refusal reaches the store";
    // Interaction is switched off even though no request in this test gets as far as the store.
    EXPECT_TRUE(fs::exists(keychain() / "interaction-off"));
}

TEST_F(VessoraProgram, RequestSizeLimit) {
    // A valid "get" padded with an ignored member to exactly the limit.
    const std::string head = R"({"operation":"get","key":")" + KEY + R"(","pad":")";
    const std::string tail = "\"}";
    // The padding fills whatever the fixed head and tail leave of the limit, so the size stays
    // exact if the limit changes.
    const std::string exact =
        head + std::string(vessora::MAX_REQUEST - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(exact.size(), vessora::MAX_REQUEST);
    expect(exact, NO_VALUE, 0);
    // A trailing space is harmless in JSON, so only the size can cause this refusal.
    expect(exact + " ", BAD_REQUEST, 2);
    expect(std::string(3 * vessora::MAX_REQUEST, ' '), BAD_REQUEST, 2);
}

TEST_F(VessoraProgram, SetGetDeleteRoundTrip) {
    expect(get(), NO_VALUE, 0);
    EXPECT_EQ(calls(), "read\n");

    clear_calls();
    expect(set("first"), OK, 0);
    EXPECT_EQ(calls(), "update\nadd\n") << "a new item: update first, then add";
    expect(get(), R"({"value":"first"})", 0);

    clear_calls();
    expect(set("second"), OK, 0);
    EXPECT_EQ(calls(), "update\n") << "an existing item is replaced in place";
    EXPECT_EQ(read_text(item()), "second");
    // Replacing must not leave a second file, such as a temporary one, next to the item.
    EXPECT_EQ(std::distance(fs::directory_iterator(item().parent_path()), fs::directory_iterator{}),
              1);
    expect(get(), R"({"value":"second"})", 0);

    // Another key is another item.
    const std::string other(64, 'f');
    expect(get(other), NO_VALUE, 0);

    expect(del(), OK, 0);
    EXPECT_FALSE(fs::exists(item()));
    // Deleting an item that is already gone counts as success, so a repeated delete is harmless.
    expect(del(), OK, 0);
    expect(get(), NO_VALUE, 0);
}

TEST_F(VessoraProgram, TokensTravelUnchanged) {
    // Exactly the largest token, and one with escapes, Cyrillic and a pair.
    const std::string largest(vessora::MAX_TOKEN, 't');
    expect(set(largest), OK, 0);
    EXPECT_EQ(read_text(item()), largest);
    expect(get(), R"({"value":")" + largest + R"("})", 0);

    // The two-byte "é" brings this to exactly the limit in bytes, the counterpart of the token
    // refused for being one byte over.
    const std::string largest_utf8 = std::string(vessora::MAX_TOKEN - 2, 'x') + "\u00e9";
    expect(set(largest_utf8), OK, 0);
    EXPECT_EQ(read_text(item()), largest_utf8);

    expect(set(R"(a\"b\\c\/d\n\u0416\ud83d\ude00 )"), OK, 0);
    EXPECT_EQ(read_text(item()), "a\"b\\c/d\nЖ\xF0\x9F\x98\x80 ");
    // The reply escapes the quote, the backslash and the newline; the slash, Ж and the emoji go
    // out as they are.
    expect(get(), "{\"value\":\"a\\\"b\\\\c/d\\nЖ\xF0\x9F\x98\x80 \"}", 0);
}

TEST_F(VessoraProgram, KeychainStatuses) {
    // The status appears twice in the reply, in the text for people and as a number for the
    // calling program.
    const auto keychain_error = [](int status) {
        return "{\"error\":\"Keychain недоступен (код " + std::to_string(status) +
               "); повторите вход\",\"status\":" + std::to_string(status) + "}";
    };
    struct Case {
        std::string call;
        int status;
        std::string request;
        std::string reply;
        int code;
    };
    // A failing update ends the "set" with its own code. In the "add" case update is left alone,
    // finds no item, and so lets the forced add status through. For delete, -25300 means that the
    // item was not found, which is reported as success, unlike the other codes.
    const Case cases[] = {
        {"read", -25308, get(), keychain_error(-25308), 1},  // locked, would need the password
        {"read", 0, get(), OK, 0},                           // success without data
        {"update", -25293, set("t"), keychain_error(-25293), 1},
        {"add", -34018, set("t"), keychain_error(-34018), 1},
        {"delete", -25244, del(), keychain_error(-25244), 1},
        {"delete", -25300, del(), OK, 0},
        {"read", 42, get(), keychain_error(42), 1},
    };
    for (const auto& c : cases) {
        inject(c.call, c.status);
        expect(c.request, c.reply, c.code);
        // Without this the forced status would leak into later cases that use the same call.
        fs::remove(keychain() / ("status-" + c.call));
    }
    EXPECT_FALSE(fs::exists(item())) << "failed calls store nothing";
}

TEST_F(VessoraProgram, DataThatIsNotTextReadsAsOk) {
    fs::create_directories(item().parent_path());
    // These bytes are not valid UTF-8 and cannot be put into a JSON string; the reply is a plain
    // success without a value, not an error.
    write_text(item(), "\xFF\xFE token");
    expect(get(), OK, 0);
}

TEST_F(VessoraProgram, ParentGoneAfterTheCheckIsRefused) {
    // The test process adopts orphans, so the helper keeps a parent (this
    // process) after its own parent, the shell, is killed.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The pipe holds the request back: the helper waits for its input until the test has killed
    // its parent.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const fs::path pid_file = dir_ / "pid";
    // The helper runs in the background with its input taken explicitly from descriptor 3, since a
    // shell without job control would otherwise give it /dev/null. The pid is written to a
    // temporary name and then renamed, so a reader never sees a half-written file. The final wait
    // keeps the shell alive as the helper's parent until it is killed.
    const std::string script =
        R"("$0" <&3 >"$1" 2>"$2" & echo $! >"$3.tmp"; mv "$3.tmp" "$3"; wait)";
    const std::string out = (dir_ / "out").string();
    const std::string err = (dir_ / "err").string();
    const std::string exe = exe_.string();
    const std::string pid_path = pid_file.string();
    char* argv[] = {const_cast<char*>("/bin/sh"),        const_cast<char*>("-c"),
                    const_cast<char*>(script.c_str()),   const_cast<char*>(exe.c_str()),
                    const_cast<char*>(out.c_str()),      const_cast<char*>(err.c_str()),
                    const_cast<char*>(pid_path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 3);
    // A write end left open in the shell would pass to the helper, which then could not see the
    // end of its input.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t shell = 0;
    ASSERT_EQ(posix_spawn(&shell, "/bin/sh", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);

    // The helper has passed its caller check once it switches interaction off.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(fs::exists(keychain() / "interaction-off") && fs::exists(pid_file)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(keychain() / "interaction-off"));
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t helper = std::stoi(read_text(pid_file));

    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    // Sent only after the shell has been killed and reaped, so the helper gets a valid request
    // when its original parent is surely gone. It must check the caller again before touching the
    // store.
    const std::string request = set("token");
    ASSERT_EQ(::write(fds[1], request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    ::close(fds[1]);
    int status = 0;
    // Waiting for a grandchild works only because this process adopted it when the shell died.
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);

    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(read_text(dir_ / "out"), BAD_CALLER);
    EXPECT_EQ(read_text(dir_ / "err"), "");
    EXPECT_EQ(calls(), "") << "the store must stay untouched";
    EXPECT_FALSE(fs::exists(item()));
}
