// What the sign-in window and onboarding tests share: the stand-in server,
// a fresh settings file that names only its address, and a browser opener
// that xdg-open runs through $BROWSER. The opener writes down every address
// it was given and, when told to, signs "ivanova" in on the stand-in's form
// in headless Chromium.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nostrel/system/settings.h"
#include "standin.h"
#include "support.h"

namespace signin_bench {

// Long enough for Chromium to start and fill the form on a busy machine.
constexpr int WAIT_MS = 120000;

class SigninTest : public testing_support::StandInTest {
protected:
    void SetUp() override;

    // Settings of nobody, on the stand-in, as saved in the settings file.
    nostrel::Settings fresh() const;
    const std::filesystem::path& settings_file() const { return settings_file_; }

    // Whether the opener signs in (true) or only writes the address down.
    void browser_signs_in(bool yes);
    // Addresses the opener was given, in order.
    std::vector<std::string> addresses() const;
    // Waits until the opener was given `n` addresses; the n-th.
    std::string wait_for_address(std::size_t n) const;

    // The loopback port of an authorisation address (its redirect_uri).
    static int port_of(const std::string& address);
    // Whether something accepts connections on the loopback port.
    static bool listening(int port);

    testing_support::TempDir folder;

private:
    std::filesystem::path settings_file_;
    std::vector<std::unique_ptr<testing_support::ScopedEnv>> env_;
};

// Why the sign-in through Chromium cannot run here, or empty.
std::string why_no_browser();

}  // namespace signin_bench
