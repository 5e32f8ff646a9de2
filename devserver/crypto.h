// Small cryptographic helpers of the stand-in: random values, digests,
// Base64 and the RS256 keys that sign its tokens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tolvern/json_format.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace devserver::crypto {

// n bytes from the system's secure source.
std::string random_bytes(std::size_t n);
// URL-safe Base64 without padding of n random bytes.
std::string random_token(std::size_t n = 32);
// A UUID version 4 in its usual text form.
std::string uuid4();

std::string sha256(std::string_view data);      // raw digest
std::string sha256_hex(std::string_view data);  // lower-case hexadecimal

std::string base64url(std::string_view data);  // no padding
std::optional<std::string> base64url_decode(std::string_view text);

// Salted PBKDF2-HMAC-SHA256 of a password, as "pbkdf2$<iter>$<salt>$<hash>".
std::string hash_password(std::string_view password);
bool check_password(std::string_view password, std::string_view stored);

// Equal length and content, in time independent of the content.
bool same(std::string_view a, std::string_view b);

// Incremental SHA-256 for data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(std::string_view data);
    std::string hex();  // ends the digest

private:
    void* ctx_;
};

// One RSA key pair of the identity provider.
class RsaKey {
public:
    static std::shared_ptr<RsaKey> generate(std::string kid, int bits = 2048);
    ~RsaKey();
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    const std::string& kid() const { return kid_; }
    // The public key as a JSON Web Key ("kty", "kid", "use", "alg", "n", "e").
    tolvern::Json jwk(std::string_view use = "sig", std::string_view alg = "RS256") const;
    std::string sign(std::string_view data) const;  // RSASSA-PKCS1-v1_5 with SHA-256
    bool verify(std::string_view data, std::string_view signature) const;

private:
    RsaKey(std::string kid, EVP_PKEY* key) : kid_(std::move(kid)), key_(key) {}
    std::string kid_;
    EVP_PKEY* key_;
};

// A signed compact JWT with the header {"alg":"RS256","typ":"JWT","kid":...}.
std::string sign_jwt(const RsaKey& key, const tolvern::Json& claims);

struct JwtParts {
    tolvern::Json header;
    tolvern::Json claims;
    std::string signed_part;  // header.payload
    std::string signature;    // raw bytes
};
// Splits and decodes a compact JWT without checking anything; nullopt when malformed.
std::optional<JwtParts> split_jwt(std::string_view token);

}  // namespace devserver::crypto
