// The recording session over the fake back end.
#include <gtest/gtest.h>

#include <chrono>

#include "nostrel/recording/recorder.h"
#include "tests/nostrel/recording/sound_support.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace nostrel;
using namespace std::chrono_literals;
using capture::CaptureError;
using capture::Device;
using recorder::Recorder;
using recorder::RecorderError;
using recorder::Recording;
using testing_support::FakePlan;
using testing_support::TempDir;

namespace {

// The kind is what the fake back end goes by: FakePlan looks up tones and planned failures by it
// and writes it to the log. The name only shows up in error texts.
const Device MIC{1, "Микрофон", capture::MICROPHONE, 16000, 1};
const Device SYS{2, "Динамики", capture::SYSTEM, 48000, 2};

// Everything the recorder touches, with both clocks in the test's hands: the lambdas read `wall`
// and `mono` through `this`, so a test moves time by assigning to them and never sleeps. The
// recorder must stay the last member, so that it is built after what it uses and destroyed before
// it.
struct Session {
    TempDir dir;
    std::shared_ptr<FakePlan> plan = std::make_shared<FakePlan>();
    // The 450 ms are there to be dropped: the recorder reports the start as 10:03:27 exactly.
    QDateTime wall{QDate(2026, 9, 14), QTime(10, 3, 27, 450)};
    std::chrono::steady_clock::time_point mono{};
    Recorder recorder{dir.path() / "Записи", testing_support::fake_writers(plan),
                      [this] { return wall; }, [this] { return mono; }};
};

}  // namespace

TEST(Recorder, StartAndStop) {
    Session s;
    EXPECT_FALSE(s.recorder.active());
    EXPECT_EQ(s.recorder.recording_id(), "");
    EXPECT_EQ(s.recorder.started_at(), std::nullopt);
    EXPECT_EQ(s.recorder.current_folder(), std::nullopt);

    const std::string id = s.recorder.start(MIC, SYS);
    // 32 hexadecimal digits and 4 hyphens. The version is the first digit of the third group, at
    // index 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << "UUID version 4";
    EXPECT_TRUE(s.recorder.active());
    EXPECT_EQ(s.recorder.recording_id(), id);
    EXPECT_EQ(*s.recorder.started_at(), QDateTime(QDate(2026, 9, 14), QTime(10, 3, 27)));
    const fs::path folder = s.dir.path() / "Записи" / "2026-09-14 10-03-27";
    EXPECT_EQ(s.recorder.current_folder(), folder);
    // The order is part of the check: the microphone starts before the system track.
    EXPECT_EQ(s.plan->log, (std::vector<std::string>{"start микрофон", "start система"}));
    EXPECT_EQ(s.plan->running, 2);
    // The inner try checks the text and throws again so that EXPECT_THROW can check the type; if
    // nothing is thrown, the outer macro fails the test.
    EXPECT_THROW(
        try { s.recorder.start(MIC, SYS); } catch (const RecorderError& e) {
            EXPECT_STREQ(e.what(), "Запись уже идёт");
            throw;
        },
        RecorderError);

    // 59.9 s must read as 59: the length is cut to whole seconds, not rounded.
    s.mono += 59900ms;
    s.wall = s.wall.addSecs(3600);  // the wall clock jumps; the length does not care
    EXPECT_EQ(s.recorder.elapsed_seconds(), 59);
    Recording r = s.recorder.stop();
    EXPECT_EQ(r.seconds, 59);
    EXPECT_EQ(r.folder, folder);
    EXPECT_EQ(r.microphone_path, folder / "микрофон.wav");
    EXPECT_EQ(r.system_path, folder / "система.wav");
    EXPECT_EQ(r.recording_id, id);
    EXPECT_EQ(r.started_at, QDateTime(QDate(2026, 9, 14), QTime(10, 3, 27)));
    EXPECT_TRUE(fs::exists(r.microphone_path));
    EXPECT_EQ(s.plan->running, 0);
    EXPECT_FALSE(s.recorder.active());
    EXPECT_EQ(s.recorder.recording_id(), "");

    // With nothing running there is no recording to hand back, so the error comes without one,
    // unlike an error from closing the tracks of a running session.
    try {
        s.recorder.stop();
        ADD_FAILURE() << "stop while idle";
    } catch (const RecorderError& e) {
        EXPECT_STREQ(e.what(), "Запись не идёт");
        EXPECT_FALSE(e.recording.has_value());
    }
}

// The wall clock stands still here, so both starts arrive at the same folder name. The second one
// adds a space and the first 8 characters of its own id instead of writing into the first folder.
TEST(Recorder, SameSecondGetsItsOwnFolder) {
    Session s;
    const std::string first = s.recorder.start(MIC, SYS);
    s.recorder.stop();
    const std::string second = s.recorder.start(MIC, SYS);
    EXPECT_NE(first, second);
    EXPECT_EQ(s.recorder.current_folder(),
              s.dir.path() / "Записи" / ("2026-09-14 10-03-27 " + second.substr(0, 8)));
    s.recorder.stop();
}

TEST(Recorder, FailedStartRollsBack) {
    struct Case {
        const char* failing;
        std::vector<std::string> log;
    };
    // The fake logs a start before it fails, so the failing track appears in the log too. A system
    // failure has to undo the microphone, which already runs; a microphone failure comes before
    // the system track is touched at all.
    const Case cases[] = {
        {capture::SYSTEM, {"start микрофон", "start система", "stop микрофон"}},
        {capture::MICROPHONE, {"start микрофон"}},
    };
    for (const Case& c : cases) {
        Session s;
        s.plan->fail_start = {c.failing};
        try {
            s.recorder.start(MIC, SYS);
            ADD_FAILURE() << "start should fail";
        } catch (const CaptureError& e) {
            const std::string device = c.failing == capture::SYSTEM ? "Динамики" : "Микрофон";
            EXPECT_EQ(e.what(), "Не удалось начать запись с «" + device + "»: сломано");
        }
        EXPECT_EQ(s.plan->log, c.log) << c.failing;
        EXPECT_EQ(s.plan->running, 0) << "nothing keeps recording";
        EXPECT_FALSE(s.recorder.active());
        EXPECT_EQ(s.recorder.current_folder(), std::nullopt);
        // Since the wall clock has not moved, this leftover folder has the very name the next
        // start would choose, so the restart below also has to cope with a taken name.
        EXPECT_TRUE(fs::is_directory(s.dir.path() / "Записи" / "2026-09-14 10-03-27"))
            << "the folder stays";
        // The recorder is usable again.
        s.plan->fail_start.clear();
        s.recorder.start(MIC, SYS);
        s.recorder.stop();
    }
}

TEST(Recorder, RollBackSurvivesAFailingStop) {
    Session s;
    testing_support::JournalCapture journal;
    // The system track fails to start, and then the microphone fails to stop while being rolled
    // back. The second failure must only reach the journal: the caller still gets an exception
    // from the start, and the recorder ends up idle.
    s.plan->fail_start = {capture::SYSTEM};
    s.plan->fail_stop = {capture::MICROPHONE};
    EXPECT_THROW(s.recorder.start(MIC, SYS), CaptureError);
    EXPECT_TRUE(
        journal.contains("ERROR recorder: Не удалось остановить дорожку при откате старта"));
    EXPECT_FALSE(s.recorder.active());
}

// A track that fails to close must not keep the other one open or lose the recording. The messages
// are joined with "; ", microphone first, and the error carries the Recording, so the caller still
// has the length and both paths.
TEST(Recorder, StopErrorsAreCollected) {
    struct Case {
        std::set<std::string> failing;
        std::string text;
    };
    const Case cases[] = {
        {{capture::MICROPHONE}, "Дорожка «Микрофон» не закрылась"},
        {{capture::MICROPHONE, capture::SYSTEM},
         "Дорожка «Микрофон» не закрылась; Дорожка «Динамики» не закрылась"},
    };
    for (const Case& c : cases) {
        Session s;
        s.recorder.start(MIC, SYS);
        s.plan->fail_stop = c.failing;
        s.mono += 5s;
        try {
            s.recorder.stop();
            ADD_FAILURE() << "stop should fail";
        } catch (const RecorderError& e) {
            EXPECT_EQ(e.what(), c.text);
            ASSERT_TRUE(e.recording.has_value());
            EXPECT_EQ(e.recording->seconds, 5);
            EXPECT_EQ(e.recording->microphone_path.filename(), "микрофон.wav");
            EXPECT_EQ(e.recording->system_path.filename(), "система.wav");
        }
        // The fake lowers this count before it throws, so zero proves that stop reached both
        // tracks.
        EXPECT_EQ(s.plan->running, 0) << "the second track is stopped all the same";
        EXPECT_FALSE(s.recorder.active());
    }
}

// The limit is 4 × 3600 = 14400 s and is itself still allowed: 14400 is not overdue, 14401 is.
TEST(Recorder, Overdue) {
    Session s;
    EXPECT_FALSE(s.recorder.overdue()) << "idle";
    s.recorder.start(MIC, SYS);
    const auto start = s.mono;
    s.mono = start + 14400s;
    EXPECT_FALSE(s.recorder.overdue()) << "exactly four hours";
    s.mono = start + 14401s;
    EXPECT_TRUE(s.recorder.overdue());
    // Only the monotonic clock counts: a wall clock set back changes nothing.
    s.wall = s.wall.addSecs(-7200);
    EXPECT_TRUE(s.recorder.overdue());
    // The answer is worked out afresh on each call and not remembered, so it turns false again
    // once the monotonic clock reads 100 s, even with the wall clock a day ahead.
    s.mono = start + 100s;
    s.wall = s.wall.addSecs(86400);
    EXPECT_FALSE(s.recorder.overdue());
    EXPECT_EQ(s.recorder.stop().seconds, 100);
}

TEST(Recorder, UnwritableRecordsFolder) {
    Session s;
    // A plain file now sits where the records folder should be, so no folder can be created under
    // it. This has to fail before any writer starts, which is why the log must be empty.
    testing_support::write_text(s.dir.path() / "Записи", "a file, not a folder");
    try {
        s.recorder.start(MIC, SYS);
        ADD_FAILURE();
    } catch (const RecorderError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Не удалось создать папку записи: "))
            << e.what();
    }
    EXPECT_TRUE(s.plan->log.empty());
    EXPECT_FALSE(s.recorder.active());
}

namespace {

// A writer whose first sound comes at a given moment (or never), telling
// the recorder's answer, and what the recorder asked of it.
struct ClockedWriter : capture::TrackWriter {
    // Shared by the test and the writer, because the recorder owns the writer and the test must
    // still be able to read this after the writer is gone.
    struct Seen {
        // Empty means the recorder never called begin_with_silence, which differs from being told
        // a lead of zero.
        std::optional<std::chrono::nanoseconds> lead;
        bool stopped = false;
        std::optional<Moment> first;
        bool fails = false;
        capture::Hearing hearing;
    };
    std::shared_ptr<Seen> seen;
    explicit ClockedWriter(std::shared_ptr<Seen> s) : seen(std::move(s)) {}
    void start(const Device&, const fs::path&) override {}
    void stop() override { seen->stopped = true; }
    std::optional<Moment> first_sound() override {
        // Start has already succeeded by now, so this plays a device that opens well but delivers
        // nothing.
        if (seen->fails) {
            throw CaptureError("Не удалось начать запись с «Динамики»: звук не пришёл");
        }
        return seen->first;
    }
    void begin_with_silence(std::chrono::nanoseconds lead) override { seen->lead = lead; }
    capture::Hearing hearing() const override { return seen->hearing; }
};

// Like Session, but each writer made takes the next entry of `seen`: 0 for the microphone, 1 for
// the system track. A third writer makes at() throw, so a test that records twice must set `made`
// back to 0.
struct Clocked {
    TempDir dir;
    std::vector<std::shared_ptr<ClockedWriter::Seen>> seen{std::make_shared<ClockedWriter::Seen>(),
                                                           std::make_shared<ClockedWriter::Seen>()};
    std::size_t made = 0;
    std::chrono::steady_clock::time_point mono{};
    Recorder recorder{dir.path(),
                      [this] { return std::make_unique<ClockedWriter>(seen.at(made++)); },
                      {},
                      [this] { return mono; }};
};

}  // namespace

// The track whose first frame came later starts with silence for the gap;
// the earlier one with none; a writer that cannot tell gets none either.
TEST(Recorder, TracksStartOnOneClock) {
    const auto t0 = std::chrono::steady_clock::now();
    struct Case {
        std::optional<std::chrono::milliseconds> microphone, system;
        std::chrono::milliseconds microphone_lead, system_lead;
    };
    // Only the difference between the two moments counts. With 120 ms and 20 ms the microphone
    // came 100 ms later and gets 100 ms of silence, the system track 0. With one moment unknown
    // there is nothing to compare, so both get 0.
    const Case cases[] = {
        {0ms, 37ms, 0ms, 37ms},
        {120ms, 20ms, 100ms, 0ms},
        {5ms, 5ms, 0ms, 0ms},
        {std::nullopt, 50ms, 0ms, 0ms},
    };
    for (const Case& c : cases) {
        Clocked s;
        if (c.microphone) {
            s.seen[0]->first = t0 + *c.microphone;
        }
        if (c.system) {
            s.seen[1]->first = t0 + *c.system;
        }
        s.recorder.start(MIC, SYS);
        // An unset lead is not equal even to 0 ms, so this also checks that the recorder gave an
        // answer to both writers, including the one that needs no silence.
        EXPECT_EQ(s.seen[0]->lead, c.microphone_lead);
        EXPECT_EQ(s.seen[1]->lead, c.system_lead);
        EXPECT_EQ(s.recorder.start_timing().first_frames,
                  (std::vector<std::optional<capture::TrackWriter::Moment>>{s.seen[0]->first,
                                                                            s.seen[1]->first}));
        s.recorder.stop();
    }
}

// A track that never delivers sound fails the start like any track that
// cannot start: both are stopped, nothing keeps running.
TEST(Recorder, NoFirstSoundRollsTheStartBack) {
    Clocked s;
    s.seen[1]->fails = true;
    try {
        s.recorder.start(MIC, SYS);
        ADD_FAILURE() << "started without sound";
    } catch (const CaptureError& e) {
        EXPECT_EQ(std::string(e.what()), "Не удалось начать запись с «Динамики»: звук не пришёл");
    }
    EXPECT_FALSE(s.recorder.active());
    // Both tracks had started before the wait for sound failed, so the one that failed has to be
    // stopped as well as the healthy one.
    EXPECT_TRUE(s.seen[0]->stopped);
    EXPECT_TRUE(s.seen[1]->stopped);
}

// The silent-side rule over the recorder's tracks; what it found goes with
// the stopped recording.
TEST(Recorder, SilentSideIsFoundAndGoesWithTheRecording) {
    Clocked s;
    s.recorder.start(MIC, SYS);
    s.seen[0]->hearing = {.seconds = 25,
                          .heard_seconds = 25,
                          .loud_seconds = 25,
                          .last_heard = 24,
                          .digital_silence = false,
                          .level = 0.5};
    s.seen[1]->hearing = {.seconds = 25};
    // The tracks already claim 25 s of sound, but the rule goes by the recorder's own clock, and
    // 10 s is too early to judge.
    s.mono += 10s;
    EXPECT_EQ(s.recorder.look_for_silence(), std::nullopt);
    // 10 + 11 = 21 s, past the 20 s the rule waits for. That 21 is the moment stored in the
    // finding below.
    s.mono += 11s;
    EXPECT_EQ(s.recorder.look_for_silence(), silent_side::Side::system);
    EXPECT_EQ(s.recorder.look_for_silence(), std::nullopt) << "said once";
    EXPECT_EQ(s.recorder.silence().now(), silent_side::Side::system);
    s.mono += 9s;
    const Recording r = s.recorder.stop();
    ASSERT_EQ(r.silent_sides.size(), 1u);
    // Stopping at 30 s does not change the finding: noticed at 21 s, -1 because the side never
    // came back, and true for a track of pure zeros.
    EXPECT_EQ(r.silent_sides[0], (silent_side::Finding{silent_side::Side::system, 21, -1, true}));
    // A new recording starts with a clean slate.
    s.made = 0;
    s.seen[1]->hearing = s.seen[0]->hearing;
    s.recorder.start(MIC, SYS);
    EXPECT_EQ(s.recorder.silence().now(), std::nullopt);
    EXPECT_TRUE(s.recorder.silence().findings().empty());
    s.recorder.stop();
}
