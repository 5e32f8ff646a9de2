// Runs the Windows check programs of the sign-in back ends in one Wine
// prefix; each prints its checks and the closing line "N passed, N failed".
#include <gtest/gtest.h>

#include "wine_suite.h"

namespace fs = std::filesystem;
using testing_wine::WinePrefix;

namespace {

const fs::path PROGRAMS = ORVANTA_WINE_PROGRAMS;

}  // namespace

class SigninUnderWine : public testing_wine::WineSuite {
protected:
    // Runs a check program (the checks named, or all of them) and expects
    // every check to pass; its output.
    static std::string checks(const std::string& program, std::vector<std::string> names = {}) {
        std::vector<std::string> command = {WinePrefix::windows_path(PROGRAMS / program)};
        command.insert(command.end(), names.begin(), names.end());
        std::string out;
        EXPECT_EQ(wine_->run(command, std::chrono::seconds(120), &out), 0) << out;
        EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
        return out;
    }
};

TEST_F(SigninUnderWine, CredentialManagerVault) {
    checks("vault_checks.exe");
    // What one process stored, a later one reads.
    const std::string later = checks("vault_checks.exe", {"StoredByAnEarlierRun"});
    EXPECT_NE(later.find("[ok] StoredByAnEarlierRun"), std::string::npos) << later;
}

TEST_F(SigninUnderWine, CallbackListenerSocket) {
    checks("loopback_checks.exe");
}
