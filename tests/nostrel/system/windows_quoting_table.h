// Words and the Windows command line that carries each (after the program
// "C:\p.exe"), by the rules of CommandLineToArgvW and the C runtime. The
// Linux test checks the quoting; the Wine test hands every word to a real
// program and reads its argv back.
#pragma once

#include <string>
#include <vector>

namespace testing_quoting {

struct Word {
    std::string word;
    std::string quoted;
};

inline const std::vector<Word>& windows_quoting_table() {
    static const std::vector<Word> table = {
        {"plain", "plain"},
        {"with space", "\"with space\""},
        {"", "\"\""},
        {"quote\"inside", "\"quote\\\"inside\""},
        {"\"", "\"\\\"\""},
        {"trailing backslash\\", "\"trailing backslash\\\\\""},
        {"C:\\folder\\", "C:\\folder\\"},
        {"C:\\Program Files\\Орванта\\", "\"C:\\Program Files\\Орванта\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"\\\\server\\share", "\\\\server\\share"},
        {"Привет, мир", "\"Привет, мир\""},
        {"Запись_№1.opus", "Запись_№1.opus"},
        {"tab\there", "\"tab\there\""},
        {"%PATH%", "%PATH%"},
        {"a&b|c<d>e^f", "a&b|c<d>e^f"},
        {"-metadata:s:a:0", "-metadata:s:a:0"},
        {"title=«Встреча» \"итоги\"", "\"title=«Встреча» \\\"итоги\\\"\""},
    };
    return table;
}

}  // namespace testing_quoting
