// Hexadecimal text to bytes, for the cryptographic table both the Linux test
// and the Windows check program read (no Qt, no GoogleTest).
#pragma once

#include <cstddef>
#include <string>

namespace testing_crypto {

inline std::string unhex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += char(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

}  // namespace testing_crypto
