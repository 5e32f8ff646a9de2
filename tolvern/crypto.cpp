/*
 * Builds the helpers that need no system library of their own on top of Sha256 and random_bytes: a
 * one-call digest, hexadecimal text and random UUIDs.
 */
#include "tolvern/crypto.h"

#include <cstdio>

namespace tolvern::crypto {

std::string sha256(std::string_view data) {
    Sha256 hash;
    hash.add(data);
    return hash.finish();
}

std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so that bytes from 0x80 up give an index of 0 to 15.
    for (unsigned char b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0x0F];
    }
    return out;
}

std::string uuid_v4() {
    unsigned char b[16];
    random_bytes(b, sizeof b);
    // Sets the version and variant bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

}  // namespace tolvern::crypto
