// The real swap script, written and started by the real `применить` from a
// MinGW-built stand-in of the widget, run by Wine's command processor in a
// private prefix: an installation under "R&D Tools", staging with a changed
// executable and a new subfolder.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/support.h"
#include "wine_suite.h"

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::write_text;
using testing_wine::WinePrefix;

namespace {

const fs::path PROGRAMS = ORVANTA_WINE_PROGRAMS;

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path u8(const char* s) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s)));
}

}  // namespace

class SwapUnderWine : public testing_wine::WineSuite {
protected:
    void SetUp() override {
        WineSuite::SetUp();
        if (IsSkipped()) {
            return;
        }
        root = fs::temp_directory_path() /
               ("orvanta-swap-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        install = root / "Program Files" / "R&D Tools" / "Orvanta Rec";
        temp = root / "Temp";
        staging = temp / u8("Мирвена-обновление-тест");
        result = root / u8("Мирвена") / "update-result.txt";
        fs::create_directories(install);
        fs::create_directories(staging / "plugins");
        fs::create_directories(result.parent_path());
        fs::copy_file(PROGRAMS / "orvanta_swap_driver.exe", install / "Orvanta Rec.exe");
        write_text(install / "Qt6Core.dll", "the same library");
        // The new build: the same program with other bytes, and a new folder.
        new_program = file_bytes(PROGRAMS / "orvanta_swap_driver.exe") + "new version";
        write_text(staging / "Orvanta Rec.exe", new_program);
        write_text(staging / "plugins" / "new.dll", "new plugin");
        // The script's tools where %SystemRoot%\System32 leads (Wine's own
        // tasklist lists nothing). In the temporary folder, the script's
        // working folder, lie impostors of every tool it calls: a script that
        // called one by its bare name would run it (it writes "impostor.txt").
        for (const char* tool : {"tasklist.exe", "find.exe", "timeout.exe"}) {
            fs::copy_file(PROGRAMS / tool, wine_->system_folder() / tool,
                          fs::copy_options::overwrite_existing);
        }
        wine_->prefer_native("tasklist.exe,find.exe,timeout.exe");
        for (const char* tool :
             {"chcp.com", "tasklist.exe", "find.exe", "timeout.exe", "xcopy.exe"}) {
            fs::copy_file(PROGRAMS / "impostor.exe", temp / tool);
        }
    }

    void TearDown() override {
        if (wine_) {
            wine_->stop();
        }
        if (!IsSkipped()) {
            EXPECT_FALSE(fs::exists(temp / "impostor.txt"))
                << "the script ran a program of its working folder";
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::vector<std::string> apply_command(std::vector<std::string> extra = {}) {
        std::vector<std::string> c = {WinePrefix::windows_path(install / "Orvanta Rec.exe"),
                                      "apply",
                                      WinePrefix::windows_path(install),
                                      WinePrefix::windows_path(staging),
                                      "--cli",
                                      "--result",
                                      WinePrefix::windows_path(result)};
        c.insert(c.end(), extra.begin(), extra.end());
        return c;
    }

    bool wait_for_result(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(result) && !read_text(result).empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    fs::path root, install, temp, staging, result;
    std::string new_program;
};

TEST_F(SwapUnderWine, CopiesRestartsAndTidiesUp) {
    std::string output;
    ASSERT_EQ(wine_->run(apply_command(), std::chrono::seconds(120), &output), 0);
    EXPECT_NE(output.find("обновить.cmd"), std::string::npos) << output;
    ASSERT_TRUE(wine_->wait());
    EXPECT_EQ(read_text(result), "copied\r\n");
    EXPECT_EQ(file_bytes(install / "Orvanta Rec.exe"), new_program);
    EXPECT_EQ(read_text(install / "plugins" / "new.dll"), "new plugin");
    EXPECT_EQ(read_text(install / "Qt6Core.dll"), "the same library");
    EXPECT_TRUE(fs::exists(install / "restarted.txt")) << "the program was not started again";
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(temp / u8("обновить.cmd")));
    // "&" stayed inside the path: nothing landed beside "R&D Tools".
    EXPECT_FALSE(fs::exists(root / "Program Files" / "R"));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(root / "Program Files"), fs::directory_iterator()), 1);
}

TEST_F(SwapUnderWine, AProgramThatNeverEndsLeavesEverythingUntouched) {
    const std::string old_program = file_bytes(install / "Orvanta Rec.exe");
    wine_->start(apply_command({"--stay"}));
    ASSERT_TRUE(wait_for_result(std::chrono::seconds(240)));
    EXPECT_EQ(read_text(result), "wait_timeout\r\n");
    EXPECT_EQ(file_bytes(install / "Orvanta Rec.exe"), old_program);
    EXPECT_FALSE(fs::exists(install / "plugins"));
    EXPECT_TRUE(fs::exists(staging / "plugins" / "new.dll"));
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
}

TEST_F(SwapUnderWine, AnInstalledFileInUseIsACopyFailure) {
    // Another program of the installation keeps running; the new build changes it.
    fs::copy_file(PROGRAMS / "orvanta_swap_driver.exe", install / "helper.exe");
    write_text(staging / "helper.exe", file_bytes(install / "helper.exe") + "changed");
    wine_->start({WinePrefix::windows_path(install / "helper.exe"), "sleep"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(wine_->run(apply_command()), 0);
    ASSERT_TRUE(wait_for_result(std::chrono::seconds(120)));
    EXPECT_EQ(read_text(result), "copy_failed\r\n");
    EXPECT_TRUE(fs::exists(staging / "helper.exe"));
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
}

TEST_F(SwapUnderWine, AMissingStagingFolderIsACopyFailure) {
    // Named in the script but not there when it copies: xcopy would report
    // success for a path it cannot read and the script would say "copied".
    fs::remove_all(staging);
    ASSERT_EQ(wine_->run(apply_command()), 0);
    ASSERT_TRUE(wait_for_result(std::chrono::seconds(120)));
    EXPECT_EQ(read_text(result), "copy_failed\r\n");
    EXPECT_FALSE(fs::exists(install / "restarted.txt"));
}
