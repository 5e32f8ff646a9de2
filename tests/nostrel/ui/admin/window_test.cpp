// The administrator's window: sections made on first showing, the person
// line, and nothing asked after closing.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include "admin_fixture.h"
#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/admin/svodka_panel.h"
#include "small_windows.h"
#include "tests/support/spin.h"

namespace {

using admin_testing::AdminTest;
using admin_testing::WAIT_MS;
using nostrel::ui::ОкноАдминистратора;
using nostrel::ui::СводкаПанель;

using AdminWindow = AdminTest;

// The cast is unchecked: it relies on this key naming a СводкаПанель. Callers use it on windows
// opened at the funnel, where that section already exists.
СводкаПанель* funnel(const ОкноАдминистратора& w) {
    return static_cast<СводкаПанель*>(w.панель(QStringLiteral("сводка")));
}

TEST_F(AdminWindow, OpensOnTheFunnelAndAsksOnlyForIt) {
    testing_support::ScriptedWindows windows;
    ОкноАдминистратора window(admin());
    window.show();
    EXPECT_EQ(window.windowTitle(), "Администрирование");
    EXPECT_EQ(window.раздел(), "сводка");
    // One page in the stack means that the other sections have not been built yet.
    EXPECT_EQ(window.стопка()->count(), 1);
    for (const auto& р : nostrel::ui::РАЗДЕЛЫ) {
        const QString key = QString::fromUtf8(р.ключ);
        EXPECT_EQ(window.кнопка(key)->property("sel").toBool(), key == "сводка") << р.ключ;
        EXPECT_EQ(window.кнопка(key)->text(), QString::fromUtf8(р.надпись));
    }
    // The funnel loads in the background. Waiting for its first fill makes the request counts
    // below settled ones.
    ASSERT_TRUE(
        testing_support::spin_until([&] { return funnel(window)->заполнений() == 1; }, WAIT_MS));
    EXPECT_EQ(asked("GET", "/admin/summary"), 1u);
    for (const char* path : {"/staff", "/journal", "/diagnostics", "/glossary", "/admin/waits"}) {
        EXPECT_EQ(asked("GET", path), 0u) << path;
    }

    // A section is made once, however often it is shown.
    window.кнопка("сотрудники")->click();
    window.кнопка("сотрудники")->click();
    // The funnel and the staff section: the second click added no page, and the single /staff
    // request shows that it did not reload either.
    EXPECT_EQ(window.стопка()->count(), 2);
    EXPECT_EQ(asked("GET", "/staff"), 1u);
    EXPECT_EQ(window.раздел(), "сотрудники");
    EXPECT_TRUE(window.кнопка("сотрудники")->property("sel").toBool());
    EXPECT_FALSE(window.кнопка("сводка")->property("sel").toBool());
    // An unknown key changes nothing once a section is shown.
    window.показать_раздел("нет_такого");
    EXPECT_EQ(window.раздел(), "сотрудники");
    EXPECT_TRUE(windows.asked().empty());
}

// At opening there is no earlier section to stay on, so an unknown key falls back to the funnel;
// later, as the test above shows, it is ignored.
TEST_F(AdminWindow, UnknownFirstSectionShowsTheFunnel) {
    ОкноАдминистратора window(admin(), nullptr, std::nullopt, "архив");
    EXPECT_EQ(window.раздел(), "сводка");
    EXPECT_TRUE(window.кнопка("сводка")->property("sel").toBool());
}

// Each window here opens on the staff section, which keeps the funnel's own loading out of the
// test.
TEST_F(AdminWindow, PersonLine) {
    // Given by the opener: the login stands in for an empty name.
    nostrel::client::Я я;
    я.login = "ivanova";
    я.name = "   ";
    ОкноАдминистратора given(admin(), nullptr, я, "сотрудники");
    // isHidden() and not isVisible(): the window is never shown, so isVisible() would be false for
    // its children whatever the person line does.
    EXPECT_FALSE(given.человек()->isHidden());
    EXPECT_EQ(given.человек()->text(), "ivanova\nадминистратор");
    // Plain text keeps a name containing something like "<b>" from being taken as markup.
    EXPECT_EQ(given.человек()->textFormat(), Qt::PlainText);

    // Asked from the server.
    ОкноАдминистратора asked_window(admin(), nullptr, std::nullopt, "сотрудники");
    ASSERT_TRUE(
        testing_support::spin_until([&] { return !asked_window.человек()->isHidden(); }, WAIT_MS));
    EXPECT_EQ(asked_window.человек()->text(), "Иванова Анна Сергеевна\nадминистратор");

    // The server cannot say: no line.
    standin->fault({{"path", "/me"}, {"kind", "unavailable"}, {"count", 5}});
    const std::size_t before = asked("GET", "/me");
    ОкноАдминистратора failed(admin(), nullptr, std::nullopt, "сотрудники");
    // The order of the two waits matters. First the request must be seen to arrive, then the
    // background work must end; the second wait alone could pass before the work had begun.
    ASSERT_TRUE(testing_support::spin_until([&] { return asked("GET", "/me") > before; }, WAIT_MS));
    ASSERT_TRUE(testing_support::spin_until([&] { return nostrel::поток::идут() == 0; }, WAIT_MS));
    EXPECT_TRUE(failed.человек()->isHidden());
}

TEST_F(AdminWindow, ClosingStopsTheFunnel) {
    // Held by pointer so that the test can destroy the window at a chosen moment, further down.
    auto window = std::make_unique<ОкноАдминистратора>(admin());
    window->show();
    СводкаПанель* panel = funnel(*window);
    ASSERT_TRUE(testing_support::spin_until([&] { return panel->заполнений() == 1; }, WAIT_MS));
    EXPECT_TRUE(panel->таймер().isActive());

    // A reload in flight when the window closes never reaches the panel.
    standin->fault({{"path", "/admin/summary"}, {"kind", "delay"}, {"ms", 700}});
    // A new person makes the delayed answer differ from what the panel already shows.
    seed({{"people", {{{"login", "late"}, {"name", "Опоздавший"}}}}});
    panel->загрузить();
    window->close();
    EXPECT_FALSE(panel->таймер().isActive());
    ASSERT_TRUE(testing_support::spin_until([&] { return nostrel::поток::идут() == 0; }, WAIT_MS));
    // The work is over by now, but its result may still be queued for this thread. The turn lets
    // it be delivered, so the unchanged fill count means that it was dropped.
    AdminTest::turn(50);
    EXPECT_EQ(panel->заполнений(), 1);
    const std::size_t summaries = asked("GET", "/admin/summary");
    // The first load and the reload: the second request did reach the server, and only its answer
    // was discarded.
    EXPECT_EQ(summaries, 2u);

    // Destroying the window with a reload in flight is safe too.
    window->show();
    EXPECT_TRUE(panel->таймер().isActive());  // shown again: reloads resume
    standin->fault({{"path", "/admin/summary"}, {"kind", "delay"}, {"ms", 500}});
    panel->загрузить();
    // The window goes while the answer is held back for 500 ms. The wait and the turn below then
    // let the work finish with its panel already destroyed.
    window.reset();
    ASSERT_TRUE(testing_support::spin_until([&] { return nostrel::поток::идут() == 0; }, WAIT_MS));
    AdminTest::turn(50);
}

}  // namespace
