// Levels measured in the capture callback and the silent-side rule that
// reads them.
#include "nostrel/recording/silent_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/recording/track_levels.h"

using nostrel::capture::Hearing;
using nostrel::capture::TrackLevels;
namespace silent_side = nostrel::silent_side;
using silent_side::Side;

namespace {

// `seconds` of 16 kHz mono at a constant peak (a square wave of ±peak).
std::vector<std::int16_t> seconds_at(int peak, int seconds) {
    // At 2 bytes a sample this is 32000 bytes a second, the figure the test passes to begin().
    std::vector<std::int16_t> out(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The sign alternates but each sample has the same magnitude, so the measured peak is the
        // same wherever a chunk or a second is cut.
        out[i] = static_cast<std::int16_t>(i % 2 ? peak : -peak);
    }
    return out;
}

// `chunk` counts samples while add() takes bytes, hence the doubling. With 1023 samples a chunk, a
// second of 16000 ends inside the 16th chunk.
void feed(TrackLevels& levels, const std::vector<std::int16_t>& samples, std::size_t chunk) {
    // In odd chunks, so seconds end in the middle of a chunk.
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        const std::size_t n = std::min(chunk, samples.size() - at);
        levels.add(samples.data() + at, n * 2);
    }
}

}  // namespace

// One object is fed throughout, so the counts add up from step to step, while `level` follows the
// latest full second.
TEST(TrackLevels, KeepsAPeakPerSecondAndTellsDigitalSilenceFromAQuietRoom) {
    TrackLevels levels;
    levels.begin(16000 * 2);
    EXPECT_EQ(levels.hearing(), Hearing{});

    // Two seconds of zeros: digital silence.
    feed(levels, seconds_at(0, 2), 1023);
    Hearing h = levels.hearing();
    EXPECT_EQ(h.seconds, 2);
    EXPECT_TRUE(h.digital_silence);
    EXPECT_FALSE(h.heard());

    // A quiet room: never zero, still below −60 dBFS.
    feed(levels, seconds_at(20, 3), 1023);
    h = levels.hearing();
    EXPECT_EQ(h.seconds, 5);
    // One sample other than zero is enough to rule out digital silence. A peak of 20 is about
    // 0.0006 of full scale, under the 0.001 of −60 dBFS, so it still does not count as heard.
    EXPECT_FALSE(h.digital_silence);
    EXPECT_FALSE(h.heard());
    EXPECT_NEAR(h.level, 20 / 32768.0, 1e-9);

    // Speech-like level (−30 dBFS) for two seconds, then −50 dBFS for one.
    feed(levels, seconds_at(1036, 2), 1023);
    feed(levels, seconds_at(104, 1), 1023);
    h = levels.hearing();
    EXPECT_EQ(h.seconds, 8);
    // Both levels count as heard, 2 + 1 = 3 s, but only the −30 dBFS part counts as loud. The last
    // heard second is numbered from zero: 2 + 3 + 2 + 1 = 8 seconds, so it is number 7.
    EXPECT_EQ(h.heard_seconds, 3);
    EXPECT_EQ(h.loud_seconds, 2);
    EXPECT_EQ(h.last_heard, 7);
    EXPECT_NEAR(h.level, 104 / 32768.0, 1e-9);

    // Silence the system marked as such counts as seconds of nothing.
    levels.add_silence(16000 * 2 * 2 + 10);
    // The silence was two seconds and 10 bytes. The unfinished second is not counted, so 8 becomes
    // 10.
    h = levels.hearing();
    EXPECT_EQ(h.seconds, 10);
    EXPECT_EQ(h.level, 0);
    EXPECT_EQ(h.last_heard, 7);
}

// The magnitude of -32768 does not fit in 16 bits, so it has to be widened before the sign is
// dropped; 32768 / 32768 then gives exactly 1.
TEST(TrackLevels, AFullScaleSampleIsLevelOne) {
    TrackLevels levels;
    levels.begin(4);  // two 16-bit samples a "second"
    const std::int16_t samples[] = {-32768, 0};
    levels.add(samples, sizeof samples);
    EXPECT_EQ(levels.hearing().level, 1.0);
    EXPECT_FALSE(levels.hearing().digital_silence);
}

namespace {

// The other fields keep their defaults, which describe a track of pure zeros in which nothing was
// heard.
Hearing silent(std::int64_t seconds) {
    return {.seconds = seconds};
}
// Not zeros, yet under the hearing threshold: the rule must treat such a side as silent too.
Hearing quiet_room(std::int64_t seconds) {
    return {.seconds = seconds, .digital_silence = false, .level = 0.0005};
}
Hearing talking(std::int64_t seconds, std::int64_t loud) {
    return {.seconds = seconds,
            .heard_seconds = loud,
            .loud_seconds = loud,
            .last_heard = seconds - 1,
            .digital_silence = false,
            .level = 0.3};
}
// About −46 dBFS: enough to count as heard, too little to prove that somebody is talking.
Hearing murmur(std::int64_t seconds) {  // heard, never loud
    return {.seconds = seconds,
            .heard_seconds = seconds,
            .last_heard = seconds - 1,
            .digital_silence = false,
            .level = 0.005};
}

}  // namespace

// A side is called silent when at least 20 s have passed, the other side was loud for at least 5 s
// and this one was not heard for a single second. The cases sit on both edges, 19 against 20 and 4
// against 5, and cover each condition failing by itself.
TEST(SilentSide, Judge) {
    struct Case {
        const char* what;
        std::int64_t elapsed;
        Hearing microphone;
        Hearing system;
        std::optional<Side> expected;
    };
    const Case cases[] = {
        {"too early to tell", 19, talking(19, 19), silent(19), std::nullopt},
        {"the other side not heard", 20, talking(20, 20), silent(20), Side::system},
        {"the other side in a quiet room", 30, talking(30, 10), quiet_room(30), Side::system},
        {"a muted microphone", 25, silent(25), talking(25, 25), Side::microphone},
        {"the talking side loud for only 4 s", 40, talking(40, 4), silent(40), std::nullopt},
        {"loud for exactly 5 s", 40, talking(40, 5), silent(40), Side::system},
        {"the talking side only murmurs", 60, murmur(60), silent(60), std::nullopt},
        {"nobody talks", 60, silent(60), quiet_room(60), std::nullopt},
        {"both talk", 60, talking(60, 30), talking(60, 30), std::nullopt},
        {"the silent side was heard once", 60, talking(60, 30),
         Hearing{.seconds = 60, .heard_seconds = 1, .last_heard = 3, .digital_silence = false},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(silent_side::judge(c.elapsed, c.microphone, c.system), c.expected) << c.what;
    }
}

// A finding opens when the rule first names a side and closes at the update in which that side is
// heard. Two heard seconds at 40 s are enough to close it, which leaves 21 and 40 as its ends.
TEST(SilentSide, WatchAnnouncesOncePerSideAndClearsWhenTheSideComesBack) {
    silent_side::Watch watch;
    EXPECT_EQ(watch.update(10, talking(10, 10), silent(10)), std::nullopt);
    EXPECT_EQ(watch.update(21, talking(21, 21), silent(21)), Side::system);
    EXPECT_EQ(watch.now(), Side::system);
    // Not said again while it lasts.
    EXPECT_EQ(watch.update(22, talking(22, 22), silent(22)), std::nullopt);
    EXPECT_EQ(watch.now(), Side::system);
    // The other side comes back: cleared.
    EXPECT_EQ(watch.update(40, talking(40, 40), talking(40, 2)), std::nullopt);
    EXPECT_EQ(watch.now(), std::nullopt);
    ASSERT_EQ(watch.findings().size(), 1u);
    EXPECT_EQ(watch.findings()[0], (silent_side::Finding{Side::system, 21, 40, true}));
    // The text says the first 40 s, not 21 to 40: the side is named only if nothing was heard
    // since the start, so the silence reaches back to zero.
    EXPECT_EQ(silent_side::verdict(watch.findings(), 300),
              "Собеседников не было слышно первые 40 с, дорожка пуста");
}

TEST(SilentSide, VerdictSaysWhichSideAndForHowLong) {
    EXPECT_EQ(silent_side::verdict({}, 100), "");
    // An end of -1 stands for the whole recording, so the length comes from the total: 754 = 12 ×
    // 60 + 34. The 20 at which it was noticed does not appear.
    EXPECT_EQ(silent_side::verdict({{Side::microphone, 20, -1, false}}, 754),
              "Микрофона не было слышно всю запись (12 мин 34 с)");
    // 120 s is an even 2 minutes, so the seconds are left out. The last field adds the words about
    // an empty track.
    EXPECT_EQ(silent_side::verdict({{Side::system, 20, -1, true}}, 120),
              "Собеседников не было слышно всю запись (2 мин), дорожка пуста");
    EXPECT_EQ(silent_side::warning(Side::system),
              "Не слышно собеседников — звук звонка может идти на другое устройство. Откройте "
              "настройки звука");
    EXPECT_EQ(silent_side::warning(Side::microphone),
              "Не слышно микрофона — возможно, он выключен. Проверьте микрофон в настройках звука");
}
