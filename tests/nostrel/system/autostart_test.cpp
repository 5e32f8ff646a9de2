// The start-at-sign-in entry: written for the program, valid for the
// desktop's own checker, switched off again, and never someone else's file removed.
#include "nostrel/system/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "nostrel/system/settings.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace nostrel;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

TEST(Autostart, OnWritesAValidEntryForTheProgramAndOffRemovesIt) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    const fs::path entry = dir / "config/autostart/orvanta-rec.desktop";
    EXPECT_EQ(autostart::entry_path(), entry);
    EXPECT_FALSE(autostart::enabled());

    autostart::apply(true, "/opt/Orvanta Rec/$bin/orvanta-rec-widget");
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_TRUE(autostart::enabled());
    const std::string text = read_text(entry);
    EXPECT_NE(text.find("\nExec=\"/opt/Orvanta Rec/\\\\$bin/orvanta-rec-widget\"\n"),
              std::string::npos)
        << text;
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0)
            << text;
    }

    autostart::apply(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart::enabled());
    autostart::apply(false);  // nothing to remove is no failure

    // A file of that name that we did not write stays.
    write_text(entry, "[Desktop Entry]\nType=Application\nName=Своё\nExec=true\n");
    autostart::apply(false);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_FALSE(autostart::enabled());
}

TEST(Autostart, TheSettingIsOffByDefaultAndKeptInTheFile) {
    TempDir dir;
    EXPECT_FALSE(Settings{}.autostart);
    EXPECT_FALSE(load(dir / "settings.json").autostart);
    Settings on;
    on.autostart = true;
    save(on, dir / "settings.json");
    EXPECT_TRUE(load(dir / "settings.json").autostart);
    write_text(dir / "settings.json", R"({"autostart": "yes"})");
    EXPECT_FALSE(load(dir / "settings.json").autostart);
}
