// The CNG back end of tolvern/crypto.h against the table the Linux test
// runs through OpenSSL (file named by ORVANTA_CRYPTO_TABLE).
#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>

#include "tests/tolvern/crypto/hex.h"
#include "tests/wine/wine_check.h"
#include "tolvern/crypto.h"
#include "tolvern/json_format.h"

namespace crypto = tolvern::crypto;
using testing_crypto::unhex;
using tolvern::Json;

namespace {

const Json& table() {
    // Read once, on the first call, and kept for the later tests. The wide call takes the path as
    // UTF-16, so a Cyrillic file name survives whatever the ANSI code page is. Binary mode hands
    // the bytes to the parser without line-end translation.
    static const Json loaded = [] {
        wchar_t path[4096] = {};
        GetEnvironmentVariableW(L"ORVANTA_CRYPTO_TABLE", path, 4096);
        std::ifstream in{std::filesystem::path(path), std::ios::binary};
        return tolvern::json_parse(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }();
    return loaded;
}

}  // namespace

WINE_TEST(Sha256Table) {
    // Without this an empty list would pass, as the loop would check nothing.
    CHECK(!table().at("sha256").empty());
    for (const Json& c : table().at("sha256")) {
        const std::string input = unhex(c.at(0).get<std::string>());
        CHECK_EQ(crypto::hex(crypto::sha256(input)), c.at(1).get<std::string>());
        crypto::Sha256 pieces;
        // The pieces end inside 64-byte blocks, so the hash object has to keep a partial block
        // between calls.
        for (std::size_t at = 0; at < input.size(); at += 7919) {
            pieces.add(std::string_view(input).substr(at, 7919));
        }
        CHECK_EQ(crypto::hex(pieces.finish()), c.at(1).get<std::string>());
    }
}

WINE_TEST(Rs256Table) {
    CHECK(!table().at("rs256").empty());
    for (const Json& c : table().at("rs256")) {
        const auto key = crypto::RsaPublicKey::from_jwk(unhex(c.at("n").get<std::string>()),
                                                        unhex(c.at("e").get<std::string>()));
        CHECK(key != nullptr);
        // A case without a key is left here, as the call below dereferences it; the remaining
        // cases still run.
        if (!key) {
            continue;
        }
        const bool valid = key->verify_rs256(unhex(c.at("data").get<std::string>()),
                                             unhex(c.at("signature").get<std::string>()));
        // Reported by hand so that the failure carries the table's own description of the case.
        if (valid != c.at("valid").get<bool>()) {
            testing_wine::fail(__FILE__, __LINE__, c.at("what").get<std::string>());
        }
    }
    CHECK(!crypto::RsaPublicKey::from_jwk("", "\x01\x00\x01"));
    CHECK(!crypto::RsaPublicKey::from_jwk(std::string(256, '\x7f'), ""));
}

WINE_TEST(RandomBytesAndUuids) {
    std::string a(32, '\0'), b(32, '\0');
    crypto::random_bytes(a.data(), a.size());
    crypto::random_bytes(b.data(), b.size());
    CHECK(a != b);
    CHECK(a != std::string(32, '\0'));
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = crypto::uuid_v4();
        CHECK_EQ(id.size(), 36u);
        // In the 8-4-4-4-12 form index 14 opens the third group (8+1+4+1) and holds the version.
        // Index 19 opens the fourth and holds the variant, whose top bits 10 leave 8, 9, a or b.
        CHECK_EQ(id[14], '4');
        CHECK(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
        CHECK(id.find_first_not_of("0123456789abcdef-") == std::string::npos);
        seen.insert(id);
    }
    CHECK_EQ(seen.size(), 100u);
}

int wmain(int argc, wchar_t** argv) {
    return testing_wine::run_wine_tests(argc, argv);
}
