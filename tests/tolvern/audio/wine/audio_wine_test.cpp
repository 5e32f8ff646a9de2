// Runs the check program of the ffmpeg lookup's Windows calls under Wine,
// from a folder with spaces and Cyrillic letters.
#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "wine_prefix.h"

namespace fs = std::filesystem;
using testing_wine::WinePrefix;

TEST(AudioPlatformUnderWine, ChecksPass) {
    WinePrefix wine;
    if (!wine.problem().empty()) {
        GTEST_SKIP() << wine.problem();
    }
    testing_support::TempDir dir;
    const fs::path folder = dir / "Программы с пробелами";
    fs::create_directories(folder);
    fs::copy_file(fs::path(ORVANTA_WINE_PROGRAMS) / "audio_platform_checks.exe",
                  folder / "audio_platform_checks.exe");
    std::string out;
    EXPECT_EQ(wine.run({WinePrefix::windows_path(folder / "audio_platform_checks.exe")},
                       std::chrono::seconds(120), &out),
              0)
        << out;
    EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
}
