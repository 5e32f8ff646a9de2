/*
 * Wraps OpenSSL for the digests, password hashes, random values and RS256 tokens the server needs.
 * Raw bytes travel in std::string and become text through base64url or hex. A token is built by
 * sign_jwt from an RsaKey; on the way back split_jwt only takes it apart, and its signed_part and
 * signature are what RsaKey::verify needs. A failing OpenSSL call usually throws through fail,
 * whereas malformed text gives nullopt or false, and verify answers false for both.
 */
#include "devserver/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <vector>

namespace devserver::crypto {

namespace {

// Being noreturn, it can end a branch in functions that must return a value. The message names the
// OpenSSL call that failed.
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("Сбой OpenSSL: ") + what);
}

const char HEX[] = "0123456789abcdef";

std::string hex(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() * 2);
    // Bytes are read as unsigned, since a negative char would index outside HEX. 0xAF gives "a"
    // from the high half and "f" from the low half.
    for (unsigned char c : raw) {
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

}  // namespace

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // RAND_bytes reports success only with 1; any other result throws, so a caller never receives
    // the zero-filled buffer as random data.
    if (n > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        fail("RAND_bytes");
    }
    return out;
}

// The text is longer than n: the default 32 bytes make ten groups of three plus two bytes, that is
// 40 + 3 = 43 characters.
std::string random_token(std::size_t n) {
    return base64url(random_bytes(n));
}

std::string uuid4() {
    std::string b = random_bytes(16);
    // The top four bits of byte 6 carry the version: 0xAB becomes 0x4B. Byte 8 has its top two
    // bits set to the variant 10, so 0xFF becomes 0xBF. The other 122 bits stay random.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string h = hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

std::string sha256(std::string_view data) {
    unsigned char md[32];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        fail("EVP_Digest");
    }
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256_hex(std::string_view data) {
    return hex(sha256(data));
}

// Each three bytes become four characters. A tail of one byte gives two characters and a tail of
// two gives three, with no "=" added: "M" is "TQ" and "Ma" is "TWE".
std::string base64url(std::string_view data) {
    static const char T[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The cast keeps bytes above 0x7F from being sign-extended, which would set the higher bits of
    // the 24-bit group.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += T[(v >> 18) & 63];
        out += T[(v >> 12) & 63];
        out += T[(v >> 6) & 63];
        out += T[v & 63];
    }
    if (i + 1 == data.size()) {
        unsigned v = at(i) << 16;
        out += T[(v >> 18) & 63];
        out += T[(v >> 12) & 63];
    } else if (i + 2 == data.size()) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += T[(v >> 18) & 63];
        out += T[(v >> 12) & 63];
        out += T[(v >> 6) & 63];
    }
    return out;
}

// Takes only the URL-safe alphabet, so "+", "/", "=" and white space give nullopt; empty text
// gives an empty string. For "TWE" the values are 19, 22 and 4: after 12 bits the byte 77 ("M")
// comes out, after the next six 97 ("a"), and the last two bits are dropped.
std::optional<std::string> base64url_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '-')
            return 62;
        if (c == '_')
            return 63;
        return -1;
    };
    // One character left over after groups of four holds six bits, too few for a byte, so no
    // encoder produces such a length.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) {
            return std::nullopt;
        }
        // acc is never cleared: old bits shift out at the top, which is well defined for unsigned,
        // and the mask below picks just the current byte.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

namespace {
// The count is written into each hash, so changing it affects new hashes only and old ones still
// verify. It must stay within the limit in check_password, or new hashes would be refused.
constexpr int PBKDF2_ITERATIONS = 20000;

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out,
                          out) != 1) {
        fail("PKCS5_PBKDF2_HMAC");
    }
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}
}  // namespace

// A fresh salt makes two hashes of the same password differ, so compare through check_password and
// not as strings. "$" is not in the base64url alphabet and can therefore separate the parts.
std::string hash_password(std::string_view password) {
    std::string salt = random_bytes(16);
    return "pbkdf2$" + std::to_string(PBKDF2_ITERATIONS) + "$" + base64url(salt) + "$" +
           base64url(pbkdf2(password, salt, PBKDF2_ITERATIONS));
}

// Repeats the derivation with the salt and count taken from the stored text. A malformed text
// answers false instead of throwing.
bool check_password(std::string_view password, std::string_view stored) {
    // pbkdf2$<iterations>$<salt>$<hash>
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one past the end so that the last part is pushed too; the size test comes first, so
    // stored[i] is not read there.
    for (std::size_t i = 0; i <= stored.size(); ++i) {
        if (i == stored.size() || stored[i] == '$') {
            parts.push_back(stored.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() != 4 || parts[0] != "pbkdf2") {
        return false;
    }
    int iterations = 0;
    try {
        iterations = std::stoi(std::string(parts[1]));
    } catch (const std::exception&) {
        return false;
    }
    auto salt = base64url_decode(parts[2]);
    auto hash = base64url_decode(parts[3]);
    // The upper bound limits how long one stored value can keep the derivation busy.
    if (!salt || !hash || iterations <= 0 || iterations > 10000000) {
        return false;
    }
    return same(pbkdf2(password, *salt, iterations), *hash);
}

bool same(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes a single length, so the sizes must agree before it is called.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
        fail("EVP_DigestInit_ex");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

// Pieces are hashed as one stream: adding "ab" and then "c" gives the digest of "abc". Not to be
// called after hex().
void Sha256::add(std::string_view data) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1) {
        fail("EVP_DigestUpdate");
    }
}

// Finishing uses up the context and nothing here starts it again, so one object yields one digest.
std::string Sha256::hex() {
    unsigned char md[32];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len) != 1) {
        fail("EVP_DigestFinal_ex");
    }
    // The qualified name is needed: inside the class plain hex would find this member, which takes
    // no argument.
    return crypto::hex(std::string_view(reinterpret_cast<char*>(md), len));
}

// The constructor is private, which rules out std::make_shared. The returned object takes over the
// EVP_PKEY and frees it in its destructor.
std::shared_ptr<RsaKey> RsaKey::generate(std::string kid, int bits) {
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!key) {
        fail("EVP_RSA_gen");
    }
    return std::shared_ptr<RsaKey>(new RsaKey(std::move(kid), key));
}

RsaKey::~RsaKey() {
    EVP_PKEY_free(key_);
}

tolvern::Json RsaKey::jwk(std::string_view use, std::string_view alg) const {
    // With bn null OpenSSL allocates the number, and it has to be freed here. The bytes are
    // big-endian without leading zeros, as a JSON Web Key wants them: 65537 is 01 00 01 and
    // becomes "AQAB".
    auto big = [this](const char* name) {
        BIGNUM* bn = nullptr;
        if (EVP_PKEY_get_bn_param(key_, name, &bn) != 1) {
            fail("EVP_PKEY_get_bn_param");
        }
        std::string raw(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(raw.data()));
        BN_free(bn);
        return base64url(raw);
    };
    tolvern::Json j;
    j["kid"] = kid_;
    j["kty"] = "RSA";
    j["alg"] = alg;
    j["use"] = use;
    j["n"] = big(OSSL_PKEY_PARAM_RSA_N);
    j["e"] = big(OSSL_PKEY_PARAM_RSA_E);
    return j;
}

// The first EVP_DigestSign has no buffer and only reports the room needed; the second writes the
// signature and sets its real length, 256 bytes for a 2048-bit key. Errors are collected in ok so
// that the context is freed before fail throws.
std::string RsaKey::sign(std::string_view data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    std::string sig;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    if (ok) {
        sig.resize(len);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
        sig.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        fail("EVP_DigestSign");
    }
    return sig;
}

// Only a result of 1 counts as valid; a wrong signature and an OpenSSL error both answer false.
// OpenSSL takes the signature before the data, the reverse of this method's parameters.
bool RsaKey::verify(std::string_view data, std::string_view signature) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
              EVP_DigestVerify(
                  ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                  reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

std::string sign_jwt(const RsaKey& key, const tolvern::Json& claims) {
    tolvern::Json header;
    header["alg"] = "RS256";
    header["typ"] = "JWT";
    header["kid"] = key.kid();
    // The signature covers this encoded text and not the JSON, so the same string is both signed
    // and sent.
    std::string signed_part =
        base64url(tolvern::json_compact(header)) + "." + base64url(tolvern::json_compact(claims));
    return signed_part + "." + base64url(key.sign(signed_part));
}

std::optional<JwtParts> split_jwt(std::string_view token) {
    std::size_t a = token.find('.');
    if (a == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t b = token.find('.', a + 1);
    // Exactly two dots are accepted: "a.b" and "a.b.c.d" are both malformed.
    if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    auto header = base64url_decode(token.substr(0, a));
    auto payload = base64url_decode(token.substr(a + 1, b - a - 1));
    auto signature = base64url_decode(token.substr(b + 1));
    if (!header || !payload || !signature) {
        return std::nullopt;
    }
    try {
        JwtParts parts;
        parts.header = tolvern::json_parse(*header);
        parts.claims = tolvern::json_parse(*payload);
        // Valid JSON such as 5 or a list is refused as well, so callers can look up keys in both
        // parts.
        if (!parts.header.is_object() || !parts.claims.is_object()) {
            return std::nullopt;
        }
        // Copied from the token as received and not encoded again, because another key order or
        // spacing would no longer match the signature.
        parts.signed_part = std::string(token.substr(0, b));
        parts.signature = std::move(*signature);
        return parts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace devserver::crypto
