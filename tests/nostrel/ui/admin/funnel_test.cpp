// The usage funnel against the stand-in: reloads off the window thread, a
// failure kept in the queue block, sorting by numbers and times, the people
// behind, and what a reload keeps.
#include <gtest/gtest.h>

#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <limits>
#include <map>

#include "admin_fixture.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/admin/svodka_panel.h"
#include "small_windows.h"
#include "tests/support/spin.h"

namespace {

using admin_testing::AdminTest;
using admin_testing::WAIT_MS;
using nostrel::ui::СводкаПанель;
using tolvern::Json;

class Funnel : public AdminTest {
protected:
    // Waits until the panel has answered `n` loads in all.
    static void answered(const int& answers, int n) {
        // The counter comes by reference because the panel's callback raises it while the event
        // loop turns here; a copy would never change. The number is a running total, so a test
        // asks for 1, then 2, and so on.
        EXPECT_TRUE(testing_support::spin_until([&] { return answers >= n; }, WAIT_MS))
            << "answered " << answers << " of " << n << " loads";
    }

    // The rows' logins in the order shown.
    static QStringList order(const СводкаПанель& panel) {
        // The login is read from Qt::UserRole of the first column, so the order can be checked
        // whatever text the cell displays.
        QStringList out;
        for (int r = 0; r < panel.модель()->rowCount(); ++r) {
            out << panel.модель()->index(r, 0).data(Qt::UserRole).toString();
        }
        return out;
    }
};

TEST_F(Funnel, FailureKeepsTheNumbersUntilTheNextLoad) {
    seed({{"people",
           {{{"login", "a1"}, {"name", "Первый"}, {"meetings", 3}},
            {{"login", "a2"}, {"name", "Второй"}, {"signed_in", false}}}}});
    СводкаПанель panel(admin());
    int answers = 0;
    // The first load is not requested by the test: creating the panel starts it. Its answer
    // arrives through the event loop, so a callback set right after construction still catches it,
    // and until then the number shows a dash.
    panel.после_ответа = [&] { ++answers; };
    EXPECT_EQ(panel.число(0)->text(), "—");
    answered(answers, 1);
    const QString staff = panel.число(0)->text();
    EXPECT_EQ(staff, "6");  // four of the stand-in and two here
    EXPECT_TRUE(panel.потери()->text().startsWith("Не заходили: "));
    const QString meetings = panel.встречи()->text();

    // The test never removes this fault, yet the third load has to succeed, so the fault must be
    // spent by a single request.
    standin->fault({{"path", "/admin/summary"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", R"({"detail":"База <занята> & недоступна"})"}});
    panel.кнопка_обновить()->click();
    answered(answers, 2);
    EXPECT_TRUE(panel.очередь()->text().contains("Сервер не ответил: "))
        << panel.очередь()->text().toStdString();
    // The server's words are shown as text, not markup.
    EXPECT_TRUE(panel.очередь()->text().contains("&lt;занята&gt; &amp;"));
    // Compared with the texts saved after the first answer: a failed load may change the queue
    // block but must not blank or reset the numbers.
    EXPECT_EQ(panel.число(0)->text(), staff);
    EXPECT_EQ(panel.встречи()->text(), meetings);

    panel.кнопка_обновить()->click();
    answered(answers, 3);
    EXPECT_FALSE(panel.очередь()->text().contains("Сервер не ответил"));
}

TEST_F(Funnel, SortsNumbersAsNumbersAndSignInsByTime) {
    // The values are chosen so that sorting by text would fail. As text, "10" comes before "2" and
    // "9"; the sign-ins as displayed would run 05.09, 17.08, 31.12, the exact reverse of their
    // order in time.
    seed({{"people",
           {{{"login", "p9"},
             {"name", "Девять"},
             {"meetings", 9},
             {"last_seen", "2026-09-05T10:14:00"}},
            {{"login", "p10"},
             {"name", "Десять"},
             {"meetings", 10},
             {"last_seen", "2026-08-17T08:00:00"}},
            {{"login", "p2"},
             {"name", "Два"},
             {"meetings", 2},
             {"last_seen", "2025-12-31T23:00:00"}}}}});
    СводкаПанель panel(admin());
    int answers = 0;
    panel.после_ответа = [&] { ++answers; };
    answered(answers, 1);
    auto* table = panel.таблица();
    table->sortByColumn(nostrel::сводка::ВСТРЕЧ, Qt::AscendingOrder);
    QStringList rows = order(panel);
    EXPECT_LT(rows.indexOf("p2"), rows.indexOf("p9"));
    EXPECT_LT(rows.indexOf("p9"), rows.indexOf("p10"));
    table->sortByColumn(nostrel::сводка::ВХОД, Qt::AscendingOrder);
    rows = order(panel);
    EXPECT_LT(rows.indexOf("p2"), rows.indexOf("p10"));  // "31.12" of last year first
    EXPECT_LT(rows.indexOf("p10"), rows.indexOf("p9"));  // "17.08" before "05.09"
    // The row is looked up again after the second sort, since sorting moves people to other rows.
    const int p9 = static_cast<int>(rows.indexOf("p9"));
    EXPECT_EQ(panel.модель()->index(p9, nostrel::сводка::ВХОД).data().toString(), "05.09, 10:14");
    // The cell has to hold a number and not its text, which is what lets 9 sort before 10.
    EXPECT_EQ(panel.модель()->index(p9, nostrel::сводка::ВСТРЕЧ).data().typeId(),
              QMetaType::LongLong);

    // A reload keeps the sort column.
    seed({{"people", {{{"login", "p0"}, {"name", "Ноль"}, {"last_seen", "2020-01-01T00:00:00"}}}}});
    panel.загрузить();
    answered(answers, 2);
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), nostrel::сводка::ВХОД);
    rows = order(panel);
    // The person p2 comes from the first seed and must still be listed: indexOf gives -1 for a
    // missing login, and no position is below that. Seeding therefore adds people and does not
    // clear the earlier ones.
    EXPECT_LT(rows.indexOf("p0"), rows.indexOf("p2"));
}

TEST_F(Funnel, FreshestVersionIsTheNewestNotTheGreatestText) {
    // As text "0.3.9" is greater than "0.3.23", because "9" is greater than "2"; compared by
    // parts, 23 is greater than 9. Taking the greatest text would make 0.3.9 the freshest.
    seed({{"people",
           {{{"login", "n1"}, {"name", "Новый"}, {"version", "0.3.23"}},
            {{"login", "n2"}, {"name", "Новый 2"}, {"version", "0.3.23"}},
            {{"login", "o1"}, {"name", "Старый"}, {"version", "0.3.9"}},
            {{"login", "never"},
             {"name", "Никогда"},
             {"version", "0.3.9"},
             {"signed_in", false}}}}});
    testing_support::ScriptedWindows windows;
    СводкаПанель panel(admin());
    int answers = 0;
    panel.после_ответа = [&] { ++answers; };
    answered(answers, 1);
    EXPECT_TRUE(panel.версии()->text().startsWith("Версии виджета: "));
    EXPECT_EQ(panel.версии()->textFormat(), Qt::PlainText);
    // The answer is queued before the click, because the question is asked and answered inside
    // click(); the list of questions is checked straight after it.
    windows.answer(testing_support::ScriptedWindows::cancel());
    panel.кнопка_позвать()->click();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Позвать обновиться");
    EXPECT_EQ(windows.asked()[0].да, "Позвать");
    // o1 is behind; so are the stand-in's own people who signed in without a
    // version (ivanova, by the sign-in of this test).
    const QString question = windows.asked()[0].текст;
    const long long behind = nostrel::сводка::отстали(admin().сводка(), "0.3.23");
    EXPECT_TRUE(question.contains(QStringLiteral("Сейчас отстали: %1.").arg(behind)))
        << question.toStdString();
    EXPECT_GE(behind, 1);
    EXPECT_EQ(asked("POST", "/admin/nudge"), 0u);  // cancelled

    // Confirmed without a published build: the server's refusal is shown.
    windows.answer(testing_support::ScriptedWindows::yes());
    panel.кнопка_позвать()->click();
    // The three are the cancelled question, the confirmed one and, at index 2, the warning with
    // the refusal.
    ASSERT_EQ(windows.asked().size(), 3u);
    EXPECT_EQ(windows.asked()[2].вид, nostrel::ui::окна::Вид::предупредить);
    EXPECT_EQ(windows.asked()[2].текст, "Сборка ещё не выложена — звать не на что");
}

TEST_F(Funnel, HidingStopsReloadsAndShowingResumes) {
    QWidget holder;
    auto* panel = new СводкаПанель(admin(), &holder);
    holder.show();
    EXPECT_TRUE(panel->таймер().isActive());
    EXPECT_EQ(panel->таймер().interval(), 20000);
    // The holder stays visible, so it is the panel's own hiding that must stop the timer.
    panel->hide();
    EXPECT_FALSE(panel->таймер().isActive());
    panel->show();
    EXPECT_TRUE(panel->таймер().isActive());
    // Unlike hiding, this stops the timer while the panel is still on the screen.
    panel->остановить();
    EXPECT_FALSE(panel->таймер().isActive());
    // This test waits for no answer, so a load may still be running. The background work has to
    // drain before the holder destroys the panel.
    ASSERT_TRUE(testing_support::spin_until([&] { return nostrel::поток::идут() == 0; }, WAIT_MS));
}

TEST_F(Funnel, ASlowReloadNeitherHoldsTheWindowNorPilesUp) {
    СводкаПанель panel(admin());
    int answers = 0;
    panel.после_ответа = [&] { ++answers; };
    answered(answers, 1);
    // Taken after the first answer, so the panel's opening load is already in the count and the
    // final comparison sees just what comes later.
    const std::size_t before = asked("GET", "/admin/summary");

    // With a 1500 ms delay and a 10 ms ticker, about 150 ticks are possible. Asking for more than
    // 20 leaves room for a slow machine, while a blocked window thread would give next to none.
    standin->fault({{"path", "/admin/summary"}, {"kind", "delay"}, {"ms", 1500}});
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    panel.загрузить();
    EXPECT_TRUE(panel.грузится());
    panel.загрузить();  // a tick while a reload runs starts none
    panel.кнопка_обновить()->click();
    answered(answers, 2);
    ticker.stop();
    EXPECT_GT(ticks, 20);  // the event loop kept turning meanwhile
    // Three attempts were made, two calls and a click, but a single request may reach the server.
    EXPECT_EQ(asked("GET", "/admin/summary"), before + 1);
}

TEST_F(Funnel, AReloadKeepsScrollPositionAndCurrentPerson) {
    // Two hundred people make the table far taller than its window, so the scroll bar has a real
    // range to keep a position in.
    seed({{"count", 200}, {"meetings", 300}});
    QWidget holder;
    holder.resize(900, 700);
    auto* panel = new СводкаПанель(admin(), &holder);
    panel->resize(900, 700);
    holder.show();
    int answers = 0;
    panel->после_ответа = [&] { ++answers; };
    answered(answers, 1);
    const int fills = panel->заполнений();
    auto* table = panel->таблица();
    // Qt puts off laying out the rows; doing it now gives the scroll bar its final range before
    // the test reads the maximum.
    table->doItemsLayout();
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    const int row = static_cast<int>(panel->модель()->rowCount() / 2);
    table->selectRow(row);
    // The person is remembered by login, not by row, because a reload may put the same person on
    // another row.
    const QString person = table->currentIndex().data(Qt::UserRole).toString();
    // Scrolling comes after the selection, since making a row current can itself scroll the view
    // to it.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();

    // The same people: at most the administrator's own last contact moved
    // (every request marks it), so no row but that one is touched.
    QSignalSpy resets(panel->модель(), &QAbstractItemModel::modelReset);
    // The spies are created after the first fill, so they count just what the later reloads do.
    QSignalSpy changes(panel->модель(), &QAbstractItemModel::dataChanged);
    panel->загрузить();
    answered(answers, 2);
    EXPECT_LE(panel->заполнений(), fills + 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_LE(changes.count(), 1);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(table->currentIndex().data(Qt::UserRole).toString(), person);

    // Other people: the rows are replaced, with the place and the person kept.
    seed({{"people", {{{"login", "zz-new"}, {"name", "Яковлев"}}}}});
    panel->загрузить();
    answered(answers, 3);
    // A new login means that the set of people differs, so this time the model must reset; the
    // view loses its place on a reset, and the panel has to put back both scroll and current row.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(table->currentIndex().data(Qt::UserRole).toString(), person);

    // The same people with one changed, sorted by the changed column: the row
    // moves, the rest stays, and every row says what the server says.
    table->sortByColumn(nostrel::сводка::МИНУТ, Qt::DescendingOrder);
    // After the new sort the same row number holds another person, so the selection and the
    // remembered login are taken afresh.
    table->selectRow(row);
    const QString chosen = table->currentIndex().data(Qt::UserRole).toString();
    // The duration is in seconds: 60 * 100000 = 6000000 s, or 100000 minutes. That is enough to
    // carry the meeting's owner to the top of the descending order.
    standin->control("POST", "/_test/meetings/1", {{"duration", 60.0 * 100000}});
    panel->загрузить();
    answered(answers, 4);
    // The count is still the one reset from the step before, so this change has added none.
    EXPECT_EQ(resets.count(), 1);  // updated in place
    EXPECT_EQ(table->currentIndex().data(Qt::UserRole).toString(), chosen);
    std::map<QString, long long> minutes;
    const Json summary = admin().сводка();
    for (const Json& p : summary["people"]) {
        minutes[QString::fromStdString(p["login"].get<std::string>())] =
            p["minutes"].get<long long>();
    }
    // The map holds each login once, so equal sizes rule out both a lost person and a row shown
    // twice.
    ASSERT_EQ(static_cast<std::size_t>(panel->модель()->rowCount()), minutes.size());
    // Starting from the largest value lets the first row pass. The comparison below allows
    // equality, since many people may have the same minutes.
    long long previous = std::numeric_limits<long long>::max();
    for (int r = 0; r < panel->модель()->rowCount(); ++r) {
        const auto& row_person = panel->модель()->человек(r);
        EXPECT_EQ(row_person.минут, minutes[row_person.логин]) << row_person.логин.toStdString();
        EXPECT_LE(row_person.минут, previous);
        previous = row_person.минут;
    }
    EXPECT_GE(panel->модель()->человек(0).минут, 100000);  // the changed one came first
    ASSERT_TRUE(testing_support::spin_until([&] { return nostrel::поток::идут() == 0; }, WAIT_MS));
}

TEST_F(Funnel, MarkupInANameIsShownAsText) {
    // The queued meeting is what brings this name into the queue block, where it is checked first.
    seed({{"people",
           {{{"login", "tag"}, {"name", "<b>Жирный</b> & Co"}, {"meetings", 1}, {"queued", 1}}}}});
    СводкаПанель panel(admin());
    int answers = 0;
    panel.после_ответа = [&] { ++answers; };
    answered(answers, 1);
    const QString queue = panel.очередь()->text();
    EXPECT_TRUE(queue.contains("&lt;b&gt;Жирный&lt;/b&gt; &amp; Co")) << queue.toStdString();
    EXPECT_FALSE(queue.contains("<b>Жирный"));
    // The lookup gives -1 for an unknown login, so the row is checked before it is used as an
    // index.
    const int r = panel.модель()->строка("tag");
    ASSERT_GE(r, 0);
    // The cell keeps the raw name, unlike the queue block: escaping belongs where the text is read
    // as markup, and here it would show up as "&lt;b&gt;".
    EXPECT_EQ(panel.модель()->index(r, 0).data().toString(), "<b>Жирный</b> & Co");
}

TEST_F(Funnel, TitleLooksTheSameUnderAnotherWindowsSheet) {
    // The settings window's sheet makes "раздел" a 22 px heading; the funnel
    // inside the administrator's window keeps its own 15 px title.
    QDialog settings;
    // Qt passes a parent's style sheet on to child windows too, so this rule reaches the
    // administrator's window through its parent.
    settings.setStyleSheet("QLabel#раздел { font-size: 22px; font-weight: 700; }");
    nostrel::ui::ОкноАдминистратора window(admin(), &settings);
    window.show();
    // The cast is not checked at run time; it relies on the panel registered as "сводка" being of
    // this type.
    auto* panel = static_cast<СводкаПанель*>(window.панель("сводка"));
    // A style sheet's font takes effect when the widget is polished, so reading the font earlier
    // could miss the sheet.
    panel->заголовок_очереди()->ensurePolished();
    EXPECT_EQ(panel->заголовок_очереди()->font().pixelSize(), 15);
    EXPECT_EQ(panel->заголовок_очереди()->font().weight(), QFont::DemiBold);
    auto* button = window.кнопка("сотрудники");
    button->ensurePolished();
    EXPECT_NE(button->font().pixelSize(), 22);
    window.close();
    ASSERT_TRUE(testing_support::spin_until([&] { return nostrel::поток::идут() == 0; }, WAIT_MS));
}

}  // namespace

namespace {

// The login doubles as the displayed name, and the fields not set here keep their defaults.
nostrel::сводка::Человек person(const char* login, long long meetings) {
    nostrel::сводка::Человек p;
    p.логин = QString::fromUtf8(login);
    p.кто = p.логин;
    p.встреч = meetings;
    return p;
}

TEST(PeopleModel, UpdatesInPlaceOnlyForTheSamePeople) {
    nostrel::ui::МодельЛюдей model;
    // The sort is chosen while the model is still empty and must apply to rows that come later:
    // "b" with 9 goes above "a" with 10 although it is passed second.
    model.sort(nostrel::сводка::ВСТРЕЧ, Qt::AscendingOrder);
    EXPECT_TRUE(model.заменить({person("a", 10), person("b", 9)}));
    EXPECT_EQ(model.человек(0).логин, "b");
    // The same people, one changed: in place, and sorted again.
    EXPECT_FALSE(model.заменить({person("a", 10), person("b", 11)}));
    // With "b" raised from 9 to 11, "a" with 10 becomes the smaller and moves to the top, even
    // though the rows were not replaced.
    EXPECT_EQ(model.человек(0).логин, "a");
    EXPECT_EQ(model.человек(1).встреч, 11);
    // One login twice, or someone else: replaced whole, nobody stale kept.
    EXPECT_TRUE(model.заменить({person("a", 1), person("a", 2)}));
    EXPECT_EQ(model.строка("b"), -1);
    EXPECT_TRUE(model.заменить({person("c", 1), person("a", 2)}));
    // Ascending by meetings, "c" with 1 stands above "a" with 2, so the lookup by login must
    // follow the sorted rows.
    EXPECT_EQ(model.строка("c"), 0);
}

}  // namespace
