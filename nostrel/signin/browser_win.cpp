/*
 * Converts a UTF-8 address to UTF-16 and hands it to the Windows shell to open.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>

#include "nostrel/signin/browser.h"

namespace nostrel::browser {

bool open(const std::string& url, std::stop_token) {
    int n = MultiByteToWideChar(CP_UTF8, 0, url.data(), int(url.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, url.data(), int(url.size()), wide.data(), n);
    HINSTANCE result =
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW returns a number dressed as a handle: values up to 32 are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace nostrel::browser
