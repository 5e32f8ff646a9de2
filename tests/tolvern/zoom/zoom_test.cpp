/*
 * Checks how participants' separate audio tracks are picked up from a Zoom recording folder. The
 * path runs from a folder name parsed into a start time, through the choice of the folder that
 * fits a recording's span and the listing of its "Audio Record" files, to waiting for those files
 * and copying them beside the recording. Folders and files are real ones in temporary directories.
 * The waiting tests pass in a fake clock, so three minutes of polling take no real time, and the
 * log text is captured where it matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/support.h"
#include "tolvern/dorozhki_zoom.h"
#include "tolvern/files.h"
#include "tolvern/zum.h"

namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace tolvern;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_support::JournalCapture;
using testing_support::TempDir;
using testing_support::write_text;

namespace {

// Builds a local time with no time zone attached, the same kind of value that is parsed from
// folder names, so the two compare directly.
зум::Время at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    return зум::Время{chr::local_days{chr::year{y} / chr::month{mo} / chr::day{d}}} +
           chr::hours{h} + chr::minutes{mi} + chr::seconds{s};
}

fs::path p(const std::string& utf8) {
    return u8path(utf8);
}

// A monotonic clock that moves only when the code under test sleeps.
struct FakeTime {
    // Starts at the clock's epoch, so time_since_epoch() is the total time slept.
    chr::steady_clock::time_point now{};
    std::vector<chr::milliseconds> sleeps;
    // Runs after the sleep is recorded and the clock has moved, so files it writes are there for
    // the next look at the folder.
    std::function<void(int)> on_sleep;  // called with the sleep's number, from 1

    // Both callbacks hold a pointer to this object, so it must outlive the value returned here and
    // must not be moved meanwhile.
    дорожки_zoom::Ход ход() {
        return {[this](chr::milliseconds d) {
                    sleeps.push_back(d);
                    now += d;
                    if (on_sleep) {
                        on_sleep(int(sleeps.size()));
                    }
                },
                [this] { return now; }};
    }
};

}  // namespace

TEST(ZoomFolderTime, ReadsTheStartFromTheBeginningOfTheName) {
    // The text must start with exactly "YYYY-MM-DD HH.MM.SS"; a tail after it is allowed. Ranges
    // are checked against the calendar: 29 February passes in 2028, a leap year, while 30
    // February, month 13, hour 24 and minute 60 give no time at all instead of rolling over.
    const std::pair<const char*, std::optional<зум::Время>> cases[] = {
        {"2026-09-14 10.02.11 Встреча", at(2026, 9, 14, 10, 2, 11)},
        {"2026-09-14 10.02.11", at(2026, 9, 14, 10, 2, 11)},
        {"2028-02-29 23.59.59 високосный", at(2028, 2, 29, 23, 59, 59)},
        {"2026-13-01 10.00.00 месяц 13", std::nullopt},
        {"2026-02-30 10.00.00", std::nullopt},
        {"2026-09-14 24.00.00", std::nullopt},
        {"2026-09-14 10.60.00", std::nullopt},
        {"2026-09-14 10:02:11", std::nullopt},
        {"2026-09-14_10.02.11", std::nullopt},
        {"Встреча 2026-09-14 10.02.11", std::nullopt},
        {"2026-9-14 10.02.11", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(зум::время_папки(name), expected);
    }
}

TEST(ZoomFindFolder, TakesTheEarliestMeetingInsideTheWidenedSpan) {
    const auto start = at(2026, 9, 14, 10, 5);
    const auto end = at(2026, 9, 14, 11, 0);
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::optional<std::string> expected;
    };
    // The span 10:05 to 11:00 is widened by five minutes on both sides, so starts from 10:00:00 to
    // 11:05:00 count, edges included; 09:59:59 and 11:05:01 miss by one second. Among equal starts
    // the names are compared by code: Latin B (U+0042) comes before Cyrillic А (U+0410), although
    // the two alphabets look alike here.
    const Case cases[] = {
        {"within five minutes before the start",
         {"2026-09-14 10.02.11 Встреча"},
         "2026-09-14 10.02.11 Встреча"},
        {"six minutes after the end", {"2026-09-14 11.06.00"}, std::nullopt},
        {"both edges included",
         {"2026-09-14 11.05.00", "2026-09-14 10.00.00 край"},
         "2026-09-14 10.00.00 край"},
        {"one second outside", {"2026-09-14 09.59.59", "2026-09-14 11.05.01"}, std::nullopt},
        {"earlier start wins",
         {"2026-09-14 10.30.00 вторая", "2026-09-14 10.04.00 первая", "2026-09-14 10.50.00"},
         "2026-09-14 10.04.00 первая"},
        {"equal starts: the smaller name",
         {"2026-09-14 10.04.00 Б", "2026-09-14 10.04.00 А", "2026-09-14 10.04.00 B"},
         "2026-09-14 10.04.00 B"},
        {"names without a time are skipped", {"Моя встреча", "2026-13-14 10.04.00"}, std::nullopt},
        {"another day", {"2026-09-15 10.05.00"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        for (const auto& f : c.folders) {
            fs::create_directories(root.path() / p(f));
        }
        auto found = зум::найти_папку(root.path(), start, end);
        if (c.expected) {
            ASSERT_TRUE(found);
            // The result is the full path under the root, not the bare folder name.
            EXPECT_EQ(*found, root.path() / p(*c.expected));
        } else {
            EXPECT_FALSE(found) << *found;
        }
    }
}

TEST(ZoomFindFolder, SkipsFilesAndAMissingRoot) {
    TempDir root;
    // The name fits the span exactly, so only its being a file can exclude it.
    write_text(root / "2026-09-14 10.05.00 файл", "");
    EXPECT_FALSE(зум::найти_папку(root.path(), at(2026, 9, 14, 10, 5), at(2026, 9, 14, 11, 0)));
    // A root that does not exist gives an empty result, not an exception.
    EXPECT_FALSE(зум::найти_папку(root / "нет", at(2026, 9, 14, 10, 5), at(2026, 9, 14, 11, 0)));
}

TEST(ZoomTracks, KeepsParticipantsAndDropsZoomsOwnFiles) {
    TempDir meeting;
    fs::path rec = meeting.path() / "Audio Record";
    // Dropped without regard to case: "audio", "zoom_" and "playback" names with nothing, digits
    // or "only" after them as shown. "audio12x" and "zoom_" stay, since a participant may be
    // called that. The extension is matched without case too, and " .m4a" goes because trimming
    // leaves no name.
    for (const char* name :
         {"audio_only.m4a", "Audio2.m4a", "AUDIO.mp4", "zoom_0.mp4", "playback.m4a", "Playback.WAV",
          "notes.txt", " .m4a", "Гость.m4a", "  Анна Петрова .MP4", "zoom_.m4a", "audio12x.wav",
          "без_расширения"}) {
        write_text(rec / p(name), "звук");
    }
    // A directory with an audio extension must not pass for a track.
    fs::create_directories(rec / p("Папка.m4a"));
    // Order follows the file names on disk, not the trimmed participant names: "  Анна Петрова
    // .MP4" comes first because of its leading spaces, and Latin letters precede Cyrillic ones.
    // The path keeps the untrimmed name, or the file could not be opened.
    EXPECT_THAT(зум::дорожки(meeting.path()),
                ElementsAre(зум::Дорожка{"Анна Петрова", rec / p("  Анна Петрова .MP4")},
                            зум::Дорожка{"audio12x", rec / p("audio12x.wav")},
                            зум::Дорожка{"zoom_", rec / p("zoom_.m4a")},
                            зум::Дорожка{"Гость", rec / p("Гость.m4a")}));
    TempDir empty;
    // A meeting without an "Audio Record" folder simply has no tracks.
    EXPECT_THAT(зум::дорожки(empty.path()), IsEmpty());
}

TEST(ZoomWait, GivesUpAfterTheWaitLookingEveryPause) {
    TempDir meeting;
    FakeTime time;
    EXPECT_THAT(
        дорожки_zoom::дождаться(meeting.path(), chr::seconds(180), chr::seconds(3), time.ход()),
        IsEmpty());
    // 180 seconds in pauses of 3 make 60 sleeps, and the clock stops at exactly 180, so there is
    // no extra pause past the limit.
    EXPECT_EQ(time.sleeps.size(), 60u);
    EXPECT_EQ(time.sleeps.front(), chr::seconds(3));
    EXPECT_EQ(time.now.time_since_epoch(), chr::seconds(180));
}

TEST(ZoomWait, TakesTheTracksAsSoonAsOneFileExists) {
    TempDir meeting;
    fs::path rec = meeting.path() / "Audio Record";
    FakeTime time;
    // Files appear during the second and third sleeps. The wait must end after the second, so the
    // third never happens and Анна's file is not written: one track is enough, and the wait does
    // not hold out for more. The file is empty, so its size plays no part.
    time.on_sleep = [&](int n) {
        if (n == 2) {
            write_text(rec / p("Гость.m4a"), "");
        }
        if (n == 3) {
            write_text(rec / p("Анна.m4a"), "");
        }
    };
    auto tracks =
        дорожки_zoom::дождаться(meeting.path(), chr::seconds(180), chr::seconds(3), time.ход());
    EXPECT_THAT(tracks, ElementsAre(зум::Дорожка{"Гость", rec / p("Гость.m4a")}));
    EXPECT_EQ(time.sleeps.size(), 2u);
}

TEST(ZoomTake, NoMeetingFolderReturnsAtOnce) {
    TempDir root, dest;
    FakeTime time;
    JournalCapture journal;
    EXPECT_THAT(дорожки_zoom::взять(root / "нет", at(2026, 9, 14, 10, 5), at(2026, 9, 14, 11, 0),
                                    dest.path(), chr::seconds(180), time.ход()),
                IsEmpty());
    // Without a matching folder there is nothing to wait for: no sleep, no log line.
    EXPECT_THAT(time.sleeps, IsEmpty());
    EXPECT_EQ(journal.text(), "");
}

TEST(ZoomTake, AFolderWithoutTracksWaitsTheFullTime) {
    TempDir root, dest;
    fs::create_directories(root.path() / p("2026-09-14 10.02.11 Встреча"));
    FakeTime time;
    JournalCapture journal;
    // The default wait gives 60 pauses here, as 180 seconds did with pauses of 3.
    EXPECT_THAT(дорожки_zoom::взять(root.path(), at(2026, 9, 14, 10, 5), at(2026, 9, 14, 11, 0),
                                    dest / "запись", дорожки_zoom::ЖДАТЬ, time.ход()),
                IsEmpty());
    EXPECT_EQ(time.sleeps.size(), 60u);
    EXPECT_TRUE(journal.contains("дорожки_zoom: Рядом запись Zoom: 2026-09-14 10.02.11 Встреча"));
    EXPECT_TRUE(
        journal.contains("дорожки_zoom: Дорожек в 2026-09-14 10.02.11 Встреча не дождались"));
    // The destination is created only when there is something to copy.
    EXPECT_FALSE(fs::exists(dest / "запись"));
}

TEST(ZoomTake, CopiesTheTracksKeepingTheirTimestamps) {
    TempDir root, dest;
    fs::path rec = root.path() / p("2026-09-14 10.04.00 Планёрка") / "Audio Record";
    write_text(rec / p("Гость.m4a"), "голос гостя");
    write_text(rec / p("Анна Петрова.m4a"), "голос Анны");
    write_text(rec / p("audio_only.m4a"), "смесь");
    // Thirty hours back, so the time of a fresh copy cannot be mistaken for the preserved one.
    auto old = fs::file_time_type::clock::now() - chr::hours(30);
    fs::last_write_time(rec / p("Гость.m4a"), old);
    JournalCapture journal;
    // Neither level exists yet; taking the tracks has to create both.
    fs::path into = dest / "2026-09-14 10-05" / "вложено";
    auto taken =
        дорожки_zoom::взять(root.path(), at(2026, 9, 14, 10, 5), at(2026, 9, 14, 11, 0), into);
    EXPECT_THAT(taken,
                ElementsAre(дорожки_zoom::Взятая{"Анна Петрова", into / p("Анна Петрова.m4a")},
                            дорожки_zoom::Взятая{"Гость", into / p("Гость.m4a")}));
    EXPECT_EQ(testing_support::read_text(into / p("Гость.m4a")), "голос гостя");
    EXPECT_EQ(fs::last_write_time(into / p("Гость.m4a")), old);
    EXPECT_TRUE(fs::exists(rec / p("Гость.m4a")));  // copied, not moved
    EXPECT_FALSE(fs::exists(into / p("audio_only.m4a")));
    EXPECT_TRUE(journal.contains("Рядом запись Zoom: 2026-09-14 10.04.00 Планёрка"));
    EXPECT_TRUE(journal.contains("дорожки_zoom: Взял дорожки Zoom: Анна Петрова, Гость"));
}

TEST(ZoomTake, NeverOverwritesTheRecordingsOwnFiles) {
    TempDir root, dest;
    fs::path rec = root.path() / p("2026-09-14 10.04.00") / "Audio Record";
    // Names meant to collide with the recording's own files and with the names that copies get
    // when they are renamed.
    for (const char* name : {"микрофон.wav", "Система.WAV", "zoom-микрофон.wav",
                             "zoom-микрофон.m4a", "Задание.json.m4a"}) {
        // The text names its source file, so a copy that landed under the wrong name would show.
        write_text(rec / p(name), std::string("участник ") + name);
    }
    write_text(dest / p("микрофон.wav"), "свой микрофон");
    write_text(dest / p("система.wav"), "своя система");
    auto taken = дорожки_zoom::взять(root.path(), at(2026, 9, 14, 10, 5), at(2026, 9, 14, 11, 0),
                                     dest.path());
    // A free name is kept. "Система.WAV" clashes with "система.wav" because case is ignored, and
    // gets the prefix "zoom-". "микрофон.wav" would become "zoom-микрофон.wav", but an earlier
    // track already took that, so it gets "-2". The participant's name stays as it was even when
    // the file is renamed, and only the last extension is cut off: "Задание.json.m4a" gives
    // "Задание.json".
    EXPECT_THAT(taken,
                ElementsAre(дорожки_zoom::Взятая{"zoom-микрофон", dest / p("zoom-микрофон.m4a")},
                            дорожки_zoom::Взятая{"zoom-микрофон", dest / p("zoom-микрофон.wav")},
                            дорожки_zoom::Взятая{"Задание.json", dest / p("Задание.json.m4a")},
                            дорожки_zoom::Взятая{"Система", dest / p("zoom-Система.WAV")},
                            дорожки_zoom::Взятая{"микрофон", dest / p("zoom-микрофон-2.wav")}));
    EXPECT_EQ(testing_support::read_text(dest / p("микрофон.wav")), "свой микрофон");
    EXPECT_EQ(testing_support::read_text(dest / p("система.wav")), "своя система");
    // Each copy holds its own participant's sound.
    EXPECT_EQ(testing_support::read_text(dest / p("zoom-микрофон-2.wav")), "участник микрофон.wav");
    EXPECT_EQ(testing_support::read_text(dest / p("zoom-микрофон.wav")),
              "участник zoom-микрофон.wav");
    EXPECT_EQ(testing_support::read_text(dest / p("zoom-Система.WAV")), "участник Система.WAV");
}

TEST(ZoomDefaultFolder, IsZoomInTheHomeDocuments) {
    TempDir home;
    testing_support::ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(дорожки_zoom::папка_по_умолчанию(), home.path() / "Documents" / "Zoom");
}

TEST(ZoomLocalTime, TurnsASystemMomentIntoLocalTime) {
    // In a POSIX TZ string the sign counts hours west of Greenwich, so "UTC-3" is three hours
    // ahead: 07:05 becomes 10:05. The C library has to reread the variable, hence tzset() after
    // the change.
    testing_support::ScopedEnv tz("TZ", "UTC-3");
    ::tzset();
    auto moment = chr::sys_days{chr::year{2026} / 9 / 14} + chr::hours{7} + chr::minutes{5} +
                  chr::milliseconds{250};
    // The 250 milliseconds must survive the conversion; nothing is rounded to seconds.
    EXPECT_EQ(зум::местное(moment), at(2026, 9, 14, 10, 5) + chr::milliseconds{250});
}
