// The macOS capture back end against the stand-in helper (fake_sonatap).
#include "nostrel/recording/mac_capture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/support.h"
#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using namespace nostrel::mac_capture;
using namespace std::chrono_literals;
using nostrel::capture::MICROPHONE;
using nostrel::capture::SYSTEM;
using testing_support::JournalCapture;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using tolvern::Json;

namespace {

// MIC and SYS serve both as input to start and as expected output: DevicesAndPermissions wants the
// same values back from the helper's device list. The index 73 also returns as "--device 73" in
// ArgumentLines and the microphone's name in the stopped_first message of HelperFaults, so a
// change here must be carried to those places.
const Device MIC{73, "Встроенный микрофон", MICROPHONE, 48000, 1};
const Device SYS{1, "Звук системы", SYSTEM, 48000, 2};

// Signal 0 delivers nothing and only asks whether the process exists. A process that has ended but
// was not yet waited for still exists for kill, so true means ended and reaped. Another errno,
// such as EPERM, counts as still there.
bool gone(int pid) {
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Polls every 10 ms until the predicate holds or the limit passes. The predicate runs before the
// clock is looked at, so a condition that already holds succeeds even with a limit of zero.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = 5000ms) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Turns the message of a CaptureError into a value the tests can compare. An action that throws
// nothing gives a marker text, so an unexpected success shows up as a plain mismatch. Exceptions
// of other types pass through and fail the test.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const CaptureError& e) {
        return e.what();
    }
    return "(no failure)";
}

struct HelperRun {
    int pid = 0;
    std::vector<std::string> args;
};

// Gives each test its own folder and helper log, plus a helper environment with no fault, delay,
// exit code or canned answer chosen. A test picks a behaviour by putting its own ScopedEnv on top,
// and afterwards reads the log to learn what was started and whether it is gone.
class MacCaptureTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are built in the order of declaration: log needs dir, and log_env needs log. They
    // are destroyed in reverse, so the variables are put back before the folder goes away.
    fs::path log = dir / "runs.log";
    ScopedEnv log_env{"FAKE_SONATAP_LOG", tolvern::path_text(log)};
    ScopedEnv no_fault{"FAKE_SONATAP_FAULT", std::nullopt};
    ScopedEnv no_delay{"FAKE_SONATAP_DELAY_MS", std::nullopt};
    ScopedEnv no_permissions{"FAKE_SONATAP_PERMISSIONS", std::nullopt};
    ScopedEnv no_devices{"FAKE_SONATAP_DEVICES", std::nullopt};
    ScopedEnv no_exit{"FAKE_SONATAP_EXIT", std::nullopt};

    // The stand-in helper on a fitting system, with short waits.
    static Окружение fast() {
        Окружение o;
        o.помощник = testing_support::program("fake_sonatap");
        // A fixed version keeps the tests independent of the system they run on. "14.4.1" is one
        // of the values VersionTest expects to fit.
        o.версия = [] { return std::string("14.4.1"); };
        o.сроки.старт = 5000ms;
        // The stop waits follow one another: the request to stop, then the terminate signal, then
        // the kill. A helper that resists the first two holds stop up for about 1000 + 500 = 1500
        // ms before it is killed. The 1000 ms also appears as "за 1 с" in a journal text that
        // HelperFaults expects, so the two change together.
        o.сроки.стоп = 1000ms;
        o.сроки.после_term = 500ms;
        o.сроки.после_kill = 500ms;
        o.сроки.чтение = 1000ms;
        o.сроки.устройства = 3000ms;
        o.сроки.разрешения = 3000ms;
        return o;
    }

    // Reads the log afresh on each call, in the order the helpers wrote to it. A log that was
    // never created gives an empty list, which StartFailuresBeforeTheHelperRuns relies on.
    std::vector<HelperRun> runs() const {
        std::vector<HelperRun> out;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            // A "child" line names a process started by a helper, not a helper run. Without this
            // skip, stoi would throw on the word.
            if (line.starts_with("child ")) {
                continue;
            }
            std::istringstream words(line);
            HelperRun run;
            std::string word;
            // Fields are split at tabs, so a path with spaces stays one argument. A line of 412,
            // record, --kind and mic gives pid 412 and three arguments.
            std::getline(words, word, '\t');
            run.pid = std::stoi(word);
            while (std::getline(words, word, '\t')) {
                run.args.push_back(word);
            }
            out.push_back(run);
        }
        return out;
    }

    std::vector<int> pids() const {
        std::vector<int> out;
        for (const HelperRun& r : runs()) {
            out.push_back(r.pid);
        }
        return out;
    }

    // Every helper process started so far has ended and been reaped.
    void expect_all_gone() const {
        // EXPECT rather than ASSERT, so that one leftover process does not hide the others. With
        // no runs in the log the check passes without looking at anything, so tests that must
        // prove a start compare runs() as well.
        for (int pid : pids()) {
            EXPECT_TRUE(gone(pid)) << "helper " << pid << " is still there";
        }
    }
};

// The three header values of a WAV file that the recording test checks.
struct WavFormat {
    int channels = 0;
    int rate = 0;
    int bits = 0;
};

// Reads the values at fixed offsets, which holds only for a file whose format chunk comes straight
// after the RIFF header. A file too short for an offset makes at() throw and so fails the test.
WavFormat wav_format(const fs::path& file) {
    const std::string bytes = tolvern::read_file(file);
    // Bytes are joined low byte first and go through unsigned char, because a plain char may be
    // signed. The rate 16000 is stored as 0x80 0x3E: 128 + 62 * 256 = 16000, while a signed 0x80
    // would count as -128 and spoil the sum.
    auto u16 = [&](std::size_t at) {
        return int(static_cast<unsigned char>(bytes.at(at)) |
                   (static_cast<unsigned char>(bytes.at(at + 1)) << 8));
    };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    return {u16(22), u32(24), u16(34)};
}

}  // namespace

// The parts of a version count as numbers: 14.10 fits because 10 is above 4, though as text it
// would sort before 14.4. A missing minor part does not help a bare 14, while a bare 15 is enough.
TEST(MacCaptureTexts, VersionTest) {
    const std::pair<const char*, bool> cases[] = {
        {"14.4", true},   {"14.4.1", true}, {"15", true},      {"14.10", true},
        {"26.0.1", true}, {"14.3", false},  {"14.3.9", false}, {"14", false},
        {"", false},      {"13.7", false},  {"14.x", false},   {"x.15", true},
    };
    for (const auto& [text, fits] : cases) {
        EXPECT_EQ(версия_подходит(text), fits) << text;
    }
}

// The full wording of both refusals is pinned here alone. OneShotFailures calls отказ for its
// expected text, so it would follow a changed wording without noticing.
TEST(MacCaptureTexts, RefusalTexts) {
    EXPECT_EQ(отказ(MICROPHONE),
              "Доступ к микрофону не разрешён этой программе. Включите: Системные настройки → "
              "Конфиденциальность и безопасность → Микрофон.");
    EXPECT_EQ(отказ(SYSTEM),
              "Запись звука системы не разрешена этой программе. Включите: Системные настройки → "
              "Конфиденциальность и безопасность → Запись звука системы.");
}

// A line that can't be used does not throw: it comes back as an error event, so the caller handles
// bad output and a reported error in the same way. Which of three messages it carries depends on
// what was wrong.
TEST(MacCaptureTexts, CheckingEventLines) {
    const std::string garbage = "Не удалось понять событие помощника записи";
    const std::string format = "Помощник записи вернул неверный формат звука";
    const std::string bare = "Не удалось понять событие ошибки помощника записи";
    // The rows go from lines that are no known event, through a start with a bad format, to an
    // error without usable text. Rate and channels must be positive JSON integers, so true and
    // 48000.0 are refused although both could be converted to a number.
    const std::pair<const char*, std::string> cases[] = {
        {"это не JSON", garbage},
        {"", garbage},
        {"[1,2]", garbage},
        {R"({"rate":48000})", garbage},
        {R"({"event":7})", garbage},
        {R"({"event":"hello"})", garbage},
        {R"({"event":"started","rate":0,"channels":2})", format},
        {R"({"event":"started","rate":48000})", format},
        {R"({"event":"started","rate":true,"channels":2})", format},
        {R"({"event":"started","rate":48000.0,"channels":2})", format},
        {R"({"event":"started","rate":48000,"channels":-1})", format},
        {R"({"event":"error"})", bare},
        {R"({"event":"error","message":""})", bare},
        {R"({"event":"error","message":5})", bare},
    };
    for (const auto& [line, message] : cases) {
        const Json event = проверить_строку(line);
        EXPECT_EQ(event, (Json{{"event", "error"}, {"message", message}})) << line;
    }
    // Good events come back as printed, extra keys included.
    for (const char* line : {R"({"event":"started","rate":48000,"channels":2,"tap":"x"})",
                             R"({"event":"level","value":0.3})", R"({"event":"stopped"})",
                             R"({"event":"error","message":"Устройство пропало"})"}) {
        // Compared as parsed values, so the check is about content and not about how the line was
        // written.
        EXPECT_EQ(проверить_строку(line), tolvern::json_parse(line)) << line;
    }
}

TEST_F(MacCaptureTest, FindingTheHelper) {
    const fs::path named = dir / "мой sonatap";
    // The file is empty and not a program, yet it is found: the lookup does not test whether it
    // can run. That shows only at the start, as StartFailuresBeforeTheHelperRuns checks.
    testing_support::write_text(named, "");
    {
        ScopedEnv env(ПЕРЕМЕННАЯ, tolvern::path_text(named));
        EXPECT_EQ(найти_помощника(), named);
    }
    // Neither a named file nor a built helper beside the data files.
    ScopedEnv env(ПЕРЕМЕННАЯ, tolvern::path_text(dir / "нет такого"));
    EXPECT_EQ(failure_of([] { найти_помощника(); }),
              std::string("Помощник записи для macOS не собран. Выполните: ") + КАК_СОБРАТЬ);

    // A start without a given path finds the helper through the variable.
    ScopedEnv helper(ПЕРЕМЕННАЯ, tolvern::path_text(testing_support::program("fake_sonatap")));
    Окружение o = fast();
    // An empty path is what makes the start search for the helper, instead of using the one fast()
    // sets.
    o.помощник.clear();
    MacCapture writer(o);
    writer.start(MIC, dir / "микрофон.wav");
    writer.stop();
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(writer.ошибка(), "");
}

// A whole track with the real waits: the file is a proper WAV, the helper
// ended on "stop" by itself.
TEST_F(MacCaptureTest, RecordsATrackAndStopsOnRequest) {
    JournalCapture journal;
    // Only the program and the version are replaced. The waits keep their defaults, unlike in the
    // tests built on fast().
    Окружение o;
    o.помощник = testing_support::program("fake_sonatap");
    o.версия = [] { return std::string("14.4"); };
    // Neither folder exists yet, so start has to create both before the helper can open the file.
    const fs::path wav = dir / "Записи" / "встреча" / "микрофон.wav";

    MacCapture writer(o);
    writer.start(MIC, wav);
    EXPECT_TRUE(fs::exists(wav)) << "start returns once the file is being written";
    // Leaves a margin of 0.1 s over the 0.3 s of sound that is checked further down.
    std::this_thread::sleep_for(400ms);
    writer.stop();
    writer.stop();  // a second stop does nothing

    EXPECT_EQ(writer.ошибка(), "");
    // Neither a terminate ("не остановился") nor any recorded error.
    EXPECT_FALSE(journal.contains("Помощник записи")) << journal.text();
    // Read after stop, when the helper has finished the file. MIC is a 48000 Hz device, yet the
    // track is expected at 16000 Hz, mono, 16 bits: the file has a format of its own.
    const WavFormat format = wav_format(wav);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.rate, 16000);
    EXPECT_EQ(format.bits, 16);
    EXPECT_GT(tolvern::audio::duration_seconds(wav), 0.3);
    // ffmpeg reads it (packing does).
    const fs::path converted = tolvern::audio::to_wav(wav, dir / "16k.wav");
    EXPECT_GT(tolvern::audio::duration_seconds(converted), 0.3);
    expect_all_gone();
}

TEST_F(MacCaptureTest, ArgumentLines) {
    const fs::path wav = dir / "папка" / "система.wav";
    {
        // Two recordings run at the same time here, each with its own helper. They are started one
        // after the other because the expected list depends on the order of the starts.
        MacCapture mic(fast()), sys(fast());
        mic.start(MIC, dir / "микрофон.wav");
        sys.start(SYS, wav);
        mic.stop();
        sys.stop();
        // The listeners are not stopped by hand. Leaving the block destroys them, and that alone
        // must end their helpers, or expect_all_gone reports them.
        MacListener mic_levels(fast()), sys_levels(fast());
        mic_levels.start(MIC, [](double) {});
        sys_levels.start(SYS, [](double) {});
    }
    (void)all_devices(fast());
    // Only the microphone is chosen by index; the system track carries no "--device". Listening
    // replaces "--file" and its path with "--levels". The last two rows come from a single
    // all_devices call, which asks for permissions before it asks for devices.
    const std::vector<std::vector<std::string>> expected = {
        {"record", "--kind", "mic", "--device", "73", "--file",
         tolvern::path_text(dir / "микрофон.wav")},
        {"record", "--kind", "system", "--file", tolvern::path_text(wav)},
        {"record", "--kind", "mic", "--device", "73", "--levels"},
        {"record", "--kind", "system", "--levels"},
        {"permissions", "--request"},
        {"devices"},
    };
    std::vector<std::vector<std::string>> seen;
    for (const HelperRun& r : runs()) {
        seen.push_back(r.args);
    }
    EXPECT_EQ(seen, expected);
    expect_all_gone();
}

TEST_F(MacCaptureTest, ListenerDeliversLevelsUntilStopped) {
    // The callback runs on a different thread from the test, so both lock before touching the
    // list. The mutex and the list are declared before the listener and therefore outlive it, even
    // when an ASSERT leaves the test early.
    std::mutex m;
    std::vector<double> levels;
    MacListener listener(fast());
    listener.start(SYS, [&](double v) {
        std::lock_guard lock(m);
        levels.push_back(v);
    });
    // The refused start must leave the running one alone: levels go on arriving below, and the
    // count of runs at the end shows that it launched no helper.
    EXPECT_EQ(failure_of([&] { listener.start(SYS, [](double) {}); }), "Запись уже идёт");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return levels.size() >= 5;
    }));
    listener.stop();
    // The count is taken after stop has returned. From then on it must not grow, and the pause
    // below gives a late callback time to show itself.
    std::size_t after_stop;
    {
        std::lock_guard lock(m);
        after_stop = levels.size();
        for (double v : levels) {
            EXPECT_EQ(v, 0.5);
        }
    }
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(levels.size(), after_stop);
    }
    EXPECT_EQ(listener.ошибка(), "");

    // Idle again: it can listen once more.
    listener.start(SYS, [](double) {});
    listener.stop();
    // Two runs are the first start and the one after stop. The refused start in between would have
    // made it three.
    EXPECT_EQ(runs().size(), 2u);
    expect_all_gone();
}

// One scenario per helper fault: what start raises, and what ошибка holds
// after the track was stopped. No helper may stay behind in any of them.
TEST_F(MacCaptureTest, HelperFaults) {
    struct Case {
        const char* fault;
        bool listener;
        std::string start_error;  // empty: start succeeds
        std::string error;        // ошибка after stop
    };
    // Faults with a start_error are noticed before start returns; the rest show up later.
    // "Завершился сам" means the helper ended before it was asked to, and the plain "завершился с
    // кодом" that it ended after the request. The code -15 stands for an end by signal 15,
    // SIGTERM: ignore_stop needed the terminate, and trap_term had to be killed.
    const Case cases[] = {
        {"garbage", false, "Не удалось понять событие помощника записи", ""},
        {"early_exit", false, "Помощник записи завершился сам с кодом 3", ""},
        {"zero_rate", false, "Помощник записи вернул неверный формат звука", ""},
        {"error_first", false, "Микрофон занят другой программой", ""},
        {"error_bare", false, "Не удалось понять событие ошибки помощника записи", ""},
        {"unknown_event", true, "Не удалось понять событие помощника записи", ""},
        {"stopped_first", false,
         "Не удалось начать запись с «Встроенный микрофон»: помощник не ответил", ""},
        {"error_later", false, "", "Устройство пропало"},
        {"endless_line", false, "",
         "Не удалось прочитать события помощника записи: строка вывода помощника длиннее 64 КиБ"},
        {"bad_level", true, "", "Не удалось получить уровень звука: неверное значение 1.5"},
        {"exit_1", false, "", "Помощник записи завершился с кодом 1"},
        {"die", false, "", "Помощник записи завершился сам с кодом 5"},
        {"ignore_stop", false, "", "Помощник записи завершился с кодом -15"},
        {"trap_term", false, "",
         "Помощник записи пришлось убить: файл дорожки может быть не закрыт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ScopedEnv fault("FAKE_SONATAP_FAULT", c.fault);
        JournalCapture journal;
        // Atomic because the callback increments it from another thread. It is declared before
        // helper, so it is still there while the helper is being destroyed.
        std::atomic<int> levels{0};
        // Both kinds are kept through their common base, so one set of checks serves listener and
        // recording. Moving the pointer after the start does not move the running object, and the
        // addresses its thread holds stay valid.
        std::unique_ptr<Помощник> helper;
        std::string failure;
        if (c.listener) {
            auto listener = std::make_unique<MacListener>(fast());
            failure = failure_of([&] { listener->start(MIC, [&](double) { ++levels; }); });
            helper = std::move(listener);
        } else {
            auto writer = std::make_unique<MacCapture>(fast());
            failure = failure_of([&] { writer->start(MIC, dir / c.fault / "микрофон.wav"); });
            helper = std::move(writer);
        }
        if (!c.start_error.empty()) {
            EXPECT_EQ(failure, c.start_error);
            EXPECT_FALSE(helper->идёт());
        } else {
            EXPECT_EQ(failure, "(no failure)");
            // Picks the cases where the error appears without a stop, by the text expected: "die"
            // contains "сам" and error_later is named in full. A fault that shows only at the stop
            // would use up the whole five-second limit here.
            if (c.error.find("сам") != std::string::npos || c.error == "Устройство пропало") {
                // Breaks on its own while running.
                EXPECT_TRUE(eventually([&] { return !helper->ошибка().empty(); }));
            } else {
                // A fixed pause lets the faulty output of endless_line and bad_level be read
                // before the stop. The other cases need only a helper that is running.
                std::this_thread::sleep_for(150ms);
            }
            helper->остановить();
            EXPECT_EQ(helper->ошибка(), c.error);
            EXPECT_TRUE(journal.contains("ERROR mac_capture: Помощник записи: " + c.error))
                << journal.text();
        }
        // The fault is a C string, so it is wrapped to compare the characters and not the
        // addresses.
        if (std::string(c.fault) == "bad_level") {
            EXPECT_GT(levels.load(), 0) << "good levels still arrive after a bad one";
            std::size_t count = 0;
            const std::string text = journal.text();
            // Counts the mentions in the journal, stepping one past each match so that the search
            // moves on. Exactly one is expected: the bad value is recorded once.
            for (auto at = text.find("уровень звука"); at != std::string::npos;
                 at = text.find("уровень звука", at + 1)) {
                ++count;
            }
            EXPECT_EQ(count, 1u);
        }
        if (std::string(c.fault) == "ignore_stop" || std::string(c.fault) == "trap_term") {
            EXPECT_TRUE(journal.contains("Помощник записи не остановился за 1 с, снимаем"));
        }
        // Destroys the object first, so the check also covers what its destructor must clean up,
        // while the counter and the journal it may use still exist.
        helper.reset();
        expect_all_gone();
    }
}

TEST_F(MacCaptureTest, SilentHelperIsStoppedAfterTheStartWait) {
    ScopedEnv fault("FAKE_SONATAP_FAULT", "silence");
    Окружение o = fast();
    // The wait shows up in the message as 0.3 s, so the two must be changed together.
    o.сроки.старт = 300ms;
    MacCapture writer(o);
    EXPECT_EQ(failure_of([&] { writer.start(SYS, dir / "система.wav"); }),
              "Помощник записи не ответил за 0.3 с");
    // Nobody calls stop here and the writer is still alive, so the failed start itself must have
    // ended and reaped the helper.
    EXPECT_FALSE(writer.идёт());
    expect_all_gone();
}

// The real start wait of 15 seconds.
TEST_F(MacCaptureTest, SilentHelperWithTheRealStartWait) {
    ScopedEnv fault("FAKE_SONATAP_FAULT", "silence");
    Окружение o = fast();
    o.сроки.старт = ОЖИДАНИЕ_СТАРТА;
    MacListener listener(o);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { listener.start(MIC, [](double) {}); }),
              "Помощник записи не ответил за 15 с");
    // Only the lower bound is checked. An upper one would fail on a slow machine without saying
    // anything about the code.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 15s);
    expect_all_gone();
}

// A reader that stop stopped waiting for (the helper left a child holding
// its output) must never call back into what the caller has since freed.
TEST_F(MacCaptureTest, ReaderLetGoNeverCallsBack) {
    ScopedEnv fault("FAKE_SONATAP_FAULT", "orphan_output");
    struct Window {
        std::atomic<int> levels{0};
    };
    // Kept on the heap so that it can be freed while the test goes on; a late callback would then
    // touch freed memory.
    auto window = std::make_unique<Window>();
    Окружение o = fast();
    // Makes stop give up on the reader quickly, while the child still holds the output open.
    o.сроки.чтение = 100ms;
    auto listener = std::make_unique<MacListener>(o);
    // Captures a plain pointer on purpose: shared ownership would keep the counter alive and hide
    // a late call.
    listener->start(SYS, [w = window.get()](double) { ++w->levels; });
    // Proves that the reader is delivering before it is let go; otherwise the test could pass with
    // no callback having run.
    ASSERT_TRUE(eventually([&] { return window->levels > 0; }));
    listener->stop();
    listener.reset();
    window.reset();  // the closed window; ASan reports any later call

    int orphan = 0;
    std::ifstream in(log);
    // "child 5120" gives 5120 after the six characters of the prefix. If there were several such
    // lines, the last would count.
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("child ")) {
            orphan = std::stoi(line.substr(6));
        }
    }
    // Zero must not reach gone(): kill takes pid 0 as the caller's own process group, which
    // exists, so the wait below would only run out.
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(eventually([&] { return gone(orphan); }, 5000ms));
    std::this_thread::sleep_for(100ms);  // the let-go reader sees the end
    expect_all_gone();
}

TEST_F(MacCaptureTest, StartFailuresBeforeTheHelperRuns) {
    MacCapture writer(fast());
    // The writer is used again after this refusal. The next failure is about the folder and not
    // "Запись уже идёт", so a failed start leaves it idle.
    Device speakers = SYS;
    speakers.kind = "колонки";
    EXPECT_EQ(failure_of([&] { writer.start(speakers, dir / "x.wav"); }),
              "Неизвестный вид дорожки: колонки");

    // A plain file stands where a folder is needed, so the folders below it can't be created.
    testing_support::write_text(dir / "файл", "");
    // Only the beginning is compared, because the rest is detail about the failed folder.
    EXPECT_TRUE(failure_of([&] {
                    writer.start(MIC, dir / "файл" / "встреча" / "микрофон.wav");
                }).starts_with("Не удалось создать папку записи: "));

    Окружение o = fast();
    // The file exists but may not be executed, which gives "Permission denied". The missing path
    // further down gives "No such file or directory", so the system's reason does reach the
    // message.
    o.помощник = dir / "файл";  // not a program
    MacCapture not_a_program(o);
    EXPECT_EQ(failure_of([&] { not_a_program.start(MIC, dir / "микрофон.wav"); }),
              "Не удалось запустить помощник записи: Permission denied");
    o.помощник = dir / "нет";
    EXPECT_EQ(failure_of([&] { (void)запросить_разрешения(o); }),
              "Не удалось запустить помощник записи: No such file or directory");
    EXPECT_TRUE(runs().empty());
}

// An old macOS is refused before the helper is even looked for.
TEST_F(MacCaptureTest, OldSystemRefusesWithoutStartingTheHelper) {
    // With neither a variable nor a path, a search for the helper could fail with its own text.
    // Getting the text about the old system instead shows that the version is checked first.
    ScopedEnv no_variable(ПЕРЕМЕННАЯ, std::nullopt);
    Окружение o = fast();
    o.помощник.clear();
    o.версия = [] { return std::string("14.3"); };
    MacCapture writer(o);
    MacListener listener(o);
    EXPECT_EQ(failure_of([&] { writer.start(MIC, dir / "микрофон.wav"); }), СТАРАЯ_СИСТЕМА);
    EXPECT_EQ(failure_of([&] { listener.start(SYS, [](double) {}); }), СТАРАЯ_СИСТЕМА);
    EXPECT_EQ(failure_of([&] { (void)запросить_разрешения(o); }), СТАРАЯ_СИСТЕМА);
    EXPECT_EQ(failure_of([&] { (void)all_devices(o); }), СТАРАЯ_СИСТЕМА);
    EXPECT_EQ(failure_of([&] { (void)find_devices(o); }), СТАРАЯ_СИСТЕМА);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(dir / "микрофон.wav"));
}

TEST_F(MacCaptureTest, DevicesAndPermissions) {
    const auto devices = all_devices(fast());
    // The order of the list matters here, as the vectors are compared element by element.
    const std::vector<Device> expected = {
        {91, "USB-микрофон", MICROPHONE, 44100, 2},
        MIC,
        SYS,
    };
    EXPECT_EQ(devices, expected);
    // The USB microphone comes first in the list, yet MIC is chosen: the default flag decides, not
    // the position. The microphone is the first of the pair.
    EXPECT_EQ(find_devices(fast()), std::make_pair(MIC, SYS));

    // The extra key must survive into the result. The answer stays in force to the end of the
    // test, so the last all_devices call also sees the denied microphone.
    ScopedEnv answer("FAKE_SONATAP_PERMISSIONS",
                     R"({"microphone":"denied","system":"undetermined","спросили":true})");
    EXPECT_EQ(
        запросить_разрешения(fast()),
        tolvern::json_parse(R"({"microphone":"denied","system":"undetermined","спросили":true})"));
    // A listed microphone passes even when its permission is denied.
    EXPECT_EQ(all_devices(fast()).size(), 3u);
}

// Every failure of the one-shot commands.
TEST_F(MacCaptureTest, OneShotFailures) {
    enum Op { PERMISSIONS, ALL, FIND };
    struct Case {
        const char* name;
        Op op;
        std::optional<std::string> permissions, devices, exit, delay;
        std::string error;
    };
    // Each of these two lists leaves out one kind of device. They are paired with a denied
    // permission for the kind left out, which is when the refusal text is expected.
    const std::string mic_only =
        R"({"devices":[{"kind":"микрофон","name":"М","index":2,"rate":48000,"channels":1,"default":true}]})";
    const std::string system_only =
        R"({"devices":[{"kind":"система","name":"С","index":1,"rate":48000,"channels":2,"default":true}]})";
    const std::string bad_list = "Не удалось понять список устройств помощника записи";
    // Builds a list with one microphone whose remaining fields come from the caller, so a bad row
    // can differ from a good one in a single field, such as index 0 or a missing default.
    auto one = [](const std::string& fields) {
        return R"({"devices":[{"kind":"микрофон","name":"М",)" + fields + "}]}";
    };
    // Error text from the helper wins over its exit code: code 1 with a message reports the
    // message. A good answer does not excuse a failing code, so code 2 is still an error. A bad
    // permission state stops all_devices as well, as it checks permissions before devices.
    const Case cases[] = {
        {"not JSON",
         PERMISSIONS,
         "ну и ну",
         {},
         {},
         {},
         "Не удалось понять ответ помощника записи"},
        {"empty object", PERMISSIONS, "{}", {}, {}, {}, "Не удалось понять ответ помощника записи"},
        {"a list", ALL, {}, "[1]", {}, {}, "Не удалось понять ответ помощника записи"},
        {"error with code 1",
         PERMISSIONS,
         R"({"error":"Нет доступа к аудио"})",
         {},
         "1",
         {},
         "Не удалось выполнить команду помощника записи: Нет доступа к аудио"},
        {"good answer, code 2",
         PERMISSIONS,
         {},
         {},
         "2",
         {},
         "Помощник записи завершился с кодом 2"},
        {"unknown state",
         PERMISSIONS,
         R"({"microphone":"granted","system":"maybe"})",
         {},
         {},
         {},
         "Не удалось понять разрешения помощника записи"},
        {"missing state",
         ALL,
         R"({"microphone":"granted"})",
         {},
         {},
         {},
         "Не удалось понять разрешения помощника записи"},
        {"slow permissions",
         PERMISSIONS,
         {},
         {},
         {},
         "3000",
         "Помощник записи не ответил за 0.3 с"},
        {"slow devices", FIND, {}, {}, {}, "1000", "Помощник записи не ответил за 0.5 с"},
        {"devices not a list", ALL, {}, R"({"devices":{"kind":"система"}})", {}, {}, bad_list},
        {"index 0",
         ALL,
         {},
         one(R"("index":0,"rate":48000,"channels":1,"default":true)"),
         {},
         {},
         bad_list},
        {"no default flag",
         ALL,
         {},
         one(R"("index":3,"rate":48000,"channels":1)"),
         {},
         {},
         bad_list},
        {"channels as text",
         ALL,
         {},
         one(R"("index":3,"rate":48000,"channels":"1","default":true)"),
         {},
         {},
         bad_list},
        {"unknown kind",
         ALL,
         {},
         R"({"devices":[{"kind":"колонки","name":"К","index":3,"rate":48000,"channels":2,"default":true}]})",
         {},
         {},
         bad_list},
        {"microphone denied",
         ALL,
         R"({"microphone":"denied","system":"granted"})",
         system_only,
         {},
         {},
         отказ(MICROPHONE)},
        {"system denied",
         FIND,
         R"({"microphone":"granted","system":"denied"})",
         mic_only,
         {},
         {},
         отказ(SYSTEM)},
        {"no default system device",
         FIND,
         {},
         R"({"devices":[{"kind":"микрофон","name":"М","index":2,"rate":48000,"channels":1,"default":true},)"
         R"({"kind":"система","name":"С","index":1,"rate":48000,"channels":2,"default":false}]})",
         {},
         {},
         "Не найдено устройство по умолчанию: система. Проверьте подключение и Системные "
         "настройки → Звук."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv permissions("FAKE_SONATAP_PERMISSIONS", c.permissions);
        ScopedEnv devices("FAKE_SONATAP_DEVICES", c.devices);
        ScopedEnv exit("FAKE_SONATAP_EXIT", c.exit);
        ScopedEnv delay("FAKE_SONATAP_DELAY_MS", c.delay);
        Окружение o = fast();
        // The delayed cases get short waits, so they run out before the helper answers: 300 ms
        // against a delay of 3000 ms. The others keep three seconds, to pass on a slow machine
        // too.
        o.сроки.разрешения = c.delay ? 300ms : 3000ms;
        o.сроки.устройства = c.delay ? 500ms : 3000ms;
        // At 300 ms the permissions request could run out first and give the text with 0.3 s. At
        // 3000 ms a delay of 1000 ms fits, and it is the devices wait of 500 ms that ends the
        // call.
        if (c.delay && c.op == FIND) {
            o.сроки.разрешения = 3000ms;  // only the devices command is slow here
        }
        const std::string failure = failure_of([&] {
            switch (c.op) {
                case PERMISSIONS:
                    (void)запросить_разрешения(o);
                    break;
                case ALL:
                    (void)all_devices(o);
                    break;
                case FIND:
                    (void)find_devices(o);
                    break;
            }
        });
        EXPECT_EQ(failure, c.error);
        // The functions return nothing that could be stopped, so they must end and reap their
        // helper themselves, also after a timeout.
        expect_all_gone();
    }
}
