// The Keychain module's logic against a fake of the framework calls that
// checks every query and counts every object it hands out.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nostrel/signin/keychain_macos.h"

using namespace nostrel::keychain_mac;

namespace {

// Runs MacKeychain against an in-memory replacement for the platform calls and checks both what it
// asks for and what it frees. FakeSecurity gives out pointers to FakeObject: the strings, data and
// dictionaries it creates are listed in `alive` until released, while constants and booleans
// belong to the fake and must not be released. Each item call adds its query to `calls` as one
// line of text, then returns an injected status or works on `items`. The fixture shares one fake
// with the keychain, so a test sets up failures before an operation and compares `calls`, `items`
// and `alive` after it.
struct FakeObject {
    enum Kind { CONSTANT, BOOLEAN, STRING, DATA, DICTIONARY } kind;
    std::string text;
    std::vector<std::pair<const FakeObject*, const FakeObject*>> entries;
};

class FakeSecurity final : public Binding {
public:
    std::set<const FakeObject*> alive;
    // Counts attempts to create an object, failed ones included, so the value before each
    // increment is the index that fail_object is compared with.
    int made = 0;
    std::vector<std::string> calls;
    std::map<std::string, std::string> items;      // account -> data
    std::map<std::string, std::int32_t> injected;  // call -> status
    int fail_object = -1;  // this new object (counted from 0) cannot be made
    bool fail_dictionary = false;
    bool result_as_string = false;  // "read" gives a text object instead of data

    FakeSecurity() {
        // Relies on kSecValueData being the last enumerator. One added after it would have no
        // object here, and constant() would throw for it.
        for (int c = 0; c <= static_cast<int>(Константа::kSecValueData); ++c) {
            const auto constant = static_cast<Константа>(c);
            // The object's text is the constant's name, which lets describe() print
            // "kSecClass=..." and member() find a key by its text.
            constants_[constant] = FakeObject{FakeObject::CONSTANT, name(constant), {}};
        }
    }

    ~FakeSecurity() override {
        for (const FakeObject* o : alive) {
            delete o;
        }
    }

    // std::map does not move its nodes, so this address stays good as long as the fake lives.
    Object constant(Константа c) override { return &constants_.at(c); }
    Object boolean(bool value) override { return value ? &yes_ : &no_; }
    Object string(std::string_view utf8) override { return make(FakeObject::STRING, utf8); }
    Object data(std::string_view bytes) override { return make(FakeObject::DATA, bytes); }

    Object dictionary(const std::vector<Object>& keys, const std::vector<Object>& values) override {
        EXPECT_EQ(keys.size(), values.size());
        // made++ stands first so that the attempt is counted even when fail_dictionary is what
        // makes it fail.
        if (made++ == fail_object || fail_dictionary) {
            return nullptr;
        }
        auto* d = new FakeObject{FakeObject::DICTIONARY, "", {}};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            expect_usable(keys[i]);
            expect_usable(values[i]);
            // The dictionary borrows its entries and keeps none of them alive, so the caller may
            // release them only after the item call. Their order is kept and shows in `calls`, so
            // the tests check it as well.
            d->entries.emplace_back(as(keys[i]), as(values[i]));
        }
        alive.insert(d);
        return d;
    }

    void release(Object object) override {
        const auto* o = as(object);
        // ASSERT_TRUE leaves the function when it fails, so a second release or the release of a
        // constant does not reach the delete.
        ASSERT_TRUE(alive.contains(o)) << "released twice, or not ours to release";
        alive.erase(o);
        delete o;
    }

    std::optional<std::string> bytes(Object object) override {
        expect_usable(object);
        const auto* o = as(object);
        if (o->kind != FakeObject::DATA) {
            return std::nullopt;
        }
        return o->text;
    }

    // On success the caller owns *result and has to release it; with an injected status or a
    // missing item it is null. Items are found by account alone, whatever the service.
    std::int32_t copy_matching(Object query, Object* result) override {
        const std::string account = record("read", query);
        *result = nullptr;
        if (auto s = status("read")) {
            return *s;
        }
        auto it = items.find(account);
        if (it == items.end()) {
            return ERR_SEC_ITEM_NOT_FOUND;
        }
        *result = make(result_as_string ? FakeObject::STRING : FakeObject::DATA, it->second);
        return 0;
    }

    std::int32_t add(Object attributes) override {
        // Recorded before any status is looked up, so `calls` also lists the calls that fail.
        const std::string account = record("add", attributes);
        if (auto s = status("add")) {
            return *s;
        }
        if (items.contains(account)) {
            return -25299;  // errSecDuplicateItem
        }
        items[account] = value_data(attributes);
        return 0;
    }

    // The query only finds the account; the new data comes from `changes`. The "not found" status
    // for a missing item is what sends set_password on to add().
    std::int32_t update(Object query, Object changes) override {
        const std::string account = record("update", query, changes);
        if (auto s = status("update")) {
            return *s;
        }
        auto it = items.find(account);
        if (it == items.end()) {
            return ERR_SEC_ITEM_NOT_FOUND;
        }
        it->second = value_data(changes);
        return 0;
    }

    std::int32_t remove(Object query) override {
        const std::string account = record("delete", query);
        if (auto s = status("delete")) {
            return *s;
        }
        // erase() returns how many items it removed, 0 or 1, so a repeated delete reports "not
        // found".
        return items.erase(account) ? 0 : ERR_SEC_ITEM_NOT_FOUND;
    }

private:
    static const FakeObject* as(Object o) { return static_cast<const FakeObject*>(o); }

    Object make(FakeObject::Kind kind, std::string_view text) {
        if (made++ == fail_object) {
            return nullptr;
        }
        auto* o = new FakeObject{kind, std::string(text), {}};
        alive.insert(o);
        return o;
    }

    // An object in use must be one of the framework's or still alive.
    void expect_usable(Object object) const {
        const auto* o = as(object);
        ASSERT_NE(o, nullptr);
        const bool own = o->kind == FakeObject::CONSTANT || o == &yes_ || o == &no_;
        EXPECT_TRUE(own || alive.contains(o)) << "an object used after its release";
    }

    // Angle brackets tell a data object from a string in the recorded lines:
    // kSecValueData=<первый> but kSecAttrAccount=acc.
    static std::string show(const FakeObject* o) {
        switch (o->kind) {
            case FakeObject::DATA:
                return "<" + o->text + ">";
            default:
                return o->text;
        }
    }

    std::string describe(Object dictionary) const {
        expect_usable(dictionary);
        std::string out;
        for (const auto& [k, v] : as(dictionary)->entries) {
            expect_usable(k);
            expect_usable(v);
            out += (out.empty() ? "" : " ") + k->text + "=" + show(v);
        }
        return out;
    }

    // Gives an empty text when the key is absent.
    static std::string member(Object dictionary, const char* key) {
        for (const auto& [k, v] : as(dictionary)->entries) {
            if (k->text == key) {
                return v->text;
            }
        }
        return {};
    }

    static std::string value_data(Object dictionary) { return member(dictionary, "kSecValueData"); }

    // The line reads "call query", or "call query | changes" for an update. The returned account
    // is the key under which the item calls look in `items`.
    std::string record(const std::string& call, Object query, Object changes = nullptr) {
        calls.push_back(call + " " + describe(query) +
                        (changes != nullptr ? " | " + describe(changes) : ""));
        return member(query, "kSecAttrAccount");
    }

    // An injected status is not used up: it applies to each call of that name until the test
    // changes the map.
    std::optional<std::int32_t> status(const std::string& call) {
        auto it = injected.find(call);
        if (it == injected.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    std::map<Константа, FakeObject> constants_;
    FakeObject yes_{FakeObject::BOOLEAN, "true", {}};
    FakeObject no_{FakeObject::BOOLEAN, "false", {}};
};

// The part that all item calls share. kSecUseAuthenticationUIFail makes the framework return an
// error where it would otherwise ask the user.
const std::string ITEM =
    "kSecClass=kSecClassGenericPassword kSecAttrService=Orvanta Rec SSO kSecAttrAccount=acc "
    "kSecUseAuthenticationUI=kSecUseAuthenticationUIFail";
const std::string READ = "read " + ITEM + " kSecReturnData=true kSecMatchLimit=kSecMatchLimitOne";

class KeychainTest : public ::testing::Test {
protected:
    // Has to come before keychain, which is built from it.
    std::shared_ptr<FakeSecurity> fake = std::make_shared<FakeSecurity>();
    MacKeychain keychain{fake};

    void expect_all_released() { EXPECT_TRUE(fake->alive.empty()) << fake->alive.size(); }
};

}  // namespace

TEST_F(KeychainTest, QueryOfOneItem) {
    const Запрос expected = {
        {Константа::kSecClass, Константа::kSecClassGenericPassword},
        {Константа::kSecAttrService, std::string("Orvanta Rec SSO")},
        {Константа::kSecAttrAccount, std::string("acc")},
        {Константа::kSecUseAuthenticationUI, Константа::kSecUseAuthenticationUIFail},
    };
    EXPECT_EQ(MacKeychain::query("Orvanta Rec SSO", "acc"), expected);
}

TEST_F(KeychainTest, SetUpdatesFirstAndAddsOnlyWhenNothingIsThere) {
    EXPECT_EQ(keychain.get_password("Orvanta Rec SSO", "acc"), std::nullopt);
    expect_all_released();
    EXPECT_EQ(fake->calls, std::vector<std::string>{READ});

    fake->calls.clear();
    keychain.set_password("Orvanta Rec SSO", "acc", "первый");
    expect_all_released();
    // The value travels apart from the query in the update, but as one more attribute after the
    // item's own in the add.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{
                               "update " + ITEM + " | kSecValueData=<первый>",
                               "add " + ITEM + " kSecValueData=<первый>",
                           }));

    fake->calls.clear();
    keychain.set_password("Orvanta Rec SSO", "acc", "второй");
    expect_all_released();
    EXPECT_EQ(fake->calls,
              std::vector<std::string>{"update " + ITEM + " | kSecValueData=<второй>"});
    EXPECT_EQ(fake->items, (std::map<std::string, std::string>{{"acc", "второй"}}));

    EXPECT_EQ(keychain.get_password("Orvanta Rec SSO", "acc"), "второй");
    expect_all_released();

    fake->calls.clear();
    keychain.delete_password("Orvanta Rec SSO", "acc");
    keychain.delete_password("Orvanta Rec SSO", "acc");  // nothing there: silent
    expect_all_released();
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"delete " + ITEM, "delete " + ITEM}));
    EXPECT_TRUE(fake->items.empty());
}

TEST_F(KeychainTest, FailedCallsRaiseTheirStatus) {
    struct Case {
        const char* call;
        std::int32_t status;
        std::function<void(MacKeychain&)> operation;
    };
    // The "add" case depends on `items` being empty: the update reports "not found", so
    // set_password goes on to the add that fails. The last case is the largest 32-bit status,
    // 2147483647, which must come through unchanged.
    const Case cases[] = {
        {"read", -25308, [](MacKeychain& k) { k.get_password("Orvanta Rec SSO", "acc"); }},
        {"update", -25308, [](MacKeychain& k) { k.set_password("Orvanta Rec SSO", "acc", "t"); }},
        {"add", -34018, [](MacKeychain& k) { k.set_password("Orvanta Rec SSO", "acc", "t"); }},
        {"delete", -25244, [](MacKeychain& k) { k.delete_password("Orvanta Rec SSO", "acc"); }},
        {"read", 0x7fffffff, [](MacKeychain& k) { k.get_password("Orvanta Rec SSO", "acc"); }},
    };
    for (const auto& c : cases) {
        // Replaces the whole map, so the status of the case before no longer applies.
        fake->injected = {{c.call, c.status}};
        try {
            c.operation(keychain);
            ADD_FAILURE() << c.call << " did not fail";
        } catch (const KeychainError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(std::string(e.what()), "Keychain: код " + std::to_string(c.status));
        }
        expect_all_released();
    }
    EXPECT_TRUE(fake->items.empty());
}

TEST_F(KeychainTest, ObjectsThatCannotBeMadeReleaseEverythingMadeBefore) {
    // With the item present the update succeeds and no add follows; otherwise the add would create
    // more objects and the count below would not be 5.
    fake->items["acc"] = "t";
    // Count what one set_password makes (update, no add), then fail each in turn.
    keychain.set_password("Orvanta Rec SSO", "acc", "t");
    const int objects = fake->made;
    ASSERT_EQ(objects, 5) << "service, account, query; data, changes";
    for (int n = 0; n < objects; ++n) {
        // fail_object is compared with this counter, so it has to start at 0 in each round.
        fake->made = 0;
        fake->fail_object = n;
        fake->calls.clear();
        try {
            keychain.set_password("Orvanta Rec SSO", "acc", "t");
            ADD_FAILURE() << "object " << n;
        } catch (const KeychainObjectError& e) {
            // Counted from 0, the objects are service, account, query, data and changes, so 2 and
            // 4 are the dictionaries.
            const bool dictionary = n == 2 || n == 4;
            EXPECT_EQ(std::string(e.what()), dictionary ? НЕТ_ЗАПРОСА : НЕТ_ОБЪЕКТА) << n;
        }
        expect_all_released();
        EXPECT_TRUE(fake->calls.empty()) << "no item call with a half-made query";
    }

    // The counter is never -1, so from here only dictionaries fail. The service and account
    // strings exist by then and must be released.
    fake->fail_object = -1;
    fake->fail_dictionary = true;
    EXPECT_THROW(keychain.get_password("Orvanta Rec SSO", "acc"), KeychainObjectError);
    expect_all_released();
}

TEST_F(KeychainTest, ReadResultIsAlwaysReleased) {
    // The byte 0xFF does not occur in UTF-8. The result object already exists when the text is
    // rejected, so it has to be released on the exception's way out too.
    fake->items["acc"] = "\xFF\xFE";
    EXPECT_THROW(keychain.get_password("Orvanta Rec SSO", "acc"), KeychainObjectError)
        << "bytes that are not UTF-8 text";
    expect_all_released();

    fake->items["acc"] = "token";
    fake->result_as_string = true;
    EXPECT_EQ(keychain.get_password("Orvanta Rec SSO", "acc"), std::nullopt)
        << "a result that is not a data object holds no text";
    expect_all_released();
}
