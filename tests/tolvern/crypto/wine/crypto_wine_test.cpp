// Runs the crypto table through the CNG back end under Wine: the same table
// the Linux test runs through OpenSSL, written to a file for the program.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/support.h"
#include "tests/tolvern/crypto/rs256_table.h"
#include "wine_prefix.h"

namespace fs = std::filesystem;
using testing_wine::WinePrefix;

TEST(CryptoUnderWine, CngAgreesWithTheTable) {
    WinePrefix wine;
    if (!wine.problem().empty()) {
        GTEST_SKIP() << wine.problem();
    }
    testing_support::TempDir dir;
    const fs::path table = dir / "таблица.json";
    std::ofstream(table) << tolvern::json_compact(testing_crypto::crypto_table());
    testing_support::ScopedEnv env("ORVANTA_CRYPTO_TABLE", WinePrefix::windows_path(table));
    std::string out;
    EXPECT_EQ(
        wine.run({WinePrefix::windows_path(fs::path(ORVANTA_WINE_PROGRAMS) / "crypto_checks.exe")},
                 std::chrono::seconds(120), &out),
        0)
        << out;
    EXPECT_NE(out.find("3 passed, 0 failed"), std::string::npos) << out;
}
