/*
 * Checks and folds the paths named in a build's file list, and builds the batch script that copies
 * a staging folder over the installation. Build paths go through one splitter:
 * путь_сборки_подходит judges every part, and путь_сборки joins the parts of a path that has
 * passed. помощник turns folders and names into UTF-8 script text, throwing НеподходящийПуть when
 * a value will not do. текст_помощника_866 then encodes that text for the command processor
 * through в_866. Nothing here touches the disk or keeps state between calls.
 */
#include "nostrel/updates/pomoshchnik.h"

#include <algorithm>
#include <array>
#include <vector>

namespace nostrel::обновление {

namespace {

// Code page 866 from 0x80 on, as Unicode code points.
constexpr std::array<char32_t, 128> КП866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// The code points of UTF-8 text, or nothing for broken UTF-8.
std::optional<std::u32string> знаки(std::string_view s) {
    // The lead byte gives the count n of continuation bytes, and each of those adds six bits. For
    // D0 96, n is 1, the lead leaves 0x10, and (0x10 << 6) | 0x16 is U+0416.
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80           ? 0
                : (b >> 5) == 0x6  ? 1
                : (b >> 4) == 0xE  ? 2
                : (b >> 3) == 0x1E ? 3
                                   : -1;
        // A stray continuation byte has n = -1. Otherwise n + 1 bytes must still be unread: a text
        // ending in a lone D0 has one byte left against n = 1 and is refused before s[i + k] runs
        // past the end.
        if (n < 0 || s.size() - i <= static_cast<std::size_t>(n)) {
            return std::nullopt;
        }
        char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= n; ++k) {
            auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) {
                return std::nullopt;
            }
            c = (c << 6) | (t & 0x3F);
        }
        // Smallest code point for each length. The overlong form C0 80 decodes to 0, below 0x80,
        // and is refused; otherwise one character could have several spellings.
        static constexpr char32_t наименьший[] = {0, 0x80, 0x800, 0x10000};
        if (c < наименьший[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        out += c;
        i += static_cast<std::size_t>(n) + 1;
    }
    return out;
}

void добавить_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The loop runs one step past the last character so that the final part is pushed too. Empty parts
// are kept: "a//b" gives "a", "", "b", which lets часть_подходит refuse it. The views point into
// the caller's text and must not outlive it.
std::vector<std::string_view> части(std::string_view путь) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= путь.size(); ++i) {
        if (i == путь.size() || путь[i] == '/' || путь[i] == '\\') {
            out.push_back(путь.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string заглавными(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

// Compares what stands before the first dot, without trailing blanks and in capitals: "com1.log"
// becomes "COM1" and is a device, while "COMMON" leaves "MON" where the port number would be and
// is a plain name.
bool имя_устройства(std::string_view часть) {
    // Windows takes "NUL.txt" and "NUL .txt" for the device as well.
    std::string_view основа = часть.substr(0, часть.find('.'));
    while (!основа.empty() && основа.back() == ' ') {
        основа.remove_suffix(1);
    }
    const std::string имя = заглавными(основа);
    if (имя == "CON" || имя == "PRN" || имя == "AUX" || имя == "NUL" || имя == "CONIN$" ||
        имя == "CONOUT$") {
        return true;
    }
    if (имя.rfind("COM", 0) != 0 && имя.rfind("LPT", 0) != 0) {
        return false;
    }
    // Windows also takes the superscript digits ¹ ² ³ for port numbers.
    const std::string_view номер = std::string_view(имя).substr(3);
    return (номер.size() == 1 && номер[0] >= '1' && номер[0] <= '9') || номер == "\u00B9" ||
           номер == "\u00B2" || номер == "\u00B3";
}

bool часть_подходит(std::string_view часть) {
    if (часть.empty() || часть == "." || часть == "..") {
        return false;
    }
    for (char c : часть) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ':') {
            return false;
        }
    }
    // Windows strips a trailing dot or blank from a name, so "a.dll." would land on "a.dll" while
    // having a different key in ключ_пути. back() relies on the check for an empty part above.
    if (часть.back() == '.' || часть.back() == ' ') {
        return false;
    }
    return !имя_устройства(часть);
}

// A folder as the script writes it: backslashes, none at the end. Only a
// drive path ("C:\...") or a network path ("\\server\share\...") will do.
std::string папка_для_скрипта(const std::filesystem::path& папка, const char* что) {
    std::string текст;
    {
        auto u8 = папка.u8string();
        текст.assign(u8.begin(), u8.end());
    }
    std::replace(текст.begin(), текст.end(), '/', '\\');
    while (текст.size() > 1 && текст.back() == '\\') {
        текст.pop_back();
    }
    // Stripping came first, so a bare drive root "C:\" is by now "C:" and is refused; the shortest
    // drive path that passes has four characters, such as "C:\a". Setting bit 0x20 folds the drive
    // letter to lower case.
    const bool диск = текст.size() > 3 && ((текст[0] | 0x20) >= 'a' && (текст[0] | 0x20) <= 'z') &&
                      текст[1] == ':' && текст[2] == '\\';
    const bool сеть = текст.size() > 2 && текст[0] == '\\' && текст[1] == '\\' && текст[2] != '\\';
    if (!диск && !сеть) {
        throw НеподходящийПуть(std::string("Помощнику обновления нужен полный путь: ") + что +
                               " «" + текст + "»");
    }
    return текст;
}

// A value inside `set "NAME=value"`: quotes, line breaks and control
// characters cannot be carried; "%" is doubled so it stays a percent sign.
std::string значение(const std::string& текст, const char* что) {
    std::string out;
    for (char c : текст) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || u < 0x20 || u == 0x7F) {
            throw НеподходящийПуть(std::string("Недопустимый знак в пути помощника обновления: ") +
                                   что);
        }
        out += c;
        // The command processor reads "%%" in a batch file as one percent sign, so "C:\50%\x" is
        // written as "C:\50%%\x".
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

}  // namespace

bool путь_сборки_подходит(std::string_view путь) {
    if (путь.empty() || !знаки(путь)) {
        return false;
    }
    const auto все = части(путь);
    return std::all_of(все.begin(), все.end(), часть_подходит);
}

std::filesystem::path путь_сборки(std::string_view путь) {
    std::filesystem::path out;
    for (std::string_view часть : части(путь)) {
        // The u8string makes the path read the bytes as UTF-8, not in the system's code page. A
        // part with a root would replace what was joined so far, which is why the path has to pass
        // путь_сборки_подходит first.
        out /= std::filesystem::path(std::u8string(часть.begin(), часть.end()));
    }
    return out;
}

std::string ключ_пути(std::string_view путь) {
    std::string out;
    auto все = знаки(путь).value_or(std::u32string(путь.begin(), путь.end()));
    for (char32_t c : все) {
        // Capitals and small letters lie 0x20 apart for A-Z and for U+0410 to U+042F, but 0x50
        // apart for U+0400 to U+040F: Ё, U+0401, becomes ё, U+0451. Characters outside these
        // ranges are kept as they are.
        if (c == '\\') {
            c = '/';
        } else if (c >= 'A' && c <= 'Z') {
            c += 0x20;
        } else if (c >= 0x0410 && c <= 0x042F) {
            c += 0x20;
        } else if (c >= 0x0400 && c <= 0x040F) {
            c += 0x50;
        }
        добавить_utf8(out, c);
    }
    return out;
}

std::optional<std::string> в_866(std::string_view utf8) {
    auto все = знаки(utf8);
    if (!все) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(все->size());
    for (char32_t c : *все) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        auto it = std::find(КП866.begin(), КП866.end(), c);
        if (it == КП866.end()) {
            return std::nullopt;
        }
        // The index in the table plus 0x80 is the byte: р, U+0440, stands at index 96 and becomes
        // 0xE0.
        out += static_cast<char>(0x80 + (it - КП866.begin()));
    }
    return out;
}

std::string помощник(const Помощник& что) {
    const std::string откуда = папка_для_скрипта(что.загрузка, "папка загрузки");
    const std::string куда = папка_для_скрипта(что.программа, "папка программы");
    const std::string имя_папки = откуда.substr(откуда.rfind('\\') + 1);
    // The script runs "rd /s /q" on this folder after copying, so a folder whose own name lacks
    // the prefix is refused before any line is built.
    if (имя_папки.rfind(ПРИСТАВКА_ЗАГРУЗКИ, 0) != 0) {
        throw НеподходящийПуть("Папка загрузки обновления названа не по правилам: " + откуда);
    }
    if (что.имя_программы.empty() || что.имя_программы.find_first_of("\\/:") != std::string::npos) {
        throw НеподходящийПуть("Неверное имя программы для помощника обновления: " +
                               что.имя_программы);
    }
    std::string результат;
    if (!что.результат.empty()) {
        результат = папка_для_скрипта(что.результат, "файл результата");
    }

    // The script runs in the temporary folder, where the command processor
    // looks for a program first: a "tasklist.exe" or "xcopy.exe" put there by
    // anyone would run in place of the system's. The system's own, by path.
    const auto системная = [](const char* программа) {
        return std::string("\"%SystemRoot%\\System32\\") + программа + "\"";
    };
    std::vector<std::string> строки = {
        "@echo off",
        // cmd reads the lines that follow in the console's code page.
        системная("chcp.com") + " 866 >nul",
        "rem Помощник обновления Orvanta Rec: ждёт, пока программа закроется,",
        "rem копирует новые файлы поверх установки и запускает программу снова.",
        "setlocal",
        "set \"ПРОГРАММА=" + значение(что.имя_программы, "имя программы") + "\"",
        "set \"ОТКУДА=" + значение(откуда, "папка загрузки") + "\"",
        "set \"КУДА=" + значение(куда, "папка программы") + "\"",
    };
    if (!результат.empty()) {
        строки.push_back("set \"РЕЗУЛЬТАТ=" + значение(результат, "файл результата") + "\"");
    }
    // One counter serves both programs. A pass that finds either one running adds 1 and sleeps a
    // second; the pass that brings the counter to 60 gives up instead, after 59 sleeps.
    строки.push_back("set /a ЖДЁМ=0");
    строки.push_back(":ждать");
    // Two lines, not "... && goto": after a pipe some command processors
    // run the part behind "&&" whatever "find" answered.
    const auto ждать = [&](const std::string& имя) {
        строки.push_back(системная("tasklist.exe") + " /fi \"imagename eq " + имя + "\" | " +
                         системная("find.exe") + " /i \"" + имя + "\" >nul");
        // find sets errorlevel 0 when the name is listed, and "if errorlevel 1" means 1 or more,
        // so the negated test holds while the program still runs.
        строки.push_back("if not errorlevel 1 goto ещё_ждать");
    };
    ждать("%ПРОГРАММА%");
    if (!что.имя_клиента.empty()) {
        ждать(значение(что.имя_клиента, "имя клиента"));
    }
    строки.push_back("goto менять");
    строки.push_back(":ещё_ждать");
    строки.push_back("set /a ЖДЁМ+=1");
    строки.push_back("if %ЖДЁМ% GEQ 60 goto сдаться");
    строки.push_back(системная("timeout.exe") + " /t 1 /nobreak >nul");
    строки.push_back("goto ждать");
    строки.push_back(":менять");
    // A staging folder that cannot be found must not pass for a copy of nothing.
    строки.push_back("if not exist \"%ОТКУДА%\\\" goto ошибка_копирования");
    строки.push_back(системная("xcopy.exe") + " /e /i /y /q \"%ОТКУДА%\\*\" \"%КУДА%\" >nul");
    строки.push_back("if errorlevel 1 goto ошибка_копирования");
    if (!результат.empty()) {
        // The redirection stands first so that no blank before ">" ends up in the file. The result
        // is written before the clean-up and the restart, so it tells of the copy alone.
        строки.push_back(">\"%РЕЗУЛЬТАТ%\" echo copied");
    }
    строки.push_back("rd /s /q \"%ОТКУДА%\"");
    // start takes its first quoted argument as a window title; without the empty one it would take
    // the program's path for it.
    строки.push_back("start \"\" \"%КУДА%\\%ПРОГРАММА%\"");
    строки.push_back("goto конец");
    строки.push_back(":сдаться");
    строки.push_back("rem Программа не закрылась за минуту: ничего не трогаем,");
    строки.push_back("rem половина одной версии и половина другой хуже старой целиком.");
    if (!результат.empty()) {
        строки.push_back(">\"%РЕЗУЛЬТАТ%\" echo wait_timeout");
    }
    строки.push_back("goto конец");
    // A failed copy leaves the staging folder in place, does not start the program again and falls
    // through to the common end.
    строки.push_back(":ошибка_копирования");
    if (!результат.empty()) {
        строки.push_back(">\"%РЕЗУЛЬТАТ%\" echo copy_failed");
    }
    строки.push_back(":конец");
    строки.push_back("endlocal");
    // "%~f0" is the script's own full path. This line has to stay last, since the command
    // processor reads a batch file as it goes.
    строки.push_back("del \"%~f0\"");

    std::string текст;
    for (const std::string& строка : строки) {
        текст += строка;
        текст += "\r\n";
    }
    return текст;
}

std::string текст_помощника_866(const Помощник& что) {
    // The whole script is converted, so one character without a place in the table, such as é in a
    // folder name, refuses the update here instead of giving a script with a wrong path.
    auto байты = в_866(помощник(что));
    if (!байты) {
        throw НеподходящийПуть(
            "В пути программы или загрузки есть знаки, которые помощник обновления не может "
            "записать");
    }
    return *байты;
}

}  // namespace nostrel::обновление
