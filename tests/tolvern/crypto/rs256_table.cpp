/*
 * Builds the case table in memory: texts with their SHA-256 digests, then tokens signed by two
 * test signers and taken apart into the key, data and signature a verifier needs. The lambda add()
 * does that split for genuine and altered tokens alike, so a spoilt case is made by changing the
 * token text before it is handed over. Binary values leave as hex, which keeps zero bytes and
 * bytes above 127 intact in JSON.
 */
#include "tests/tolvern/crypto/rs256_table.h"

#include <QByteArray>

#include "tests/tolvern/oidc/fake_idp.h"
#include "tolvern/crypto.h"

using tolvern::Json;

namespace testing_crypto {

namespace {

// Qt's decoder accepts text without the closing = padding, which tokens and JWK numbers leave out.
std::string unbase64url(const std::string& text) {
    return QByteArray::fromBase64(QByteArray::fromStdString(text), QByteArray::Base64UrlEncoding)
        .toStdString();
}

std::string hex(const std::string& bytes) {
    return tolvern::crypto::hex(bytes);
}

std::string hex_of_text(const char* text) {
    return hex(std::string(text));
}

}  // namespace

Json crypto_table() {
    static const testing_idp::Signer k1("k1");
    static const testing_idp::Signer k2("k2");

    Json sha = Json::array({
        Json::array({"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
        Json::array({hex_of_text("abc"),
                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}),
        Json::array({hex_of_text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"}),
    });
    // A million "a" and Cyrillic text: many blocks, bytes above 127.
    sha.push_back(
        Json::array({hex(std::string(1000000, 'a')),
                     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));
    const std::string russian = "Встреча с заказчиком";
    // The expected digest is computed here, so when the CNG program reads the table this row
    // compares it with this system's library.
    sha.push_back(Json::array({hex(russian), hex(tolvern::crypto::sha256(russian))}));

    Json rs = Json::array();
    auto add = [&](const char* what, const testing_idp::Signer& key, const std::string& token,
                   bool valid, const std::string& n_prefix = {}) {
        // The last dot parts the signature from the signed text: for h.p.s the data is h.p and the
        // signature is the decoded s. n_prefix goes before the raw modulus bytes, ahead of the hex
        // step.
        const auto dot = token.rfind('.');
        const Json jwk = key.jwk();
        rs.push_back({{"what", what},
                      {"n", hex(n_prefix + unbase64url(jwk.at("n").get<std::string>()))},
                      {"e", hex(unbase64url(jwk.at("e").get<std::string>()))},
                      {"data", hex(token.substr(0, dot))},
                      {"signature", hex(unbase64url(token.substr(dot + 1)))},
                      {"valid", valid}});
    };
    const Json access = testing_idp::access_claims();
    const Json id = testing_idp::id_claims("sub-1", "n-1");
    Json russian_claims = access;
    russian_claims["name"] = "Иванова Анна Сергеевна";
    const std::string good = k1.token(access);

    add("access token by its key", k1, good, true);
    add("ID token by its key", k1, k1.token(id), true);
    add("claims in Cyrillic", k1, k1.token(russian_claims), true);
    add("another key's token", k2, k2.token(id), true);
    add("modulus with a leading zero byte", k1, good, true, std::string(1, '\0'));
    // The header names k1 but k2 signed, so only the check against k1's modulus can tell.
    add("signed by another key under this key's name", k1,
        k2.token(access, Json{{"alg", "RS256"}, {"kid", "k1"}}), false);

    Json changed = access;
    changed["sub"] = "admin";
    std::string forged = k1.token(changed);
    // The new header and claims are joined to the signature of the unchanged token, its dot
    // included.
    forged = forged.substr(0, forged.rfind('.')) + good.substr(good.rfind('.'));
    add("payload changed after signing", k1, forged, false);

    const std::string signature = unbase64url(good.substr(good.rfind('.') + 1));
    const std::string data = good.substr(0, good.rfind('.'));
    auto with_signature = [&](const std::string& s) {
        return data + "." +
               QByteArray::fromStdString(s)
                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                   .toStdString();
    };
    add("signature one byte short", k1, with_signature(signature.substr(1)), false);
    add("signature one byte long", k1, with_signature(signature + '\0'), false);
    std::string flipped = signature;
    // Needs a signature longer than 100 bytes. The XOR changes only the lowest bit of that byte,
    // so the length stays right.
    flipped[100] = char(flipped[100] ^ 0x01);
    add("one bit of the signature flipped", k1, with_signature(flipped), false);
    add("empty signature", k1, with_signature(""), false);
    // For h.p.s this gives h.s, so add() takes h alone as the data.
    add("header alone under the token's signature", k1,
        good.substr(0, good.find('.')) + good.substr(good.rfind('.')), false);
    return {{"sha256", sha}, {"rs256", rs}};
}

}  // namespace testing_crypto
