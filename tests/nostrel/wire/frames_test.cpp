// Frames byte for byte, the size limit, partial and joined input, malformed
// bodies, and the endpoint name.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <regex>

#include "nostrel/wire/frames.h"
#include "nostrel/wire/login_name.h"
#include "tests/support/support.h"

using namespace nostrel::control;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using tolvern::Json;

namespace {

// Writes the length as four bytes, highest first, without calling the encoder, so the expected
// frames do not depend on the code they check. A body of 55 bytes gives 00 00 00 37 in hex.
std::string length_prefix(std::size_t n) {
    return std::string{static_cast<char>((n >> 24) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                       static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

std::string frame_of(const std::string& body) {
    return length_prefix(body.size()) + body;
}

// Turns the outcome into text that a table can compare. An incomplete frame does not throw, so it
// too gives "(no error)"; an exception of another type passes through and fails the test.
std::string protocol_error(std::string_view buffer) {
    try {
        decode_frame(buffer);
    } catch (const ProtocolError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(Frames, StatusRequestIsByteExact) {
    // The explicit count of 4 is needed: the literal starts with zero bytes and would otherwise
    // give an empty string. 0x37 is 55, the size of the body below.
    std::string expected = std::string("\x00\x00\x00\x37", 4) +
                           R"({"protocol_version":1,"action":"status","arguments":{}})";
    EXPECT_EQ(encode_frame(request("status", Json::object())), expected);
}

TEST(Frames, FailureEnvelopeKeepsKeyOrderAndRawCyrillic) {
    std::string body = R"({"protocol_version":1,"ok":false,"data":null,"error":{"code":"BUSY",)"
                       R"("message":"Сначала остановите запись","retryable":false,"details":{}}})";
    EXPECT_EQ(encode_frame(failure("BUSY", "Сначала остановите запись")), frame_of(body));

    Json details = {{"recording_id", "abc"}};
    Json retry = failure("SERVER_ERROR", "Сервер недоступен", true, details);
    EXPECT_EQ(tolvern::json_compact(retry["error"]),
              R"({"code":"SERVER_ERROR","message":"Сервер недоступен","retryable":true,)"
              R"("details":{"recording_id":"abc"}})");
    EXPECT_EQ(tolvern::json_compact(success(Json{{"имя", "Анна"}})),
              R"({"protocol_version":1,"ok":true,"data":{"имя":"Анна"},"error":null})");
}

TEST(Frames, SizeLimit) {
    // {"a":"xxx…"} is 8 bytes around the string.
    Json exact = {{"a", std::string(MAX_FRAME - 8, 'x')}};
    std::string frame = encode_frame(exact);
    // The limit applies to the body alone; the four length bytes come on top of it.
    ASSERT_EQ(frame.size(), 4 + MAX_FRAME);
    auto [decoded, rest] = decode_frame(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, exact);
    EXPECT_TRUE(rest.empty());

    // One more x makes the body MAX_FRAME + 1 bytes, the smallest size that must be refused.
    Json over = {{"a", std::string(MAX_FRAME - 7, 'x')}};
    try {
        encode_frame(over);
        FAIL() << "encoded a body over the limit";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "Управляющее сообщение слишком велико");
    }
    // Refused as soon as the four length bytes are there.
    EXPECT_EQ(protocol_error(length_prefix(MAX_FRAME + 1)), "Управляющее сообщение слишком велико");
    // With all bits set, a length read as a signed 32-bit number would be -1 and pass a check for
    // being too large.
    EXPECT_EQ(protocol_error(std::string("\xFF\xFF\xFF\xFF", 4)),
              "Управляющее сообщение слишком велико");
}

TEST(Frames, PiecesStayBufferedUntilTheLastOne) {
    std::string frame = encode_frame(request("record.stop", {{"title", "Планёрка"}}));
    std::string buffer;
    // Stops one byte short of the whole frame, so the cut falls inside the length prefix as well
    // as inside the body, even between the two bytes of a Cyrillic letter.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        buffer.push_back(frame[i]);
        auto [decoded, rest] = decode_frame(buffer);
        ASSERT_FALSE(decoded) << "decoded after " << i + 1 << " bytes";
        // An unfinished frame must come back whole, prefix included, so that more bytes can be
        // added and decoding started again from the front.
        ASSERT_EQ(rest, buffer);
    }
    buffer.push_back(frame.back());
    auto [decoded, rest] = decode_frame(buffer);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["arguments"]["title"], "Планёрка");
    EXPECT_TRUE(rest.empty());
}

TEST(Frames, TwoFramesInOneBuffer) {
    std::string first = encode_frame(request("status", Json::object()));
    std::string second = encode_frame(request("outbox.list", Json::object()));
    auto [decoded, rest] = decode_frame(first + second);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["action"], "status");
    EXPECT_EQ(rest, second);
    auto [next, none] = decode_frame(rest);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["action"], "outbox.list");
    EXPECT_TRUE(none.empty());
}

TEST(Frames, MalformedBodies) {
    const std::string NOT_JSON = "Некорректное JSON-сообщение";
    const std::string NOT_OBJECT = "Сообщение должно быть JSON-объектом";
    // The enclosing object counts as a level: MAX_DEPTH - 1 arrays inside it reach the limit
    // exactly and are accepted, while MAX_DEPTH arrays make one level too many.
    std::string deep_ok = std::string(MAX_DEPTH - 1, '[') + std::string(MAX_DEPTH - 1, ']');
    std::string too_deep = std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']');
    struct Case {
        std::string body;
        std::string error;
    };
    // An empty error means the body must decode. Valid JSON of another type gets its own message,
    // separate from text that does not parse. The first case is a complete frame of length zero,
    // which must be refused and not taken for one still waiting for bytes.
    const std::vector<Case> cases{
        {"", NOT_JSON},
        {"[]", NOT_OBJECT},
        {"1", NOT_OBJECT},
        {"\"текст\"", NOT_OBJECT},
        {"null", NOT_OBJECT},
        {"true", NOT_OBJECT},
        {"\xEF\xBB\xBF{}", NOT_JSON},            // byte-order mark
        {"{\"a\":\"\xFF\"}", NOT_JSON},          // not UTF-8
        {"{\"a\":\"\xC0\xAF\"}", NOT_JSON},      // overlong form
        {"{\"a\":\"\xED\xA0\x80\"}", NOT_JSON},  // encoded surrogate
        {"{\"a\":\"\\ud800\"}", NOT_JSON},       // lone surrogate escape
        {"{", NOT_JSON},
        {"{\"a\":1}x", NOT_JSON},
        {"{'a':1}", NOT_JSON},
        {"{\"a\":NaN}", NOT_JSON},
        {"{\"a\":" + too_deep + "}", NOT_JSON},
        {"{\"a\":" + deep_ok + "}", ""},
        {" {\"a\":\"ё\"} ", ""},
    };
    for (const Case& c : cases) {
        if (c.error.empty()) {
            auto [decoded, rest] = decode_frame(frame_of(c.body));
            EXPECT_TRUE(decoded && decoded->is_object()) << c.body.substr(0, 40);
        } else {
            EXPECT_EQ(protocol_error(frame_of(c.body)), c.error) << c.body.substr(0, 40);
        }
    }
}

TEST(EndpointName, Sha256MatchesOpenSsl) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Every tail length around the block and padding boundaries.
    std::string text;
    // Here text holds n bytes. SHA-256 works on 64-byte blocks and its padding needs at least 9
    // bytes, so a tail of 55 still fits in its block and 56 needs another.
    for (int n = 0; n < 300; ++n) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr), 1);
        std::string hex;
        for (unsigned int i = 0; i < size; ++i) {
            hex += "0123456789abcdef"[digest[i] >> 4];
            hex += "0123456789abcdef"[digest[i] & 0xF];
        }
        ASSERT_EQ(sha256_hex(text), hex) << "length " << n;
        text.push_back(static_cast<char>(n * 37 + 11));
    }
}

TEST(EndpointName, RulesOfTheName) {
    {
        ScopedEnv name("ORVANTA_REC_CONTROL_NAME", "мой-канал");
        EXPECT_EQ(server_name(), "мой-канал");
    }
    // An empty value counts as no name given, so from here on server_name() derives one.
    ScopedEnv empty("ORVANTA_REC_CONTROL_NAME", "");
    // The login name comes from the account database, never from $USER.
    struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    ScopedEnv user("USER", "someone-else");
    ScopedEnv logname("LOGNAME", "someone-else");
    EXPECT_EQ(login_name(), pw->pw_name);

    std::string derived = server_name();
    EXPECT_TRUE(std::regex_match(derived, std::regex("orvanta-rec-control-v1-[0-9a-f]{12}")))
        << derived;
    EXPECT_EQ(derived, "orvanta-rec-control-v1-" + sha256_hex(pw->pw_name).substr(0, 12));
    EXPECT_EQ(server_name(), derived);
    // sha256_hex stands on both sides of the comparison above; this written-out value ties the
    // twelve digits to a fixed result.
    EXPECT_EQ(sha256_hex("root").substr(0, 12), "4813494d137e");

    // A relative name lives in the private runtime folder, not in /tmp.
    TempDir runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(control_endpoint(), runtime.path().string() + "/" + derived);
    // Hides the empty value set earlier until the scope ends. An absolute name is used as it
    // stands, without the runtime folder, and nothing has to exist there.
    ScopedEnv absolute("ORVANTA_REC_CONTROL_NAME", "/somewhere/else.sock");
    EXPECT_EQ(control_endpoint(), "/somewhere/else.sock");
}
