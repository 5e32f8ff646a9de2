// Runs the check program of the Windows child processes under Wine.
#include <gtest/gtest.h>

#include "wine_prefix.h"

namespace fs = std::filesystem;
using testing_wine::WinePrefix;

TEST(ChildProcessUnderWine, ChecksPass) {
    WinePrefix wine;
    if (!wine.problem().empty()) {
        GTEST_SKIP() << wine.problem();
    }
    std::string out;
    EXPECT_EQ(
        wine.run({WinePrefix::windows_path(fs::path(ORVANTA_WINE_PROGRAMS) / "child_checks.exe")},
                 std::chrono::seconds(180), &out),
        0)
        << out;
    EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
}
