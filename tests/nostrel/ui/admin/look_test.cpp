// The administrator's window opened the way an administrator opens it, from
// the settings window, rendered offscreen at its smallest size (PNG files
// kept as test artefacts in build/<preset>/test-artefacts/admin/): the funnel
// shows its queue lines and the button "Журнал ожиданий" whole.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/admin/svodka_panel.h"
#include "nostrel/ui/look/stil.h"
#include "settings_bench.h"
#include "spin.h"
#include "tolvern/files.h"

using namespace nostrel::ui;
using settings_bench::WAIT_MS;
using testing_support::spin_until;
using tolvern::Json;
namespace fs = std::filesystem;

namespace {

QImage render(QWidget* w, const std::string& name) {
    w->show();
    w->ensurePolished();
    QApplication::processEvents();
    QImage image = w->grab().toImage();
    const fs::path dir = testing_support::build_dir() / "test-artefacts" / "admin";
    fs::create_directories(dir);
    const fs::path file = dir / tolvern::u8path(name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(tolvern::path_text(file)))) << name;
    return image;
}

// The rectangle of `w` in the coordinates of `root`.
QRect in(QWidget* root, QWidget* w) {
    return QRect(w->mapTo(root, QPoint(0, 0)), w->size());
}

// The part of `w` that can be seen in `root`: clipped by every ancestor.
QRect seen(QWidget* root, QWidget* w) {
    QRect r = in(root, w);
    for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget()) {
        r &= in(root, p);
    }
    return r & root->rect();
}

QPushButton* button(QWidget* root, const QString& text) {
    for (QPushButton* b : root->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

}  // namespace

class AdminLook : public settings_bench::SettingsTest {
protected:
    // The administrator's window as the settings window opens it, its
    // funnel loaded.
    ОкноАдминистратора* open_admin(SetupWindow& settings) {
        EXPECT_TRUE(spin_until([&] { return settings.кто_я_известен(); }, WAIT_MS));
        settings.открыть_администрирование();
        ОкноАдминистратора* admin = settings.окно_администратора();
        if (!admin) {
            ADD_FAILURE() << "no administrator's window";
            return nullptr;
        }
        auto* funnel = dynamic_cast<СводкаПанель*>(admin->панель(QStringLiteral("сводка")));
        EXPECT_NE(funnel, nullptr);
        EXPECT_TRUE(spin_until(
            [&] { return funnel && funnel->число(0)->text() != QStringLiteral("—"); }, WAIT_MS));
        EXPECT_TRUE(spin_until([&] { return admin->человек()->isVisible(); }, WAIT_MS));
        return admin;
    }
};

TEST_F(AdminLook, TheFunnelShowsTheQueueAndItsButtonAtTheSmallestSize) {
    // Three people waiting: three queue lines under the bold first one.
    standin->control(
        "POST", "/_test/agency",
        {{"people",
          {{{"login", "q1"}, {"name", "Очередная Анна"}, {"meetings", 1}, {"queued", 1}},
           {{"login", "q2"}, {"name", "Очередной Борис"}, {"meetings", 1}, {"queued", 1}},
           {{"login", "q3"}, {"name", "Очередной Виктор"}, {"meetings", 1}, {"queued", 1}}}}});
    auto settings = open(me);
    ОкноАдминистратора* admin = open_admin(*settings);
    ASSERT_NE(admin, nullptr);
    admin->resize(admin->minimumSize());
    QApplication::processEvents();
    ASSERT_EQ(admin->size(), QSize(760, 480));
    render(admin, "funnel-760x480");

    auto* funnel = dynamic_cast<СводкаПанель*>(admin->панель(QStringLiteral("сводка")));
    ASSERT_NE(funnel, nullptr);
    ASSERT_TRUE(funnel->очередь()->text().contains(QStringLiteral("Очередной Борис")));

    // Every line of the queue block has the height its text needs, and the
    // block can be brought into view whole.
    for (QLabel* label : {funnel->заголовок_очереди(), funnel->очередь(), funnel->ожидание()}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        auto* area = qobject_cast<QScrollArea*>(
            funnel->findChild<QScrollArea*>(QString(), Qt::FindChildrenRecursively));
        if (area && seen(admin, label).height() < label->height()) {
            area->ensureWidgetVisible(label, 0, 0);
            QApplication::processEvents();
        }
        EXPECT_EQ(seen(admin, label).size(), label->size())
            << "seen " << seen(admin, label).height() << " of " << label->height();
    }

    QPushButton* waits = button(funnel, QStringLiteral("Журнал ожиданий"));
    ASSERT_NE(waits, nullptr);
    EXPECT_GE(waits->width(), waits->sizeHint().width()) << "the caption whole";
    EXPECT_EQ(seen(admin, waits).size(), waits->size());
    render(admin, "funnel-760x480-queue-in-view");
}
