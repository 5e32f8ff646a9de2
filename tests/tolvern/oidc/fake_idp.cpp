/*
 * Mints RS256 tokens with a freshly generated RSA key and serves a small realm over loopback HTTP,
 * so token verification can be tested with real requests. A Signer supplies both the public key
 * for the realm's key set and the signed tokens. Tests change the key set, the status and the
 * token answers while the server thread is running, so one mutex guards that state and the hit
 * counters are atomic. The issuer is redirected by use() and put back by the destructor.
 */
#include "tests/tolvern/oidc/fake_idp.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <QByteArray>
#include <chrono>
#include <stdexcept>

#include "tolvern/oidc.h"

namespace testing_idp {

namespace oidc = tolvern::oidc;

std::string base64url(const std::string& bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size()))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

namespace {
std::string bn_text(EVP_PKEY* key, const char* name) {
    // Starting from null makes OpenSSL allocate the number, which is why it is freed below.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) {
        throw std::runtime_error("no key parameter");
    }
    // BN_num_bytes gives the shortest length, without leading zero bytes, as a JWK expects: the
    // exponent 65537 takes three bytes and becomes "AQAB".
    std::string bytes(size_t(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return base64url(bytes);
}
}  // namespace

struct Signer::Impl {
    EVP_PKEY* key = nullptr;
};

Signer::Signer(std::string kid) : kid_(std::move(kid)), impl_(new Impl) {
    impl_->key = EVP_RSA_gen(2048);
    if (!impl_->key) {
        throw std::runtime_error("RSA key generation failed");
    }
}

// Defined here because unique_ptr needs the complete Impl to delete it. Impl holds a raw pointer
// and has no destructor, so the key must be freed by hand first.
Signer::~Signer() {
    EVP_PKEY_free(impl_->key);
}

Json Signer::jwk() const {
    return Json{{"kid", kid_},
                {"kty", "RSA"},
                {"alg", "RS256"},
                {"use", "sig"},
                {"n", bn_text(impl_->key, OSSL_PKEY_PARAM_RSA_N)},
                {"e", bn_text(impl_->key, OSSL_PKEY_PARAM_RSA_E)}};
}

std::string Signer::token(const Json& claims, const Json& header) const {
    // A given header changes only what the token claims about itself; the signature below is still
    // RSA with SHA-256, even under "HS256" or another key's identifier.
    Json h = header.is_null() ? Json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid_}} : header;
    std::string input =
        base64url(tolvern::json_compact(h)) + "." + base64url(tolvern::json_compact(claims));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, impl_->key);
    // Called twice: with a null buffer it reports the length needed, then it writes the signature
    // and sets the real length, 256 bytes for a 2048-bit key.
    EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                   input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return input + "." + base64url(sig);
}

double now() {
    return double(std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

Json access_claims(const std::string& sub) {
    return Json{{"exp", now() + 300}, {"iat", now()},          {"iss", oidc::ISSUER()},
                {"sub", sub},         {"aud", oidc::AUDIENCE}, {"azp", oidc::DESKTOP_CLIENT},
                {"typ", "Bearer"}};
}

Json id_claims(const std::string& sub, const std::string& nonce) {
    Json c{{"exp", now() + 300},
           {"iat", now()},
           {"iss", oidc::ISSUER()},
           {"sub", sub},
           {"aud", oidc::DESKTOP_CLIENT},
           {"azp", oidc::DESKTOP_CLIENT},
           {"typ", "ID"}};
    // An empty nonce means the claim is absent, not present and empty.
    if (!nonce.empty()) {
        c["nonce"] = nonce;
    }
    return c;
}

// Copies only the public key, so the realm does not depend on the signer's lifetime.
FakeIdp::FakeIdp(const Signer& signer) : jwks_(Json{{"keys", Json::array({signer.jwk()})}}) {
    const std::string base = "/realms/kavri-ai/protocol/openid-connect";
    server_.Get(base + "/certs", [this](const httplib::Request&, httplib::Response& res) {
        // Counted before the status is chosen, so failed answers count as fetches too.
        ++certs_hits;
        std::lock_guard lock(mutex_);
        res.status = certs_status_;
        res.set_content(tolvern::json_compact(jwks_), "application/json");
    });
    server_.Post(base + "/token", [this](const httplib::Request& req, httplib::Response& res) {
        ++token_hits;
        TokenHandler handler;
        {
            std::lock_guard lock(mutex_);
            // The handler is copied under the lock and called after its release; it may therefore
            // call this object's setters without deadlock.
            handler = token_handler_;
        }
        if (handler) {
            handler(req.params, res);
        } else {
            res.status = 400;
            res.set_content(R"({"error":"invalid_request"})", "application/json");
        }
    });
    server_.Post(base + "/revoke", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        revocations_.push_back(req.params);
        res.status = 200;
    });
    // Binding before the thread starts fixes the port, so issuer() is valid as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the accept loop, so that the destructor's stop() meets a server that is already
    // running.
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FakeIdp::~FakeIdp() {
    // The thread must end before the members its handlers use are destroyed.
    server_.stop();
    thread_.join();
    if (used_) {
        oidc::use_issuer("");
    }
}

std::string FakeIdp::issuer() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/realms/kavri-ai";
}

void FakeIdp::use() {
    oidc::use_issuer(issuer());
    used_ = true;
}

void FakeIdp::set_keys(Json jwks) {
    std::lock_guard lock(mutex_);
    jwks_ = std::move(jwks);
}

void FakeIdp::set_certs_status(int status) {
    std::lock_guard lock(mutex_);
    certs_status_ = status;
}

void FakeIdp::on_token(TokenHandler handler) {
    std::lock_guard lock(mutex_);
    token_handler_ = std::move(handler);
}

std::vector<httplib::Params> FakeIdp::revocations() const {
    std::lock_guard lock(mutex_);
    // Returns a snapshot, since a request may append to the list at any moment.
    return revocations_;
}

}  // namespace testing_idp
