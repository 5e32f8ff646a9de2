// The Linux back end on a private PulseAudio daemon: real devices, real sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/pack.h"
#include "nostrel/recording/platforma.h"
#include "nostrel/recording/pulse_linux.h"
#include "nostrel/recording/recorder.h"
#include "tests/nostrel/recording/pulse_daemon.h"
#include "tests/nostrel/recording/sound_support.h"
#include "tests/support/support.h"
#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace nostrel;
using namespace std::chrono_literals;
using capture::CaptureError;
using capture::Device;
using testing_support::PulseDaemon;
using testing_support::TempDir;

namespace {

// Fixture that shares one daemon and one pair of tone files among its tests, since starting the
// server takes long. Whatever a test changes on the server (defaults, modules, playing sounds) is
// seen by the next one, so each has to put it back.
class Pulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        daemon_ = new PulseDaemon();
        tones_ = new TempDir();
        // Each tone has the rate and channel count of the sink it is played into: 44100 Hz mono
        // for micfeed, 48000 Hz stereo for speakers.
        testing_support::write_tone_wav(tone(440), 44100, 1, 30, 440);
        testing_support::write_tone_wav(tone(1000), 48000, 2, 30, 1000);
    }
    static void TearDownTestSuite() {
        delete daemon_;
        delete tones_;
        daemon_ = nullptr;
        tones_ = nullptr;
    }
    // Runs after a failed test too, so the next one begins with silent devices. The tests that
    // expect silence depend on it.
    void TearDown() override { daemon_->stop_playing(); }

    static fs::path tone(int hz) { return *tones_ / ("тон " + std::to_string(hz) + ".wav"); }

    // Both name and kind must match. A missing device throws, which gtest reports as a failure of
    // the test that asked.
    static Device device(const std::string& name, const char* kind) {
        for (const Device& d : платформа::устройства()) {
            if (d.name == name && d.kind == kind) {
                return d;
            }
        }
        throw std::runtime_error("no device " + name);
    }

    static PulseDaemon* daemon_;
    static TempDir* tones_;
};

PulseDaemon* Pulse::daemon_ = nullptr;
TempDir* Pulse::tones_ = nullptr;

double seconds_of(const fs::path& wav) {
    return tolvern::audio::duration_seconds(wav);
}

}  // namespace

TEST_F(Pulse, Devices) {
    const auto all = платформа::устройства();
    // The pointer leads into the list above and is valid as long as that list is.
    auto find = [&](const std::string& name) -> const Device* {
        for (const Device& d : all) {
            if (d.name == name) {
                return &d;
            }
        }
        return nullptr;
    };
    const Device* mic = find("Микрофон");
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->kind, capture::MICROPHONE);
    // The script gives the remapped source no rate of its own; it runs at the 44100 Hz of micfeed.
    EXPECT_EQ(mic->rate, 44100);
    EXPECT_EQ(mic->channels, 1);
    const Device* speakers = find("Monitor of Динамики");
    ASSERT_NE(speakers, nullptr);
    EXPECT_EQ(speakers->kind, capture::SYSTEM);
    EXPECT_EQ(speakers->rate, 48000);
    EXPECT_EQ(speakers->channels, 2);
    const Device* surround = find("Monitor of Объёмный");
    ASSERT_NE(surround, nullptr);
    EXPECT_EQ(surround->channels, 2) << "six channels are recorded as two";

    const auto defaults = платформа::найти_устройства();
    ASSERT_EQ(defaults.size(), 2u);
    // The order is fixed: the microphone first, the system sound second.
    EXPECT_EQ(defaults[0], *mic);
    EXPECT_EQ(defaults[1], *speakers);
    EXPECT_EQ(capture::pick_devices(defaults), std::make_pair(*mic, *speakers));

    // A monitor as the default source is no microphone: the first other source is.
    daemon_->pactl({"set-default-source", "surround.monitor"});
    daemon_->pactl({"set-default-sink", "surround"});
    const auto other = платформа::найти_устройства();
    // The defaults are put back before anything is asserted, because a failed ASSERT leaves the
    // test at once and later tests would record the wrong devices.
    daemon_->pactl({"set-default-source", "mic"});
    daemon_->pactl({"set-default-sink", "speakers"});
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0], *mic);
    // The system track follows the default output, here the surround sink.
    EXPECT_EQ(other[1], *surround);
}

TEST_F(Pulse, RecordTwoTracksAndPack) {
    // Both tones are already sounding when the recording starts and last longer than it, so each
    // track carries its tone from end to end.
    daemon_->play("micfeed", tone(440));
    daemon_->play("speakers", tone(1000));
    TempDir dir;
    recorder::Recorder rec(dir.path(), платформа::захват());
    rec.start(capture::pick_devices(платформа::найти_устройства()));
    std::this_thread::sleep_for(5s);
    const auto r = rec.stop();
    EXPECT_EQ(r.seconds, 5);

    const auto mic = testing_support::read_wav_header(r.microphone_path);
    EXPECT_EQ(mic.rate, 44100);
    EXPECT_EQ(mic.channels, 1);
    const auto sys = testing_support::read_wav_header(r.system_path);
    EXPECT_EQ(sys.rate, 48000);
    EXPECT_EQ(sys.channels, 2);
    EXPECT_EQ(sys.file_size, sys.data_size + 44u) << "the header is complete after stop";
    const double mic_s = seconds_of(r.microphone_path);
    const double sys_s = seconds_of(r.system_path);
    EXPECT_NEAR(mic_s, 5.0, 0.4);
    EXPECT_NEAR(sys_s, 5.0, 0.4);
    // Tighter than the two checks above: both tracks may be off from 5 s by the same start and
    // stop delay, but not from each other.
    EXPECT_NEAR(mic_s, sys_s, 0.2) << "both tracks run on one clock";

    const auto opus = pack::pack(r.microphone_path, r.system_path, r.folder / "запись.opus");
    const auto p = testing_support::probe(opus);
    EXPECT_EQ(p.codec, "opus");
    EXPECT_EQ(p.channels, 2);
    const auto pcm = testing_support::decode(opus, 2, 16000);
    // The packed file is as long as the longer track, counted at 16000 Hz. With 220500 microphone
    // frames and 240000 system frames, both 5 s, each comes to 80000. The decoded samples are
    // interleaved stereo, hence the division by two.
    const auto n =
        std::max(pack::samples_at_rate(tolvern::audio::wav_size(r.microphone_path).frames, 44100),
                 pack::samples_at_rate(tolvern::audio::wav_size(r.system_path).frames, 48000));
    EXPECT_EQ(pcm.size() / 2, n);
    using testing_support::tone_db;
    const double left440 = tone_db(pcm, 2, 0, 16000, 440);
    const double left1000 = tone_db(pcm, 2, 0, 16000, 1000);
    const double right440 = tone_db(pcm, 2, 1, 16000, 440);
    const double right1000 = tone_db(pcm, 2, 1, 16000, 1000);
    // Each channel is compared with itself, its own tone against the other track's, so the result
    // does not hang on the overall loudness. Swapped or mixed channels would fail.
    EXPECT_GT(left440, left1000 + 15) << "left is the microphone";
    EXPECT_GT(right1000, right440 + 15) << "right is the system sound";
}

TEST_F(Pulse, SilentSystemTrackRunsTheWholeTime) {
    daemon_->play("micfeed", tone(440));  // only the microphone hears something
    TempDir dir;
    recorder::Recorder rec(dir.path(), платформа::захват());
    rec.start(capture::pick_devices(платформа::найти_устройства()));
    std::this_thread::sleep_for(3s);
    const auto r = rec.stop();
    // A track without sound must still grow with time; otherwise it would be shorter than the
    // microphone's and the two would no longer line up.
    EXPECT_NEAR(seconds_of(r.system_path), seconds_of(r.microphone_path), 0.2);
    EXPECT_GT(seconds_of(r.system_path), 2.6);
    const auto pcm = testing_support::decode(r.system_path, 2, 48000);
    EXPECT_LT(testing_support::peak(pcm, 2, 0, 0, SIZE_MAX), 10);
}

TEST_F(Pulse, SixChannelsRecordedAsTwo) {
    Device surround = device("Monitor of Объёмный", capture::SYSTEM);
    surround.channels = 6;  // as a device could report it
    TempDir dir;
    auto writer = платформа::захват()();
    // The test does not create the subfolder, so start() has to.
    const fs::path wav = dir / "папка/система.wav";
    writer->start(surround, wav);
    // The header is brought up to date once a second of sound has arrived.
    for (int i = 0; i < 100 && testing_support::read_wav_header(wav).data_size == 0; ++i) {
        // At most 100 waits of 100 ms, so a header that stays empty ends the loop after about 10 s
        // and fails the size check below.
        std::this_thread::sleep_for(100ms);
    }
    writer->stop();
    writer->stop();  // a second stop does nothing
    const auto h = testing_support::read_wav_header(dir / "папка/система.wav");
    EXPECT_EQ(h.channels, 2);
    EXPECT_EQ(h.rate, 48000);
    EXPECT_GT(h.data_size, 0u);
    // A frame is two channels of two bytes, so a remainder would mean that the track ends inside a
    // frame.
    EXPECT_EQ(h.data_size % 4, 0u);
}

TEST_F(Pulse, LevelsFollowTheSound) {
    const Device mic = device("Микрофон", capture::MICROPHONE);
    auto listener = платформа::прослушивание()();
    // The callback runs on another thread than the test, so what they share is atomic. The level
    // starts at −1, a value no measured level has.
    std::atomic<double> level{-1};
    std::atomic<int> chunks{0};
    std::atomic<bool> ui_thread{false};
    const auto self = std::this_thread::get_id();
    auto callback = [&](double v) {
        level = v;
        ++chunks;
        // Once set, the flag stays set: a single call on the test's own thread is enough to fail
        // the check at the end.
        ui_thread = ui_thread || std::this_thread::get_id() == self;
    };
    listener->start(mic, callback);
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(level.load(), 0.01) << "silence";
    // This check proves that a chunk has arrived at all, since the initial −1 would pass the one
    // above.
    EXPECT_GE(level.load(), 0.0);
    daemon_->play("micfeed", tone(440));
    std::this_thread::sleep_for(600ms);
    EXPECT_NEAR(level.load(), 0.5, 0.05) << "a tone at half scale";
    // Chunks of about 1024 frames: tens per second.
    EXPECT_GT(chunks.load(), 20);
    listener->start(mic, callback);  // again while listening
    // Counting from zero shows that chunks still flow after the second start.
    chunks = 0;
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(chunks.load(), 3);
    listener->stop();
    // Read after stop() has returned: from then on the callback must not run, as it refers to
    // locals of this test.
    const int after = chunks.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(chunks.load(), after) << "nothing arrives after stop";
    listener->stop();
    EXPECT_FALSE(ui_thread.load());
    EXPECT_EQ(listener->ошибка(), "");
}

TEST_F(Pulse, MissingDevice) {
    // Neither the number nor the name exists on the server, so no way of looking it up can
    // succeed.
    Device gone{999, "Нет такого", capture::MICROPHONE, 48000, 1};
    TempDir dir;
    auto writer = платформа::захват()();
    try {
        writer->start(gone, dir / "микрофон.wav");
        ADD_FAILURE();
    } catch (const CaptureError& e) {
        EXPECT_STREQ(e.what(), "Не удалось начать запись с «Нет такого»: устройство не найдено");
    }
    // Stopping after a failed start must not throw.
    writer->stop();
    auto listener = платформа::прослушивание()();
    try {
        listener->start(gone, [](double) {});
        ADD_FAILURE();
    } catch (const CaptureError& e) {
        EXPECT_STREQ(e.what(), "Не удалось послушать «Нет такого»: устройство не найдено");
    }
    listener->stop();

    // A name that is still there, under a number that changed.
    Device moved = device("Микрофон", capture::MICROPHONE);
    moved.index += 1000;
    // The number no longer fits, so the device has to be found by its name; an exception here
    // would fail the test. The writer is the one whose start failed above, so it must be usable
    // again after an error.
    writer->start(moved, dir / "микрофон.wav");
    writer->stop();
}

TEST_F(Pulse, NoSoundServer) {
    TempDir dir;
    // Overrides the address set by the shared daemon until the test ends. The path lies in an
    // empty folder, so there is nothing to connect to.
    testing_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "нет").string());
    try {
        платформа::устройства();
        ADD_FAILURE();
    } catch (const CaptureError& e) {
        // Only the beginning is compared; the reason after the colon is not fixed here.
        EXPECT_TRUE(
            std::string(e.what()).starts_with("Не удалось перечислить звуковые устройства: "))
            << e.what();
    }
    auto writer = платформа::захват()();
    // The device is written out by hand because listing is impossible without a server.
    EXPECT_THROW(writer->start({0, "Микрофон", capture::MICROPHONE, 44100, 1}, dir / "м.wav"),
                 CaptureError);
}

TEST_F(Pulse, SoundServerGoneMidway) {
    TempDir dir;
    const fs::path wav = dir / "микрофон.wav";
    auto writer = платформа::захват()();
    {
        // While it lives, PULSE_SERVER names this second daemon, so the device is looked up and
        // recorded there and the shared one is left alone.
        PulseDaemon own;  // a daemon of this test alone, to be killed
        writer->start(device("Микрофон", capture::MICROPHONE), wav);
        std::this_thread::sleep_for(1500ms);
        // SIGKILL cannot be handled, so the server vanishes without closing its connections in
        // order.
        ASSERT_EQ(::kill(static_cast<pid_t>(own.pid()), SIGKILL), 0);
        std::this_thread::sleep_for(300ms);
    }
    // The error must be readable while the recording still counts as running, before stop() is
    // called.
    EXPECT_TRUE(writer->ошибка().starts_with("Запись с «Микрофон» оборвалась: "))
        << writer->ошибка();
    try {
        // stop() has two duties here: it completes the file and then throws the same error. The
        // header checks below rely on the first.
        writer->stop();
        ADD_FAILURE() << "a broken track is reported when it stops";
    } catch (const CaptureError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Запись с «Микрофон» оборвалась: "))
            << e.what();
    }
    const auto h = testing_support::read_wav_header(wav);
    EXPECT_EQ(h.file_size, h.data_size + 44u) << "the file is closed properly all the same";
    EXPECT_GT(h.data_size, 0u);
}

TEST_F(Pulse, KilledRecordingLeavesPlayableTracks) {
    TempDir dir;
    QProcess probe;
    // The recording runs in a process of its own, so that it can be killed without taking the test
    // along.
    probe.start(QString::fromStdString(
                    tolvern::path_text(testing_support::build_dir() / "bin" / "record_probe")),
                {QString::fromStdString(tolvern::path_text(dir.path())), "0"});
    ASSERT_TRUE(probe.waitForStarted(10000));
    daemon_->play("micfeed", tone(440));
    std::string line;
    // Output may come in pieces, so it is gathered until the line is complete.
    while (line.find('\n') == std::string::npos) {
        ASSERT_TRUE(probe.waitForReadyRead(20000)) << probe.readAllStandardError().toStdString();
        line += probe.readAllStandardOutput().toStdString();
    }
    ASSERT_TRUE(line.starts_with("started ")) << line;
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3500ms);
    // The recorder gets no chance to finish its files; what is on disk at this moment is all there
    // is.
    probe.kill();  // SIGKILL
    const double ran =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Wait until the process is really gone before its files are read.
    probe.waitForFinished(5000);

    // "started " is 8 characters long and the rest of the line is the folder. For "started /tmp/x"
    // the line break is at 14, and 14 − 8 takes the 6 characters of the path.
    const fs::path folder = tolvern::u8path(line.substr(8, line.find('\n') - 8));
    for (const char* name : {"микрофон.wav", "система.wav"}) {
        const double s = seconds_of(folder / tolvern::u8path(name));
        // The header is refreshed about once a second, so sound after the last refresh may not be
        // counted. For a run of 3.5 s a track has to be longer than 2.0 s and at most 3.6 s.
        EXPECT_GT(s, ran - 1.5) << name << ": all but about the last second";
        EXPECT_LE(s, ran + 0.1) << name;
    }
    // Packing must accept tracks that were never closed.
    const auto opus =
        pack::pack(folder / "микрофон.wav", folder / "система.wav", folder / "запись.opus");
    const auto pcm = testing_support::decode(opus, 2, 16000);
    EXPECT_GT(pcm.size() / 2, static_cast<std::size_t>((ran - 1.5) * 16000));
    EXPECT_GT(testing_support::tone_db(pcm, 2, 0, 16000, 440),
              testing_support::tone_db(pcm, 2, 0, 16000, 1000) + 15);
}

namespace {

// Seconds from the start of a track to its first frame louder than a quarter
// of full scale; −1 when there is none.
double onset_seconds(const fs::path& wav) {
    const auto header = testing_support::read_wav_header(wav);
    const std::string bytes = tolvern::read_file(wav);
    const std::size_t frame = static_cast<std::size_t>(header.channels) * 2;
    // Samples begin after the 44-byte header. A frame cut off at the end of the file is not read.
    for (std::size_t at = 44; at + frame <= bytes.size(); at += frame) {
        for (int c = 0; c < header.channels; ++c) {
            // Going through unsigned char keeps a low byte of 0x80 or more from being
            // sign-extended over the high one. The bytes 01 20 give 0x2001 = 8193, just above the
            // limit; 00 20 give 8192 and do not count.
            const auto lo = static_cast<unsigned char>(bytes[at + 2 * c]);
            const auto hi = static_cast<unsigned char>(bytes[at + 2 * c + 1]);
            const auto v = static_cast<std::int16_t>(lo | hi << 8);
            if (std::abs(static_cast<int>(v)) > 8192) {
                // Byte offset to frame number to seconds: in a 48000 Hz stereo track, at = 576044
                // is frame 576000 / 4 = 144000, which is 3.0 s.
                return static_cast<double>((at - 44) / frame) / header.rate;
            }
        }
    }
    return -1;
}

// The short lists of pactl end each row with a line break, so this is the number of entries.
int lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// A new user's try: a beep played into the microphone and the speakers
// together 3 s after the start was confirmed sits at 3 s in both tracks.
// Nothing of the first second is lost, and the two tracks start on one clock.
TEST_F(Pulse, BeepThreeSecondsAfterTheStartSitsAtThreeSecondsInBothTracks) {
    // One sink that plays into both, so the beep reaches both devices at once.
    const std::string module = daemon_->pactl(
        {"load-module", "module-combine-sink", "sink_name=both", "slaves=micfeed,speakers"});
    // Unloads the combined sink however the test ends, a failed ASSERT included. Left loaded, it
    // would keep its own streams on micfeed and speakers, and play() counts streams to see whether
    // its sound has begun. pactl prints the module's number with a line break, which is cut off.
    struct Unload {
        PulseDaemon* daemon;
        std::string module;
        ~Unload() { daemon->pactl({"unload-module", module.substr(0, module.find('\n'))}); }
    } unload{daemon_, module};
    TempDir dir;
    const fs::path beep = dir / "beep.wav";
    testing_support::write_tone_wav(beep, 48000, 2, 0.3, 1000);
    // The server keeps the beep in memory, so playing it later does not include reading a file.
    daemon_->pactl({"upload-sample", tolvern::path_text(beep), "beep"});

    for (int run = 0; run < 2; ++run) {  // the first start after launch and the next one
        SCOPED_TRACE(run);
        recorder::Recorder rec(dir / ("записи " + std::to_string(run)), платформа::захват());
        rec.start(capture::pick_devices(платформа::найти_устройства()));
        const auto answered = std::chrono::steady_clock::now();
        // Both tracks told when their first frame came, before the answer.
        const auto& timing = rec.start_timing();
        ASSERT_EQ(timing.first_frames.size(), 2u);
        // The times are optional and are dereferenced below, so a missing one must end the test
        // here.
        ASSERT_TRUE(timing.first_frames[0] && timing.first_frames[1]);
        EXPECT_LE(*timing.first_frames[0], answered);
        EXPECT_LE(*timing.first_frames[1], answered);

        // Waiting for a point in time, not for a length of time, keeps the checks above from
        // shifting the beep.
        std::this_thread::sleep_until(answered + 3s);
        daemon_->pactl({"play-sample", "beep", "both"});
        std::this_thread::sleep_until(answered + 4500ms);
        const auto r = rec.stop();

        const double mic = onset_seconds(r.microphone_path);
        const double sys = onset_seconds(r.system_path);
        EXPECT_NEAR(mic, 3.0, 0.25) << "microphone";
        EXPECT_NEAR(sys, 3.0, 0.25) << "system sound";
        // A delay in starting the beep moves both onsets alike and cancels out here, so the limit
        // can be much tighter: 3.10 and 3.12 pass, 3.10 and 3.20 do not.
        EXPECT_NEAR(mic, sys, 0.06) << "onsets apart";
    }
}

// Making the sound ready ahead connects to the server and opens no device:
// no recording stream appears (the microphone light stays off).
TEST_F(Pulse, PreparingOpensNoDevice) {
    // The daemon's keepers already hold recording streams, so the counts are compared with this
    // starting point and not with zero.
    const int streams = lines(daemon_->pactl({"list", "short", "source-outputs"}));
    const int clients = lines(daemon_->pactl({"list", "short", "clients"}));
    платформа::подготовить();
    платформа::подготовить();  // ready already: nothing more
    EXPECT_EQ(lines(daemon_->pactl({"list", "short", "source-outputs"})), streams);
    // An upper limit, as connections may be ready from an earlier test. Two calls together may add
    // two clients at most; the pactl that lists them is in both counts.
    EXPECT_LE(lines(daemon_->pactl({"list", "short", "clients"})), clients + 2);

    // A recording takes the prepared connections and starts as usual.
    TempDir dir;
    recorder::Recorder rec(dir.path(), платформа::захват());
    rec.start(capture::pick_devices(платформа::найти_устройства()));
    // One new stream for each track.
    EXPECT_EQ(lines(daemon_->pactl({"list", "short", "source-outputs"})), streams + 2);
    rec.stop();
}
