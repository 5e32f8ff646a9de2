// The tray's entry to "Мои записи": the panel's call to the records goes out
// and one history window opens, whichever way it is asked for, with the
// local recordings of the tray's records folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QMenu>

#include "nostrel/records/recordings_store.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/history/history_window.h"
#include "nostrel/ui/shell/mini_window.h"
#include "nostrel/ui/shell/tray.h"
#include "tests/nostrel/ui/history/history_fixture.h"
#include "tests/nostrel/ui/shell/tray_bench.h"
#include "tolvern/files.h"

using namespace tray_bench;

TEST(TrayHistory, OpensOneWindowAndSwitchesTheCallOff) {
    Bench b;
    {
        nostrel::recordings_store::Manifest m;
        m.version = 1;
        m.recording_id = "rid-1";
        m.state = "draft";
        m.folder = b.records / tolvern::u8path("черновик");
        m.title = "Черновик";
        std::filesystem::create_directories(*m.folder);
        nostrel::recordings_store::write(*m.folder, m);
    }
    auto tray = b.make();
    tray->panel()->позвать_в_записи(true);
    ASSERT_TRUE(tray->panel()->зовёт_в_записи());

    tray->show_history();
    EXPECT_FALSE(tray->panel()->зовёт_в_записи());
    auto* first =
        dynamic_cast<nostrel::ui::HistoryWindow*>(tray->windows().window(QStringLiteral("записи")));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Мои записи"));
    EXPECT_TRUE(first->часы().isActive());
    EXPECT_EQ(first->часы().interval(), 5000);
    ASSERT_EQ(first->локальные()->count(), 1);
    EXPECT_EQ(first->локальные()->item(0)->toolTip(),
              QStringLiteral("Черновик · сохранено, ждёт оформления"));

    // The tray menu's entry brings the same window to the front.
    tray->menu()->actions().at(1)->trigger();
    EXPECT_EQ(tray->windows().window(QStringLiteral("записи")), first);
    EXPECT_TRUE(tray->windows().keys().contains(QStringLiteral("записи")));

    first->close();
    testing_support::wait_for(
        [&] { return !tray->windows().keys().contains(QStringLiteral("записи")); });
    EXPECT_FALSE(tray->windows().keys().contains(QStringLiteral("записи")));
    testing_support::wait_for([] { return nostrel::поток::идут() == 0; });
}
