/*
 * Verifies signed tokens against the identity provider's RSA keys and returns their claims.
 * verify() splits the token, reads the header to find the key id, gets that key from key(), checks
 * the signature and only then parses and judges the claims. key() serves a cache guarded by the
 * verifier's mutex and calls fetch_keys() when the cache is too old or lacks the id. Failures
 * reach the caller as AuthError, or as its subclass AuthUnavailable when keys cannot be obtained.
 * The issuer address is shared by the whole process under a mutex of its own.
 */
#include "tolvern/oidc.h"

#include <QByteArray>
#include <chrono>
#include <cmath>
#include <vector>

#include "tolvern/build_config.h"
#include "tolvern/crypto.h"
#include "tolvern/http.h"

namespace tolvern::oidc {

namespace {

const char* НЕКОРРЕКТНЫЙ = "Некорректный токен SSO";
const char* НЕПОДДЕРЖИВАЕМЫЙ = "Неподдерживаемый токен";
const char* НЕДЕЙСТВИТЕЛЬНЫЙ = "Недействительный или истёкший токен SSO";
const char* НЕТ_СОТРУДНИКА = "В токене нет сотрудника";
const char* ДРУГОМУ = "Токен предназначен другому приложению";
const char* ID_ДРУГОМУ = "ID token предназначен другому приложению";
const char* НЕ_ЭТОТ_ВХОД = "Ответ SSO не относится к этому входу";
const char* НЕИЗВЕСТНЫЙ_КЛЮЧ = "Неизвестный ключ SSO";
const char* НЕДОСТУПЕН = "SSO временно недоступен";

// Seconds a key fetch may wait.
constexpr double KEY_FETCH_TIMEOUT = 10.0;

std::mutex issuer_mutex;
std::string issuer_override;

// A failure of the token itself; becomes НЕДЕЙСТВИТЕЛЬНЫЙ.
struct Invalid {};

// Decodes unpadded base64url. The alphabet check also refuses "=", so "QQ" gives "A" while "QQ=="
// gives nothing.
std::optional<std::string> base64url(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) {
            return std::nullopt;
        }
    }
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                  QByteArray::Base64UrlEncoding |
                                                      QByteArray::OmitTrailingEquals |
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded.toStdString();
}

// Bad JSON and JSON that is not an object both end as nullopt, so callers need a single check.
std::optional<Json> json_object(std::string_view text) {
    try {
        Json j = json_parse(text);
        if (j.is_object()) {
            return j;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

size_t characters(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8) {
        // Counts the bytes that do not continue a character (those not of the form 10xxxxxx): "Ж"
        // is D0 96 and adds 1.
        n += (c & 0xC0) != 0x80;
    }
    return n;
}

// Time claims are seconds since the Unix epoch, hence the system clock. The key cache uses the
// verifier's monotonic clock instead, so setting the system time does not change the age of its
// keys.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "aud" may be one string or an array of them; array entries that are not strings are passed over.
bool has_audience(const Json& aud, std::string_view wanted) {
    if (aud.is_string()) {
        return aud.get<std::string>() == wanted;
    }
    if (aud.is_array()) {
        for (const auto& a : aud) {
            if (a.is_string() && a.get<std::string>() == wanted) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Defined here so that the header can hold keys without including the crypto header.
struct TokenVerifier::Key {
    std::shared_ptr<const crypto::RsaPublicKey> pkey;
};

namespace {

// An RSA public key from a JWK's modulus and exponent; nullptr if unreadable.
std::shared_ptr<const crypto::RsaPublicKey> rsa_key(const std::string& n, const std::string& e) {
    auto n_bytes = base64url(n);
    auto e_bytes = base64url(e);
    if (!n_bytes || !e_bytes || n_bytes->empty() || e_bytes->empty()) {
        return nullptr;
    }
    return crypto::RsaPublicKey::from_jwk(*n_bytes, *e_bytes);
}

}  // namespace

std::string ISSUER() {
    {
        std::lock_guard lock(issuer_mutex);
        if (!issuer_override.empty()) {
            return issuer_override;
        }
    }
    return std::string(build::IDP_SCHEME) + "://" + build::IDP_HOST + std::string(REALM_PATH);
}

std::string OIDC() {
    return ISSUER() + "/protocol/openid-connect";
}

void use_issuer(std::string issuer) {
    std::lock_guard lock(issuer_mutex);
    issuer_override = std::move(issuer);
}

TokenVerifier::TokenVerifier(MonotonicClock clock) : clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration<double>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

TokenVerifier::~TokenVerifier() = default;

// Invalid, thrown inside the try block, becomes one general message, while AuthError and
// AuthUnavailable pass through with their own texts. The call may block on the network when key()
// has to fetch.
Json TokenVerifier::verify(std::string_view token, bool id_token,
                           const std::optional<std::string>& nonce, std::string_view client) {
    if (characters(token) > MAX_TOKEN) {
        throw AuthError(НЕКОРРЕКТНЫЙ);
    }
    Json claims;
    try {
        // The header is read without trusting it: only to pick the key.
        auto dot1 = token.find('.');
        auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
        // Exactly two dots are required: "a.b.c" goes on, "a.b" and "a.b.c.d" are refused.
        if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
            throw Invalid{};
        }
        // The header first: an algorithm we never accept is named as such,
        // whatever the other segments hold.
        auto header_text = base64url(token.substr(0, dot1));
        if (!header_text) {
            throw Invalid{};
        }
        auto header = json_object(*header_text);
        if (!header) {
            throw Invalid{};
        }
        auto alg = header->find("alg");
        auto kid = header->find("kid");
        // The algorithm named in the header is compared with the one accepted value and does not
        // select how the signature is checked.
        if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "RS256" ||
            kid == header->end() || !kid->is_string()) {
            throw AuthError(НЕПОДДЕРЖИВАЕМЫЙ);
        }
        auto payload_text = base64url(token.substr(dot1 + 1, dot2 - dot1 - 1));
        auto signature = base64url(token.substr(dot2 + 1));
        if (!payload_text || !signature) {
            throw Invalid{};
        }
        // The shared pointer keeps the key alive even if another thread replaces the cache during
        // the check.
        auto k = key(kid->get<std::string>());

        // The signature covers the first two segments as received, still encoded, with the dot
        // between them.
        if (!k->pkey->verify_rs256(token.substr(0, dot2), *signature)) {
            throw Invalid{};
        }
        auto payload = json_object(*payload_text);
        if (!payload) {
            throw Invalid{};
        }
        claims = std::move(*payload);
        // Presence is checked first because operator[] on a JSON object that is not const would
        // insert a missing member as null.
        for (const char* name : {"exp", "iat", "iss", "sub", "aud"}) {
            if (!claims.contains(name)) {
                throw Invalid{};
            }
        }
        if (!claims["iss"].is_string() || claims["iss"].get<std::string>() != ISSUER()) {
            throw Invalid{};
        }
        if (!has_audience(claims["aud"], id_token ? client : std::string_view(AUDIENCE))) {
            throw Invalid{};
        }
        const double now = wall_now();
        const Json& exp = claims["exp"];
        // With a tolerance of 300 seconds, a token whose "exp" is 1000 passes up to 1300. NaN or
        // infinity is refused separately, since the comparison alone would let it through.
        if (!exp.is_number() || !std::isfinite(exp.get<double>()) ||
            now > exp.get<double>() + ДОПУСК_ЧАСОВ) {
            throw Invalid{};
        }
        if (!claims["iat"].is_number()) {
            throw Invalid{};
        }
        if (auto nbf = claims.find("nbf"); nbf != claims.end()) {
            // "nbf" is optional; a value of 1000 is accepted from 700 onwards.
            if (!nbf->is_number() || now < nbf->get<double>() - ДОПУСК_ЧАСОВ) {
                throw Invalid{};
            }
        }
    } catch (const Invalid&) {
        throw AuthError(НЕДЕЙСТВИТЕЛЬНЫЙ);
    }

    const Json& sub = claims["sub"];
    if (!sub.is_string() || sub.get<std::string>().empty()) {
        throw AuthError(НЕТ_СОТРУДНИКА);
    }

    auto text_claim = [&](const char* name) -> std::optional<std::string> {
        auto it = claims.find(name);
        if (it == claims.end()) {
            return std::nullopt;
        }
        // A claim that is not a string yields its JSON text, so an "azp" of null becomes "null":
        // it counts as present and has to match the client like any other value.
        return it->is_string() ? it->get<std::string>() : json_compact(*it);
    };
    if (id_token) {
        auto azp = text_claim("azp");
        const Json& aud = claims["aud"];
        // With several audiences the token must name the party it was issued to. With one, "azp"
        // may be absent, but if present it must match.
        if (aud.is_array() && aud.size() > 1 && !azp) {
            throw AuthError(ID_ДРУГОМУ);
        }
        if (azp && *azp != client) {
            throw AuthError(ID_ДРУГОМУ);
        }
        if (nonce) {
            auto claimed = claims.find("nonce");
            if (claimed == claims.end() || !claimed->is_string() ||
                claimed->get<std::string>() != *nonce) {
                throw AuthError(НЕ_ЭТОТ_ВХОД);
            }
        }
    } else {
        // Access tokens need a known client in "azp" and the type "Bearer", so an ID token
        // carrying another "typ" cannot stand in for one.
        auto azp = claims.find("azp");
        auto typ = claims.find("typ");
        bool known =
            azp != claims.end() && azp->is_string() &&
            (azp->get<std::string>() == КЛИЕНТЫ[0] || azp->get<std::string>() == КЛИЕНТЫ[1]);
        if (!known || typ == claims.end() || !typ->is_string() ||
            typ->get<std::string>() != "Bearer") {
            throw AuthError(ДРУГОМУ);
        }
    }
    return claims;
}

std::shared_ptr<TokenVerifier::Key> TokenVerifier::key(const std::string& kid) {
    // Held during the fetch too, so threads needing keys at the same moment wait for one request
    // instead of each sending their own.
    std::lock_guard lock(mutex_);
    const double now = clock_();
    const double age = now - fetched_at_;
    const bool fresh = !keys_.empty() && age <= СРОК_КЛЮЧЕЙ;
    // For keys fetched at 100, an unknown id at 120 (age 20) is refused without a request, while
    // at 131 (age 31) it causes a fetch. From age 301 on, even a known id needs one.
    const bool worth_trying = !keys_.contains(kid) && age > ПАУЗА;
    if (!fresh || worth_trying) {
        if (now < no_fetch_until_) {
            throw AuthUnavailable(НЕДОСТУПЕН);
        }
        // Set before the fetch so that it remains if the fetch throws: after a failure at 131,
        // calls that need a fetch before 161 fail at once. Success clears it below. Meanwhile a
        // known id is still served while the old keys are fresh.
        no_fetch_until_ = now + ПАУЗА;
        keys_ = fetch_keys();  // throws AuthUnavailable and keeps the old cache
        fetched_at_ = now;
        no_fetch_until_ = 0;
    }
    auto it = keys_.find(kid);
    if (it == keys_.end()) {
        throw AuthError(НЕИЗВЕСТНЫЙ_КЛЮЧ);
    }
    return it->second;
}

std::map<std::string, std::shared_ptr<TokenVerifier::Key>> TokenVerifier::fetch_keys() {
    std::map<std::string, std::shared_ptr<Key>> out;
    try {
        http::Request request;
        request.url = OIDC() + "/certs";
        request.timeout = KEY_FETCH_TIMEOUT;
        auto answer = http::perform(request);
        if (!answer.ok()) {
            throw AuthUnavailable(НЕДОСТУПЕН);
        }
        Json set = json_parse(answer.body);
        const Json& keys = set.at("keys");
        if (!keys.is_array()) {
            throw AuthUnavailable(НЕДОСТУПЕН);
        }
        // An absent "use" or "alg" is accepted; one that is present must have the wanted value.
        auto text_or_absent = [](const Json& jwk, const char* name, const char* wanted) {
            auto it = jwk.find(name);
            return it == jwk.end() || (it->is_string() && it->get<std::string>() == wanted);
        };
        for (const Json& jwk : keys) {
            if (!jwk.is_object()) {
                continue;
            }
            auto kty = jwk.find("kty");
            if (kty == jwk.end() || !kty->is_string() || kty->get<std::string>() != "RSA" ||
                !text_or_absent(jwk, "use", "sig") || !text_or_absent(jwk, "alg", "RS256")) {
                continue;  // another kind of key: not for us, not a failure
            }
            auto pkey = rsa_key(jwk.at("n").get<std::string>(), jwk.at("e").get<std::string>());
            if (!pkey) {
                // One unreadable RSA signing key fails the whole set, so a partial set does not
                // replace the cache.
                throw AuthUnavailable(НЕДОСТУПЕН);
            }
            auto k = std::make_shared<Key>();
            k->pkey = std::move(pkey);
            // If two keys share an id, the later one wins. A missing "kid", "n" or "e" makes at()
            // throw, which ends as AuthUnavailable below.
            out[jwk.at("kid").get<std::string>()] = std::move(k);
        }
    } catch (const AuthUnavailable&) {
        throw;
    } catch (const std::exception&) {
        // Transport, not JSON, a missing or mistyped member.
        throw AuthUnavailable(НЕДОСТУПЕН);
    }
    // A set without usable keys is a failure, so the cache is not overwritten with an empty map.
    if (out.empty()) {
        throw AuthUnavailable(НЕДОСТУПЕН);
    }
    return out;
}

}  // namespace tolvern::oidc
