// Packing two tracks into one Opus file, with the real ffmpeg.
#include "nostrel/recording/pack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/nostrel/recording/sound_support.h"
#include "tests/support/support.h"
#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace nostrel;
using testing_support::TempDir;
using tolvern::audio::AudioError;

namespace {

// Hands the text of an AudioError to the comparison, or a marker when nothing was thrown. Other
// exceptions are let through, so an error of the wrong type fails the test.
std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const AudioError& e) {
        return e.what();
    }
    return "(no AudioError)";
}

}  // namespace

// The result is frames * 16000 / rate, rounded up so that no started sample is lost: 4 frames at
// 48000 Hz make 1.33 samples and give 2, while 3 give exactly 1. The last row is four hours of
// sound, where the product is far beyond 32 bits.
TEST(Pack, SamplesAreRoundedUpInWholeNumbers) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t rate;
        std::uint64_t samples;
    };
    const Case cases[] = {
        {480000, 48000, 160000}, {418950, 44100, 152000},
        {1, 44100, 1},           {3, 48000, 1},
        {4, 48000, 2},           {0, 48000, 0},
        {441, 44100, 160},       {14400ull * 48000, 48000, 14400ull * 16000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack::samples_at_rate(c.frames, c.rate), c.samples) << c.frames << "/" << c.rate;
    }
}

// Padding and then trimming brings both tracks to exactly 160000 samples, whichever was shorter.
// Resampling has to come first, because these lengths are counted at 16000 Hz. The order of the
// inputs decides the sides: the microphone is joined first and becomes the left channel.
TEST(Pack, Command) {
    const auto args =
        pack::arguments("/r/микрофон.wav", "/r/система.wav", "/r/запись.opus", 160000);
    const std::vector<std::string> expected = {
        "-i",
        "/r/микрофон.wav",
        "-i",
        "/r/система.wav",
        "-filter_complex",
        "[0:a]aformat=sample_fmts=s16:channel_layouts=mono,aresample=16000,apad=whole_len=160000,"
        "atrim=end_sample=160000[m];[1:a]aformat=sample_fmts=s16:channel_layouts=mono,"
        "aresample=16000,apad=whole_len=160000,atrim=end_sample=160000[s];[m][s]join=inputs=2:"
        "channel_layout=stereo[a]",
        "-map",
        "[a]",
        "-c:a",
        "libopus",
        "-b:a",
        "48k",
        "/r/запись.opus"};
    EXPECT_EQ(args, expected);
}

TEST(Pack, TracksOfDifferentFormatsAndLengths) {
    TempDir dir;
    const auto mic = dir / "микрофон.wav";
    const auto sys = dir / "система.wav";
    testing_support::write_tone_wav(mic, 48000, 2, 10.0, 440);
    testing_support::write_tone_wav(sys, 44100, 1, 9.5, 1000);
    // The folder does not exist yet, so pack has to create it.
    const auto target = dir / "новая папка/запись.opus";
    EXPECT_EQ(pack::pack(mic, sys, target), target);

    const auto p = testing_support::probe(target);
    EXPECT_EQ(p.codec, "opus");
    EXPECT_EQ(p.channels, 2);
    // Decoded samples alternate between left and right, so half their number is the length in
    // frames. The longer track sets it: 10 s * 16000 = 160000.
    const auto pcm = testing_support::decode(target, 2, 16000);
    ASSERT_EQ(pcm.size() / 2, 160000u) << "both channels exactly 10 s at 16 kHz";
    // Left: the microphone's 440 Hz; right: the system's 1000 Hz until 9.5 s, then silence.
    EXPECT_GT(testing_support::tone_db(pcm, 2, 0, 16000, 440, 0, 144000),
              testing_support::tone_db(pcm, 2, 0, 16000, 1000, 0, 144000) + 30);
    // Compares the first 144000 frames, or 9 s, which lie within both tracks. The gap of 30 dB
    // shows that the channels are neither swapped nor mixed.
    EXPECT_GT(testing_support::tone_db(pcm, 2, 1, 16000, 1000, 0, 144000),
              testing_support::tone_db(pcm, 2, 1, 16000, 440, 0, 144000) + 30);
    EXPECT_GT(testing_support::peak(pcm, 2, 1, 100000, 150000), 8000);
    // The system track ends at 9.5 * 16000 = 152000. The check begins 500 frames later and allows
    // a small peak, since Opus is lossy and its silence need not be exact zeros.
    EXPECT_LT(testing_support::peak(pcm, 2, 1, 152500, 160000), 300) << "the last half second";
    EXPECT_GT(testing_support::peak(pcm, 2, 0, 152500, 160000), 8000);
}

// Five minutes of sound pack for a few seconds: the reported fractions rise
// step by step and end at 1. The report lines themselves are read as a table.
TEST(Pack, ProgressRisesToOne) {
    struct Line {
        const char* text;
        double fraction;
    };
    // The total of 256000 samples at 16000 Hz is 16 s, so 8000000 microseconds are 0.5. Times past
    // the end are held at 1, and -1 marks a line that carries no usable time.
    for (const Line& l : std::initializer_list<Line>{{"out_time_us=8000000", 0.5},
                                                     {"out_time_us=16000000", 1.0},
                                                     {"out_time_us=32000000", 1.0},
                                                     {"out_time_us=N/A", -1},
                                                     {"out_time_us=-5", -1},
                                                     {"out_time=00:00:08.000000", -1},
                                                     {"progress=end", -1}}) {
        EXPECT_DOUBLE_EQ(pack::progress_in(l.text, 256000), l.fraction) << l.text;
    }

    TempDir dir;
    const auto mic = dir / "микрофон.wav";
    const auto sys = dir / "система.wav";
    testing_support::write_tone_wav(mic, 16000, 1, 300.0, 440);
    testing_support::write_tone_wav(sys, 16000, 1, 295.0, 1000);
    std::vector<double> seen;
    const auto target = dir / "запись.opus";
    pack::pack(mic, sys, target, [&](double fraction) { seen.push_back(fraction); });
    // Has to stop the test here, because front() and back() may not be called on an empty vector.
    ASSERT_GE(seen.size(), 4u) << "too few reports to see it move";
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);
    // Equal neighbours are accepted, so a fraction reported twice is no failure; a step back is.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    std::size_t between = 0;
    for (double f : seen) {
        // The comparison counts as 0 or 1. At least two values strictly between the ends show real
        // progress and not just a jump from 0 to 1.
        between += f > 0.0 && f < 1.0;
    }
    EXPECT_GE(between, 2u);
    EXPECT_EQ(testing_support::probe(target).codec, "opus");
}

TEST(Pack, OneEmptyTrack) {
    for (bool empty_microphone : {true, false}) {
        TempDir dir;
        const auto mic = dir / "микрофон.wav";
        const auto sys = dir / "система.wav";
        // A duration of 0 gives a valid WAV without sound, which differs from a missing or
        // unreadable file: it is packed as silence as long as the other track has sound.
        testing_support::write_tone_wav(mic, 48000, 2, empty_microphone ? 0 : 2, 440);
        testing_support::write_tone_wav(sys, 16000, 1, empty_microphone ? 2 : 0, 1000);
        const auto target = pack::pack(mic, sys, dir / "запись.opus");
        const auto pcm = testing_support::decode(target, 2, 16000);
        // The track with sound sets the length, 2 s * 16000 = 32000 frames, and the empty one is
        // filled up to it.
        ASSERT_EQ(pcm.size() / 2, 32000u);
        const int silent = empty_microphone ? 0 : 1;
        EXPECT_LT(testing_support::peak(pcm, 2, silent, 0, 32000), 300);
        EXPECT_GT(testing_support::peak(pcm, 2, 1 - silent, 1000, 31000), 8000);
    }
}

TEST(Pack, Refusals) {
    TempDir dir;
    const auto mic = dir / "микрофон.wav";
    const auto sys = dir / "система.wav";
    testing_support::write_tone_wav(mic, 48000, 2, 0, 0);
    testing_support::write_tone_wav(sys, 44100, 1, 0, 0);
    {
        // Without ffmpeg anywhere: refusing without starting it is the only way to pass.
        testing_support::ScopedEnv path("PATH", tolvern::path_text(dir.path()));
        EXPECT_EQ(failure_of([&] { pack::pack(mic, sys, dir / "запись.opus"); }),
                  "Обе дорожки пусты: отправлять нечего");
    }
    // The refusal must come before anything is written to the target.
    EXPECT_FALSE(fs::exists(dir / "запись.opus"));

    // An unreadable track is reported as such although the other one is empty; it is not taken for
    // a second empty track. Only the start of the message is compared, as the rest depends on the
    // file.
    testing_support::write_text(dir / "не-звук.wav", "просто текст");
    EXPECT_TRUE(failure_of([&] {
                    pack::pack(dir / "не-звук.wav", sys, dir / "x.opus");
                }).starts_with("Не удалось прочитать длительность "));
    EXPECT_TRUE(failure_of([&] {
                    pack::pack(mic, dir / "нет.wav", dir / "x.opus");
                }).starts_with("Не удалось прочитать длительность "));
}

TEST(CreationTime, FromTheDescription) {
    testing_support::ScopedEnv tz("TZ", "Europe/Moscow");  // UTC+3 all year
    struct Case {
        const char* text;
        const char* value;
    };
    // A time ending in Z is moved to local time, which can change the date too: 22:30 on 31
    // December becomes 01:30 on 1 January. Without a Z the clock time stays as written, also with
    // +0200. The value ends at the first space, fractions of a second are dropped, and the name
    // must match in full, so creation_time_x is passed over.
    const Case cases[] = {
        {"    creation_time   : 2026-09-14T07:03:27.000000Z\n", "2026-09-14T10:03:27"},
        {"creation_time: 2026-12-31T22:30:00Z", "2027-01-01T01:30:00"},
        {"creation_time : 2026-09-14T07:03:27\n", "2026-09-14T07:03:27"},
        {"creation_time : 2026-09-14 07:03:27\n", "2026-09-14"},
        {"creation_time : 2026-09-14T07:03:27+0200\n", "2026-09-14T07:03:27"},
        {"encoder: x\ncreation_time_x : 1\ncreation_time: 2026-01-02T03:04:05.5Z",
         "2026-01-02T06:04:05"},
        {"title : creation_time\n", ""},
        {"Duration: 00:00:01.00", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack::creation_time_in(c.text), c.value) << c.text;
    }
}

TEST(CreationTime, OfRealFiles) {
    testing_support::ScopedEnv tz("TZ", "Europe/Moscow");
    TempDir dir;
    const auto wav = dir / "тон.wav";
    testing_support::write_tone_wav(wav, 16000, 1, 0.5, 440);
    const auto m4a = dir / "с датой.m4a";
    // The file gets its date from ffmpeg itself, so the parser meets real output and not only the
    // prepared texts above.
    ASSERT_EQ(testing_support::run(
                  "ffmpeg",
                  {"-hide_banner", "-loglevel", "error", "-i", tolvern::path_text(wav), "-metadata",
                   "creation_time=2026-09-14T07:03:27.000000Z", tolvern::path_text(m4a)}),
              0);
    EXPECT_EQ(pack::creation_time(m4a), "2026-09-14T10:03:27");
    // A file without a date and a file that does not exist both give an empty text, so a caller
    // needs no error handling here but can't tell the two apart.
    EXPECT_EQ(pack::creation_time(wav), "");
    EXPECT_EQ(pack::creation_time(dir / "нет такого.mp4"), "");
}
