// "find /i "TEXT"" for the swap tests (Wine's refuses /i): exit 0 when a
// line of standard input holds the text, letter case aside, else 1.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    const wchar_t* wanted = argv[argc - 1];
    char text[1024];
    if (WideCharToMultiByte(CP_OEMCP, 0, wanted, -1, text, sizeof text, nullptr, nullptr) <= 0) {
        return 2;
    }
    const std::string needle = lower(text);
    std::string input;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
        input.append(buf, n);
    }
    return lower(input).find(needle) != std::string::npos ? 0 : 1;
}
