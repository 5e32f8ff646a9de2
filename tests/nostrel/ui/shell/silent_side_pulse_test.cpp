// A side of the meeting that is not heard, noticed while the recording runs,
// on a private PulseAudio daemon with real devices: the status, the panel
// (offscreen, its picture taken), the tray's tooltip and notification, and at
// the stop the journal, the kept verdict, the local list row and the finish
// window. Each test is one recording of real sound (20–40 s), checked on
// several points as it goes.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QSystemTrayIcon>
#include <chrono>

#include "nostrel/recording/platforma.h"
#include "nostrel/recording/silent_side.h"
#include "nostrel/records/finishing.h"
#include "nostrel/records/local_list.h"
#include "nostrel/ui/shell/client_control.h"
#include "nostrel/ui/shell/mini_window.h"
#include "pulse_daemon.h"
#include "spin.h"
#include "tolvern/files.h"
#include "tray_bench.h"

using namespace std::chrono_literals;
using nostrel::ui::ClientControl;
using nostrel::ui::MiniWindow;
using testing_support::PulseDaemon;
using testing_support::spin_until;
using tolvern::Json;
using namespace tray_bench;
using Clock = std::chrono::steady_clock;

namespace {

const std::string OTHER_SIDE = silent_side::warning(silent_side::Side::system);
const std::string MICROPHONE = silent_side::warning(silent_side::Side::microphone);

// A widget on the test's daemon: the tray with the platform's capture, the
// control actions, and what the tray announced.
struct Widget {
    PulseDaemon pulse;
    testing_support::TempDir tones;
    Bench b;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<ClientControl> control;
    QStringList notices;
    QString finish_line;  // what the finish window said about silence
    Clock::time_point began;

    Widget() {
        testing_support::write_tone_wav(tones / "440.wav", 44100, 1, 90, 440);
        testing_support::write_tone_wav(tones / "1000.wav", 48000, 2, 90, 1000);
        b.writers = платформа::захват();
        b.devices = [] { return платформа::найти_устройства(); };
        b.answer = [this](FinishWindow& w) {
            finish_line = w.строка_тишины()->isVisibleTo(&w) ? w.строка_тишины()->text() : "";
            w.reject();
        };
        tray = b.make();
        control = std::make_unique<ClientControl>(*tray);
        QObject::connect(tray.get(), &Tray::notified,
                         [this](const QString& text) { notices << text; });
    }

    void start() {
        control->execute("record.start", Json::object());
        began = Clock::now();
    }

    // Turns the event loop (the tray's one-second clock looks at the levels)
    // with the recording's clock running, until `done` or `ms`.
    template <typename Pred>
    bool run_until(Pred done, int ms) {
        return spin_until(
            [&] {
                *b.now = Clock::now();
                return done();
            },
            ms);
    }

    Json sound() { return control->execute("status", Json::object())["sound"]; }
    Json silent() { return sound()["silent_side"]; }
    bool line_shown() const { return tray->panel()->строка_тишины()->isVisible(); }
    int said(const std::string& text) const {
        return static_cast<int>(notices.count(QString::fromStdString(text)));
    }
};

// Pixels of the warning's colour in a picture of the panel.
int warning_pixels(const QImage& picture) {
    int n = 0;
    for (int y = MiniWindow::ВЫСОТА; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            n += c.red() > 200 && c.green() > 120 && c.green() < 210 && c.blue() < 200 &&
                 c.red() - c.blue() > 30;
        }
    }
    return n;
}

}  // namespace

// The microphone hears a voice, the call's sound goes nowhere we record:
// said within 25 s; it clears when the other side comes back; kept at the stop.
TEST(SilentSidePulse, OtherSideNotHeardIsSaidThenClearedAndKept) {
    Widget w;
    testing_support::JournalCapture journal;
    w.pulse.play("micfeed", w.tones / "440.wav");
    w.start();
    const QSize usual = w.tray->panel()->size();

    // Nothing is said before the first 20 s are over.
    ASSERT_TRUE(w.run_until([&] { return Clock::now() - w.began > 15s; }, 20000));
    EXPECT_TRUE(w.silent().is_null());
    EXPECT_FALSE(w.line_shown());
    // The status shows both tracks' levels meanwhile.
    const Json sound = w.sound();
    EXPECT_GT(sound["microphone"]["level"].get<double>(), 0.3);
    EXPECT_FALSE(sound["microphone"]["digital_silence"].get<bool>());
    EXPECT_EQ(sound["microphone"]["heard_seconds_ago"], 0);
    EXPECT_EQ(sound["system"]["level"], 0.0);
    EXPECT_TRUE(sound["system"]["digital_silence"].get<bool>());
    EXPECT_TRUE(sound["system"]["heard_seconds_ago"].is_null());

    ASSERT_TRUE(w.run_until([&] { return w.silent().is_object(); }, 15000));
    EXPECT_LE(Clock::now() - w.began, 25s);
    EXPECT_EQ(w.silent()["side"], "system");
    EXPECT_EQ(w.silent()["text"], OTHER_SIDE);
    ASSERT_TRUE(w.run_until([&] { return w.line_shown(); }, 2000));
    EXPECT_EQ(w.tray->panel()->строка_тишины()->text().toStdString(), OTHER_SIDE);
    EXPECT_TRUE(w.tray->icon()->toolTip().endsWith(QString::fromStdString(" · " + OTHER_SIDE)))
        << w.tray->icon()->toolTip().toStdString();
    EXPECT_EQ(w.said(OTHER_SIDE), 1);
    const QImage picture = w.tray->panel()->grab().toImage();
    EXPECT_GT(picture.height(), usual.height());
    EXPECT_EQ(picture.width(), usual.width());
    EXPECT_GT(warning_pixels(picture), 50) << "the line is drawn under the buttons";

    // The other side comes back: cleared, and not said again.
    w.pulse.play("speakers", w.tones / "1000.wav");
    ASSERT_TRUE(w.run_until([&] { return w.silent().is_null() && !w.line_shown(); }, 5000));
    EXPECT_EQ(w.tray->panel()->size(), usual);
    EXPECT_FALSE(w.tray->icon()->toolTip().contains(QString::fromStdString(OTHER_SIDE)));
    w.run_until([] { return false; }, 2000);
    EXPECT_EQ(w.said(OTHER_SIDE), 1);

    // The stop keeps the verdict: the journal, the note beside the manifest
    // (whose keys stay as they are), the local list row, the finish window.
    w.tray->stop();
    const fs::path folder = w.b.only_folder();
    const std::string verdict = finishing::silence_verdict(folder);
    EXPECT_TRUE(verdict.starts_with("Собеседников не было слышно первые ")) << verdict;
    EXPECT_TRUE(journal.contains("Тишина в записи")) << journal.text();
    EXPECT_TRUE(journal.contains(verdict));
    EXPECT_EQ(w.finish_line.toStdString(), verdict + ". Расшифровка может оказаться неполной");
    const auto rows = локальные::строки(w.b.records);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].текст.ends_with(" · " + verdict)) << rows[0].текст;
    const Json manifest = *recordings_store::load(folder);
    EXPECT_FALSE(manifest.contains("silent_side"));
    EXPECT_FALSE(manifest.contains("тишина"));
}

// Both sides talk: nothing is said for 40 s, nothing kept.
TEST(SilentSidePulse, BothHeardIsNoWarning) {
    Widget w;
    w.pulse.play("micfeed", w.tones / "440.wav");
    w.pulse.play("speakers", w.tones / "1000.wav");
    w.start();
    bool ever = false;
    w.run_until(
        [&] {
            ever = ever || !w.silent().is_null() || w.line_shown();
            return Clock::now() - w.began > 40s;
        },
        45000);
    EXPECT_GT(Clock::now() - w.began, 40s);
    EXPECT_FALSE(ever);
    EXPECT_TRUE(w.notices.isEmpty()) << w.notices.join("\n").toStdString();
    const Json sound = w.sound();
    EXPECT_GT(sound["system"]["level"].get<double>(), 0.3);
    EXPECT_GT(sound["microphone"]["level"].get<double>(), 0.3);
    w.control->execute("record.stop", Json::object());
    EXPECT_EQ(finishing::silence_verdict(w.b.only_folder()), "");
    EXPECT_FALSE(fs::exists(w.b.only_folder() / tolvern::u8path(finishing::SILENCE_FILE)));
}

// Nobody talks for the first 20 s and more: no warning. Then the call's
// sound plays while the microphone is muted: the microphone is named.
TEST(SilentSidePulse, NobodyTalkingIsNoWarningAMutedMicrophoneIs) {
    Widget w;
    w.pulse.pactl({"set-source-mute", "mic", "1"});
    w.start();
    bool ever = false;
    w.run_until(
        [&] {
            ever = ever || !w.silent().is_null() || w.line_shown();
            return Clock::now() - w.began > 23s;
        },
        30000);
    EXPECT_FALSE(ever) << "both silent: nobody talks";
    EXPECT_TRUE(w.sound()["microphone"]["digital_silence"].get<bool>());

    w.pulse.play("speakers", w.tones / "1000.wav");
    ASSERT_TRUE(w.run_until([&] { return w.silent().is_object(); }, 12000));
    EXPECT_EQ(w.silent()["side"], "microphone");
    ASSERT_TRUE(w.run_until([&] { return w.line_shown(); }, 2000));
    EXPECT_EQ(w.tray->panel()->строка_тишины()->text().toStdString(), MICROPHONE);
    EXPECT_EQ(w.said(MICROPHONE), 1);
    w.control->execute("record.stop", Json::object());
    EXPECT_TRUE(finishing::silence_verdict(w.b.only_folder())
                    .starts_with("Микрофона не было слышно всю запись ("))
        << finishing::silence_verdict(w.b.only_folder());
}
