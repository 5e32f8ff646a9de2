// The end of the widget's journal: what is shown and sent, and reading only
// the end of a large file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "nostrel/admin/zhurnal_vidzheta.h"
#include "tests/support/support.h"

namespace {

using nostrel::журнал_виджета::ОТБРОШЕНО;
using nostrel::журнал_виджета::ПРЕДЕЛ;
using nostrel::журнал_виджета::прочитать_журнал;
using nostrel::журнал_виджета::хвост;

std::string marked(const std::string& piece) {
    return std::string(ОТБРОШЕНО) + "\n" + piece;
}

TEST(Tail, CutsAtALineInTheFirstHalfOnly) {
    const std::string x(ПРЕДЕЛ, 'x');
    struct Case {
        const char* what;
        std::string text;
        std::string tail;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"exactly the limit", x, x},
        {"one more, no line feed", "a" + x, marked(x)},
        // The kept piece is the last ПРЕДЕЛ characters: "b\n" + 65534 x.
        {"early line feed: starts with a whole line", "ab\n" + std::string(ПРЕДЕЛ - 2, 'x'),
         marked(std::string(ПРЕДЕЛ - 2, 'x'))},
        // A line feed at the middle of the piece is too late: the piece stays whole.
        {"late line feed",
         "a" + std::string(ПРЕДЕЛ / 2, 'y') + "\n" + std::string(ПРЕДЕЛ / 2 - 1, 'z'),
         marked(std::string(ПРЕДЕЛ / 2, 'y') + "\n" + std::string(ПРЕДЕЛ / 2 - 1, 'z'))},
        {"last position before the middle",
         "a" + std::string(ПРЕДЕЛ / 2 - 1, 'y') + "\n" + std::string(ПРЕДЕЛ / 2, 'z'),
         marked(std::string(ПРЕДЕЛ / 2, 'z'))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(хвост(c.text), c.tail) << c.what;
    }
}

TEST(Tail, CountsCharactersNotBytes) {
    // Cyrillic takes two bytes, the emoji four: still ПРЕДЕЛ characters fit.
    const std::string cyr = [] {
        std::string s;
        for (std::size_t i = 0; i < ПРЕДЕЛ; ++i) {
            s += "ж";
        }
        return s;
    }();
    EXPECT_EQ(хвост(cyr), cyr);
    // A character outside the BMP right at the cut is kept whole or dropped
    // whole, never split.
    const std::string emoji = "\xF0\x9F\x99\x82";
    std::string text = "ab" + emoji + std::string(ПРЕДЕЛ - 1, 'x');
    EXPECT_EQ(хвост(text), marked(emoji + std::string(ПРЕДЕЛ - 1, 'x')));
    text = emoji + std::string(ПРЕДЕЛ, 'x');
    EXPECT_EQ(хвост(text), marked(std::string(ПРЕДЕЛ, 'x')));
    // A small limit shows the same rule.
    EXPECT_EQ(хвост("один\nдва\nтри", 8), marked("два\nтри"));
    EXPECT_EQ(хвост("один\nдва\nтри", 7), marked("два\nтри"));  // its line feed is at the middle
}

TEST(ReadJournal, OnlyTheEndOfALargeFileEqualsTheTailOfTheWhole) {
    testing_support::TempDir dir;
    const auto file = dir / "журнал.txt";
    std::string whole;
    {
        // About 3 MB of lines, Cyrillic and an emoji in each, so the cut
        // lands inside multi-byte characters.
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 30000; ++i) {
            std::string line = "2026-12-15 09:00:00,123 INFO nostrel: строка " + std::to_string(i) +
                               " \xF0\x9F\x99\x82 конец\n";
            whole += line;
            out << line;
        }
        out << "\xFF\xFE хвост без перевода";  // undecodable bytes near the end
        whole += "\xEF\xBF\xBD\xEF\xBF\xBD хвост без перевода";
    }
    const std::string read = прочитать_журнал(file);
    EXPECT_EQ(read, хвост(whole));
    EXPECT_EQ(read.rfind(ОТБРОШЕНО, 0), 0u);

    // A small file is read whole, unchanged.
    testing_support::write_text(dir / "малый.txt", "одна строка\nвторая\n");
    EXPECT_EQ(прочитать_журнал(dir / "малый.txt"), "одна строка\nвторая\n");
    // No file: the empty text.
    EXPECT_EQ(прочитать_журнал(dir / "нет.txt"), "");
    EXPECT_EQ(прочитать_журнал(dir.path()), "");  // a folder is no journal
}

TEST(ReadJournal, SeveralCutsAgreeWithTheWhole) {
    // Files around the reading window: just under, at and over it, the cut
    // falling on each byte of a four-byte character.
    testing_support::TempDir dir;
    const std::size_t limit = 100;
    for (std::size_t size = limit * 4 + 10; size < limit * 4 + 30; ++size) {
        std::string whole;
        while (whole.size() < size) {
            whole += (whole.size() % 7 == 0) ? "\xF0\x9F\x99\x82" : "ё\n";
        }
        testing_support::write_text(dir / "ж.txt", whole);
        EXPECT_EQ(прочитать_журнал(dir / "ж.txt", limit), хвост(whole, limit)) << size;
    }
}

}  // namespace
