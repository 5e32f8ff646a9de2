// The WASAPI back end (capture_win.cpp with the WAV writer, the track spool
// and the Windows disk file) built with MinGW and run under Wine, whose
// WASAPI plays and records through the same kind of private PulseAudio
// daemon the Linux tests use: the devices Wine makes of its sinks and
// sources, two tracks on one clock proven by the tones they hold, levels,
// and a device that disappears mid-recording.
//
// Wine 8 has no loopback capture client (asking a render endpoint for one
// fails with AUDCLNT_E_WRONG_ENDPOINT_TYPE), but it lists the monitor of
// every sink as a capture endpoint: the system sound is recorded from the
// monitor of "Динамики" as the second track. LoopbackTrack pins down what
// a system track does there.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/pack.h"
#include "nostrel/recording/silent_side.h"
#include "tests/nostrel/recording/pulse_daemon.h"
#include "tests/nostrel/recording/sound_support.h"
#include "tests/support/support.h"
#include "tolvern/files.h"
#include "wine_prefix.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PulseDaemon;
using testing_support::TempDir;
using testing_wine::WinePrefix;

namespace {

const fs::path PROBE = fs::path(ORVANTA_WINE_PROGRAMS) / "wasapi_probe.exe";

// One run of the probe.
struct ProbeRun {
    int code = -1;
    std::string output;
    fs::path folder;
    fs::path track(int n) const { return folder / (std::to_string(n) + ".wav"); }
};

std::size_t lines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) {
        n += c == '\n';
    }
    return n;
}

double seconds_of(const fs::path& wav) {
    const auto h = testing_support::read_wav_header(wav);
    return h.rate > 0 ? double(h.data_size) / (h.rate * h.channels * 2) : 0;
}

}  // namespace

class Wasapi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The daemon first: Wine's processes take PULSE_SERVER from it.
        daemon_ = new PulseDaemon();
        wine_ = new WinePrefix();
        tones_ = new TempDir();
        testing_support::write_tone_wav(tone(440), 44100, 1, 60, 440);
        testing_support::write_tone_wav(tone(1000), 48000, 2, 60, 1000);
    }
    static void TearDownTestSuite() {
        delete wine_;
        delete tones_;
        delete daemon_;
        wine_ = nullptr;
        tones_ = nullptr;
        daemon_ = nullptr;
    }
    void SetUp() override {
        if (!wine_->problem().empty()) {
            GTEST_SKIP() << wine_->problem();
        }
    }
    void TearDown() override { daemon_->stop_playing(); }

    static fs::path tone(int hz) { return *tones_ / ("тон " + std::to_string(hz) + ".wav"); }

    // Records the named devices ("<kind>:<name>") for `length`; `during`
    // runs while they record, just before they are stopped.
    // `verb` "hear" also prints each track's levels before the stop.
    ProbeRun record(const std::vector<std::string>& devices, std::chrono::milliseconds length,
                    const std::function<void()>& during = {}, const std::string& verb = "record") {
        ProbeRun run;
        run.folder = dir_.path() / ("run " + std::to_string(++runs_));
        fs::create_directories(run.folder);
        std::vector<std::string> command = {WinePrefix::windows_path(PROBE), verb,
                                            WinePrefix::windows_path(run.folder)};
        command.insert(command.end(), devices.begin(), devices.end());
        const fs::path out = run.folder / "output.txt";
        const pid_t pid = wine_->start(command, out);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(run.folder / "started") &&
               read(out).find("failed") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        if (fs::exists(run.folder / "started")) {
            std::this_thread::sleep_for(length);
            if (during) {
                during();
            }
        }
        std::ofstream(run.folder / "stop") << "stop";
        run.code = wine_->finish(pid, 60s);
        run.output = read(out);
        return run;
    }

    static std::string read(const fs::path& p) {
        try {
            return tolvern::read_file(p);
        } catch (...) {
            return {};
        }
    }

    static std::size_t sink_inputs() {
        return lines(daemon_->pactl({"list", "short", "sink-inputs"}));
    }

    static PulseDaemon* daemon_;
    static WinePrefix* wine_;
    static TempDir* tones_;
    TempDir dir_;
    int runs_ = 0;
};

PulseDaemon* Wasapi::daemon_ = nullptr;
WinePrefix* Wasapi::wine_ = nullptr;
TempDir* Wasapi::tones_ = nullptr;

TEST_F(Wasapi, DevicesAndTheDefaultPair) {
    std::string out;
    ASSERT_EQ(wine_->run({WinePrefix::windows_path(PROBE), "devices"}, 60s, &out), 0) << out;
    // Capture endpoints are microphones (the sinks' monitors among them),
    // render endpoints system-sound devices, each with its own format.
    for (const char* row :
         {"list\tмикрофон\t44100\t1\tМикрофон\n", "list\tмикрофон\t48000\t2\tMonitor of Динамики\n",
          "list\tсистема\t48000\t2\tДинамики\n", "list\tсистема\t44100\t1\tПодача\n"}) {
        EXPECT_NE(out.find(row), std::string::npos) << row << "in\n" << out;
    }
    // Six channels are recorded as two.
    EXPECT_NE(out.find("\t2\tОбъёмный\n"), std::string::npos) << out;
    // The default pair follows the sound server's defaults: the microphone,
    // then the speakers.
    const std::size_t defaults = out.find("default\t");
    ASSERT_NE(defaults, std::string::npos) << out;
    const std::string pair = out.substr(defaults);
    EXPECT_EQ(lines(pair), 2u) << pair;
    EXPECT_EQ(pair.find("default\tмикрофон\t44100\t1\t"), 0u) << pair;
    EXPECT_NE(pair.find("\ndefault\tсистема\t48000\t2\t"), std::string::npos) << pair;
}

TEST_F(Wasapi, TwoTracksOnOneClockPackedIntoTheirChannels) {
    daemon_->play("micfeed", tone(440));
    daemon_->play("speakers", tone(1000));
    const std::size_t players = sink_inputs();
    std::size_t while_recording = 0;
    const ProbeRun run = record({"микрофон:Микрофон", "микрофон:Monitor of Динамики"}, 5s,
                                [&] { while_recording = sink_inputs(); });
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output, "stopped\t1\nstopped\t2\n");
    // Tracks from capture endpoints start no silent output.
    EXPECT_EQ(while_recording, players);

    const auto mic = testing_support::read_wav_header(run.track(1));
    EXPECT_EQ(mic.rate, 44100);
    EXPECT_EQ(mic.channels, 1);
    EXPECT_EQ(mic.bits, 16);
    EXPECT_EQ(mic.file_size, mic.data_size + 44u) << "the header is complete after stop";
    const auto sys = testing_support::read_wav_header(run.track(2));
    EXPECT_EQ(sys.rate, 48000);
    EXPECT_EQ(sys.channels, 2);
    EXPECT_EQ(sys.file_size, sys.data_size + 44u);
    EXPECT_EQ(sys.riff_size, sys.file_size - 8);
    EXPECT_NEAR(seconds_of(run.track(1)), 5.0, 0.5);
    // On an idle machine the lengths differ by 0 to 30 ms: the second track
    // starts one stream-open after the first (Wine connects to the sound
    // server for every stream, some 20 ms) and Wine hands sound over in
    // packets of 10 ms. With every core busy Wine drops a few hundred
    // milliseconds of the monitor without a word, hence the test runs alone.
    EXPECT_NEAR(seconds_of(run.track(1)), seconds_of(run.track(2)), 0.100)
        << "both tracks run on one clock";

    const auto opus = nostrel::pack::pack(run.track(1), run.track(2), run.folder / "запись.opus");
    const auto pcm = testing_support::decode(opus, 2, 16000);
    using testing_support::tone_db;
    EXPECT_GT(tone_db(pcm, 2, 0, 16000, 440), tone_db(pcm, 2, 0, 16000, 1000) + 15)
        << "left is the microphone";
    EXPECT_GT(tone_db(pcm, 2, 1, 16000, 1000), tone_db(pcm, 2, 1, 16000, 440) + 15)
        << "right is the system sound";
}

TEST_F(Wasapi, LevelsFollowTheSound) {
    const std::vector<std::string> listen = {WinePrefix::windows_path(PROBE), "listen",
                                             "microphone", "1500"};
    std::string quiet;
    ASSERT_EQ(wine_->run(listen, 60s, &quiet), 0) << quiet;
    daemon_->play("micfeed", tone(440));
    std::string loud;
    ASSERT_EQ(wine_->run(listen, 60s, &loud), 0) << loud;
    auto parse = [](const std::string& text) {
        std::size_t tab = text.find('\t');
        std::size_t tab2 = text.find('\t', tab + 1);
        EXPECT_EQ(text.rfind("levels\t", 0), 0u) << text;
        return std::make_pair(std::stoi(text.substr(tab + 1)), std::stod(text.substr(tab2 + 1)));
    };
    const auto [quiet_chunks, quiet_level] = parse(quiet);
    const auto [loud_chunks, loud_level] = parse(loud);
    EXPECT_GT(quiet_chunks, 10);
    EXPECT_LT(quiet_level, 0.01);
    EXPECT_GT(loud_chunks, 10);
    EXPECT_GT(loud_level, 0.3) << "the tone is written at half scale";
}

// A system track records the loopback of a render endpoint and plays silence
// into it. Wine 8 cannot open the loopback: the start fails with the
// device's name in the text and leaves nothing running.
TEST_F(Wasapi, LoopbackTrack) {
    daemon_->play("speakers", tone(1000));
    const std::size_t players = sink_inputs();
    const ProbeRun run = record({"система:Динамики"}, 3s);
    EXPECT_EQ(sink_inputs(), players);
    if (run.output.find("failed\t") == 0) {
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.output.rfind("failed\tНе удалось начать запись с «Динамики»: ", 0), 0u)
            << run.output;
        EXPECT_NE(run.output.find("0x88890003"), std::string::npos)
            << "AUDCLNT_E_WRONG_ENDPOINT_TYPE, Wine's answer: " << run.output;
        return;
    }
    // A Wine that has the loopback: the track holds what the speakers play.
    ASSERT_EQ(run.code, 0) << run.output;
    const auto pcm = testing_support::decode(run.track(1), 2, 48000);
    using testing_support::tone_db;
    EXPECT_GT(tone_db(pcm, 2, 0, 48000, 1000), tone_db(pcm, 2, 0, 48000, 440) + 15);
    EXPECT_NEAR(seconds_of(run.track(1)), 3.0, 0.5);
}

// The silent-side rule on WASAPI's levels: the microphone hears its tone,
// nothing plays into the speakers, so their monitor delivers silence (Wine
// marks such buffers silent or hands over zeros; both are digital silence).
TEST_F(Wasapi, ASilentSystemSideIsFoundFromTheLevels) {
    daemon_->play("micfeed", tone(440));
    const std::int64_t seconds = nostrel::silent_side::GRACE_SECONDS + 2;
    const ProbeRun run = record({"микрофон:Микрофон", "система:Monitor of Динамики"},
                                std::chrono::seconds(seconds), {}, "hear");
    ASSERT_EQ(run.code, 0) << run.output;
    nostrel::capture::Hearing hearing[2];
    std::istringstream lines(run.output);
    for (std::string word; lines >> word;) {
        if (word == "hearing") {
            int n = 0, digital = 0;
            nostrel::capture::Hearing h;
            lines >> n >> h.seconds >> h.heard_seconds >> h.loud_seconds >> digital;
            h.digital_silence = digital == 1;
            ASSERT_TRUE(n == 1 || n == 2) << run.output;
            hearing[n - 1] = h;
        }
    }
    EXPECT_GE(hearing[0].loud_seconds, nostrel::silent_side::LOUD_SECONDS) << run.output;
    EXPECT_FALSE(hearing[0].digital_silence) << run.output;
    EXPECT_EQ(hearing[1].heard_seconds, 0) << run.output;
    EXPECT_TRUE(hearing[1].digital_silence) << run.output;
    EXPECT_EQ(nostrel::silent_side::judge(seconds, hearing[0], hearing[1]),
              nostrel::silent_side::Side::system)
        << run.output;
}

// Runs last: the speakers come back, but without the listener that keeps
// their monitor awake.
TEST_F(Wasapi, ADeviceUnpluggedMidRecording) {
    daemon_->play("micfeed", tone(440));
    const ProbeRun run = record({"микрофон:Микрофон", "микрофон:Monitor of Динамики"}, 2500ms, [&] {
        daemon_->unplug("speakers");
        std::this_thread::sleep_for(1500ms);
    });
    daemon_->pactl({"load-module", "module-null-sink", "sink_name=speakers", "rate=48000",
                    "channels=2", "sink_properties=device.description=Динамики"});
    daemon_->pactl({"set-default-sink", "speakers"});
    // Windows ends the stream of a device that went away and the track says
    // so; the sound server under Wine moves the stream to another source
    // instead and Wine reports nothing. Either way the recording ends in
    // time, the other track runs to the end and both files are whole.
    EXPECT_TRUE(run.output == "stopped\t1\nstopped\t2\n" ||
                run.output ==
                    "stopped\t1\nerror\t2\tУстройство «Monitor of Динамики» "
                    "отключилось во время записи\n")
        << run.output;
    EXPECT_GT(seconds_of(run.track(1)), 3.0);
    EXPECT_LT(seconds_of(run.track(1)), 5.0);
    EXPECT_GT(seconds_of(run.track(2)), 0.3) << "the sound from before the unplugging is kept";
    for (int n : {1, 2}) {
        const auto h = testing_support::read_wav_header(run.track(n));
        EXPECT_EQ(h.file_size, h.data_size + 44u) << n;
    }
}
