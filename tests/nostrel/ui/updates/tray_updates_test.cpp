// The tray's dealings with updates against the stand-in: the version check
// at start, the offer once per version (across restarts too) and never
// during a recording, the administrator's call in the upload cycle, and no
// version traffic at all where the package updates the program.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "nostrel/system/app.h"
#include "nostrel/ui/updates/okno_obnovleniya.h"
#include "small_windows.h"
#include "sound_support.h"
#include "standin.h"
#include "support.h"
#include "tests/support/spin.h"
#include "tolvern/files.h"
#include "tray_bench.h"

using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using tray_bench::Bench;

class TrayUpdates : public testing_support::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        // A skip in the base SetUp returns only from that function, so this one has to stop by
        // itself.
        if (IsSkipped()) {
            return;
        }
        testing_support::write_text(build / "Orvanta Rec.exe", "new build");
    }

    void publish(const std::string& version) {
        standin->control("POST", "/_test/build",
                         {{"folder", tolvern::path_text(build.path())}, {"version", version}});
    }

    // The hook has to be set before make(), and it holds p by value because the bench keeps it
    // after this call returns.
    std::unique_ptr<Tray> tray(
        Bench& b, nostrel::обновление::Платформа p = nostrel::обновление::Платформа::windows) {
        b.environment = [p](nostrel::ui::ОкружениеТрея& env) { env.обновления = {p, true}; };
        return b.make();
    }

    // Waiting turns the event loop, without which neither network answers nor timers would reach
    // the tray. Returns null when no offer came within ms.
    QWidget* offer(Tray& t, int ms = 5000) {
        return QTest::qWaitFor(
                   [&] { return t.windows().window("предложение_обновления") != nullptr; }, ms)
                   ? t.windows().window("предложение_обновления")
                   : nullptr;
    }

    // Declared before the overrides below, which read these paths: members are initialised in
    // order of declaration.
    TempDir profile, temp, build;
    ScopedEnv local{"LOCALAPPDATA", std::nullopt};
    ScopedEnv xdg{"XDG_DATA_HOME", tolvern::path_text(profile.path())};
    ScopedEnv tmp{"TMPDIR", tolvern::path_text(temp.path())};
    testing_support::ScriptedWindows windows;
    // Built from the running version, so it stays newer whatever that is: 2.3.0 would give
    // 2.3.0.1.
    const std::string newer = std::string(nostrel::ВЕРСИЯ()) + ".1";
};

TEST_F(TrayUpdates, ANewVersionIsOfferedOnceAcrossRestarts) {
    publish(newer);
    Bench b(me);
    {
        auto t = tray(b);
        QWidget* w = offer(*t);
        ASSERT_NE(w, nullptr);
        auto labels = w->findChildren<QLabel*>();
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels[0]->text().toStdString(), "Доступна версия " + newer);
        EXPECT_EQ(t->новая_версия().toStdString(), newer);
        // This file outlasts the tray, unlike anything the first tray holds in memory.
        EXPECT_EQ(read_text(nostrel::profile_folder() / tolvern::u8path("предложенная_версия.txt")),
                  newer);
        // Accepting opens the download window.
        static_cast<nostrel::ui::ПредложениеОбновления*>(w)->кнопка_обновить()->click();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return t->windows().window("обновление") != nullptr; }, 2000));
        EXPECT_NE(qobject_cast<nostrel::ui::UpdateWindow*>(t->windows().window("обновление")),
                  nullptr);
    }
    auto again = tray(b);
    // Absence cannot be waited for, so the second tray gets a fixed time in which it could have
    // offered.
    QTest::qWait(1500);
    EXPECT_EQ(again->windows().window("предложение_обновления"), nullptr);
    EXPECT_EQ(again->новая_версия().toStdString(), newer);  // the panel still shows it
}

TEST_F(TrayUpdates, AnOfferWaitsForTheRecordingToEnd) {
    Bench b(me);
    auto t = tray(b);
    ASSERT_TRUE(t->start());
    // Nothing is published in this test; the version is handed straight to the tray while it
    // records.
    t->_узнали_версию(QString::fromStdString(newer));
    t->refresh();
    EXPECT_EQ(t->windows().window("предложение_обновления"), nullptr);
    t->stop();  // the finish window is cancelled by the bench
    // stop() does not free the tray at once, so the offer is asked for again only after занят()
    // has cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t->занят(); }, 10000));
    t->refresh();
    EXPECT_NE(offer(*t), nullptr);
}

TEST_F(TrayUpdates, AnAdministratorsCallArrivesWithTheUploadCycle) {
    Bench b(me);
    auto t = tray(b);
    // Gives the check at start time to find nothing, so that the version seen later comes from the
    // call.
    QTest::qWait(500);
    EXPECT_TRUE(t->новая_версия().isEmpty());  // nothing published yet
    publish(newer);
    nostrel::client::Client(me).позвать_обновиться();  // ivanova is an administrator
    const long long since = standin->last_seq();
    t->flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t->новая_версия().isEmpty(); }, 10000));
    EXPECT_EQ(t->новая_версия().toStdString(), newer);
    EXPECT_FALSE(standin->requests("GET", "/update-call", since).empty());
    EXPECT_NE(offer(*t), nullptr);
}

TEST_F(TrayUpdates, AnUnreadableCallLeavesTheUploadCycleWhole) {
    Bench b(me);
    auto t = tray(b);
    // A cycle begun at start must be over first, or it could meet the fault meant for the one
    // flush() starts.
    ASSERT_TRUE(testing_support::spin_until([&] { return !t->upload_running(); }, 10000));
    standin->fault({{"method", "GET"}, {"path", "/update-call"}, {"kind", "malformed"}});
    testing_support::JournalCapture journal;
    const long long since = standin->last_seq();
    t->flush();
    // Both halves are needed: the request alone does not show that its answer was handled, and an
    // idle tray alone may not have begun.
    ASSERT_TRUE(testing_support::spin_until(
        [&] {
            return !standin->requests("GET", "/update-call", since).empty() && !t->upload_running();
        },
        10000));
    EXPECT_FALSE(journal.contains("Отправка не удалась")) << journal.text();
    EXPECT_TRUE(t->новая_версия().isEmpty());
}

TEST_F(TrayUpdates, WhereThePackageUpdatesNoVersionIsAsked) {
    // A newer build and a call are both waiting on the server, so silence cannot come from having
    // nothing to find.
    publish(newer);
    nostrel::client::Client(me).позвать_обновиться();
    // Taken before the tray exists, so requests made at its start count too.
    const long long since = standin->last_seq();
    Bench b(me);
    auto t = tray(b, nostrel::обновление::Платформа::linux);
    t->flush();
    QTest::qWait(2000);
    EXPECT_TRUE(standin->requests("GET", "/widget/version", since).empty());
    EXPECT_TRUE(standin->requests("GET", "/update-call", since).empty());
    EXPECT_EQ(t->windows().window("предложение_обновления"), nullptr);
    EXPECT_TRUE(t->новая_версия().isEmpty());
}
