// The cryptographic services on OpenSSL's libcrypto (Linux and macOS).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "tolvern/crypto.h"

namespace tolvern::crypto {

// Owns the context, so it is freed even when the Sha256 constructor throws: state_ is complete by
// then and gets destroyed.
struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        throw CryptoError("Не удалось начать расчёт SHA-256");
    }
}

// Defined here because unique_ptr can delete State only where the type is complete.
Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(state_->context, data, size) != 1) {
        throw CryptoError("Не удалось рассчитать SHA-256");
    }
}

std::string Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    // Set by the library to the digest's real length, 32 for SHA-256; the buffer has room for its
    // largest digest. The context takes no more data afterwards.
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &n) != 1) {
        throw CryptoError("Не удалось рассчитать SHA-256");
    }
    return std::string(reinterpret_cast<const char*>(digest), n);
}

void random_bytes(void* out, std::size_t size) {
    // A request for 0 bytes succeeds without asking the library. Any result other than 1 is a
    // failure, and the buffer must not be used then.
    if (size > 0 && RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) != 1) {
        throw CryptoError("Нет источника случайных чисел");
    }
}

// Owns the key for as long as the RsaPublicKey lives.
struct RsaPublicKey::Impl {
    EVP_PKEY* key = nullptr;
    ~Impl() { EVP_PKEY_free(key); }
};

RsaPublicKey::RsaPublicKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RsaPublicKey::~RsaPublicKey() = default;

std::shared_ptr<const RsaPublicKey> RsaPublicKey::from_jwk(std::string_view n, std::string_view e) {
    if (n.empty() || e.empty()) {
        return nullptr;
    }
    // Reads the bytes as a big-endian number, the order a JWK uses.
    BIGNUM* bn_n =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), int(n.size()), nullptr);
    BIGNUM* bn_e =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), int(e.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    EVP_PKEY* pkey = nullptr;
    // The chain stops at the first step that fails. Every pointer not yet filled is still null, so
    // the clean-up below serves each outcome.
    if (bn_n && bn_e && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e) &&
        (params = OSSL_PARAM_BLD_to_param(bld)) &&
        (ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) &&
        EVP_PKEY_fromdata_init(ctx) == 1) {
        if (EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
            pkey = nullptr;
        }
    }
    // These free functions accept null. The finished key does not depend on the numbers or
    // parameters it was built from, so they can go on success too.
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_n);
    BN_free(bn_e);
    if (!pkey) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->key = pkey;
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<const RsaPublicKey>(new RsaPublicKey(std::move(impl)));
}

bool RsaPublicKey::verify_rs256(std::string_view data, std::string_view signature) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md) {
        return false;
    }
    // The key's default padding, PKCS #1 v1.5, is left in place, as RS256 requires. Verification
    // gives 1 only for a match; a wrong signature and an internal error both count as false.
    bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, impl_->key) == 1 &&
              EVP_DigestVerify(
                  md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                  reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

void release_thread_state() noexcept {
    OPENSSL_thread_stop();
}

}  // namespace tolvern::crypto
