// The helper's request reader, reply writer and the order of its checks, in
// process with recording fakes of the two system interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vessora/helper.h"
#include "vessora/request.h"

using namespace vessora;

namespace {

// Sixty-four hexadecimal digits, the shape StoreKeyForm below accepts; one digit fewer or more
// would be refused there.
const std::string KEY(64, 'a');

}  // namespace

TEST(VessoraRequest, AcceptsObjectsOfStrings) {
    struct Case {
        std::string text;
        Request members;
    };
    const Case cases[] = {
        {"{}", {}},
        {" \t\r\n{ \"a\" : \"b\" , \"c\":\"\"}\n ", {{"a", "b"}, {"c", ""}}},
        {R"({"v":"\"\\\/\b\f\n\r\t"})", {{"v", "\"\\/\b\f\n\r\t"}}},
        {R"({"v":"\u0041\u00e9\u0416\uD83D\uDE00\u0000"})",
         {{"v", std::string("A\xC3\xA9\xD0\x96\xF0\x9F\x98\x80") + '\0'}}},
        {"{\"v\":\"Иванова \xF0\x9F\x98\x80\"}", {{"v", "Иванова \xF0\x9F\x98\x80"}}},
        {R"({"k\u0065y":"x"})", {{"key", "x"}}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_request(c.text);
        // ASSERT, not EXPECT: the next line dereferences the optional, so an empty one has to end
        // the test here.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.members) << c.text;
    }
}

TEST(VessoraRequest, RefusesEverythingElse) {
    // The NUL case gives its length: the object is 9 bytes, so 10 keeps the NUL that a plain
    // literal would lose. Among the byte cases, C0 AF is a two-byte form of "/", ED A0 80 would be
    // U+D800, and F4 90 80 80 would be 0x110000, one past the last code point.
    const std::string refused[] = {
        "",
        " ",
        "[]",
        "null",
        "\"text\"",
        "{",
        "{\"a\":\"b\"",
        "{\"a\":\"b\",}",
        "{,}",
        "{\"a\" \"b\"}",
        "{\"a\":\"b\"}x",
        "{\"a\":\"b\"}{}",
        "{\"a\":5}",
        "{\"a\":null}",
        "{\"a\":true}",
        "{\"a\":[\"b\"]}",
        "{\"a\":{\"b\":\"c\"}}",
        "{a:\"b\"}",
        "{'a':'b'}",
        "{\"a\":\"b\",\"a\":\"c\"}",         // one name twice
        "\xEF\xBB\xBF{}",                    // byte-order mark
        "{\"a\":\"b\x01\"}",                 // raw control character
        "{\"a\":\"b\tc\"}",                  // raw tab
        "{\"a\":\"\\x41\"}",                 // unknown escape
        "{\"a\":\"\\u12\"}",                 // short escape
        "{\"a\":\"\\u12G4\"}",               // not hexadecimal
        "{\"a\":\"\\uD83D\"}",               // high surrogate alone
        "{\"a\":\"\\uD83Dx\"}",              // high surrogate, then text
        "{\"a\":\"\\uD83D\\u0041\"}",        // high surrogate, then no low one
        "{\"a\":\"\\uDE00\"}",               // low surrogate alone
        "{\"a\":\"\xC3\"}",                  // cut sequence
        "{\"a\":\"\xC0\xAF\"}",              // overlong
        "{\"a\":\"\xE0\x80\xAF\"}",          // overlong
        "{\"a\":\"\xED\xA0\x80\"}",          // encoded surrogate
        "{\"a\":\"\xF4\x90\x80\x80\"}",      // above U+10FFFF
        "{\"a\":\"\xFF\"}",                  // never in UTF-8
        "{\"a\":\"\x80\"}",                  // stray continuation byte
        std::string("{\"a\":\"b\"}\0", 10),  // NUL after the object
        "{\"a\":\"b\"}\f",                   // not a JSON blank
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(parse_request(text).has_value()) << text;
    }
}

TEST(VessoraRequest, StoreKeyForm) {
    // Both letter cases are allowed and may be mixed. The later lines each break one thing: the
    // length by one either way, or the last character.
    EXPECT_TRUE(is_store_key("0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123"));
    EXPECT_FALSE(is_store_key(std::string(63, 'a')));
    EXPECT_FALSE(is_store_key(std::string(65, 'a')));
    EXPECT_FALSE(is_store_key(std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_store_key(std::string(63, 'a') + " "));
}

TEST(VessoraReply, SortedCompactWithoutLineFeed) {
    // The members are given as status, then error, and must come out by name. The number after
    // them is part of the Reply but does not appear in the text.
    EXPECT_EQ(serialise({{{"status", std::int64_t{-25308}}, {"error", std::string("x")}}, 1}),
              R"({"error":"x","status":-25308})");
    EXPECT_EQ(serialise({{{"value", nullptr}}, 0}), R"({"value":null})");
    EXPECT_EQ(serialise({{{"ok", true}}, 0}), R"({"ok":true})");
    EXPECT_EQ(serialise({{{"value", std::string("Иванова \"q\" \\ \n\t\x01\x1f\x7f") + '\0'}}, 0}),
              "{\"value\":\"Иванова \\\"q\\\" \\\\ \\n\\t\\u0001\\u001f\x7f\\u0000\"}");
    EXPECT_EQ(keychain_text(-25308), "Keychain недоступен (код -25308); повторите вход");
    EXPECT_EQ(keychain_text(7), "Keychain недоступен (код 7); повторите вход");
}

// The reply holds one string member, so it is also a valid request and parse_request can undo
// serialise. This ties the two escape tables together: a character that one side treats
// differently shows up as a changed value.
TEST(VessoraReply, WrittenValueReadsBackUnchanged) {
    std::string every;
    for (int c = 0; c < 0x80; ++c) {
        every += static_cast<char>(c);
    }
    // Adds one character each of two, three and four bytes. Lone bytes from 0x80 up are left out
    // of the loop because the reader refuses malformed UTF-8.
    every += "Ж€\xF0\x9F\x98\x80";
    const std::string text = serialise({{{"value", every}}, 0});
    const auto back = parse_request(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->at("value"), every);
}

namespace {

// Plays a scripted parent process and records which pids had their signature asked for, so a test
// can check both the answer and whether the question was put at all.
class FakeCaller final : public CallerCheck {
public:
    // The answers of successive parent() calls; the last one repeats. {1234, 1} gives 1234, then
    // 1, 1 and so on. It must hold at least one pid, or size() - 1 wraps round.
    std::vector<long> parents{1234};
    bool signed_ok = true;
    std::vector<long> checked;
    std::size_t asked = 0;

    long parent() override {
        const long p = parents[std::min(asked, parents.size() - 1)];
        ++asked;
        return p;
    }
    // Gives the same answer for any pid, so a test has to look at checked to see which one was
    // meant.
    bool trusted(long pid) override {
        checked.push_back(pid);
        return signed_ok;
    }
};

// Keeps items in memory and logs the calls in order, so the tests can compare the whole sequence
// and not just the reply.
class FakeStore final : public ItemStore {
public:
    std::vector<std::string> calls;
    // Keyed by account alone; the service shows only in the log line of a read.
    std::map<std::string, std::string> items;

    void disallow_interaction() override { calls.push_back("no-interaction"); }
    // A missing item leaves data untouched and is told by the status alone.
    std::int32_t copy_data(const Item& item, std::optional<std::string>& data) override {
        calls.push_back("read " + item.service + " " + item.account);
        auto it = items.find(item.account);
        if (it == items.end()) {
            return ITEM_NOT_FOUND;
        }
        data = it->second;
        return 0;
    }
    std::int32_t update(const Item& item, std::string_view data) override {
        calls.push_back("update");
        auto it = items.find(item.account);
        if (it == items.end()) {
            return ITEM_NOT_FOUND;
        }
        it->second = data;
        return 0;
    }
    // Overwrites an item that is already there and still gives 0, so no duplicate status can come
    // from this fake.
    std::int32_t add(const Item& item, std::string_view data) override {
        calls.push_back("add");
        items[item.account] = data;
        return 0;
    }
    std::int32_t remove(const Item& item) override {
        calls.push_back("delete");
        return items.erase(item.account) ? 0 : ITEM_NOT_FOUND;
    }
};

}  // namespace

TEST(VessoraServe, CallerRefusedBeforeAnythingIsRead) {
    struct Case {
        std::vector<long> parents;
        bool signed_ok;
    };
    // The first three pids are refused although signed_ok is true, so the refusal can only come
    // from the pid. The last pid is ordinary and fails on its signature.
    const Case cases[] = {{{1}, true}, {{0}, true}, {{-1}, true}, {{4321}, false}};
    for (const auto& c : cases) {
        FakeCaller caller;
        caller.parents = c.parents;
        caller.signed_ok = c.signed_ok;
        FakeStore store;
        bool read = false;
        // The reader would hand over a well-formed object, so the flag, not a parse error, shows
        // whether serve() got as far as reading.
        const Reply reply = serve(caller, store, [&](std::size_t) {
            read = true;
            return std::optional<std::string>("{}");
        });
        EXPECT_EQ(reply, (Reply{{{"error", std::string(ТЕКСТ_ПОДПИСЬ)}}, 2}));
        EXPECT_FALSE(read);
        // Not even the no-interaction call may have been made for a refused caller.
        EXPECT_TRUE(store.calls.empty());
        if (c.parents[0] < 2) {
            EXPECT_TRUE(caller.checked.empty()) << "no signature asked for pid " << c.parents[0];
        }
    }
}

TEST(VessoraServe, ParentMustStillBeTheCheckedOne) {
    FakeCaller caller;
    // The first answer passes the signature check; the later one is what a process sees once its
    // parent has ended and init has adopted it.
    caller.parents = {1234, 1};
    FakeStore store;
    const std::string request = R"({"operation":"set","key":")" + KEY + R"(","value":"t"})";
    const Reply reply = serve(caller, store, [&](std::size_t) { return std::optional(request); });
    EXPECT_EQ(reply, (Reply{{{"error", std::string(ТЕКСТ_ПОДПИСЬ)}}, 2}));
    // A valid set request gets as far as switching interaction off but no further, so the parent
    // is asked again between that step and the first item call.
    EXPECT_EQ(store.calls, std::vector<std::string>{"no-interaction"}) << "no item touched";
    // The second answer is refused without another signature check.
    EXPECT_EQ(caller.checked, std::vector<long>{1234});
}

TEST(VessoraServe, InteractionOffBeforeTheStoreIsUsed) {
    FakeCaller caller;
    FakeStore store;
    store.items[KEY] = "token";
    const std::string request = R"({"operation":"get","key":")" + KEY + R"("})";
    // The reader gets the size limit from serve() and is the one to apply it.
    const Reply reply = serve(caller, store, [&](std::size_t limit) {
        EXPECT_EQ(limit, MAX_REQUEST);
        return std::optional(request);
    });
    EXPECT_EQ(reply, (Reply{{{"value", std::string("token")}}, 0}));
    // Comparing the whole list fixes the order and also shows that a get makes a single item call.
    EXPECT_EQ(store.calls,
              (std::vector<std::string>{"no-interaction", "read Orvanta Rec SSO Stable " + KEY}));
}

TEST(VessoraServe, UnreadableInputIsABadRequest) {
    FakeCaller caller;
    FakeStore store;
    // An empty optional stands for input that could not be read. The reply has the same code 2 as
    // a refused caller, and only the text tells them apart.
    const Reply reply = serve(caller, store, [](std::size_t) { return std::nullopt; });
    EXPECT_EQ(reply, (Reply{{{"error", std::string(ТЕКСТ_ЗАПРОС)}}, 2}));
}
