/*
 * Checks the audio helpers: how ffmpeg is found, what arguments and error texts a run gives, how
 * the length of a WAV is worked out and how PATH is extended. Cases that look at arguments put a
 * shell script named ffmpeg in a temporary folder, point PATH at it and read back what it logged;
 * the RealFfmpeg cases need a working ffmpeg on the machine. PATH, the current folder and the
 * locale belong to the whole process, so the tests change them through scope guards, declared
 * after the temporary folder so that they are undone before it goes.
 */
#include "tolvern/audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <locale>
#include <sstream>
#include <thread>

#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace tolvern::audio;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// The mode 0755 is what makes the file count as a program; write_text alone leaves it without
// execute rights. Missing parent folders are made on the way.
void make_program(const fs::path& file, const std::string& body = "#!/bin/sh\nexit 0\n") {
    testing_support::write_text(file, body);
    ::chmod(file.c_str(), 0755);
}

// A stand-in ffmpeg in its own folder: logs its arguments one a line, prints
// the chosen bytes on standard error, creates its last argument when asked,
// and ends with the chosen code.
struct FakeFfmpeg {
    fs::path folder;
    fs::path log;

    // The script empties the log first, so args() shows the last run only. It calls cat by its
    // full path because the tests replace PATH with the fake's folder; the other commands are
    // built into the shell. Paths are written between single quotes, so dir must not contain one.
    FakeFfmpeg(const fs::path& dir, int exit_code, const std::string& error_output = {},
               bool create_target = true)
        : folder(dir / "fake-bin"), log(dir / "args.log") {
        fs::create_directories(folder);
        testing_support::write_text(dir / "stderr.bin", error_output);
        std::string script = "#!/bin/sh\n: > '" + log.string() +
                             "'\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                             log.string() +
                             "'; last=\"$a\"; done\n"
                             "/bin/cat '" +
                             (dir / "stderr.bin").string() + "' >&2\n";
        if (create_target) {
            script += ": > \"$last\"\n";
        }
        script += "exit " + std::to_string(exit_code) + "\n";
        make_program(folder / "ffmpeg", script);
    }

    // One element for each logged line: an empty argument is kept as an empty string, but an
    // argument with a line break in it would come back as two.
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::istringstream in(testing_support::read_text(log));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
};

// A PCM WAV header with the given fields and `data_bytes` of sound after it.
std::string wav_bytes(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t declared_data,
                      size_t data_bytes, const std::string& extra_chunk = {}) {
    // WAV numbers are stored lowest byte first: 16000 is 0x3E80 and becomes 80 3E 00 00.
    auto u32 = [](uint32_t v) {
        return std::string{char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff),
                           char(v >> 24 & 0xff)};
    };
    auto u16 = [](uint16_t v) { return std::string{char(v & 0xff), char(v >> 8 & 0xff)}; };
    // Bytes in one frame, that is one sample for each channel: 2 channels of 24 bits give 6.
    uint16_t block = uint16_t(channels * bits / 8);
    std::string fmt =
        u16(1) + u16(channels) + u32(rate) + u32(rate * block) + u16(block) + u16(bits);
    // The declared size and the bytes really present are set apart, so a case can describe a
    // header that does not match its file. Without an extra chunk the sound starts at byte 44.
    std::string body = "WAVE" + std::string("fmt ") + u32(16) + fmt + extra_chunk + "data" +
                       u32(declared_data) + std::string(data_bytes, '\x01');
    // The RIFF size counts what follows it, so it is the file size less 8. It comes from the real
    // length even when the data size is made up.
    return "RIFF" + u32(uint32_t(body.size())) + body;
}

// Only the lowest byte of the size is filled in, so the payload must stay under 256 bytes.
std::string list_chunk(const std::string& payload) {
    std::string size{char(payload.size()), 0, 0, 0};
    std::string out = "LIST" + size + payload;
    // RIFF chunks start at even offsets. The padding byte is not counted in the size: "abc"
    // declares 3 but takes 8 + 3 + 1 = 12 bytes.
    if (payload.size() % 2) {
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(FfmpegExe, TakesTheMostReliableSource) {
    struct Case {
        const char* name;
        bool beside, on_path, carried;
        const char* expected;  // relative to the temporary folder
    };
    const Case cases[] = {
        {"beside the program beats the search path", true, true, true, "app/ffmpeg"},
        {"search path", false, true, true, "bin/ffmpeg"},
        {"installation's own copy", false, false, true, "app/ffmpeg/ffmpeg"},
        {"nowhere: the bare name", false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::create_directories(tmp / "app");
        fs::create_directories(tmp / "bin");
        // app/ffmpeg is either the program itself or the folder that holds the carried copy, so
        // the two cannot be made together, and the first case has only the program.
        if (c.beside) {
            make_program(tmp / "app" / "ffmpeg");
        } else if (c.carried) {
            make_program(tmp / "app" / "ffmpeg" / "ffmpeg");
        }
        if (c.on_path) {
            make_program(tmp / "bin" / "ffmpeg");
        }
        // A folder that does not exist and an empty entry stand before bin, so the search has to
        // pass over both to reach it.
        Lookup lookup{tmp / "app" / "orvanta",
                      (tmp / "empty").string() + "::" + (tmp / "bin").string()};
        fs::path expected = *c.expected ? tmp.path() / c.expected : fs::path("ffmpeg");
        EXPECT_EQ(ffmpeg_exe(lookup), expected);
    }
}

TEST(FfmpegExe, SkipsFilesThatCannotRun) {
    TempDir tmp;
    // Written without execute rights in the place that is looked at first, so the lookup must go
    // on to the search path.
    testing_support::write_text(tmp / "app" / "ffmpeg", "not a program");
    make_program(tmp / "bin" / "ffmpeg");
    EXPECT_EQ(ffmpeg_exe({tmp / "app" / "orvanta", (tmp / "bin").string()}),
              tmp / "bin" / "ffmpeg");
}

TEST(RunFfmpeg, NothingAnywhereSaysHowToInstall) {
    TempDir tmp;
    // The folder is empty, which hides an ffmpeg installed on the machine.
    ScopedEnv path("PATH", tmp.path().string());
    try {
        run_ffmpeg({"-version"});
        FAIL() << "no error";
    } catch (const AudioError& e) {
        EXPECT_STREQ(e.what(),
                     "Не найден ffmpeg. Поставьте его и откройте новую консоль: sudo apt "
                     "install ffmpeg");
    }
}

TEST(RunFfmpeg, PrefixesTheCommonOptionsAndReportsTheErrorOutput) {
    TempDir tmp;
    // The error output has blank lines and spaces around it and a byte that is not UTF-8. The
    // message must be trimmed and carry U+FFFD in place of that byte.
    FakeFfmpeg fake(tmp.path(), 1, "\n  сломано \xff здесь \n\n");
    ScopedEnv path("PATH", fake.folder.string());
    std::string out = (tmp / "out.wav").string();
    try {
        // The name with a space must arrive as one argument, not split as a shell would do.
        run_ffmpeg({"-i", "a b.wav", out});
        FAIL() << "no error";
    } catch (const AudioError& e) {
        EXPECT_STREQ(e.what(), "ffmpeg не смог обработать файл: сломано \uFFFD здесь");
    }
    EXPECT_THAT(fake.args(),
                ElementsAre("-y", "-hide_banner", "-loglevel", "error", "-i", "a b.wav", out));
}

TEST(RunFfmpeg, SucceedsOnAWorkerThreadWithoutAnEventLoop) {
    TempDir tmp;
    FakeFfmpeg fake(tmp.path(), 0);
    ScopedEnv path("PATH", fake.folder.string());
    // Cleared only after run_ffmpeg returns, so an empty string at the end proves that the call
    // was made and did not throw.
    std::string failure = "not run";
    std::thread worker([&] {
        // Caught inside the thread, because an exception that leaves a std::thread function ends
        // the whole program.
        try {
            run_ffmpeg({(tmp / "x").string()});
            failure.clear();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    worker.join();
    EXPECT_EQ(failure, "");
}

// Changes into a folder for the scope (relative names resolve there).
struct ScopedCwd {
    // Initialised before the constructor body runs, so it holds the folder from before the change.
    fs::path old = fs::current_path();
    explicit ScopedCwd(const fs::path& p) { fs::current_path(p); }
    ~ScopedCwd() { fs::current_path(old); }
};

// Numbers in a locale that writes "0,00", restored at the end of the scope.
struct CommaLocale {
    std::locale old_global;
    // Called with a null pointer, setlocale only reports the current name. It is copied into a
    // string because later calls may overwrite the buffer.
    std::string old_c = std::setlocale(LC_NUMERIC, nullptr);
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // std::locale::global returns the previous locale, which is kept for the destructor. The new
    // locale owns the Comma facet and deletes it.
    CommaLocale()
        : old_global(std::locale::global(std::locale(std::locale::classic(), new Comma))) {
        // setlocale returns null for a locale that is not installed, so the first one available is
        // taken. With none of them, only the C++ streams write a comma.
        for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8"}) {
            if (std::setlocale(LC_NUMERIC, name)) {
                break;
            }
        }
    }
    ~CommaLocale() {
        // Setting a named C++ locale also sets the C locale, so LC_NUMERIC has to be put back
        // after it, not before.
        std::locale::global(old_global);
        std::setlocale(LC_NUMERIC, old_c.c_str());
    }
};

TEST(CutWav, ClampsStartAndLengthAndWritesTheSeekBeforeTheInput) {
    TempDir tmp;
    FakeFfmpeg fake(tmp.path(), 0);
    ScopedEnv path("PATH", fake.folder.string());
    CommaLocale comma;
    ScopedCwd cwd(tmp.path());
    // Relative names that look like an option and like a protocol.
    fs::path target = cut_wav("-запись.wav", fs::path("куски") / "http:кусок.wav", -3, 0);
    // The caller gets the path back as given, while ffmpeg receives absolute ones, where a leading
    // dash or "http:" can no longer be misread.
    EXPECT_EQ(target, fs::path("куски") / "http:кусок.wav");
    // The temporary folder may be reached through a symbolic link, but the current folder is
    // reported resolved, so the expected paths are resolved too.
    fs::path root = fs::canonical(tmp.path());
    // The start of -3 becomes 0.00 and the length of 0 becomes 0.10. With -ss before -i, ffmpeg
    // seeks in the input instead of decoding up to the start.
    EXPECT_THAT(fake.args(),
                ElementsAre("-y", "-hide_banner", "-loglevel", "error", "-ss", "0.00", "-t", "0.10",
                            "-i", (root / "-запись.wav").string(), "-ac", "1", "-ar", "16000", "-f",
                            "wav", (root / "куски" / "http:кусок.wav").string()));
}

TEST(CutWav, WritesFractionsWithTwoDecimalsWhateverTheLocale) {
    TempDir tmp;
    FakeFfmpeg fake(tmp.path(), 0);
    ScopedEnv path("PATH", fake.folder.string());
    CommaLocale comma;
    cut_wav(tmp / "a.wav", tmp / "b.wav", 3723.456, 2.5);
    auto args = fake.args();
    // Guards the indexing below. Four common options come first, then -ss at 4 with its value at 5
    // and -t at 6 with its value at 7.
    ASSERT_GE(args.size(), 8u);
    EXPECT_EQ(args[5], "3723.46");
    EXPECT_EQ(args[7], "2.50");
}

TEST(CutWav, NoTargetAfterwardsIsAnError) {
    TempDir tmp;
    // The fake ends with code 0 but leaves no file, so success has to be judged by the target as
    // well as by the exit code.
    FakeFfmpeg fake(tmp.path(), 0, "", /*create_target=*/false);
    ScopedEnv path("PATH", fake.folder.string());
    try {
        cut_wav(tmp / "a.wav", tmp / "b.wav", 1, 2);
        FAIL() << "no error";
    } catch (const AudioError& e) {
        EXPECT_EQ(std::string(e.what()), "ffmpeg не вырезал кусок из " + (tmp / "a.wav").string());
    }
}

TEST(ToWav, CreatesTheFolderAndNamesBothPathsWhenNothingCameOut) {
    TempDir tmp;
    FakeFfmpeg fake(tmp.path(), 0, "", /*create_target=*/false);
    ScopedEnv path("PATH", fake.folder.string());
    fs::path target = tmp / "глубоко" / "внутри" / "out.wav";
    try {
        to_wav(tmp / "in.m4a", target);
        FAIL() << "no error";
    } catch (const AudioError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ffmpeg не создал файл " + target.string() + " из " + (tmp / "in.m4a").string());
    }
    // The folder, two levels that did not exist, is made before the run and stays although the
    // conversion failed.
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
    EXPECT_THAT(fake.args(), ElementsAre("-y", "-hide_banner", "-loglevel", "error", "-i",
                                         (tmp / "in.m4a").string(), "-ac", "1", "-ar", "16000",
                                         "-f", "wav", target.string()));
}

TEST(RealFfmpeg, ConvertsCutsAndMeasures) {
    TempDir tmp;
    fs::path source = tmp / "источник.wav";
    // One second of a tone, 44.1 kHz stereo, made by ffmpeg itself.
    run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2",
                path_argument(source)});
    EXPECT_NEAR(duration_seconds(source), 1.0, 0.001);

    fs::path wav = to_wav(source, tmp / "модель" / "16k.wav");
    EXPECT_NEAR(duration_seconds(wav), 1.0, 0.001);
    // 36 bytes cover the RIFF header (12) and a plain fmt chunk (24). The channel count starts at
    // byte 22 and the rate at byte 24; for 16000 the low bytes are 128 and 62, and 128 + 62 * 256
    // = 16000.
    std::string head = testing_support::read_text(wav).substr(0, 36);
    EXPECT_EQ(uint8_t(head[22]), 1);  // mono
    EXPECT_EQ(uint8_t(head[24]) | uint8_t(head[25]) << 8, 16000);

    fs::path piece = cut_wav(wav, tmp / "кусок.wav", 0.25, 0.5);
    EXPECT_NEAR(duration_seconds(piece), 0.5, 0.01);
}

TEST(RealFfmpeg, AFailureCarriesFfmpegsOwnWords) {
    TempDir tmp;
    try {
        to_wav(tmp / "нет-такого.m4a", tmp / "out.wav");
        FAIL() << "no error";
    } catch (const AudioError& e) {
        EXPECT_THAT(e.what(), StartsWith("ffmpeg не смог обработать файл: "));
        EXPECT_THAT(e.what(), HasSubstr("нет-такого.m4a"));
    }
}

TEST(DurationSeconds, ReadsTheLengthFromTheHeaderOrTheFileSize) {
    struct Case {
        const char* name;
        std::string bytes;
        double expected;
    };
    // A declared size that fits in the file is used, so the four bytes after the data in the
    // fourth case add nothing. A size of 0 or one past the end gives way to the bytes present:
    // 64000 bytes at 16000 frames of 2 bytes are 2 seconds. Only whole frames count: 8003 bytes in
    // frames of 4 make 2000, which at 8000 a second is 0.25.
    const Case cases[] = {
        {"three times the rate in frames", wav_bytes(1, 8000, 16, 48000, 48000), 3.0},
        {"stereo, 24 bit", wav_bytes(2, 16000, 24, 96000, 96000), 1.0},
        {"an odd-sized chunk before the data", wav_bytes(1, 8000, 8, 4000, 4000, list_chunk("abc")),
         0.5},
        {"data followed by another chunk", wav_bytes(1, 8000, 16, 16000, 16000) + "LIST", 1.0},
        {"a writer that died: 0 data bytes in the header", wav_bytes(1, 16000, 16, 0, 64000), 2.0},
        {"a placeholder larger than the file", wav_bytes(1, 16000, 16, 0xFFFFFFFFu, 32000), 1.0},
        {"a header longer than the file", wav_bytes(1, 16000, 16, 1000000, 16000), 0.5},
        {"an empty track", wav_bytes(1, 16000, 16, 0, 0), 0.0},
        {"half a frame at the end", wav_bytes(2, 8000, 16, 0, 8003), 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        testing_support::write_text(tmp / "t.wav", c.bytes);
        EXPECT_DOUBLE_EQ(duration_seconds(tmp / "t.wav"), c.expected);
    }
}

TEST(DurationSeconds, NamesTheFileAndTheFault) {
    struct Case {
        const char* name;
        // With nullopt the file is not written at all, unlike an empty string, which would make an
        // empty file.
        std::optional<std::string> bytes;
        const char* fault;
    };
    // The cuts follow the layout: 30 bytes leave 10 of the 16 that the fmt chunk promises, and 36
    // end right after that chunk, before the word data.
    const Case cases[] = {
        {"no such file", std::nullopt, "файл не открывается"},
        {"not a WAV", std::string("ID3\x03 just an mp3 body"),
         "это не файл WAV (нет заголовка RIFF/WAVE)"},
        {"cut off in the header", wav_bytes(1, 8000, 16, 0, 0).substr(0, 30), "испорчен блок fmt"},
        {"no data block", wav_bytes(1, 8000, 16, 0, 0).substr(0, 36), "нет блока data"},
        {"zero sample rate", wav_bytes(1, 0, 16, 10, 10),
         "в блоке fmt нет числа каналов или частоты"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::path file = tmp / "запись.wav";
        if (c.bytes) {
            testing_support::write_text(file, *c.bytes);
        }
        try {
            duration_seconds(file);
            // ADD_FAILURE records the fault and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << "no error";
        } catch (const AudioError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Не удалось прочитать длительность " + file.string() + ": " + c.fault);
        }
    }
}

TEST(EnsureFfmpegOnPath, PutsTheProgramFolderInFrontOnce) {
    TempDir tmp;
    make_program(tmp / "app" / "ffmpeg");
    fs::path exe = tmp / "app" / "orvanta";
    std::string app = (tmp / "app").string();

    Environment env{{"PATH", "/usr/bin:/bin"}, {"HOME", "/home/x"}};
    ensure_ffmpeg_on_path(&env, exe);
    // The second call must find the folder already there and add nothing.
    ensure_ffmpeg_on_path(&env, exe);
    EXPECT_EQ(env["PATH"], app + ":/usr/bin:/bin");
    EXPECT_EQ(env["HOME"], "/home/x");

    // An empty PATH must give the folder alone. A colon left at the end would be an empty entry,
    // which stands for the current folder on POSIX systems.
    Environment empty{{"PATH", ""}};
    ensure_ffmpeg_on_path(&empty, exe);
    EXPECT_EQ(empty["PATH"], app);

    Environment none;
    ensure_ffmpeg_on_path(&none, exe);
    EXPECT_EQ(none["PATH"], app);

    // An entry with a slash at the end counts as the same folder, and its place at the back of the
    // list is kept.
    Environment already{{"PATH", "/bin:" + app + "/"}};
    ensure_ffmpeg_on_path(&already, exe);
    EXPECT_EQ(already["PATH"], "/bin:" + app + "/");

    // No ffmpeg lies beside this program path, so PATH stays as it was.
    Environment without{{"PATH", "/bin"}};
    ensure_ffmpeg_on_path(&without, tmp / "elsewhere" / "orvanta");
    EXPECT_EQ(without["PATH"], "/bin");
}

TEST(EnsureFfmpegOnPath, ChangesTheProcessEnvironmentByDefault) {
    TempDir tmp;
    make_program(tmp / "app" / "ffmpeg");
    ScopedEnv path("PATH", "/usr/bin");
    // A null environment means the process's own, so the result is read with getenv and the guard
    // above puts PATH back.
    ensure_ffmpeg_on_path(nullptr, tmp / "app" / "orvanta");
    ensure_ffmpeg_on_path(nullptr, tmp / "app" / "orvanta");
    EXPECT_EQ(std::string(std::getenv("PATH")), (tmp / "app").string() + ":/usr/bin");
}

TEST(ProgramFile, IsThisTestProgram) {
    // Tied to the name the build gives this executable: renaming the target means changing it here
    // too.
    EXPECT_EQ(program_file().filename(), "tolvern_audio_test");
}
