/*
 * Checks how Settings are read from and written to settings.json, and where the profile folder
 * lies. The first tests feed load() missing, odd and broken files: odd values fall back or are
 * converted, while a file that is not a JSON object raises SettingsError. Then the exact bytes of
 * save() are compared and read back. The last tests steer profile_folder() through environment
 * variables, and on POSIX also check the fallback to the account's home and the folder's
 * permissions.
 */
#include "nostrel/system/settings.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "tolvern/files.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace nostrel;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

TEST(Settings, DefaultsWithoutFile) {
    TempDir dir;
    Settings s = load(dir / "settings.json");
    EXPECT_EQ(s, Settings{});
    EXPECT_FALSE(s.ready());
    // True only because there is no file: LoadRules expects false from a file that lacks the key,
    // so the two cases must stay apart.
    EXPECT_TRUE(s.auto_self);
    EXPECT_EQ(s.profile, "letter");
    EXPECT_EQ(s.panel_position, std::make_pair(60, 60));
    EXPECT_EQ(s.server, СЕРВЕР());
    EXPECT_FALSE(fs::exists(dir / "settings.json")) << "loading creates nothing";
}

TEST(Settings, ReadyNeedsServerAndOwner) {
    Settings s;
    s.server = "https://a";
    // The owner is still at its default, which counts as not set.
    EXPECT_FALSE(s.ready());
    s.owner = "ivanova";
    EXPECT_TRUE(s.ready());
    s.server.clear();
    EXPECT_FALSE(s.ready());
}

TEST(Settings, LoadRules) {
    TempDir dir;
    auto file = dir / "settings.json";
    // One line covers several rules: all trailing slashes go from the server, an empty profile
    // falls back to "letter", the number 5 becomes the text "5", and null becomes an empty string.
    write_text(file,
               R"({"server": "https://rec.test///", "profile": "", "author": 5, "owner": null})");
    Settings s = load(file);
    EXPECT_EQ(s.server, "https://rec.test");
    EXPECT_EQ(s.profile, "letter");
    EXPECT_EQ(s.author, "5");
    EXPECT_EQ(s.owner, "");
    EXPECT_FALSE(s.auto_self) << "an existing file without the key reads as false";
    EXPECT_EQ(s.panel_position, std::make_pair(60, 60));
}

TEST(Settings, AutoSelfAndPanelPositionValues) {
    struct Case {
        const char* json;
        bool auto_self;
        std::pair<int, int> position;
    };
    // Only a JSON true switches auto_self on; "true" and 1 do not. A position needs exactly two
    // numbers, otherwise the whole pair falls back to 60, 60. Fractions are rounded: 10.6 and 20.2
    // give 11 and 20.
    const Case cases[] = {
        {R"({"auto_self": true, "panel_position": [100, 200]})", true, {100, 200}},
        {R"({"auto_self": false, "panel_position": [-5, 0]})", false, {-5, 0}},
        {R"({"auto_self": "true", "panel_position": []})", false, {60, 60}},
        {R"({"auto_self": 1, "panel_position": null})", false, {60, 60}},
        {R"({"auto_self": null, "panel_position": [1, 2, 3]})", false, {60, 60}},
        {R"({"auto_self": [], "panel_position": ["10", "20"]})", false, {60, 60}},
        {R"({"auto_self": {}, "panel_position": {"x": 1}})", false, {60, 60}},
        {R"({"panel_position": [10.6, 20.2]})", false, {11, 20}},
        {R"({"panel_position": 7})", false, {60, 60}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_text(dir / "settings.json", c.json);
        Settings s = load(dir / "settings.json");
        EXPECT_EQ(s.auto_self, c.auto_self) << c.json;
        EXPECT_EQ(s.panel_position, c.position) << c.json;
    }
}

TEST(Settings, SavedFileIsByteExact) {
    TempDir dir;
    Settings s;
    s.server = "https://rec.test//";
    s.author = "Пётр Иванов";
    s.owner = "p.ivanov";
    s.subject = "0b5c";
    s.profile = "протокол";
    s.panel_position = {120, 45};
    s.microphone = "Микрофон (USB)";
    s.zoom_folder = "/home/p/Zoom";
    s.auto_self = false;
    // Neither "sub" nor "dir" exists yet, so save() has to create the parent folders.
    save(s, dir / "sub/dir/settings.json");
    // Fixes the key order, the indent of two spaces, unescaped Cyrillic and the missing final line
    // break. The autostart setting is false here and has no line, so false is not written out.
    std::string expected =
        "{\n"
        "  \"server\": \"https://rec.test\",\n"
        "  \"author\": \"Пётр Иванов\",\n"
        "  \"profile\": \"протокол\",\n"
        "  \"panel_position\": [\n"
        "    120,\n"
        "    45\n"
        "  ],\n"
        "  \"microphone\": \"Микрофон (USB)\",\n"
        "  \"system\": \"\",\n"
        "  \"zoom_folder\": \"/home/p/Zoom\",\n"
        "  \"auto_self\": false,\n"
        "  \"owner\": \"p.ivanov\",\n"
        "  \"subject\": \"0b5c\"\n"
        "}";
    EXPECT_EQ(read_text(dir / "sub/dir/settings.json"), expected);
    Settings back = load(dir / "sub/dir/settings.json");
    // Saving dropped the trailing slashes, so the original is brought in line before the
    // comparison.
    s.server = "https://rec.test";
    EXPECT_EQ(back, s);
}

TEST(Settings, BrokenFilesRaiseSettingsError) {
    TempDir dir;
    auto file = dir / "settings.json";
    write_text(file, "{\"server\": ");
    try {
        load(file);
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        std::string text = e.what();
        // rfind() with position 0 can match only at the start, so this is a prefix check; the next
        // line asks for a reason after the prefix.
        EXPECT_EQ(text.rfind("Не удалось прочитать settings.json: ", 0), 0u) << text;
        EXPECT_GT(text.size(), std::string("Не удалось прочитать settings.json: ").size());
    }
    // Valid JSON, but an array instead of an object.
    write_text(file, "[1, 2]");
    EXPECT_THROW(load(file), SettingsError);
    // The bytes FF and FE never occur in UTF-8 text.
    write_text(file, "\xff\xfe{}");
    EXPECT_THROW(load(file), SettingsError);
}

TEST(Settings, ProfileFolderFollowsEnvironment) {
    {
        ScopedEnv local("LOCALAPPDATA", "/data/local");
        EXPECT_EQ(settings_path(), fs::path("/data/local/Мирвена/settings.json"));
    }
    {
        // An empty LOCALAPPDATA counts as not set, and XDG_DATA_HOME comes next; HOME is the last
        // resort in the block below.
        ScopedEnv local("LOCALAPPDATA", "");
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(profile_folder(), fs::path("/xdg/Мирвена"));
    }
    {
        ScopedEnv local("LOCALAPPDATA", std::nullopt);
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(profile_folder(), fs::path("/home/u/.local/share/Мирвена"));
    }
}

#ifndef _WIN32
TEST(Settings, WithoutHomeTheAccountsHomeIsTheBase) {
    passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    // Copied at once, because getpwuid() returns static storage that a later call may overwrite.
    const fs::path home = account->pw_dir;
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    // HOME is absent, empty or relative. A relative one would tie the folder to the current
    // directory, so it is passed over like the others.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/home")}) {
        ScopedEnv unset("HOME", value);
#ifdef __APPLE__
        EXPECT_EQ(profile_folder(), home / "Мирвена");
#else
        EXPECT_EQ(profile_folder(), home / ".local/share/Мирвена");
#endif
        EXPECT_TRUE(profile_folder().is_absolute());
    }
}

TEST(Settings, TheProfileFolderIsTheOwnersAlone) {
    TempDir dir;
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    // Moves the default settings path into the temporary folder, so save() without a path does not
    // touch the real profile.
    ScopedEnv home("HOME", tolvern::path_text(dir.path()));
    // Keeps the nine read, write and execute bits and drops set-id and sticky bits from the
    // comparison.
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };

    // Made fresh, by saving the settings as by the journal's set-up.
    save(Settings{});
    EXPECT_EQ(mode(profile_folder()), fs::perms::owner_all);
    // The result tells whether permissions had to be narrowed, not whether the folder exists.
    EXPECT_FALSE(make_profile_folder());

    // An earlier run left it open to everybody: closed once.
    fs::permissions(profile_folder(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    // The folder was set to 0755 above; this call brings it to 0700 and reports true, and the
    // repeat below finds nothing to change.
    EXPECT_TRUE(make_profile_folder());
    EXPECT_EQ(mode(profile_folder()), fs::perms::owner_all);
    EXPECT_FALSE(make_profile_folder());
    EXPECT_TRUE(fs::exists(settings_path()));
}
#endif
