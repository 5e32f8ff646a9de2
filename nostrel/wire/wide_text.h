// UTF-8 ⇄ UTF-16 for code that talks to the Windows API without Qt.
#pragma once

#ifdef _WIN32
#include <string>

namespace nostrel::control {

// A lone surrogate becomes "?".
std::string to_utf8(const wchar_t* text, std::size_t size);
inline std::string to_utf8(const std::wstring& text) {
    return to_utf8(text.data(), text.size());
}
// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(const std::string& text);

}  // namespace nostrel::control
#endif
