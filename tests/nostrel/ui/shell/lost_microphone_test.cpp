// A microphone unplugged in the middle of a recording, on a private
// PulseAudio daemon with the device really unloaded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "nostrel/recording/platforma.h"
#include "nostrel/ui/shell/client_control.h"
#include "pulse_daemon.h"
#include "tolvern/audio.h"
#include "tolvern/files.h"
#include "tray_bench.h"

using namespace std::chrono_literals;
using nostrel::control::ControlError;
using nostrel::ui::ClientControl;
using testing_support::PulseDaemon;
using tolvern::Json;
using namespace tray_bench;

TEST(LostMicrophone, EndsItsTrackAndTheRecordingIsKeptInterrupted) {
    PulseDaemon pulse;
    testing_support::TempDir tones;
    testing_support::write_tone_wav(tones / "440.wav", 44100, 1, 30, 440);
    testing_support::write_tone_wav(tones / "1000.wav", 48000, 2, 30, 1000);
    pulse.play("micfeed", tones / "440.wav");
    pulse.play("speakers", tones / "1000.wav");

    Bench b;
    b.writers = платформа::захват();
    b.devices = [] { return платформа::найти_устройства(); };
    auto tray = b.make();
    ClientControl control{*tray};
    control.execute("record.start", Json::object());
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    pulse.unplug("mic");

    // The loss shows in the status line while the recording still runs.
    const QString lost = QStringLiteral("Устройство «Микрофон» отключилось во время записи");
    for (int i = 0; i < 50 && !tray->status_text().contains(lost); ++i) {
        std::this_thread::sleep_for(50ms);
        tray->refresh();
    }
    EXPECT_TRUE(tray->status_text().startsWith(QStringLiteral("Идёт запись — ")));
    EXPECT_TRUE(tray->status_text().endsWith(QStringLiteral(" · ") + lost))
        << tray->status_text().toStdString();
    std::this_thread::sleep_until(began + 4s);

    try {
        control.execute("record.stop", Json::object());
        ADD_FAILURE() << "a recording that lost its microphone is not a clean one";
    } catch (const ControlError& e) {
        EXPECT_EQ(e.code(), "RECORDING_INTERRUPTED");
        EXPECT_EQ(QString::fromUtf8(e.what()), lost);
        EXPECT_EQ(e.details()["recording"]["state"], "interrupted");
    }
    const fs::path folder = b.only_folder();
    EXPECT_EQ(state_of(folder), "interrupted");

    // Everything captured is kept: the microphone up to its loss, the system
    // sound to the stop; and the author's track never carries the other side.
    const fs::path mic = folder / tolvern::u8path("микрофон.wav");
    const fs::path sys = folder / tolvern::u8path("система.wav");
    EXPECT_NEAR(tolvern::audio::duration_seconds(mic), 1.5, 0.4);
    EXPECT_NEAR(tolvern::audio::duration_seconds(sys), 4.0, 0.4);
    const auto pcm = testing_support::decode(mic, 1, 16000);
    ASSERT_GT(pcm.size(), 16000u);
    EXPECT_GT(testing_support::tone_db(pcm, 1, 0, 16000, 440),
              testing_support::tone_db(pcm, 1, 0, 16000, 1000) + 15);
    // Nothing of the system tone in the last half second of the microphone.
    EXPECT_LT(testing_support::tone_db(pcm, 1, 0, 16000, 1000, pcm.size() - 8000),
              testing_support::tone_db(pcm, 1, 0, 16000, 440, pcm.size() - 8000) - 15);
}
