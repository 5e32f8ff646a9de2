// The cryptographic services on CNG (bcrypt), Windows' own library.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "tolvern/crypto.h"

namespace tolvern::crypto {

namespace {

// Hashes with SHA-256, fills buffers with random bytes and checks RS256 signatures through CNG,
// which reports failure as a negative NTSTATUS. Provider handles are shared by the whole process,
// while each hash and key owns its own handle and destroys it. A signature check starts from the
// key's raw big-endian numbers, imports them as a CNG key, then hashes the data and compares.
// Hashing and random bytes throw CryptoError on failure; key import returns null and verification
// returns false.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// An algorithm provider, opened on first use and kept for the program's life
// (opening one is costly, and each is safe to share between threads).
class Provider {
public:
    explicit Provider(const wchar_t* algorithm) {
        if (!succeeded(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) {
            handle_ = nullptr;
        }
    }
    ~Provider() {
        if (handle_) {
            BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE handle() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// The local static is opened by the first caller while concurrent ones wait. The handle is null
// when opening failed, so users test it first.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const Provider provider(BCRYPT_SHA256_ALGORITHM);
    return provider.handle();
}

BCRYPT_ALG_HANDLE rsa_provider() {
    static const Provider provider(BCRYPT_RSA_ALGORITHM);
    return provider.handle();
}

// Zeros in front would spoil the bit length and the modulus size: 00 C1 ... of 257 bytes becomes
// 256. A value of zeros alone ends up empty, which from_jwk rejects.
std::string_view without_leading_zeros(std::string_view bytes) {
    while (!bytes.empty() && bytes.front() == '\0') {
        bytes.remove_prefix(1);
    }
    return bytes;
}

constexpr std::size_t DIGEST_SIZE = 32;

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) {
            BCryptDestroyHash(hash);
        }
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    // The null buffer of size 0 lets CNG allocate the hash object itself, and the null secret
    // means a plain hash, not an HMAC.
    if (!provider ||
        !succeeded(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        // state_ is already built, so its destructor runs when this throws; null keeps it from
        // destroying a handle that was never made.
        state_->hash = nullptr;
        throw CryptoError("Не удалось начать расчёт SHA-256");
    }
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size) {
    // BCryptHashData takes at most 4 GiB at a time.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Pieces of at most 1 GiB fit a ULONG: 2.5 GiB goes in as 1, 1 and 0.5. A size of 0 makes
        // no call at all.
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (!succeeded(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0))) {
            throw CryptoError("Не удалось рассчитать SHA-256");
        }
        bytes += piece;
        size -= piece;
    }
}

// Returns 32 raw bytes, not hex. The hash is created without the reusable flag, so this ends it:
// call it once, after the last add.
std::string Sha256::finish() {
    unsigned char digest[DIGEST_SIZE];
    if (!succeeded(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
        throw CryptoError("Не удалось рассчитать SHA-256");
    }
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

void random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        // The system-preferred flag requires a null algorithm handle, which is why no Provider is
        // involved here.
        if (!succeeded(BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            throw CryptoError("Нет источника случайных чисел");
        }
        bytes += piece;
        size -= piece;
    }
}

struct RsaPublicKey::Impl {
    BCRYPT_KEY_HANDLE key = nullptr;
    std::size_t modulus_size = 0;
    ~Impl() {
        if (key) {
            BCryptDestroyKey(key);
        }
    }
};

RsaPublicKey::RsaPublicKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RsaPublicKey::~RsaPublicKey() = default;

std::shared_ptr<const RsaPublicKey> RsaPublicKey::from_jwk(std::string_view n, std::string_view e) {
    n = without_leading_zeros(n);
    e = without_leading_zeros(e);
    BCRYPT_ALG_HANDLE provider = rsa_provider();
    // The emptiness test must precede n.front() and n.size() - 1 below. The cap of 2048 bytes is
    // 16384 bits and keeps the ULONG casts in range.
    if (n.empty() || e.empty() || n.size() > 2048 || e.size() > 2048 || !provider) {
        return nullptr;
    }
    // The blob: its header, then the exponent and the modulus, both big-endian.
    std::vector<unsigned char> blob(sizeof(BCRYPT_RSAKEY_BLOB) + e.size() + n.size());
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAPUBLIC_MAGIC;
    ULONG bits = static_cast<ULONG>(n.size() - 1) * 8;
    // Counts the significant bits of the top byte. With 256 bytes and a top byte of C1 that is
    // 2040 + 8 = 2048; with a top byte of 01 it is 2041.
    for (unsigned top = static_cast<unsigned char>(n.front()); top; top >>= 1) {
        ++bits;
    }
    header.BitLength = bits;
    header.cbPublicExp = static_cast<ULONG>(e.size());
    header.cbModulus = static_cast<ULONG>(n.size());
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, e.data(), e.size());
    std::memcpy(blob.data() + sizeof header + e.size(), n.data(), n.size());

    auto impl = std::make_unique<Impl>();
    if (!succeeded(BCryptImportKeyPair(provider, nullptr, BCRYPT_RSAPUBLIC_BLOB, &impl->key,
                                       blob.data(), static_cast<ULONG>(blob.size()), 0))) {
        impl->key = nullptr;
        return nullptr;
    }
    impl->modulus_size = n.size();
    return std::shared_ptr<const RsaPublicKey>(new RsaPublicKey(std::move(impl)));
}

bool RsaPublicKey::verify_rs256(std::string_view data, std::string_view signature) const {
    // A signature is exactly as long as the modulus; CNG would take a
    // shorter one as if padded with zeros.
    if (signature.size() != impl_->modulus_size) {
        return false;
    }
    std::string digest;
    // A hashing failure becomes false as well, so the caller sees one answer for every way the
    // check can fail.
    try {
        digest = sha256(data);
    } catch (const CryptoError&) {
        return false;
    }
    // Names the hash whose identifier PKCS#1 v1.5 padding must carry; a signature made over
    // another hash type fails.
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    std::vector<unsigned char> sig(signature.begin(), signature.end());
    return succeeded(BCryptVerifySignature(impl_->key, &padding,
                                           reinterpret_cast<PUCHAR>(digest.data()),
                                           static_cast<ULONG>(digest.size()), sig.data(),
                                           static_cast<ULONG>(sig.size()), BCRYPT_PAD_PKCS1));
}

// The handles here belong to objects or to the whole process, so a thread has nothing of its own
// to release.
void release_thread_state() noexcept {}

}  // namespace tolvern::crypto
