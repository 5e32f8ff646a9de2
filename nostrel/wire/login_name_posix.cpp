/*
 * Finds the effective user's name in the account database and reads environment variables.
 * login_name retries getpwuid_r with a growing buffer, then passes the result through as_utf8, so
 * its callers get valid UTF-8 whatever bytes the database holds.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "nostrel/wire/login_name.h"

namespace nostrel::control {

namespace {

// Keeps valid UTF-8 sequences and turns every other byte into "?".
std::string as_utf8(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    // The bounds test makes a sequence cut off by the end of the text fail like one with a wrong
    // byte.
    auto cont = [&](std::size_t k) {
        return k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
    };
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t n = 0;
        unsigned int code = 0;
        if (c < 0x80) {
            n = 1;
            code = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 could start nothing but overlong forms. Leaving them out here is why the
            // check after the loop has no case for two bytes.
            n = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            code = c & 0x07;
        }
        bool ok = n > 0;
        for (std::size_t k = 1; ok && k < n; ++k) {
            ok = cont(i + k);
            if (ok) {
                code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            }
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (ok && ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                   (n == 4 && (code < 0x10000 || code > 0x10FFFF)))) {
            ok = false;
        }
        if (ok) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out.push_back('?');
            i += 1;
        }
    }
    return out;
}

}  // namespace

std::string login_name() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to report. Either size is a first guess, doubled
    // below on ERANGE until the buffer reaches 1 MiB.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    // An unknown user gives rc 0 with a null found, so both need testing.
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) {
        throw std::runtime_error("Учётная запись пользователя " + std::to_string(::geteuid()) +
                                 " не найдена");
    }
    return as_utf8(found->pw_name);
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace nostrel::control
