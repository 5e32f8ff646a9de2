// The road of one recording through the Windows programs, cross-built with
// MinGW and run under Wine on a virtual X display: a fresh profile under
// %LOCALAPPDATA%, onboarding and the sign-in through the stand-in (the Windows
// shell opens the browser, Wine hands it to the host's: the demo browser), a
// second launch that hands over, the command-line client over the named pipe,
// a recording of private PulseAudio tones through WASAPI, packed by the
// Windows ffmpeg beside the widget, uploaded through WinHTTP and listed by
// the client while the stand-in processes it.
//
// The Windows programs come from the `windows` preset (ORVANTA_WINDOWS_BIN);
// the test says SKIP when they, Wine, the virtual display or the demo browser
// are missing here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "nostrel/system/settings.h"
#include "tests/e2e/road.h"
#include "tests/wine/wine_prefix.h"
#include "tolvern/files.h"
#include "tolvern/json_format.h"

namespace fs = std::filesystem;
using testing_wine::WinePrefix;
using tolvern::Json;

namespace {

fs::path windows_bin() {
    const char* dir = std::getenv("ORVANTA_WINDOWS_BIN");
    return dir == nullptr ? fs::path() : fs::path(dir);
}

bool on_path(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A command's standard output, or nullopt when it failed.
std::optional<std::string> output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Xvfb on a display number nobody uses, stopped with the test.
class VirtualDisplay {
public:
    VirtualDisplay() {
        for (int n = 91; n < 140; ++n) {
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
                !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                name_ = ":" + std::to_string(n);
                break;
            }
        }
        if (name_.empty()) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            execlp("Xvfb", "Xvfb", name_.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }
    bool ready() const { return !name_.empty() && xdotool("getdisplaygeometry").has_value(); }

    std::optional<std::string> xdotool(const std::string& args) const {
        return output_of("DISPLAY=" + name_ + " xdotool " + args + " 2>/dev/null");
    }

    // The whole screen as it is now, kept as a test artefact.
    fs::path capture(const std::string& name) const {
        const fs::path folder = testing_support::build_dir() / "test-artefacts" / "windows-road";
        fs::create_directories(folder);
        const fs::path file = folder / (name + ".png");
        std::system(("ffmpeg -nostdin -y -loglevel error -f x11grab -video_size 1280x900 -i " +
                     name_ + " -frames:v 1 " + quoted(file.string()))
                        .c_str());
        return file;
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

std::string windows_path(const fs::path& p) {
    return WinePrefix::windows_path(p);
}

class WindowsRoad : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef ORVANTA_TEST_HOOKS
        GTEST_SKIP() << "the Windows widget takes the stand-in's identity provider only in "
                        "builds with ORVANTA_TEST_HOOKS";
#endif
        const fs::path bin = windows_bin();
        if (bin.empty() || !fs::exists(bin / "orvanta-rec-widget.exe") ||
            !fs::exists(bin / "orvanta-rec.exe")) {
            GTEST_SKIP() << "the Windows programs are not built (scripts/windows-deps.sh, then "
                            "the windows preset; ORVANTA_WINDOWS_BIN names their folder)";
        }
        if (!fs::exists(bin / "ffmpeg.exe")) {
            GTEST_SKIP() << "no ffmpeg.exe beside the Windows widget (scripts/windows-deps.sh)";
        }
        if (testing_wine::wine_program().empty()) {
            GTEST_SKIP() << "wine64 is not installed";
        }
        for (const char* tool : {"Xvfb", "xdotool", "xdg-open", "node", "chromium"}) {
            if (!on_path(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
            }
        }
        if (!fs::exists(testing_support::source_dir() / "tests" / "browser" / "node_modules" /
                        "playwright-core")) {
            GTEST_SKIP() << "playwright-core is not installed (scripts/install-deps.sh)";
        }
        if (auto why = e2e::missing_parts(false); !why.empty()) {
            GTEST_SKIP() << why;
        }
        road_.emplace();
        display_.emplace();
        ASSERT_TRUE(display_->ready()) << "Xvfb did not start";
        wine_.emplace();
        ASSERT_EQ(wine_->problem(), "");
        prepare_browser();
        wine_->set_env("DISPLAY", display_->name());
        wine_->set_env("ORVANTA_TEST_ISSUER", road_->server.issuer());
        wine_->set_env("QT_QPA_PLATFORM", "windows");
    }

    void TearDown() override {
        if (wine_ && widget_ > 0) {
            wine_->run({windows_path(windows_bin() / "orvanta-rec.exe"), "app", "quit"},
                       std::chrono::seconds(30));
            if (wine_->finish(widget_, std::chrono::seconds(20)) < 0) {
                kill(widget_, SIGKILL);
            }
        }
        if (HasFailure() && road_) {
            std::cerr << "--- widget output\n" << read(road_->dir / "widget.out") << "\n";
            std::cerr << "--- journal\n" << read(profile() / "журнал.txt") << "\n";
        }
    }

    static std::string read(const fs::path& file) {
        try {
            return tolvern::read_file(file);
        } catch (const std::exception&) {
            return {};
        }
    }

    // xdg-open, which Wine's browser launcher calls, opens the demo browser:
    // it fills in the stand-in's sign-in form as the employee would.
    void prepare_browser() {
        const fs::path home = road_->dir / "browser-home";
        fs::create_directories(home / "applications");
        fs::create_directories(home / "config");
        const fs::path browser = testing_support::source_dir() / "scripts" / "demo-browser.sh";
        std::ofstream(home / "applications" / "orvanta-demo-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Orvanta demo browser\nExec="
            << browser.string() << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(home / "config" / "mimeapps.list")
            << "[Default Applications]\n"
               "x-scheme-handler/http=orvanta-demo-browser.desktop\n"
               "x-scheme-handler/https=orvanta-demo-browser.desktop\n";
        wine_->set_env("XDG_DATA_HOME", home.string());
        wine_->set_env("XDG_CONFIG_HOME", (home / "config").string());
        wine_->set_env("BROWSER", browser.string());
        wine_->set_env("ORVANTA_DEMO_BROWSER_LOG", (road_->dir / "browser").string());
    }

    // %LOCALAPPDATA% of the prefix's user.
    fs::path local_app_data() const {
        const fs::path users = wine_->system_folder().parent_path().parent_path() / "users";
        for (const auto& e : fs::directory_iterator(users)) {
            if (e.path().filename() != "Public" && fs::exists(e.path() / "AppData" / "Local")) {
                return e.path() / "AppData" / "Local";
            }
        }
        return {};
    }
    fs::path profile() const {
        return wine_ ? local_app_data() / tolvern::u8path(nostrel::FOLDER) : fs::path();
    }

    // orvanta-rec.exe with --json; its exit code, its output in `out`.
    int cli(std::vector<std::string> words, std::string* out) {
        std::vector<std::string> command = {windows_path(windows_bin() / "orvanta-rec.exe")};
        command.insert(command.end(), words.begin(), words.end());
        command.push_back("--json");
        std::string errors;
        const int code = wine_->run(command, std::chrono::seconds(180), out, &errors);
        if (code != 0) {
            *out += errors;
        }
        return code;
    }
    static Json data_of(const std::string& out) {
        try {
            return tolvern::json_parse(out).value("data", Json());
        } catch (const std::exception&) {
            return Json();
        }
    }

    // The widest visible window titled "Orvanta Rec": onboarding.
    std::optional<std::string> onboarding_window() const {
        auto ids = display_->xdotool("search --onlyvisible --name '^Orvanta Rec$'");
        if (!ids) {
            return std::nullopt;
        }
        std::istringstream in(*ids);
        std::string id;
        while (in >> id) {
            auto geometry = display_->xdotool("getwindowgeometry " + id);
            const auto at = geometry ? geometry->find("Geometry: ") : std::string::npos;
            if (at != std::string::npos && std::stoi(geometry->substr(at + 10)) >= 700) {
                return id;
            }
        }
        return std::nullopt;
    }

    std::optional<e2e::Road> road_;
    std::optional<VirtualDisplay> display_;
    std::optional<WinePrefix> wine_;
    pid_t widget_ = -1;
};

TEST_F(WindowsRoad, SignsInRecordsTonesUploadsAndListsTheMeeting) {
    const fs::path bin = windows_bin();
    // The stand-in's server and the sound devices, in a profile that has
    // nothing else yet.
    {
        nostrel::Settings first;
        first.server = road_->server.server();
        // Wine 8 has no loopback capture client: the system sound is taken
        // from the input that carries it, the sound server's monitor of the
        // speakers, as a person would choose "Stereo Mix" on such a system.
        first.microphone = "Микрофон";
        first.system = "Monitor of Динамики";
        fs::create_directories(profile());
        nostrel::save(first, profile() / "settings.json");
    }
    widget_ =
        wine_->start({windows_path(bin / "orvanta-rec-widget.exe")}, road_->dir / "widget.out");

    // Onboarding opens by itself; its default button starts the sign-in.
    ASSERT_TRUE(e2e::eventually([&] { return onboarding_window().has_value(); }, 120))
        << "onboarding did not open";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    display_->capture("onboarding");
    const std::string window = *onboarding_window();
    display_->xdotool("windowfocus --sync " + window);
    display_->xdotool("key Return");

    const fs::path settings_file = profile() / "settings.json";
    ASSERT_TRUE(e2e::eventually(
        [&] { return read(settings_file).find("\"owner\": \"ivanova\"") != std::string::npos; },
        180))
        << "the sign-in did not end in the settings:\n"
        << read(settings_file);
    EXPECT_EQ(read(settings_file).find("refresh"), std::string::npos)
        << "the refresh token belongs in the Credential Manager";

    // A second launch hands over to the running widget and ends.
    EXPECT_EQ(wine_->run({windows_path(bin / "orvanta-rec-widget.exe")}, std::chrono::seconds(60)),
              0);
    std::string out;
    ASSERT_EQ(cli({"status"}, &out), 0) << out;
    EXPECT_EQ(data_of(out).value("session", Json::object()).value("owner", ""), "ivanova") << out;

    // A recording of the tones.
    road_->play_tones();
    ASSERT_EQ(cli({"record", "start"}, &out), 0) << out;
    std::this_thread::sleep_for(std::chrono::seconds(6));
    display_->capture("panel-recording");
    const fs::path stop_input = road_->dir / "stop.json";
    std::ofstream(stop_input) << R"({"title": "Планёрка", "profile": "letter"})";
    ASSERT_EQ(cli({"record", "stop", "--input", windows_path(stop_input)}, &out), 0) << out;

    // Uploaded through WinHTTP: the stand-in holds it, with both tones.
    ASSERT_TRUE(e2e::eventually([&] { return !road_->uploads().empty(); }, 180))
        << "the stand-in never received the recording";
    long long meeting_id = 0;
    ASSERT_TRUE(e2e::eventually(
        [&] {
            std::string listed;
            if (cli({"meetings", "list"}, &listed) != 0) {
                return false;
            }
            for (const Json& m : data_of(listed).value("items", Json::array())) {
                if (m.value("title", "") == "Планёрка" && !m.value("status", "").empty()) {
                    meeting_id = m.value("id", 0LL);
                    return meeting_id > 0;
                }
            }
            return false;
        },
        120))
        << "orvanta-rec meetings list never listed the meeting";
    e2e::Road::check_channels(road_->stored_recording(meeting_id));

    // The stand-in's log shows the sign-in and the upload.
    bool token = false;
    for (const Json& e : road_->server.log()) {
        token = token || (e.value("method", "") == "POST" &&
                          e.value("path", "").find("token") != std::string::npos);
    }
    EXPECT_TRUE(token) << "no token request in the stand-in's log";
    display_->capture("panel-after");
}

}  // namespace
