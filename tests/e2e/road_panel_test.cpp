// The road of one recording by hand: the tray built as start-up builds it,
// in this process, with the real PulseAudio back end on a private daemon,
// the real ffmpeg and the stand-in server. The mini panel's button starts
// and stops the recording; the finish window is filled in with the keyboard
// and confirmed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <chrono>

#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/shell/finish_window.h"
#include "nostrel/ui/shell/mini_window.h"
#include "nostrel/ui/shell/tray.h"
#include "tests/e2e/road.h"
#include "tests/support/small_windows.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using nostrel::ui::FinishWindow;
using nostrel::ui::Tray;
using testing_support::ScriptedWindows;
using tolvern::Json;

namespace {

FinishWindow* finish_window() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* f = qobject_cast<FinishWindow*>(w); f && f->isVisible()) {
            return f;
        }
    }
    return nullptr;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Types text as a keyboard does (QTest's own typing knows only ASCII).
void type(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        // A line edit inserts the event's text, so the unknown key code does not matter. Each
        // QChar is a separate key press; a character made of two surrogates would arrive in
        // halves, but the texts used here have none.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

class RoadPanel : public ::testing::Test {
protected:
    // After a skip the test body does not run, so it may use road_ unchecked.
    void SetUp() override {
        if (auto why = e2e::missing_parts(false); !why.empty()) {
            GTEST_SKIP() << why;
        }
        road_.emplace();
    }
    std::optional<e2e::Road> road_;
};

}  // namespace

TEST_F(RoadPanel, RecordWithThePanelAndFinishInTheWindow) {
    e2e::Road& road = *road_;
    const nostrel::Settings signed_in = road.sign_in("ivanova");
    ScriptedWindows windows;
    testing_support::JournalCapture journal;
    // Held by pointer so that the test can destroy the tray at a chosen moment, before the Road
    // goes. The sign-in comes first, so the tray starts with an account.
    auto tray = std::make_unique<Tray>(nostrel::ui::ОкружениеТрея::обычное(road.records()));
    ASSERT_TRUE(tray->panel_visible());

    road.play_tones();
    QTest::mouseClick(tray->panel()->кнопка_записи(), Qt::LeftButton);
    // When the start fails, the first small window's text is the best explanation, so it goes into
    // the message; the list may also be empty.
    ASSERT_TRUE(tray->recorder().active())
        << (windows.asked().empty() ? std::string() : windows.asked()[0].текст.toStdString());
    // Copied while the recorder is active, because the folder is needed long after the stop.
    const fs::path folder = *tray->recorder().current_folder();
    EXPECT_EQ(e2e::Road::state_of(folder), "recording");
    EXPECT_EQ(tray->panel()->кнопка_записи()->text(), QStringLiteral("  Остановить"));
    ASSERT_TRUE(e2e::Road::recorded(folder / "микрофон.wav", 3, 120));

    // The finish window, once it shows: a title typed, a template of the
    // server's catalogue, a participant found by the search, confirmed.
    const std::string title = "C++ & R&D = 100% #1 Пётр";
    QStringList chosen;
    bool confirmed = false;
    // Must be queued before the click further down, which does not return while the finish window
    // is open. A zero timer fires as soon as an event loop runs.
    QTimer::singleShot(0, [&] {
        FinishWindow* w = nullptr;
        // qWaitFor keeps handling events while it waits, so the window can appear in the meantime;
        // the condition also stores the pointer it finds in `w`.
        if (!QTest::qWaitFor([&] { return (w = finish_window()) != nullptr; }, 120000)) {
            ADD_FAILURE() << "the finish window never showed";
            return;
        }
        // Becomes null if the window is destroyed during a wait. The conditions below test it
        // before they touch the window's child widgets.
        QPointer<FinishWindow> guard(w);
        // Closing the window matters as much as reporting: if it stayed open, the click that
        // opened it would never return and the test would hang.
        auto give_up = [&](const char* why) {
            ADD_FAILURE() << why;
            if (guard) {
                guard->reject();
            }
        };
        // Selects whatever title the window suggests, so that the typing replaces it instead of
        // adding to it.
        w->поле_названия()->selectAll();
        type(w->поле_названия(), q(title));
        QComboBox* templates = w->список_шаблонов();
        // The catalogue comes from the server after the window has opened; findData() gives -1
        // until "brief" is in the list.
        if (!QTest::qWaitFor([&] { return guard && templates->findData("brief") >= 0; }, 120000)) {
            return give_up("the server's catalogue never reached the window");
        }
        templates->setCurrentIndex(templates->findData("brief"));
        // Part of a surname in lower case, which must still find Сидорчук.
        type(w->поле_поиска(), QStringLiteral("сидор"));
        QListWidget* suggestions = w->подсказки();
        if (!QTest::qWaitFor(
                [&] { return guard && suggestions->isVisible() && suggestions->count() > 0; },
                120000)) {
            return give_up("no suggestions for «сидор»");
        }
        // Down moves from the search field into the suggestions, and Return picks the entry there,
        // so the two keys go to different widgets.
        QTest::keyClick(w->поле_поиска(), Qt::Key_Down);
        QTest::keyClick(suggestions, Qt::Key_Return);
        // Read before confirming, while the window and its list still exist.
        for (int i = 0; i < w->выбранные()->count(); ++i) {
            chosen << w->выбранные()->item(i)->text();
        }
        confirmed = true;
        QTest::mouseClick(w->кнопка_готово(), Qt::LeftButton);
    });
    QTest::mouseClick(tray->panel()->кнопка_записи(), Qt::LeftButton);
    // Fails when the window never showed or the steps inside it gave up, before the checks below
    // judge a recording that was not confirmed.
    ASSERT_TRUE(confirmed);
    EXPECT_FALSE(tray->recorder().active());
    EXPECT_EQ(tray->panel()->кнопка_записи()->text(), QStringLiteral("  Записать"));
    // The author was not typed in: the window puts them first by itself, and the person found by
    // the search follows.
    EXPECT_EQ(chosen, (QStringList{q(signed_in.author),
                                   QStringLiteral("Сидорчук Иван Петрович — Кварц-Лайн — "
                                                  "sidorchuk@quartzline.test")}));
    ASSERT_FALSE(windows.asked().empty());
    EXPECT_EQ(windows.asked().back().заголовок, QStringLiteral("Запись принята"));
    EXPECT_EQ(windows.asked().back().текст, q(nostrel::тексты::принято(title)));
    EXPECT_EQ(windows.asked().size(), 1u) << windows.asked()[0].текст.toStdString();

    // Packed, queued, then uploaded with the meeting's number.
    const fs::path opus = folder / "запись.opus";
    ASSERT_TRUE(fs::exists(opus));
    e2e::Road::check_channels(opus);
    // Uploading may begin right after the confirmation, so by now either state is correct.
    const std::string state = e2e::Road::state_of(folder);
    EXPECT_TRUE(state == "queued" || state == "uploaded") << state;
    EXPECT_TRUE(
        journal.contains("Задание положено в очередь: " + tolvern::path_text(folder.filename())));
    // The zero time point makes the first pass flush at once; after that at least two seconds lie
    // between flushes.
    auto next = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(e2e::eventually(
        [&] {
            if (e2e::Road::state_of(folder) == "uploaded") {
                return true;
            }
            if (std::chrono::steady_clock::now() >= next) {
                tray->flush();  // as the minute clock does
                next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            }
            return false;
        },
        240))
        << journal.text();
    EXPECT_FALSE(fs::exists(folder / "задание.json"));
    const auto manifest = nostrel::recordings_store::load(folder);
    ASSERT_TRUE(manifest);
    const long long meeting_id = manifest->value("meeting_id", 0LL);
    ASSERT_GT(meeting_id, 0);
    EXPECT_EQ(manifest->value("title", ""), title);
    EXPECT_EQ(manifest->value("profile", ""), "brief");

    // The author stands here with neither company nor address, hence the two empty parts; the
    // other line carries all three.
    const std::string participants =
        signed_in.author +
        "; ; \n"
        "Сидорчук Иван Петрович; Кварц-Лайн; sidorchuk@quartzline.test";
    const auto uploads = road.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // "false" is the auto_self field, which nothing in the window switched on.
    e2e::Road::check_upload(uploads[0],
                            {title, "brief", participants, manifest->value("started_at", ""),
                             "recorded", "false", manifest->value("recording_id", "")},
                            opus);
    EXPECT_EQ(e2e::sha256_of(road.stored_recording(meeting_id)), e2e::sha256_of(opus));
    EXPECT_EQ(road.meeting(meeting_id).value("title", ""), title);
    // The chosen template is remembered for the next meeting.
    EXPECT_EQ(tray->settings().profile, "brief");

    // Background work ends before the stand-in goes; the pool's threads end
    // with it and take their per-thread state along.
    EXPECT_TRUE(e2e::eventually([&] { return !tray->upload_running(); }, 120));
    // The tray goes first so that it cannot start new work; then the pool is drained, and the Road
    // ends last with the fixture.
    tray.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(120000));
}
