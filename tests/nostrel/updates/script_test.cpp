// The rule for paths of a build's file list, the swap script's text and the
// code page it is written in.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

#include "nostrel/updates/obnovlenie.h"

using namespace nostrel::обновление;
using tolvern::Json;

namespace {

// Checks the text side of an update without running any of it: which paths a file list may
// contain, the conversion to code page 866, and the batch script that swaps the program. окно()
// and командная_строка() are the two valid descriptions the script tests start from. помощник()
// turns one into script text in UTF-8, and текст_помощника_866() also requires that the text fits
// the code page, so a description can pass the first and fail the second. The sample folders
// contain blanks, "&", Cyrillic letters and a trailing backslash, which the checks on the text
// rely on.
Помощник окно() {
    return {.программа = "C:\\Program Files\\R&D Tools\\Orvanta Rec\\",
            .загрузка = "C:\\Users\\Иван\\AppData\\Local\\Temp\\Мирвена-обновление-1a2b",
            .имя_программы = "Orvanta Rec.exe"};
}

// The window's description plus a client name and a result file. Those two fields account for the
// extra wait and the result lines that the script test looks for.
Помощник командная_строка() {
    Помощник п = окно();
    п.имя_клиента = КЛИЕНТ;
    п.результат = "C:\\Users\\Иван\\AppData\\Local\\Мирвена\\update-result.txt";
    return п;
}

// Serves as the reference for в_866. ok turns false when iconv reports an error, which includes a
// character the code page lacks; the returned text matters only when ok is true.
std::string glibc_866(const std::string& utf8, bool& ok) {
    iconv_t cd = iconv_open("CP866", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t out_left = out.size();
    ok = iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    // iconv lowers out_left by what it wrote, so this keeps only the written bytes: for a two-byte
    // letter the buffer is 8, 7 remain, and the size becomes 1.
    out.resize(out.size() - out_left);
    return out;
}

// Encodes one code point in up to three bytes, so it holds only below U+10000; the caller stops at
// U+3000. For example U+0451 gives 0xC0 | 0x11 and 0x80 | 0x11, that is D1 91.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

}  // namespace

TEST(BuildPaths, OnlyPlainRelativeNamesFit) {
    struct Case {
        const char* path;
        bool fits;
    };
    // Both kinds of slash separate parts, and one bad part spoils the path. Windows drops a dot or
    // blank at the end of a name, so "name." would land on another file. Device names count in any
    // case and with any extension, hence "sub/nul.txt" and "Com1.dll" are refused, but only as the
    // whole stem: "CONSOLE.dll" and COM with two superscript digits fit. A colon means a drive or
    // a stream of a file.
    for (const Case& c : {
             Case{"Orvanta Rec.exe", true},
             Case{"platforms/qwindows.dll", true},
             Case{"платформы\\звук.dll", true},
             Case{"a/.hidden", true},
             Case{"..", false},
             Case{"../evil.exe", false},
             Case{"a/../../evil.exe", false},
             Case{"a\\..\\evil.exe", false},
             Case{"./a", false},
             Case{"/etc/passwd", false},
             Case{"\\Windows\\evil.exe", false},
             Case{"C:\\evil.exe", false},
             Case{"C:evil.exe", false},
             Case{"file.txt:stream", false},
             Case{"a//b", false},
             Case{"a/", false},
             Case{"", false},
             Case{"a\nb", false},
             Case{"a\x7f", false},
             Case{"name.", false},
             Case{"name ", false},
             Case{"CON", false},
             Case{"sub/nul.txt", false},
             Case{"Com1.dll", false},
             Case{"LPT9", false},
             Case{"COM0", true},
             // Windows counts the superscript digits one to three as port numbers.
             Case{"COM\u00B9", false},
             Case{"plugins/com\u00B2.dll", false},
             Case{"LPT\u00B3.txt", false},
             Case{"LPT\u00B9 .log", false},
             Case{"COM\u2074", true},
             Case{"COM\u00B9\u00B9", true},
             Case{"CONSOLE.dll", true},
             Case{"\xff\xfe", false},
         }) {
        EXPECT_EQ(путь_сборки_подходит(c.path), c.fits) << c.path;
    }
}

TEST(BuildPaths, OneBadPathRefusesTheWholeList) {
    // Gives the message of the refusal, or an empty string if the list was accepted. An exception
    // of another type is not caught and fails the test.
    const auto refused = [](const Json& files) -> std::string {
        try {
            Опись::из(Json{{"version", "2.0"}, {"files", files}});
        } catch (const ОшибкаОписи& e) {
            return e.what();
        }
        return {};
    };
    const Json good = {{"path", "a.dll"}, {"size", 1}, {"sha256", std::string(64, 'a')}};
    // The message names the offending entry and not the good one before it.
    EXPECT_EQ(refused(Json::array({good, {{"path", "../x.exe"}, {"size", 1}}})),
              "Опись сборки содержит недопустимый путь: ../x.exe");
    // Windows sees one file where the text sees two.
    EXPECT_EQ(refused(Json::array({good, {{"path", "A.DLL"}}})),
              "Опись сборки содержит недопустимый путь: A.DLL");
    // Equality has to ignore case beyond ASCII and treat both slashes alike. Ё and ё are a pair of
    // their own, 0x50 apart where А to Я lie 0x20 from their small letters.
    EXPECT_EQ(refused(Json::array({{{"path", "Папка/Ёж.dll"}}, {{"path", "папка\\ёж.dll"}}})),
              "Опись сборки содержит недопустимый путь: папка\\ёж.dll");
    // From here on the path is fine and another field is at fault: a size must be a whole number,
    // not negative and not text, and a checksum needs 64 hexadecimal digits. The 63 letters with a
    // "g" have the right length but a wrong digit.
    EXPECT_NE(refused(Json::array({{{"path", "a"}, {"size", -1}}})), "");
    EXPECT_NE(refused(Json::array({{{"path", "a"}, {"size", 1.5}}})), "");
    EXPECT_NE(refused(Json::array({{{"path", "a"}, {"size", "10"}}})), "");
    EXPECT_NE(refused(Json::array({{{"path", "a"}, {"sha256", "abc"}}})), "");
    EXPECT_NE(refused(Json::array({{{"path", "a"}, {"sha256", std::string(63, 'a') + "g"}}})), "");
    EXPECT_NE(refused(Json::array({"a.dll"})), "");

    // Sizes beyond 32 bits, upper-case sums made lower, empty paths left out.
    Опись о = Опись::из(Json{{"version", "2.0"},
                             {"extra", true},
                             {"files", Json::array({{{"path", "big.bin"},
                                                     {"size", 5000000000ULL},
                                                     {"sha256", std::string(64, 'A')}},
                                                    {{"path", ""}, {"size", 1}},
                                                    {{"path", "no-size"}, {"size", nullptr}}})}});
    // Three entries go in and two come out, since the one with the empty path is left out without
    // refusing the list.
    ASSERT_EQ(о.files.size(), 2u);
    EXPECT_EQ(о.version, "2.0");
    EXPECT_EQ(*о.files[0].size, 5000000000ULL);
    EXPECT_EQ(*о.files[0].sha256, std::string(64, 'a'));
    // A null size means that the size is unknown, which is not the same as zero.
    EXPECT_FALSE(о.files[1].size.has_value());
}

TEST(CodePage866, AgreesWithTheSystemConverter) {
    // Covers Cyrillic and the box-drawing characters at U+2500, along with many characters the
    // page lacks. ASSERT stops at the first disagreement instead of printing thousands.
    for (char32_t c = 1; c < 0x3000; ++c) {
        bool ok = false;
        const std::string ours_in = utf8(c);
        const std::string theirs = glibc_866(ours_in, ok);
        auto ours = в_866(ours_in);
        ASSERT_EQ(ours.has_value(), ok) << "U+" << std::hex << static_cast<unsigned>(c);
        // There are bytes to compare only where the converter accepted the character; for the
        // others it is enough that both refuse.
        if (ok) {
            ASSERT_EQ(*ours, theirs) << "U+" << std::hex << static_cast<unsigned>(c);
        }
    }
    EXPECT_FALSE(в_866("\xd0").has_value());  // cut-off UTF-8
}

TEST(SwapScript, ForTheWindowAndForTheCommandLine) {
    const std::string для_окна = помощник(окно());
    const std::string для_клиента = помощник(командная_строка());
    for (const std::string* текст : {&для_окна, &для_клиента}) {
        // rfind with position 0 matches only at the very start. The switch to page 866 has to come
        // before any line with Cyrillic, because the command processor reads the lines after it in
        // that page.
        EXPECT_EQ(текст->rfind("@echo off\r\n\"%SystemRoot%\\System32\\chcp.com\" 866 >nul\r\n", 0),
                  0u);
        EXPECT_EQ(текст->find('\n'), текст->find("\r\n") + 1);
        // Every line ends with CRLF, none with a bare LF.
        for (std::size_t i = 0; i < текст->size(); ++i) {
            if ((*текст)[i] == '\n') {
                ASSERT_GT(i, 0u);
                EXPECT_EQ((*текст)[i - 1], '\r');
            }
        }
        // Quoted assignments: "&" and blanks stay in the value; no trailing backslash.
        EXPECT_NE(текст->find("set \"КУДА=C:\\Program Files\\R&D Tools\\Orvanta Rec\"\r\n"),
                  std::string::npos);
        EXPECT_NE(текст->find("set \"ПРОГРАММА=Orvanta Rec.exe\"\r\n"), std::string::npos);
        // "if errorlevel 1" holds for 1 and anything above, so it catches all the positive failure
        // codes of xcopy. It has to follow directly, before another command replaces the code.
        EXPECT_NE(текст->find("\"%SystemRoot%\\System32\\xcopy.exe\" /e /i /y /q \"%ОТКУДА%\\*\" "
                              "\"%КУДА%\" >nul\r\n"
                              "if errorlevel 1 goto ошибка_копирования\r\n"),
                  std::string::npos);
        // The script runs in the temporary folder, which the command processor
        // searches first: every program is the system's, named by its path.
        for (const std::string программа : {"chcp", "tasklist", "find", "timeout", "xcopy"}) {
            std::size_t calls = 0;
            // Moves on by one character after a match, so that no later occurrence is missed.
            for (std::size_t at = текст->find(программа); at != std::string::npos;
                 at = текст->find(программа, at + 1)) {
                // At the start of the text there is no character before the match, so it is
                // treated as the start of a line.
                const char before = at == 0 ? '\n' : (*текст)[at - 1];
                const char after = (*текст)[at + программа.size()];
                // A match is a call only if a blank, line end, quote or backslash stands before it
                // and a blank or dot after it. In "chcp.com" behind "System32\" both hold; in
                // "wait_timeout" the underscore rules it out.
                if (std::string_view(" \n\"\\").find(before) == std::string_view::npos ||
                    (after != ' ' && after != '.')) {
                    continue;  // a part of another word ("wait_timeout")
                }
                ++calls;
                EXPECT_TRUE(текст->substr(0, at).ends_with("\"%SystemRoot%\\System32\\"))
                    << программа << " by its bare name at " << at;
            }
            // Without a call found, the check in the loop would have passed without testing
            // anything.
            EXPECT_GT(calls, 0u) << программа;
        }
        EXPECT_NE(текст->find("if not exist \"%ОТКУДА%\\\" goto ошибка_копирования"),
                  std::string::npos);
        // Bounds the wait: once the counter reaches 60 the script gives up instead of looping for
        // good.
        EXPECT_NE(текст->find("if %ЖДЁМ% GEQ 60 goto сдаться"), std::string::npos);
        EXPECT_EQ(текст->find("&&"), std::string::npos);
        // %~f0 is the full path of the script itself. Deleting it must be the last step, since the
        // command processor reads a batch file as it goes.
        EXPECT_TRUE(текст->ends_with("endlocal\r\ndel \"%~f0\"\r\n"));
        EXPECT_TRUE(в_866(*текст).has_value());
    }
    // find.exe returns 0 when it finds the name, so "if not errorlevel 1" means that the client is
    // still running and the script waits on.
    const std::string ждать_клиента =
        "\"%SystemRoot%\\System32\\tasklist.exe\" /fi \"imagename eq orvanta-rec.exe\" | "
        "\"%SystemRoot%\\System32\\find.exe\" /i \"orvanta-rec.exe\" >nul\r\n"
        "if not errorlevel 1 goto ещё_ждать\r\n";
    EXPECT_NE(для_клиента.find(ждать_клиента), std::string::npos);
    EXPECT_EQ(для_окна.find("orvanta-rec.exe"), std::string::npos);
    // The three outcomes reported to the command line. With the redirection in front, nothing
    // stands between the word and the line end, so no stray blank gets into the result file.
    for (const char* слово : {"copied", "wait_timeout", "copy_failed"}) {
        EXPECT_NE(для_клиента.find(std::string(">\"%РЕЗУЛЬТАТ%\" echo ") + слово + "\r\n"),
                  std::string::npos)
            << слово;
        EXPECT_EQ(для_окна.find(слово), std::string::npos) << слово;
    }
    EXPECT_EQ(для_окна.find("РЕЗУЛЬТАТ"), std::string::npos);
}

// In a batch file "%%" stands for one percent sign, while a single one would begin a variable and
// change the path.
TEST(SwapScript, PercentSignsAreDoubledInValues) {
    Помощник п = окно();
    п.программа = "D:\\100%\\Orvanta";
    EXPECT_NE(помощник(п).find("set \"КУДА=D:\\100%%\\Orvanta\""), std::string::npos);
}

TEST(SwapScript, RefusesWhatItCannotCarry) {
    struct Case {
        const char* name;
        Помощник what;
    };
    // Starts from a valid description and applies one change, so a refusal can be put down to the
    // changed field alone.
    const auto с = [](auto change) {
        Помощник п = командная_строка();
        change(п);
        return п;
    };
    // "C:Orvanta" depends on the current folder of the drive, so it is no more absolute than a
    // bare name. The folder under Documents is absolute but lacks the updater's own folder name. A
    // quote would end the quoted assignment early, and a line break would begin a new command.
    for (const Case& c : {
             Case{"relative program folder", с([](Помощник& п) { п.программа = "Orvanta Rec"; })},
             Case{"empty program folder", с([](Помощник& п) { п.программа = ""; })},
             Case{"drive-relative", с([](Помощник& п) { п.программа = "C:Orvanta"; })},
             Case{"empty staging", с([](Помощник& п) { п.загрузка = ""; })},
             Case{"staging not ours",
                  с([](Помощник& п) { п.загрузка = "C:\\Users\\Иван\\Documents"; })},
             Case{"quote", с([](Помощник& п) { п.программа = "C:\\a\"b"; })},
             Case{"line break", с([](Помощник& п) { п.программа = "C:\\a\r\ndel C:\\x"; })},
             Case{"relative result", с([](Помощник& п) { п.результат = "update-result.txt"; })},
             Case{"program name with folder",
                  с([](Помощник& п) { п.имя_программы = "..\\x.exe"; })},
         }) {
        EXPECT_THROW(помощник(c.what), НеподходящийПуть) << c.name;
    }
    // Text the code page cannot hold is refused before anything is written.
    Помощник п = командная_строка();
    // The UTF-8 text can hold this character, so only the step to page 866 refuses it.
    п.программа = "C:\\Users\\李\\Orvanta";
    EXPECT_NO_THROW(помощник(п));
    EXPECT_THROW(текст_помощника_866(п), НеподходящийПуть);
    // A network folder will do.
    п.программа = "\\\\server\\share\\Orvanta";
    // A path that begins with two backslashes has no drive letter but is still absolute.
    EXPECT_NO_THROW(текст_помощника_866(п));
}
