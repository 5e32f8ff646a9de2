// The few cryptographic services the widget needs, on the system's own
// library: OpenSSL's libcrypto on Linux and macOS (crypto_openssl.cpp), CNG
// (bcrypt) on Windows (crypto_win.cpp). No Qt, so Windows test programs
// build it as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvern::crypto {

// The system refused a service (no random source, no hash). The text is Russian.
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SHA-256 fed piece by piece.
class Sha256 {
public:
    Sha256();  // throws CryptoError
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    void add(std::string_view data) { add(data.data(), data.size()); }
    // The 32 bytes of the digest; the object is used up.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The 32 bytes of the SHA-256 digest of `data`.
std::string sha256(std::string_view data);
// Bytes as lower-case hexadecimal text.
std::string hex(std::string_view bytes);

// Fills `out` from the system's secure random source; throws CryptoError.
void random_bytes(void* out, std::size_t size);

// A random version-4 UUID, lower case with hyphens; throws CryptoError.
std::string uuid_v4();

// An RSA public key, as a JSON Web Key gives it.
class RsaPublicKey {
public:
    // From the modulus and the public exponent, big-endian bytes (a JWK's
    // "n" and "e" decoded); nullptr when they make no usable key.
    static std::shared_ptr<const RsaPublicKey> from_jwk(std::string_view n, std::string_view e);
    ~RsaPublicKey();
    RsaPublicKey(const RsaPublicKey&) = delete;
    RsaPublicKey& operator=(const RsaPublicKey&) = delete;

    // Whether `signature` is this key's RSASSA-PKCS1-v1_5 signature with
    // SHA-256 (JWS "RS256") of `data`.
    bool verify_rs256(std::string_view data, std::string_view signature) const;

    struct Impl;

private:
    explicit RsaPublicKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Lets the library release what it keeps for the calling thread. A worker
// calls it when its job ends: a pool thread may still be ending while the
// program exits, and what is left to the thread's own end may be lost.
void release_thread_state() noexcept;

}  // namespace tolvern::crypto
