// The cryptographic services on this system's library, with the table every
// back end shares (the Wine test runs the same table through CNG).
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/tolvern/crypto/hex.h"
#include "tests/tolvern/crypto/rs256_table.h"
#include "tolvern/crypto.h"

namespace crypto = tolvern::crypto;
using testing_crypto::unhex;
using tolvern::Json;

// Both ways of hashing must agree with the table: the one-shot call and the object that is fed
// piece by piece and closed with finish().
TEST(Crypto, Sha256Table) {
    const Json table = testing_crypto::crypto_table();
    for (const Json& c : table.at("sha256")) {
        const std::string input = unhex(c.at(0).get<std::string>());
        EXPECT_EQ(crypto::hex(crypto::sha256(input)), c.at(1).get<std::string>())
            << input.size() << " bytes";
        // Fed in uneven pieces, the digest is the same.
        crypto::Sha256 pieces;
        // 7919 is no multiple of SHA-256's 64-byte block (123 blocks and 47 bytes), so pieces end
        // inside a block and the remainder has to be carried over. The million-byte input makes
        // 127 pieces, the last of 2206 bytes, cut short by substr. An empty input skips the loop,
        // so finish() must also work with nothing added.
        for (std::size_t at = 0; at < input.size(); at += 7919) {
            pieces.add(std::string_view(input).substr(at, 7919));
        }
        EXPECT_EQ(crypto::hex(pieces.finish()), c.at(1).get<std::string>());
    }
}

TEST(Crypto, Rs256Table) {
    const Json table = testing_crypto::crypto_table();
    for (const Json& c : table.at("rs256")) {
        const auto key = crypto::RsaPublicKey::from_jwk(unhex(c.at("n").get<std::string>()),
                                                        unhex(c.at("e").get<std::string>()));
        // ASSERT leaves the test when there is no key, since the next check dereferences it.
        ASSERT_TRUE(key) << c.at("what");
        EXPECT_EQ(key->verify_rs256(unhex(c.at("data").get<std::string>()),
                                    unhex(c.at("signature").get<std::string>())),
                  c.at("valid").get<bool>())
            << c.at("what");
    }
    // An empty modulus or an empty exponent gives no key at all.
    EXPECT_FALSE(crypto::RsaPublicKey::from_jwk("", "\x01\x00\x01"));
    EXPECT_FALSE(crypto::RsaPublicKey::from_jwk(std::string(256, '\x7f'), ""));
}

TEST(Crypto, RandomBytesAndUuids) {
    std::string a(32, '\0'), b(32, '\0');
    crypto::random_bytes(a.data(), a.size());
    crypto::random_bytes(b.data(), b.size());
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::string(32, '\0'));
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = crypto::uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 100 means that no identifier came twice.
    EXPECT_EQ(seen.size(), 100u);
}
