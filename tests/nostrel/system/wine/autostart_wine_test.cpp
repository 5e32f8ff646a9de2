// Runs the check program of start at sign-in on Windows under Wine.
#include <gtest/gtest.h>

#include "wine_prefix.h"

namespace fs = std::filesystem;
using testing_wine::WinePrefix;

TEST(AutostartUnderWine, ChecksPass) {
    WinePrefix wine;
    if (!wine.problem().empty()) {
        GTEST_SKIP() << wine.problem();
    }
    std::string out;
    EXPECT_EQ(wine.run({WinePrefix::windows_path(fs::path(ORVANTA_WINE_PROGRAMS) /
                                                 "autostart_checks.exe")},
                       std::chrono::seconds(120), &out),
              0)
        << out;
    EXPECT_NE(out.find("4 passed, 0 failed"), std::string::npos) << out;
}
