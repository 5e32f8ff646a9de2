// Packing with the tray's own packer, the real ffmpeg: while it runs, the
// status of the control channel, the tooltip and the panel's line follow it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nostrel/ui/shell/client_control.h"
#include "nostrel/ui/shell/mini_window.h"
#include "records.h"
#include "sound_support.h"
#include "support.h"
#include "tray_bench.h"

namespace fs = std::filesystem;
using namespace nostrel;
using namespace tray_bench;
using tolvern::Json;

// Packing runs in a second thread while this one keeps polling the status, refreshing the tray and
// turning the event loop, as the three places can only be seen changing while the work is under
// way.
TEST(Progress, PackingShowsInTheStatusTheTooltipAndThePanel) {
    Bench b;
    // With the bench's replacement cleared, упаковщик() gives the tray's real packer.
    b.environment = [](ui::ОкружениеТрея& env) { env.упаковать = nullptr; };
    auto tray = b.make();
    ui::ClientControl control(*tray);
    Json idle = control.execute("status", Json::object());
    EXPECT_EQ(idle["progress"], (Json{{"packing", nullptr}, {"upload", nullptr}}));
    EXPECT_EQ(idle.items().begin().key(), "running");
    std::vector<std::string> keys;
    for (const auto& item : idle.items()) {
        keys.push_back(item.key());
    }
    // The comparison is by position, so a key inserted among the existing ones fails even if none
    // is lost.
    EXPECT_EQ(keys, (std::vector<std::string>{"running", "version", "recording", "outbox",
                                              "session", "ui", "progress", "sound"}))
        << "new keys come after the others";

    testing_support::TempDir dir;
    // Five minutes of sound per track keep the packer busy long enough for at least two readings.
    testing_support::write_tone_wav(dir / "m.wav", 16000, 1, 300.0, 440);
    testing_support::write_tone_wav(dir / "s.wav", 16000, 1, 300.0, 1000);
    std::atomic<bool> done{false};
    std::thread packing([&] {
        tray->упаковщик()(dir / "m.wav", dir / "s.wav", dir / "запись.opus");
        done = true;
    });
    std::vector<double> seen;
    bool tooltip = false, line = false;
    while (!done) {
        Json status = control.execute("status", Json::object());
        // Progress is null when nothing is being packed, so only numbers are collected.
        if (status["progress"]["packing"].is_number()) {
            seen.push_back(status["progress"]["packing"].get<double>());
        }
        tray->refresh();
        // Both flags latch: one sighting during the run is enough.
        tooltip = tooltip || tray->icon()->toolTip().startsWith(
                                 QStringLiteral("Готов к записи · упаковка записи: "));
        line = line || tray->panel()->ход().has_value();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Joined before the first ASSERT, which may return early; destroying a joinable thread would
    // terminate the program.
    packing.join();
    ASSERT_GE(seen.size(), 2u);
    // Equal neighbours are allowed: 0.2, 0.2, 0.5 passes, 0.5, 0.2 does not.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(tooltip);
    EXPECT_TRUE(line);
    // Done: nothing shows any more, and the state's own text is as it was.
    EXPECT_TRUE(control.execute("status", Json::object())["progress"]["packing"].is_null());
    tray->refresh();
    EXPECT_EQ(tray->icon()->toolTip(), QStringLiteral("Готов к записи"));
    EXPECT_EQ(tray->status_text(), QStringLiteral("Готов к записи"));
    EXPECT_FALSE(tray->panel()->ход().has_value());
}
