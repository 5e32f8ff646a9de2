// A small identity provider for tests: an RSA signer that mints tokens, and
// a loopback HTTP server with the realm's "/certs", "/token" and "/revoke".
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tolvern/json_format.h"

namespace testing_idp {

using tolvern::Json;

// One RSA signing key under a key identifier.
class Signer {
public:
    explicit Signer(std::string kid);
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    const std::string& kid() const { return kid_; }
    // The public key as a JWK (kty, use, alg, kid, n, e).
    Json jwk() const;
    // A signed JWT; `header` is taken as it is when given.
    std::string token(const Json& claims, const Json& header = nullptr) const;

private:
    std::string kid_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

double now();
// Claims of a valid access token / ID token of the realm for `sub`.
Json access_claims(const std::string& sub = "sub-1");
Json id_claims(const std::string& sub = "sub-1", const std::string& nonce = "");

std::string base64url(const std::string& bytes);

// The realm on a free loopback port. The key set starts with `signer`'s key.
class FakeIdp {
public:
    explicit FakeIdp(const Signer& signer);
    ~FakeIdp();

    // http://127.0.0.1:PORT/realms/kavri-ai
    std::string issuer() const;
    // Makes the process use this realm (oidc::use_issuer) for its lifetime.
    void use();

    void set_keys(Json jwks);
    void set_certs_status(int status);
    // Answers to "/token": the handler gets the form fields.
    using TokenHandler = std::function<void(const httplib::Params& form, httplib::Response& res)>;
    void on_token(TokenHandler handler);

    std::atomic<int> certs_hits = 0;
    std::atomic<int> token_hits = 0;
    std::vector<httplib::Params> revocations() const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    bool used_ = false;
    mutable std::mutex mutex_;
    Json jwks_;
    int certs_status_ = 200;
    TokenHandler token_handler_;
    std::vector<httplib::Params> revocations_;
};

}  // namespace testing_idp
