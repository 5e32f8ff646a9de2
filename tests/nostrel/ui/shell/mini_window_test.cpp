/*
 * Exercises the small recording panel on its own, without the tray. Every test builds a fresh
 * MiniWindow, feeds it state through refresh() and the calls that raise signs, highlights or the
 * silent-side line, and reads the outcome from child widgets, geometry, tooltips and signals, so
 * no test depends on another. Blinking is stepped by hand through мигнуть(), apart from one wait
 * for the real timer. Checks of visibility need show() first, since a child of a hidden window
 * never counts as visible.
 */
#include "nostrel/ui/shell/mini_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using nostrel::ui::MiniWindow;

// The dot has one resting colour and two recording phases, bright and dark. мигнуть() swaps the
// phases only while recording, so the test follows the colour through start, a manual step, a
// repeated refresh, a timer tick and the stop.
TEST(MiniWindow, RecordingShowsStopAndBlinksTheDotThenRestsWhenStopped) {
    MiniWindow panel;
    panel.show();
    EXPECT_EQ(panel.кнопка_записи()->text(), QStringLiteral("  Записать"));
    EXPECT_EQ(panel.цвет_точки(), QStringLiteral("#EDEDED"));

    panel.refresh(true, 5, 0, QStringLiteral("Идёт запись — 00:05"));
    EXPECT_EQ(panel.кнопка_записи()->text(), QStringLiteral("  Остановить"));
    EXPECT_EQ(panel.цвет_точки(), QStringLiteral("#DB2323"));
    // The colour is checked twice: as the panel reports it and in the style sheet of the dot, so a
    // phase that changes without reaching the widget fails.
    EXPECT_TRUE(panel.точка()->styleSheet().contains(QStringLiteral("#DB2323")));
    panel.мигнуть();
    EXPECT_EQ(panel.цвет_точки(), QStringLiteral("#5E1717"));
    EXPECT_TRUE(panel.точка()->styleSheet().contains(QStringLiteral("#5E1717")));
    // A refresh in the same state does not reset the phase.
    panel.refresh(true, 6, 0, QStringLiteral("Идёт запись — 00:06"));
    EXPECT_EQ(panel.цвет_точки(), QStringLiteral("#5E1717"));
    // The real timer alternates the dot.
    QTest::qWait(MiniWindow::МИГАНИЕ_МС + 200);
    // The manual step left the dot dark, so one tick makes it bright again. The wait is one period
    // plus 200 ms of slack; a second tick within it would bring the dark phase back and fail the
    // check.
    EXPECT_EQ(panel.цвет_точки(), QStringLiteral("#DB2323"));

    panel.refresh(false, 0, 0, QStringLiteral("Готов к записи"));
    EXPECT_EQ(panel.кнопка_записи()->text(), QStringLiteral("  Записать"));
    EXPECT_EQ(panel.цвет_точки(), QStringLiteral("#EDEDED"));
    // A blink that comes after the stop must leave the resting colour alone.
    panel.мигнуть();
    EXPECT_EQ(panel.цвет_точки(), QStringLiteral("#EDEDED"));
}

// The third argument of refresh() adds a second line to the tooltip: with 0 the hint stands alone,
// with 2 it is followed by "Ждут отправки: 2". The panel is not shown here, so the tooltip has to
// be set without waiting for it to appear.
TEST(MiniWindow, TooltipIsTheHintWithTheShortStateUnlessReady) {
    MiniWindow panel;
    panel.refresh(false, 0, 0, QStringLiteral("Готов к записи"));
    EXPECT_EQ(panel.toolTip(), QStringLiteral("Готов к записи"));
    panel.refresh(false, 0, 2, QStringLiteral("подсказка"));
    EXPECT_EQ(panel.toolTip(), QStringLiteral("подсказка\nЖдут отправки: 2"));
}

// The logo lets the mouse through for dragging; hovering it still tells how
// to drag, elsewhere the panel tells its state.
TEST(MiniWindow, TheHandleShowsItsOwnTooltip) {
    MiniWindow panel;
    panel.show();
    panel.refresh(true, 5, 0, QStringLiteral("Идёт запись — 00:05"));
    auto* handle = panel.findChild<QLabel*>(QStringLiteral("handle"));
    ASSERT_TRUE(handle);
    // The help event goes straight to the panel, in the panel's own coordinates, because the logo
    // does not take mouse events itself. The panel therefore has to work out from the position
    // which text to show.
    auto hover = [&](QPoint at) {
        QHelpEvent help(QEvent::ToolTip, at, panel.mapToGlobal(at));
        QApplication::sendEvent(&panel, &help);
        return QToolTip::text();
    };
    EXPECT_EQ(hover(handle->geometry().center()), QStringLiteral("Перетащите панель за логотип"));
    QToolTip::hideText();
    // Away from the logo the panel's general tooltip must appear, the one that refresh() keeps up
    // to date.
    EXPECT_EQ(hover(panel.точка()->geometry().center()), panel.toolTip());
    EXPECT_TRUE(panel.toolTip().startsWith(QStringLiteral("Идёт запись — 00:05")));
    QToolTip::hideText();
}

// The width follows the record button both ways.
TEST(MiniWindow, TheWidthFollowsTheContentsBothWays) {
    MiniWindow panel;
    panel.show();
    // Layout changes are carried out through posted events, so they are processed before each
    // width is read; otherwise the old width could be measured.
    QApplication::processEvents();
    const int resting = panel.width();
    panel.refresh(true, 5, 0, QStringLiteral("Идёт запись"));
    QApplication::processEvents();
    const int recording = panel.width();
    EXPECT_GT(recording, resting) << "«Остановить» is wider than «Записать»";
    EXPECT_EQ(panel.кнопка_записи()->width(), panel.кнопка_записи()->sizeHint().width());
    panel.refresh(false, 0, 0, QStringLiteral("Готов к записи"));
    QApplication::processEvents();
    // Exact equality shows that the panel shrinks back and does not keep the wider size it had
    // while recording.
    EXPECT_EQ(panel.width(), resting);
    EXPECT_EQ(panel.height(), MiniWindow::ВЫСОТА);
}

// Two requests, to update and to sign in, share a single sign. While both are raised the sign-in
// text wins, and the sign goes only when both are withdrawn.
TEST(MiniWindow, SettingsSignPrefersTheSignInTooltip) {
    MiniWindow panel;
    panel.show();
    QLabel* sign = panel.знак(QStringLiteral("обновление"));
    EXPECT_FALSE(sign->isVisible());
    panel.позвать_обновиться(true);
    EXPECT_TRUE(sign->isVisible());
    EXPECT_EQ(sign->toolTip(), QStringLiteral("Есть новая версия — откройте настройки"));
    panel.позвать_войти(true);
    EXPECT_TRUE(sign->isVisible());
    EXPECT_EQ(sign->toolTip(),
              QStringLiteral("Войдите через SSO в настройках. Запись сохранится на компьютере"));
    panel.позвать_обновиться(false);
    panel.позвать_войти(false);
    EXPECT_FALSE(sign->isVisible());
    // The sign sits on the top-right corner of the settings button.
    panel.позвать_войти(true);
    QPushButton* b = panel.кнопка(QStringLiteral("настройки"));
    // QRect::right() is the last pixel inside the button, so the sign reaches 2 pixels past it.
    // For example, with right() at 139 and a sign 10 wide, x is 132 and the sign covers 132 to
    // 141. It also starts one pixel above the button.
    EXPECT_EQ(sign->x(), b->geometry().right() - sign->width() + 3);
    EXPECT_EQ(sign->y(), b->geometry().top() - 1);
}

// For this sign the blink phase is its visibility. Raising it shows it at once, each мигнуть()
// toggles it, and raising it again while it is hidden must not make it reappear early.
TEST(MiniWindow, RecordsSignBlinksAndASecondCallDoesNotRestartIt) {
    MiniWindow panel;
    panel.show();
    QLabel* sign = panel.знак(QStringLiteral("записи"));
    panel.позвать_в_записи(true);
    EXPECT_TRUE(sign->isVisible());
    panel.мигнуть();
    EXPECT_FALSE(sign->isVisible());
    panel.позвать_в_записи(true);  // same state: the phase stays
    EXPECT_FALSE(sign->isVisible());
    panel.мигнуть();
    EXPECT_TRUE(sign->isVisible());
    panel.позвать_в_записи(false);
    EXPECT_FALSE(sign->isVisible());
    // Once withdrawn, the sign must not be brought back by a late blink.
    panel.мигнуть();
    EXPECT_FALSE(sign->isVisible());
}

TEST(MiniWindow, OpenedWindowsFillTheirButtonsOnly) {
    MiniWindow panel;
    panel.show();
    auto* записи = panel.кнопка(QStringLiteral("записи"));
    auto* настройки = panel.кнопка(QStringLiteral("настройки"));
    // The argument is the whole set of open windows, not an addition to the earlier one: a key
    // left out of the next call loses its highlight.
    panel.подсветить({QStringLiteral("записи"), QStringLiteral("настройки")});
    EXPECT_TRUE(записи->property("opened").toBool());
    EXPECT_TRUE(настройки->property("opened").toBool());
    // The property alone does not prove that the button was repainted, so a pixel near its top
    // edge is read from a rendered picture.
    QImage filled = записи->grab().toImage();
    EXPECT_EQ(filled.pixelColor(filled.width() / 2, 3).name(), QStringLiteral("#274bdb"));
    panel.подсветить({QStringLiteral("настройки")});
    EXPECT_FALSE(записи->property("opened").toBool());
    EXPECT_TRUE(настройки->property("opened").toBool());
    QImage cleared = записи->grab().toImage();
    EXPECT_NE(cleared.pixelColor(cleared.width() / 2, 3).name(), QStringLiteral("#274bdb"));
}

// The spies are attached before the clicks, and each count must be exactly 1, so a button wired to
// the wrong signal, or to two of them, is caught. click() works without the panel being shown.
TEST(MiniWindow, ButtonsEmitTheirSignalsAndTheLookIsRight) {
    MiniWindow panel;
    QSignalSpy record(&panel, &MiniWindow::record);
    QSignalSpy upload(&panel, &MiniWindow::upload);
    QSignalSpy records(&panel, &MiniWindow::showRecords);
    QSignalSpy settings(&panel, &MiniWindow::openSettings);
    QSignalSpy hide(&panel, &MiniWindow::hidePanel);
    panel.кнопка_записи()->click();
    for (const auto& key : MiniWindow::КЛЮЧИ) {
        panel.кнопка(key)->click();
    }
    EXPECT_EQ(record.count(), 1);
    EXPECT_EQ(upload.count(), 1);
    EXPECT_EQ(records.count(), 1);
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(hide.count(), 1);
    // The literal pins the height itself; a comparison with ВЫСОТА would still pass if the
    // constant changed.
    EXPECT_EQ(panel.height(), 64);
    EXPECT_EQ(panel.кнопка(QStringLiteral("записи"))->toolTip(), QStringLiteral("Мои записи"));
    EXPECT_EQ(panel.ручка()->toolTip(), QStringLiteral("Перетащите панель за логотип"));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(MiniWindow, DraggingTheSurfaceMovesTheWindow) {
    MiniWindow panel;
    panel.move(100, 100);
    panel.show();
    // The starting position is read after show() rather than taken from move(), so the final check
    // depends only on the distance dragged.
    const QPoint start = panel.pos();
    // Press on the logo handle: it lets the press through to the panel.
    const QPoint local = panel.ручка()->geometry().center();
    QTest::mousePress(&panel, Qt::LeftButton, {}, local);
    // The move is built by hand so that it carries the held left button and a matching global
    // position. A shift of (30, 20) from a window at (100, 100) must end at (130, 120).
    QMouseEvent move(QEvent::MouseMove, QPointF(local + QPoint(30, 20)),
                     QPointF(panel.mapToGlobal(local) + QPoint(30, 20)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &move);
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, local + QPoint(30, 20));
    EXPECT_EQ(panel.pos(), start + QPoint(30, 20));
}

// The silent-side line: absent while all is well (the panel as it always
// is), a line under the buttons while a side is not heard, and a click on it
// asks for the sound settings.
TEST(MiniWindow, SilentSideLineAppearsBelowTheButtonsAndOpensTheSoundSettings) {
    MiniWindow panel;
    panel.show();
    const QSize usual = panel.size();
    // An empty text while no line is shown must change nothing, not even the size.
    panel.показать_тишину({});
    EXPECT_EQ(panel.size(), usual);
    EXPECT_FALSE(panel.строка_тишины()->isVisible());

    const QString warning = QStringLiteral(
        "Не слышно собеседников — звук звонка может идти на другое устройство. Откройте "
        "настройки звука");
    panel.показать_тишину(warning);
    EXPECT_TRUE(panel.строка_тишины()->isVisible());
    EXPECT_EQ(panel.строка_тишины()->text(), warning);
    EXPECT_EQ(panel.width(), usual.width()) << "the line wraps within the panel's width";
    EXPECT_GT(panel.height(), MiniWindow::ВЫСОТА);
    // The buttons stay where they were.
    EXPECT_LT(panel.кнопка_записи()->geometry().bottom(), MiniWindow::ВЫСОТА);

    QSignalSpy opened(&panel, &MiniWindow::openSoundSettings);
    // The click goes to the line itself, which has to pass it on as the panel's openSoundSettings
    // signal.
    QTest::mouseClick(panel.строка_тишины(), Qt::LeftButton);
    EXPECT_EQ(opened.count(), 1);

    // Empty text also withdraws a shown line, and the panel must give back the height it had
    // added.
    panel.показать_тишину({});
    EXPECT_FALSE(panel.строка_тишины()->isVisible());
    EXPECT_EQ(panel.height(), MiniWindow::ВЫСОТА);
}
