// The order of versions: numbers part by part, not texts.
#include <gtest/gtest.h>

#include <string>

#include "tolvern/versii.h"

namespace {

TEST(Versions, NewerByNumbersPartByPart) {
    struct Case {
        const char* published;
        const char* own;
        bool newer;
    };
    // A 1 and 40 zeros make 41 digits, so comparing through integers would overflow.
    const std::string huge = "1" + std::string(40, '0');  // beyond every integer type
    for (const Case& c : {
             Case{"0.10.0", "0.9.0", true}, Case{"0.3.23", "0.3.9", true},
             Case{"0.3.9", "0.3.23", false}, Case{"0.3.23", "0.3.23", false},
             Case{"1.2", "1.2.0", false}, Case{"1.2.0.1", "1.2", true}, Case{"01.2", "1.2", false},
             Case{"", "0.3.23", false},
             Case{"0.4.0-beta", "0.3.23", true},  // not numeric: offered when it differs
             Case{"abc", "abc", false}, Case{"0.3.23", "", true}, Case{"0..1", "0.0.1", true},
             Case{"١.٢", "1.2", true},  // Arabic-Indic digits are not digits here
         }) {
        EXPECT_EQ(tolvern::новее(c.published, c.own), c.newer) << c.published << " / " << c.own;
    }
    EXPECT_TRUE(tolvern::новее(huge + ".1", huge + ".0"));
    // Here 41 digits beat 20, though a text starting with 9 sorts after one starting with 1.
    EXPECT_TRUE(tolvern::новее(huge, "99999999999999999999"));
    EXPECT_FALSE(tolvern::новее("99999999999999999999", huge));
}

TEST(Versions, NumericVersionOnlyOfAsciiDigits) {
    EXPECT_TRUE(tolvern::числовая_версия("0.3.23"));
    EXPECT_TRUE(tolvern::числовая_версия("7"));
    // Each part needs at least one ASCII digit, so stray dots, letters, spaces and signs fail.
    for (const char* v : {"", ".", "1.", ".1", "1..2", "1.2a", " 1.2", "+1", "١"}) {
        EXPECT_FALSE(tolvern::числовая_версия(v)) << v;
    }
}

}  // namespace
