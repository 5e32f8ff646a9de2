/*
 * Drives the tray without a person at the screen. A Bench supplies the records folder, the
 * settings and hooks (answer, choose, pack, devices, clock) that replace windows, packing,
 * hardware and time; make() then builds a Tray on top of them. A recording or a chosen file runs
 * through start(), stop(), upload() or ask_and_queue(), and the outcome is read back from the
 * manifest, the outbox task, the messages ScriptedWindows collected and the notified signal.
 * Settings and manifests the tray has to find are written before make(), and an answer is set
 * before the call that opens the finish window.
 */
#include "nostrel/ui/shell/tray.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/shell/mini_window.h"
#include "records.h"
#include "small_windows.h"
#include "support.h"
#include "tests/support/long_path.h"
#include "tolvern/files.h"
#include "tray_bench.h"

namespace fs = std::filesystem;
using namespace nostrel;
using nostrel::ui::FinishWindow;
using nostrel::ui::Tray;
using testing_support::ScriptedWindows;
using namespace tray_bench;

TEST(Tray, IdleThenRecordingStatesAndTexts) {
    Bench b;
    auto tray = b.make();
    EXPECT_EQ(tray->status_text(), QStringLiteral("Готов к записи"));
    // Action 0 is a toggle: the same position is read again after start() and must then say
    // "Остановить запись", so new entries belong after it.
    EXPECT_EQ(tray->menu()->actions().at(0)->text(), QStringLiteral("Начать запись"));
    QStringList entries;
    for (QAction* a : tray->menu()->actions()) {
        entries << a->text();
    }
    EXPECT_EQ(entries,
              (QStringList{"Начать запись", "Мои записи", "Настройки", "Показать окно", "Выход"}));
    EXPECT_TRUE(tray->panel_visible());

    ASSERT_TRUE(tray->start());
    // Just the beginning is compared; what follows the dash is left open.
    EXPECT_TRUE(tray->status_text().startsWith(QStringLiteral("Идёт запись — ")));
    EXPECT_EQ(tray->menu()->actions().at(0)->text(), QStringLiteral("Остановить запись"));
    // The two leading spaces belong to the button's text and the comparison is exact.
    EXPECT_EQ(tray->panel()->кнопка_записи()->text(), QStringLiteral("  Остановить"));
    EXPECT_EQ(state_of(b.only_folder()), "recording");

    tray->stop();  // the finish window is cancelled
    EXPECT_EQ(tray->status_text(), QStringLiteral("Готов к записи"));
    // b.windows counts the finish windows, so one stop means one question.
    EXPECT_EQ(b.windows, 1);
}

// Cancelling is not deleting: the folder stays a draft with both tracks, and the notification
// carries its full path so that the person can find it.
TEST(Tray, CancelKeepsTheDraftAndSaysWhere) {
    Bench b;
    auto tray = b.make();
    QSignalSpy notes(tray.get(), &Tray::notified);
    ASSERT_TRUE(tray->start());
    tray->stop();
    const fs::path folder = b.only_folder();
    EXPECT_EQ(state_of(folder), "draft");
    EXPECT_TRUE(fs::exists(folder / tolvern::u8path("микрофон.wav")));
    EXPECT_TRUE(fs::exists(folder / tolvern::u8path("система.wav")));
    // With no task file the outbox has nothing to send for this folder; a confirmed finish differs
    // from a cancelled one by this file and by the "queued" state.
    EXPECT_FALSE(fs::exists(folder / tolvern::u8path(outbox::TASK)));
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(), QStringLiteral("Запись сохранена, но не отправлена: ") +
                                                QString::fromStdString(tolvern::path_text(folder)));
}

TEST(Tray, ConfirmedFinishQueuesTheRecording) {
    Bench b;
    auto tray = b.make();
    ScriptedWindows windows;
    // The hook runs while stop() has the finish window open, so it must be set before stop(). It
    // fills in just the title and leaves the template as the window offered it.
    b.answer = [](FinishWindow& w) {
        w.поле_названия()->setText(QStringLiteral("Планёрка"));
        w.accept();
    };
    ASSERT_TRUE(tray->start());
    tray->stop();
    const fs::path folder = b.only_folder();
    EXPECT_EQ(state_of(folder), "queued");
    auto task = outbox::read_task(folder);
    EXPECT_EQ(task.title, "Планёрка");
    EXPECT_EQ(task.profile, "letter");
    EXPECT_EQ(task.source, "recorded");
    // The task names the packed file, not the two WAV tracks the recorder wrote.
    EXPECT_EQ(task.path.filename(), tolvern::u8path("запись.opus"));
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Запись принята"));
    EXPECT_EQ(tray->waiting(), 1);
}

// The bench's clock is moved instead of waiting. Four hours are 14400 s and the clock jumps by
// 14401 s, so the limit has passed, yet nothing stops the recording until refresh() looks at the
// clock.
TEST(Tray, TheFourHourLimitStopsAtTheNextTick) {
    Bench b;
    auto tray = b.make();
    ASSERT_TRUE(tray->start());
    *b.now += std::chrono::hours(4) + std::chrono::seconds(1);
    tray->refresh();
    EXPECT_FALSE(tray->recorder().active());
    // The limit ends in the same finish window as a stop by hand; the bench cancels it, hence the
    // draft below.
    EXPECT_EQ(b.windows, 1);
    EXPECT_EQ(state_of(b.only_folder()), "draft");
}

TEST(Tray, AFailedDeviceChoiceWarnsAndStaysIdle) {
    Bench b;
    // A system device with no microphone beside it: the choice of devices cannot be completed, so
    // start() has to return false instead of recording one side.
    b.devices = [] {
        return std::vector<capture::Device>{{.name = "Колонки", .kind = capture::SYSTEM}};
    };
    auto tray = b.make();
    ScriptedWindows windows;
    EXPECT_FALSE(tray->start());
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Запись"));
    EXPECT_FALSE(windows.asked()[0].текст.isEmpty());
    EXPECT_FALSE(tray->recorder().active());
    EXPECT_EQ(tray->status_text(), QStringLiteral("Готов к записи"));
}

// The window registry calls the builder just when no window is open under the key; otherwise it
// returns the open one. The panel button's "opened" property follows the same state.
TEST(Tray, OneWindowPerKey) {
    Bench b;
    auto tray = b.make();
    int built = 0;
    auto build = [&] {
        ++built;
        return new QDialog();
    };
    QWidget* first = tray->windows().open(QStringLiteral("записи"), build);
    QWidget* second = tray->windows().open(QStringLiteral("записи"), build);
    EXPECT_EQ(first, second);
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(tray->panel()->кнопка(QStringLiteral("записи"))->property("opened").toBool());
    // Rejecting the dialog has to free the key and clear the button's mark at once, as no event
    // loop turn lies between this line and the check. The next open() then builds a second window.
    static_cast<QDialog*>(first)->reject();
    EXPECT_FALSE(tray->panel()->кнопка(QStringLiteral("записи"))->property("opened").toBool());
    tray->windows().open(QStringLiteral("записи"), build);
    EXPECT_EQ(built, 2);
}

// Quitting must not stop to ask: no finish window appears, and the recording is closed as a draft
// that can be prepared later.
TEST(Tray, QuitDuringARecordingKeepsItAsADraftAndSavesThePanelPosition) {
    Bench b;
    auto tray = b.make();
    ASSERT_TRUE(tray->start());
    tray->panel()->move(321, 123);
    tray->quit();
    EXPECT_FALSE(tray->recorder().active());
    EXPECT_EQ(state_of(b.only_folder()), "draft");
    EXPECT_EQ(b.windows, 0);
    // Read back from the settings file rather than from the tray, which proves that quit() wrote
    // the position to disk.
    EXPECT_EQ(nostrel::load(b.settings_file).panel_position, std::make_pair(321, 123));
}

TEST(Tray, ARecordingCutOffByACrashBecomesInterruptedAtStartUp) {
    Bench b;
    {
        auto tray = b.make();
        ASSERT_TRUE(tray->start());
    }
    // The tray went away without a stop: the manifest still says "recording"
    // (the recorder's own clean-up stops the tracks).
    const fs::path folder = b.only_folder();
    // The precondition of the test: if destroying the tray had already changed the state, the
    // check after the second make() would prove nothing about start-up.
    ASSERT_EQ(state_of(folder), "recording");
    // The same Bench means the same records folder, so this second tray plays the restarted
    // program and finds the abandoned manifest while being built.
    auto tray = b.make();
    EXPECT_EQ(state_of(folder), "interrupted");
    EXPECT_TRUE(fs::exists(folder / tolvern::u8path("микрофон.wav")));
}

TEST(Tray, AnotherOwnersRecordingIsNotFinished) {
    Settings me;
    me.owner = "ivanova";
    me.subject = "s-1";
    Bench b(me);
    const fs::path folder = b.records / "2026-01-01 10-00-00";
    // Owner and subject both differ from the signed-in settings. The manifest is a plain draft
    // otherwise, so ownership is what the refusal rests on.
    recordings_store::save(folder, {{"version", 1},
                                    {"recording_id", "r-1"},
                                    {"state", "draft"},
                                    {"owner", "petrov"},
                                    {"subject", "s-2"}});
    auto tray = b.make();
    ScriptedWindows windows;
    // x.opus is not created here: the owner is checked first, and neither the finish window nor
    // the file is reached.
    tray->ask_and_queue(folder, folder / "x.opus", QDateTime::currentDateTime(), std::nullopt);
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Запись сохранена"));
    EXPECT_EQ(windows.asked()[0].текст,
              QStringLiteral("Войдите под владельцем записи, чтобы подготовить её к отправке"));
    EXPECT_EQ(b.windows, 0);
}

// The state has to be looked at again after the finish window closes. A check made just before
// opening it would still see the draft and queue the recording twice.
TEST(Tray, ARecordingQueuedWhileTheWindowWasOpenIsNotQueuedAgain) {
    Bench b;
    auto tray = b.make();
    ScriptedWindows windows;
    ASSERT_TRUE(tray->start());
    b.answer = [&](FinishWindow& w) {
        // The command line queued it meanwhile.
        auto m = *recordings_store::load(b.only_folder());
        m["state"] = "queued";
        recordings_store::save(b.only_folder(), m);
        // Accepted after the save, so that the tray meets a manifest already marked "queued".
        w.accept();
    };
    tray->stop();
    // The hook changed just the manifest, so a task file here could come from nowhere but the
    // tray's own second queuing.
    EXPECT_FALSE(fs::exists(b.only_folder() / tolvern::u8path(outbox::TASK)));
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_TRUE(windows.asked()[0].текст.contains(QStringLiteral("уже поставлена")));
}

// Packing has to run off the event loop's thread: the pack hook spins until a timer sets release,
// so packing on that thread would hang the test for good. Meanwhile the folder counts as busy and
// a second finish for it is refused.
TEST(Tray, PackingKeepsTheEventLoopTurningAndTheFolderBusy) {
    Bench b;
    // Atomic because the packing thread reads it while a timer callback on the event loop writes
    // it.
    std::atomic<bool> release{false};
    b.pack = [&](const fs::path&, const fs::path&, const fs::path& target) {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        testing_support::write_text(target, "opus");
        return target;
    };
    auto tray = b.make();
    ScriptedWindows windows;
    int ticks = 0;
    bool refused = false;
    b.answer = [&](FinishWindow& w) {
        // The callback is queued for 50 ms after the accept, when packing has begun and is held in
        // the loop above.
        w.accept();
        // While packing runs: timers fire, and a second finish is refused.
        QTimer::singleShot(50, tray.get(), [&] {
            auto* t = new QTimer(tray.get());
            QObject::connect(t, &QTimer::timeout, [&] { ++ticks; });
            t->start(10);
            tray->ask_and_queue(b.only_folder(), std::nullopt, QDateTime::currentDateTime(),
                                std::nullopt);
            // The outcome is kept in a flag and checked after stop(), since later messages would
            // no longer leave this one at the back of the list.
            refused = !windows.asked().empty() &&
                      windows.asked().back().текст ==
                          QStringLiteral("Эта запись уже готовится к отправке");
            // With a 10 ms timer, 200 ms leave room for about 20 ticks; the test asks for more
            // than 5, which tolerates a slow machine.
            QTimer::singleShot(200, [&] { release = true; });
        });
    };
    ASSERT_TRUE(tray->start());
    tray->stop();
    EXPECT_TRUE(refused);
    EXPECT_GT(ticks, 5);
    EXPECT_EQ(state_of(b.only_folder()), "queued");
    // The busy mark must be taken off after packing, or the folder could not be prepared again.
    EXPECT_FALSE(tray->занята(b.only_folder()));
}

TEST(Tray, AFailedPutIsShownAndLeavesTheDraft) {
    Bench b;
    b.pack = [](const fs::path&, const fs::path&, const fs::path& target) {
        // A folder in the task file's place: the task cannot be written.
        testing_support::write_text(target, "opus");
        // Made inside the hook because by then the recording's folder exists and the task is not
        // yet written. The directory occupies the task's path, so packing succeeds and the step
        // after it fails.
        fs::create_directory(target.parent_path() / tolvern::u8path(outbox::TASK));
        return target;
    };
    auto tray = b.make();
    ScriptedWindows windows;
    b.answer = [](FinishWindow& w) { w.accept(); };
    ASSERT_TRUE(tray->start());
    tray->stop();
    const fs::path folder = b.only_folder();
    // The state must not run ahead of the task: a manifest saying "queued" without a task would
    // leave a recording that nothing sends.
    EXPECT_EQ(state_of(folder), "draft");
    ASSERT_FALSE(windows.asked().empty());
    EXPECT_EQ(windows.asked().back().заголовок, QStringLiteral("Запись"));
    EXPECT_TRUE(fs::exists(folder / tolvern::u8path("микрофон.wav")));
}

TEST(Tray, ChoosingTheTemplate) {
    using nostrel::client::Profile;
    const std::vector<Profile> list{profile("letter"), profile("protocol")};
    // The last argument marks "protocol" as the default.
    const std::vector<Profile> with_default{profile("letter"),
                                            profile("protocol", "", "", false, true)};
    struct Case {
        std::vector<Profile> list;
        std::string last;
        std::string expected;
    } cases[] = {
        {list, "protocol", "protocol"},
        {with_default, "letter", "protocol"},
        {list, "gone", "letter"},
        {{}, "letter", "letter"},
    };
    // The order of preference: a marked default wins even over the last choice ("letter" gives
    // "protocol"); without one the last choice is kept if the list has it; a vanished one ("gone")
    // gives way to the first entry; an empty list returns the last choice unchecked.
    for (const auto& c : cases) {
        EXPECT_EQ(ui::выбрать_шаблон(c.list, c.last), c.expected) << c.last;
    }
    // No account and a name of blanks leave nobody to name, so the result is empty rather than an
    // author without a name.
    EXPECT_EQ(ui::автор_записи(std::nullopt, "  "), std::nullopt);
    auto a = ui::автор_записи(
        [] {
            nostrel::client::Я я;
            я.name = " ";
            я.email = " a@b.test ";
            return я;
        }(),
        " Анна ");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "Анна");
    EXPECT_EQ(a->email, "a@b.test");
}

TEST(Tray, NoCatalogueOffersTheLastTemplateOnly) {
    Settings s;
    s.profile = "protocol";
    Bench b(s);
    auto tray = b.make();
    QStringList offered;
    b.answer = [&](FinishWindow& w) {
        // The entries are copied while the window is open; the comparison after stop() then also
        // proves that there is exactly one.
        for (int i = 0; i < w.список_шаблонов()->count(); ++i) {
            offered << w.список_шаблонов()->itemText(i);
        }
        w.reject();
    };
    ASSERT_TRUE(tray->start());
    tray->stop();
    EXPECT_EQ(offered, QStringList{QStringLiteral(
                           "Последний выбранный шаблон — каталог загрузится при наличии связи")});
}

// A plain id is looked up by the manifest's recording_id, not by the folder name, while "legacy:"
// is followed by a folder path. The manifests differ in one respect at a time, so that the cases
// reach different refusals.
TEST(Tray, PrepareLocalRefusals) {
    Settings me;
    me.owner = "ivanova";
    me.subject = "s-1";
    Bench b(me);
    testing_support::TempDir outside;
    recordings_store::save(b.records / "чужая", {{"version", 1},
                                                 {"recording_id", "r-other"},
                                                 {"state", "draft"},
                                                 {"owner", "petrov"},
                                                 {"subject", "s-2"}});
    recordings_store::save(b.records / "без дорожек", {{"version", 1},
                                                       {"recording_id", "r-no-tracks"},
                                                       {"state", "draft"},
                                                       {"owner", "ivanova"},
                                                       {"subject", "s-1"},
                                                       {"source", "recorded"}});
    recordings_store::save(b.records / "без файла", {{"version", 1},
                                                     {"recording_id", "r-no-file"},
                                                     {"state", "draft"},
                                                     {"owner", "ivanova"},
                                                     {"subject", "s-1"},
                                                     {"source", "uploaded"}});
    auto tray = b.make();
    // The first two cases separate two path errors: a folder that exists but lies outside the
    // records, and one inside them that does not exist.
    struct Case {
        std::string id;
        QString text;
    } cases[] = {
        {"legacy:" + tolvern::path_text(outside.path()), "Папка записи находится вне хранилища"},
        {"legacy:" + tolvern::path_text(b.records / "нет"),
         "Войдите и повторите подготовку записи"},
        {"нет-такой", "Локальная запись не найдена"},
        {"r-other", "Войдите под владельцем этой записи"},
        // A manifest without the files it must name is described in words.
        {"r-no-tracks",
         "Не удалось открыть локальную запись: в описании записи нет «microphone_path»"},
        {"r-no-file", "Не удалось открыть локальную запись: в описании записи нет «source_path»"},
    };
    for (const auto& c : cases) {
        // New for each case, so the count of one covers this refusal alone.
        ScriptedWindows windows;
        tray->prepare_local(c.id);
        ASSERT_EQ(windows.asked().size(), 1u) << c.id;
        EXPECT_EQ(windows.asked()[0].текст, c.text) << c.id;
    }
    // Started after the loop so that a running recording cannot influence the refusals above.
    ASSERT_TRUE(tray->start());
    {
        ScriptedWindows windows;
        tray->prepare_local(tray->recorder().recording_id());
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].текст, QStringLiteral("Сначала остановите текущую запись"));
    }
}

// The tray menu has no window to take the look from; it takes it itself.
TEST(Tray, TheMenuTakesTheLook) {
    Bench b;
    auto tray = b.make();
    QMenu* menu = tray->menu();
    // The menu has to be shown and its events processed before the grab, so that it has its final
    // size and style.
    menu->popup(QPoint(20, 20));
    QApplication::processEvents();
    const QImage image = menu->grab().toImage();
    const fs::path artefacts = testing_support::build_dir() / "test-artefacts" / "shell";
    fs::create_directories(artefacts);
    // Saved before the checks, so a failing run still leaves the picture to look at.
    image.save(QString::fromStdString(tolvern::path_text(artefacts / "tray-menu.png")));
    ASSERT_GT(image.width(), 40);
    // The middle column keeps the samples clear of the corners; row 0 and the last row must be
    // border, row 4 already the background.
    const int middle = image.width() / 2;
    EXPECT_EQ(image.pixelColor(middle, 4), QColor(ui::стиль::ПАЛИТРА.поле));
    EXPECT_EQ(image.pixelColor(middle, 0), QColor(ui::стиль::ПАЛИТРА.граница));
    EXPECT_EQ(image.pixelColor(middle, image.height() - 1), QColor(ui::стиль::ПАЛИТРА.граница));
    // The entries are written in the text colour.
    bool text = false;
    // One pixel of exactly the text colour is enough, since smoothing blends the edges of letters
    // with the background. Both loops stop at the first hit.
    for (int y = 0; y < image.height() && !text; ++y) {
        for (int x = 0; x < image.width() && !text; ++x) {
            text = image.pixelColor(x, y) == QColor(ui::стиль::ПАЛИТРА.текст);
        }
    }
    EXPECT_TRUE(text);
    menu->hide();
}

// An occasion is a card together with its status. The first list is taken as already known;
// afterwards a new card or a changed status is announced once.
TEST(Tray, AnnouncementsSkipTheFirstLookAndComeOncePerOccasion) {
    Bench b;
    auto tray = b.make();
    QSignalSpy notes(tray.get(), &Tray::notified);
    using nostrel::client::MeetingCard;
    tray->объявить_готовые({card(1, "Старая", "ready")});
    EXPECT_EQ(notes.count(), 0);
    EXPECT_FALSE(tray->panel()->зовёт_в_записи());
    // Card 1 is known from the first look, so the single notification belongs to card 2.
    tray->объявить_готовые({card(1, "Старая", "ready"), card(2, "Планёрка", "needs_speakers")});
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toString(),
              QStringLiteral("Расшифровка готова: Планёрка. Проверьте, кто говорил."));
    EXPECT_TRUE(tray->panel()->зовёт_в_записи());
    tray->объявить_готовые({card(2, "Планёрка", "needs_speakers")});
    EXPECT_EQ(notes.count(), 1);
    // The same card with a new status is a new occasion: "needs_speakers" was told before, "ready"
    // was not.
    tray->объявить_готовые({card(2, "Планёрка", "ready")});
    ASSERT_EQ(notes.count(), 2);
    EXPECT_EQ(notes.at(1).at(0).toString(),
              QStringLiteral("Протокол готов: Планёрка. Откройте «Мои записи»."));
    // Opening the recordings answers the panel's call, so the mark goes out.
    tray->show_history();
    EXPECT_FALSE(tray->panel()->зовёт_в_записи());
}

TEST(Tray, AFailedFirstLookStillEndsIt) {
    Bench b;
    auto tray = b.make();
    QSignalSpy notes(tray.get(), &Tray::notified);
    tray->объявить_готовые({});  // a failed request gives an empty list
    // Had the empty list not counted as the first look, this card would be taken as already known
    // and pass in silence.
    tray->объявить_готовые({card(5, "Ждала", "ready")});
    EXPECT_EQ(notes.count(), 1);
}

// The default settings name nobody, so flush() must return without beginning an upload.
TEST(Tray, NobodySignedInRunsNoCycle) {
    Bench b;
    auto tray = b.make();
    tray->flush();
    EXPECT_FALSE(tray->upload_running());
}

TEST(Tray, UploadingAChosenFileTakesTheDateInsideIt) {
    testing_support::TempDir files;
    const QDateTime now(QDate(2026, 12, 15), QTime(9, 30, 5));
    // The two cases: a date inside the file is used and converted from UTC to local time, with
    // exact set; without one the start is the bench's clock, exact is false and the window shows
    // its hint.
    struct Case {
        std::string name, date;
        QDateTime start;
        bool exact;
    } cases[] = {
        {"встреча.m4a", "2026-03-04T10:20:30.000000Z",
         QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30), Qt::UTC).toLocalTime(), true},
        {"без даты.m4a", "", now, false},
    };
    for (const auto& c : cases) {
        Bench b;
        // A fixed clock makes the folder name predictable: 15 December 2026, 9:30:05 gives
        // "Загружено 2026-12-15 09-30-05", whatever date the file itself carries.
        b.clock = [now] { return now; };
        const fs::path chosen = files / c.name / tolvern::u8path(c.name);
        testing_support::write_tone_file(chosen, 440, 0.5, c.date);
        b.choose = [&] { return QString::fromStdString(tolvern::path_text(chosen)); };
        QDateTime shown;
        bool hint_shown = false;
        b.answer = [&](FinishWindow& w) {
            shown = w.начало();
            hint_shown = !w.подсказка_даты()->isHidden();
            w.поле_названия()->setText(QStringLiteral("Из файла"));
            w.accept();
        };
        auto tray = b.make();
        ScriptedWindows windows;
        tray->upload();
        SCOPED_TRACE(c.name);
        // Compared as seconds since the epoch, so the time zone a QDateTime is expressed in does
        // not matter.
        EXPECT_EQ(shown.toSecsSinceEpoch(), c.start.toSecsSinceEpoch());
        EXPECT_EQ(hint_shown, !c.exact);
        const fs::path folder = b.only_folder();
        EXPECT_EQ(folder.filename(), tolvern::u8path("Загружено 2026-12-15 09-30-05"));
        auto m = recordings_store::load(folder);
        ASSERT_TRUE(m);
        EXPECT_EQ((*m)["state"], "queued");
        EXPECT_EQ((*m)["source"], "uploaded");
        EXPECT_EQ((*m)["date_exact"], c.exact);
        auto task = outbox::read_task(folder);
        EXPECT_EQ(task.source, "uploaded");
        EXPECT_EQ(task.path, folder / tolvern::u8path(c.name));
        // The task points at a copy inside the recording's folder; the chosen file is still there
        // with the same bytes.
        EXPECT_EQ(tolvern::read_file(task.path), tolvern::read_file(chosen));
        EXPECT_EQ(task.started, recordings_store::local_time_text(c.start));
    }
}

// Folder names have a resolution of one second. With the clock standing still both uploads want
// the same name, and the second must get " (2)" instead of writing into the first one's folder.
TEST(Tray, TwoFilesChosenInOneSecondKeepTheirOwnFolders) {
    testing_support::TempDir files;
    Bench b;
    b.clock = [] { return QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5)); };
    fs::path chosen;
    // Captures chosen by reference, so the second upload() picks up the path assigned between the
    // two calls.
    b.choose = [&] { return QString::fromStdString(tolvern::path_text(chosen)); };
    b.answer = [](FinishWindow& w) {
        w.поле_названия()->setText(QStringLiteral("Файл"));
        w.accept();
    };
    auto tray = b.make();
    ScriptedWindows windows;
    chosen = files / "1" / tolvern::u8path("первая.m4a");
    testing_support::write_tone_file(chosen, 440);
    tray->upload();
    chosen = files / "2" / tolvern::u8path("вторая.m4a");
    testing_support::write_tone_file(chosen, 440);
    tray->upload();
    auto pending = outbox::waiting(b.records);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].folder.filename(), tolvern::u8path("Загружено 2026-12-15 09-30-05"));
    EXPECT_EQ(pending[0].path.filename(), tolvern::u8path("первая.m4a"));
    EXPECT_EQ(pending[1].folder.filename(), tolvern::u8path("Загружено 2026-12-15 09-30-05 (2)"));
    EXPECT_EQ(pending[1].path.filename(), tolvern::u8path("вторая.m4a"));
    // The ids must differ too, as recordings are looked up by id.
    EXPECT_NE(pending[0].recording_id, pending[1].recording_id);
}

TEST(Tray, AnUnreadableChosenFileIsRefused) {
    testing_support::TempDir files;
    Bench b;
    // The path leads to a file that is not created. The refusal has to come before the finish
    // window, leaving nothing in the queue.
    b.choose = [&] { return QString::fromStdString(tolvern::path_text(files / "нет.m4a")); };
    auto tray = b.make();
    ScriptedWindows windows;
    tray->upload();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Запись"));
    EXPECT_TRUE(windows.asked()[0].текст.startsWith(QStringLiteral("Не удалось прочитать файл: ")));
    EXPECT_EQ(b.windows, 0);
    EXPECT_EQ(tray->waiting(), 0);
}

// Queuing writes two files, the task and the manifest. When the second write fails the first must
// be undone, or the outbox would hold a task for a recording still shown as a draft.
TEST(Tray, AFailedManifestSaveTakesTheTaskAwayAndKeepsTheDraft) {
    Bench b;
    // The manifest there can be read but not replaced (see long_path.h).
    const fs::path folder = testing_support::folder_where_only_the_task_fits(b.dir.path());
    testing_support::write_text(folder / "встреча.opus", "звук");
    // Written directly as text: recordings_store::save replaces the manifest, which is the very
    // step that fails in this folder.
    testing_support::write_text(folder / tolvern::u8path(recordings_store::MANIFEST),
                                tolvern::json_pretty({{"version", 1},
                                                      {"recording_id", "r-long"},
                                                      {"state", "draft"},
                                                      {"folder", tolvern::path_text(folder)},
                                                      {"source", "uploaded"}}));
    b.answer = [](FinishWindow& w) {
        w.поле_названия()->setText(QStringLiteral("Файл"));
        w.accept();
    };
    auto tray = b.make();
    ScriptedWindows windows;
    tray->ask_and_queue(folder, folder / "встреча.opus", QDateTime::currentDateTime(),
                        std::nullopt);
    EXPECT_FALSE(fs::exists(folder / tolvern::u8path(outbox::TASK)))
        << "nothing is sent behind the person's back";
    EXPECT_EQ(state_of(folder), "draft");
    ASSERT_FALSE(windows.asked().empty());
    EXPECT_TRUE(windows.asked().back().текст.startsWith(
        QStringLiteral("Не удалось сохранить состояние записи: ")))
        << windows.asked().back().текст.toStdString();
    // The busy mark has to go on the failure path as well, otherwise a retry would be told that
    // the recording is already being prepared.
    EXPECT_FALSE(tray->занята(folder));
}
