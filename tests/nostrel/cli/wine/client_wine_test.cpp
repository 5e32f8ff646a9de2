// The Windows orvanta-rec under Wine against a named-pipe stand-in of the
// widget (pipe_peer_win.cpp): the request frames byte for byte as the
// grammar and the wire make them here, the exit codes and texts, and the
// peer check at both ends of the pipe. Wine runs every process as one user,
// so a widget of another user cannot be shown here; the Linux client test
// covers that refusal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "nostrel/cli/grammar.h"
#include "nostrel/wire/frames.h"
#include "nostrel/wire/login_name.h"
#include "tests/support/support.h"
#include "tolvern/files.h"
#include "wine_suite.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_wine::WinePrefix;
using tolvern::Json;

namespace {

const fs::path PROGRAMS = ORVANTA_WINE_PROGRAMS;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// The frame this system's grammar and wire make of a command line.
std::string frame_of(const std::vector<std::string>& words) {
    const auto command = nostrel::cli::parse_command(words);
    return nostrel::control::encode_frame(
        nostrel::control::request(command.action, command.arguments));
}

std::string read(const fs::path& p) {
    try {
        return tolvern::read_file(p);
    } catch (...) {
        return {};
    }
}

}  // namespace

class ClientUnderWine : public testing_wine::WineSuite {
protected:
    void TearDown() override {
        if (peer_ > 0) {
            EXPECT_EQ(wine_->finish(peer_, 30s), 0) << "the stand-in served every connection";
        }
    }

    // Starts the stand-in; connection N gets answers[N-1] (bytes), or is
    // closed without an answer.
    void serve(const std::vector<std::optional<std::string>>& answers) { serve(answers, name_); }
    void serve(const std::vector<std::optional<std::string>>& answers, const std::string& name) {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (answers[i]) {
                std::ofstream(dir_ / ("answer-" + std::to_string(i + 1) + ".bin"), std::ios::binary)
                    << *answers[i];
            }
        }
        peer_ = wine_->start({WinePrefix::windows_path(PROGRAMS / "pipe_peer.exe"),
                              WinePrefix::windows_path(dir_.path()), name,
                              std::to_string(answers.size())});
        for (int i = 0; i < 600 && !fs::exists(dir_ / "ready"); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(fs::exists(dir_ / "ready"));
    }

    static Outcome client(const std::vector<std::string>& words) {
        std::vector<std::string> command = {WinePrefix::windows_path(PROGRAMS / "orvanta-rec.exe")};
        command.insert(command.end(), words.begin(), words.end());
        Outcome o;
        o.code = wine_->run(command, 60s, &o.out, &o.err);
        return o;
    }

    std::string request(int n) const {
        return read(dir_ / ("request-" + std::to_string(n) + ".bin"));
    }
    std::string peer(int n) const { return read(dir_ / ("peer-" + std::to_string(n) + ".txt")); }

    TempDir dir_;
    const std::string name_ = "orvanta-rec-wine-" + std::to_string(::getpid());
    ScopedEnv control_name_{"ORVANTA_REC_CONTROL_NAME", name_};
    pid_t peer_ = -1;
};

TEST_F(ClientUnderWine, StatusIsAnswered) {
    const Json data = {{"state", "idle"}, {"recording", nullptr}, {"текст", "Готов к записи"}};
    serve({nostrel::control::encode_frame(nostrel::control::success(data))});
    const Outcome o = client({"status"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(tolvern::json_parse(o.out), data) << o.out;
    EXPECT_EQ(request(1), frame_of({"status"}));
    EXPECT_EQ(peer(1), "same") << "the widget's end accepts a client of its own user";
}

TEST_F(ClientUnderWine, FramesAndExitCodes) {
    using nostrel::control::encode_frame;
    using nostrel::control::failure;
    using nostrel::control::success;
    // A length field over the limit: refused before any body arrives.
    const std::string oversized("\x7f\xff\xff\xff{", 5);
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> answer;
        int code;
        std::string err;  // a part of the standard error
    };
    const std::vector<Case> cases = {
        {{"meetings", "list", "--query", "Планёрка «отдела» \"Б\" 2"},
         encode_frame(success(Json::array())),
         0,
         ""},
        {{"record", "start"},
         encode_frame(failure("recording_running", "Запись уже идёт")),
         1,
         "Запись уже идёт"},
        {{"outbox", "list"}, std::nullopt, 3, "Виджет закрыл соединение, не ответив"},
        {{"updates", "check"}, oversized, 3, "Непонятный ответ виджета"},
    };
    std::vector<std::optional<std::string>> answers;
    for (const Case& c : cases) {
        answers.push_back(c.answer);
    }
    serve(answers);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const Outcome o = client(c.words);
        EXPECT_EQ(o.code, c.code) << c.words[0] << " " << c.words[1] << ": " << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        EXPECT_EQ(request(int(i) + 1), frame_of(c.words)) << c.words[0] << " " << c.words[1];
    }
}

TEST_F(ClientUnderWine, NothingIsSentWithoutAWidgetOrWithAWrongCommand) {
    const Outcome none = client({"status"});
    EXPECT_EQ(none.code, 3);
    EXPECT_NE(none.err.find(
                  "Виджет Orvanta Rec не отвечает: запустите его командой orvanta-rec app launch"),
              std::string::npos)
        << none.err;
    // A wrong command never reaches the widget: the stand-in's one
    // connection is the status after it.
    serve({nostrel::control::encode_frame(nostrel::control::success(Json::object()))});
    const Outcome usage = client({"meetings", "get", "не-число"});
    EXPECT_EQ(usage.code, 2) << usage.err;
    EXPECT_EQ(client({"status"}).code, 0);
    EXPECT_EQ(request(1), frame_of({"status"}));
}

// Without ORVANTA_REC_CONTROL_NAME the pipe is named after the account that
// runs the client, which Wine takes from this system's login.
TEST_F(ClientUnderWine, TheDefaultPipeIsNamedAfterTheLogin) {
    ScopedEnv unnamed("ORVANTA_REC_CONTROL_NAME", std::nullopt);
    const std::string name =
        "orvanta-rec-control-v1-" +
        nostrel::control::sha256_hex(nostrel::control::login_name()).substr(0, 12);
    serve({nostrel::control::encode_frame(nostrel::control::success(Json::object()))}, name);
    const Outcome o = client({"status"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(request(1), frame_of({"status"}));
}

// "app launch" with no widget running starts the one beside the client
// (here the stand-in under the widget's file name, in a folder with spaces
// and Cyrillic letters) and waits until it answers.
TEST_F(ClientUnderWine, AppLaunchStartsTheWidgetBesideTheClient) {
    const fs::path folder = dir_ / "Program Files" / "Орванта Рек";
    fs::create_directories(folder);
    fs::copy_file(PROGRAMS / "orvanta-rec.exe", folder / "orvanta-rec.exe");
    fs::copy_file(PROGRAMS / "pipe_peer.exe", folder / "orvanta-rec-widget.exe");
    std::ofstream(dir_ / "answer-1.bin", std::ios::binary)
        << nostrel::control::encode_frame(nostrel::control::success(Json::object()));
    ScopedEnv peer_folder("ORVANTA_WINE_PEER_FOLDER", WinePrefix::windows_path(dir_.path()));
    Outcome o;
    o.code = wine_->run({WinePrefix::windows_path(folder / "orvanta-rec.exe"), "app", "launch"},
                        60s, &o.out, &o.err);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(tolvern::json_parse(o.out), Json({{"launched", true}, {"running", true}})) << o.out;
    EXPECT_EQ(request(1), frame_of({"status"}));
    EXPECT_TRUE(wine_->wait(std::chrono::seconds(60))) << "the started widget ended";
}
