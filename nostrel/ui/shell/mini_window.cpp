/*
 * Draws a small frameless bar, forwards its button clicks as signals and keeps only the display
 * state it is told from outside. The setters change a flag or a text and then redo just the parts
 * that depend on it: the dot, the two "!" signs, the line under the buttons or the progress
 * stripe. The signs belong to no layout, so разместить_знаки has to follow each change of the
 * buttons' positions. A single timer serves both recording_ and calling_, and it may stop only
 * when neither needs it. Dragging runs through press, move and release, with the grab offset held
 * in drag_.
 */
#include "nostrel/ui/shell/mini_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "nostrel/system/teksty.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/look/znachki.h"
#include "tolvern/files.h"

namespace nostrel::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Rules match by object name, so the names set in the constructor must stay equal to the ones
// here. The opened="true" selectors read a dynamic property that подсветить changes.
const QString ЛИСТ = QStringLiteral(
    "QLabel#handle { color: #9aa0a6; font-size: 15px; }"
    "QLabel#dot { color: #EDEDED; font-size: 13px; }"
    "QPushButton#record { color: white; background: #274BDB; border: none;"
    " padding: 8px 16px 8px 4px; border-radius: 15px; font-size: 13px; }"
    "QPushButton#record:hover { background: #1e3cb0; }"
    "QPushButton#icon { color: #c8ccd0; background: transparent; border: none;"
    " padding: 6px; border-radius: 8px; }"
    "QPushButton#icon:hover { background: #3a3a3a; color: white; }"
    "QPushButton#icon[opened=\"true\"] { background: #274BDB; color: white; }"
    "QPushButton#icon[opened=\"true\"]:hover { background: #3358E8; }"
    "QLabel#знак { color: white; background: #DB2323; border-radius: 7px;"
    " font-size: 10px; font-weight: bold; }"
    "QLabel#silence { color: #FFB4A8; font-size: 12px; }"
    "QLabel#silence:hover { color: white; text-decoration: underline; }");

const QString ПОДСКАЗКА_ОБНОВЛЕНИЯ = QStringLiteral("Есть новая версия — откройте настройки");
const QString ПОДСКАЗКА_ВХОДА =
    QStringLiteral("Войдите через SSO в настройках. Запись сохранится на компьютере");

}  // namespace

MiniWindow::MiniWindow(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    // Without a translucent window the corners outside the rounded path of paintEvent would be
    // filled.
    setAttribute(Qt::WA_TranslucentBackground);
    стиль::оформить(this);
    // Appended rather than set, so a sheet the panel already has survives, and on equal
    // specificity the later rules here win.
    setStyleSheet(styleSheet() + ЛИСТ);
    // Only the height is fixed. The width comes from the contents through adjustSize, here and
    // again in refresh.
    setFixedHeight(ВЫСОТА);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    column->addLayout(row);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(6);

    handle_ = new QLabel(this);
    handle_->setObjectName(QStringLiteral("handle"));
    handle_->setFixedWidth(32);
    handle_->setAlignment(Qt::AlignCenter);
    handle_->setToolTip(QStringLiteral("Перетащите панель за логотип"));
    // The handle lets presses through, so the panel itself is dragged.
    handle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(handle_);
    row->addSpacing(4);

    dot_ = new QLabel(QStringLiteral("●"), this);
    dot_->setObjectName(QStringLiteral("dot"));
    dot_->setFixedWidth(16);
    dot_->setAlignment(Qt::AlignCenter);
    row->addWidget(dot_);

    record_ = new QPushButton(QStringLiteral("  ") + q(тексты::record_button(false)), this);
    record_->setObjectName(QStringLiteral("record"));
    record_->setCursor(Qt::PointingHandCursor);
    connect(record_, &QPushButton::clicked, this, &MiniWindow::record);
    row->addWidget(record_);
    row->addSpacing(6);

    struct Описание {
        QString ключ;
        QString подсказка;
        void (MiniWindow::*сигнал)();
    };
    // Indexes into КЛЮЧИ tie each key to its tooltip and signal, so reordering that list means
    // reordering these rows. The keys "записи" and "настройки" must stay among them:
    // разместить_знаки looks up both buttons and uses them without a null check.
    const Описание описания[] = {
        {КЛЮЧИ[0], QStringLiteral("Загрузить готовую запись"), &MiniWindow::upload},
        {КЛЮЧИ[1], QStringLiteral("Мои записи"), &MiniWindow::showRecords},
        {КЛЮЧИ[2], QStringLiteral("Настройки"), &MiniWindow::openSettings},
        {КЛЮЧИ[3], QStringLiteral("Спрятать панель"), &MiniWindow::hidePanel},
    };
    for (const auto& о : описания) {
        auto* b = new QPushButton(this);
        b->setObjectName(QStringLiteral("icon"));
        b->setFixedSize(32, 32);
        b->setCursor(Qt::PointingHandCursor);
        b->setProperty("opened", false);
        значки::поставить_значок(b, о.ключ, о.подсказка);
        connect(b, &QPushButton::clicked, this, о.сигнал);
        buttons_[о.ключ] = b;
        row->addWidget(b);
    }

    // Signs are children of the panel but are added to no layout, so they can overlap a button's
    // corner. The fixed 14 by 14 size gives разместить_знаки a valid width even while a sign is
    // hidden.
    auto make_sign = [this](const QString& tip) {
        auto* s = new QLabel(QStringLiteral("!"), this);
        s->setObjectName(QStringLiteral("знак"));
        s->setFixedSize(14, 14);
        s->setAlignment(Qt::AlignCenter);
        s->setToolTip(tip);
        s->hide();
        return s;
    };
    sign_update_ = make_sign(ПОДСКАЗКА_ОБНОВЛЕНИЯ);
    sign_records_ = make_sign(QStringLiteral("Встреча готова — откройте «Мои записи»"));

    // Hidden while all is well, so the panel keeps its one row.
    silence_ = new QLabel(this);
    silence_->setObjectName(QStringLiteral("silence"));
    silence_->setWordWrap(true);
    // As wide as the buttons above it, never wider.
    silence_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    silence_->setContentsMargins(18, 0, 18, 10);
    silence_->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so eventFilter turns a left-button release on this label into
    // openSoundSettings.
    silence_->installEventFilter(this);
    silence_->hide();
    column->addWidget(silence_);

    blink_.setInterval(МИГАНИЕ_МС);
    connect(&blink_, &QTimer::timeout, this, &MiniWindow::мигнуть);

    // The logo and the dot get their contents first, and adjustSize comes last so that it measures
    // the finished row.
    нарисовать_логотип();
    покрасить_точку();
    adjustSize();
}

QPushButton* MiniWindow::кнопка(const QString& ключ) const {
    auto it = buttons_.find(ключ);
    return it == buttons_.end() ? nullptr : it->second;
}

// The keys name the signs, not the buttons they sit on: "обновление" is the sign on the
// "настройки" button, and it also serves the sign-in call. Any other key gives nullptr.
QLabel* MiniWindow::знак(const QString& ключ) const {
    if (ключ == QStringLiteral("обновление")) {
        return sign_update_;
    }
    if (ключ == QStringLiteral("записи")) {
        return sign_records_;
    }
    return nullptr;
}

void MiniWindow::refresh(bool recording, double seconds, int waiting, const QString& hint) {
    const QString text = QStringLiteral("  ") + q(тексты::record_button(recording));
    // Comparing first keeps repeated calls with an unchanged state from laying out and resizing
    // the panel each time.
    if (record_->text() != text) {
        record_->setText(text);
        // The panel is as wide as its contents: wider for "Остановить",
        // narrower again for "Записать". The buttons' row sits in the
        // panel's column, whose size hint would still hold the row's old
        // width: the column is brought up to date first.
        layout()->activate();
        adjustSize();
    }
    if (recording != recording_) {
        recording_ = recording;
        // Each recording starts with the bright phase, whatever phase the previous one ended in.
        lit_ = true;
        if (recording) {
            blink_.start();
        } else if (!calling_) {
            blink_.stop();
        }
        покрасить_точку();
    }
    QString tip = hint;
    const QString коротко = q(тексты::short_state(recording, seconds, waiting));
    // The idle state is recognised by its wording, so this literal has to match what short_state
    // returns for it. Any other state becomes a second line below the hint.
    if (коротко != QStringLiteral("Готов")) {
        tip += QLatin1Char('\n') + коротко;
    }
    setToolTip(tip);
}

void MiniWindow::позвать_обновиться(bool on) {
    update_ = on;
    обновить_знак_настроек();
}

void MiniWindow::позвать_войти(bool on) {
    login_ = on;
    обновить_знак_настроек();
}

// Two reasons share one sign. With both flags set the sign-in tooltip shows; once login_ is
// cleared, the sign stays visible and its tooltip turns to the update. It hides only when both
// flags are off.
void MiniWindow::обновить_знак_настроек() {
    sign_update_->setToolTip(login_ ? ПОДСКАЗКА_ВХОДА : ПОДСКАЗКА_ОБНОВЛЕНИЯ);
    const bool visible = login_ || update_;
    sign_update_->setVisible(visible);
    if (visible) {
        разместить_знаки();
    }
}

void MiniWindow::позвать_в_записи(bool on) {
    // A repeated call must not restart the timer or force the sign visible in the middle of a
    // blink.
    if (on == calling_) {
        return;
    }
    calling_ = on;
    sign_records_->setVisible(on);
    if (on) {
        разместить_знаки();
        blink_.start();
    } else if (!recording_) {
        blink_.stop();
    }
}

// One timer drives both blinks: the dot while recording, the records sign
// while it calls. Both share the 700 ms period.
void MiniWindow::мигнуть() {
    if (recording_) {
        lit_ = !lit_;
        покрасить_точку();
    }
    if (calling_) {
        // isVisible is also false while the whole panel is hidden. Each step then marks the sign
        // as shown, so it appears together with the panel.
        sign_records_->setVisible(!sign_records_->isVisible());
        if (sign_records_->isVisible()) {
            разместить_знаки();
        }
    }
}

// While recording, the colour alternates with lit_: #DB2323 at the start, #5E1717 after 700 ms,
// #DB2323 again after 1400 ms. When idle, lit_ has no effect.
QString MiniWindow::цвет_точки() const {
    if (!recording_) {
        return QString::fromLatin1(ТОЧКА_ПОКОЙ);
    }
    return QString::fromLatin1(lit_ ? КРАСНЫЙ : ТОЧКА_ПАУЗА);
}

void MiniWindow::покрасить_точку() {
    // A sheet set on the label itself outranks the panel's QLabel#dot rule, so the colour changes
    // without rebuilding the panel's sheet.
    dot_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(цвет_точки()));
}

void MiniWindow::подсветить(const QSet<QString>& открытые) {
    for (auto& [ключ, b] : buttons_) {
        const bool opened = открытые.contains(ключ);
        if (b->property("opened").toBool() != opened) {
            b->setProperty("opened", opened);
            // Qt does not re-evaluate property selectors when a dynamic property changes.
            // Unpolishing and polishing again makes the opened="true" rules take effect or drop
            // away.
            b->style()->unpolish(b);
            b->style()->polish(b);
            b->update();
        }
    }
}

// Puts each sign over the top right corner of its button. For a button at x = 100 and 32 wide,
// right() is 131, so the 14-pixel sign goes to 131 - 14 + 3 = 120 and reaches two pixels past the
// button's edge. It must run after the layout has placed the buttons, since it reads their
// geometry.
void MiniWindow::разместить_знаки() {
    const std::pair<QLabel*, QString> пары[] = {{sign_update_, QStringLiteral("настройки")},
                                                {sign_records_, QStringLiteral("записи")}};
    for (const auto& [знак, ключ] : пары) {
        QPushButton* b = кнопка(ключ);
        знак->raise();
        знак->move(b->geometry().right() - знак->width() + 3, b->geometry().top() - 1);
    }
}

void MiniWindow::нарисовать_логотип() {
    логотип_для(devicePixelRatioF());
}

void MiniWindow::логотип_для(double ratio) {
    const auto folder = стиль::ЗНАЧКИ();
    // The SVG is preferred, and the PNG is read only when the SVG yields a null pixmap. Both are
    // prepared for the given pixel ratio, so this has to run again whenever the ratio changes.
    QPixmap logo = значки::из_svg(folder / tolvern::u8path("логотип.svg"), 26, ratio);
    if (logo.isNull()) {
        logo = значки::для_экрана(значки::картинка_png(folder / tolvern::u8path("логотип.png")), 26,
                                  ratio);
    }
    handle_->setPixmap(logo);
}

bool MiniWindow::event(QEvent* event) {
    // The handle lets the mouse through to the panel, so its tool tip is
    // shown here: over the logo the panel's status would stand instead.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The handle is a direct child, so its geometry and the event's position share the panel's
        // coordinates. Returning true keeps QWidget from showing the panel's own tooltip as well.
        if (handle_->geometry().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), handle_->toolTip(), this, handle_->geometry());
            return true;
        }
    }
    return QWidget::event(event);
}

void MiniWindow::показать_тишину(const QString& text) {
    // Skips the work when both the text and the visibility already fit. The visibility is checked
    // too because the label starts with an empty text and hidden, and an empty text must mean no
    // line.
    if (text == silence_->text() && silence_->isVisible() == !text.isEmpty()) {
        return;
    }
    silence_->setText(text);
    silence_->setToolTip(text.isEmpty() ? QString() : QStringLiteral("Открыть настройки звука"));
    silence_->setVisible(!text.isEmpty());
    // The wrapped text decides the extra height at the panel's present width. A line needing 30
    // pixels makes the panel 64 + 30 = 94 high, and an empty text brings it back to 64. A negative
    // answer, Qt's sign for no height-for-width, counts as 0.
    const int extra = text.isEmpty() ? 0 : silence_->heightForWidth(width());
    setFixedHeight(ВЫСОТА + std::max(0, extra));
}

bool MiniWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == silence_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The release is consumed here and never reaches mouseReleaseEvent, so the drag begun by
        // the press has to be ended by hand.
        drag_.reset();  // the press reached the panel too
        emit openSoundSettings();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Values outside 0 to 1 are clamped, so 1.3 fills the whole line. An empty value removes the line,
// while 0.0 keeps progress_ set with a stripe of no width. A repaint is requested only when the
// stored value changes.
void MiniWindow::показать_ход(std::optional<double> fraction) {
    if (fraction) {
        fraction = std::clamp(*fraction, 0.0, 1.0);
    }
    if (fraction != progress_) {
        progress_ = fraction;
        update();
    }
}

void MiniWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The one-pixel inset leaves room for the outer half of the 1.6-wide pen, which would
    // otherwise be cut off at the window's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
    p.setPen(QPen(QColor(255, 255, 255, 210), 1.6));
    p.setBrush(ФОН);
    p.drawPath(path);
    if (progress_) {
        // Inside the rounded edge, clear of the corners.
        constexpr double ОТСТУП = 16;
        constexpr double ТОЛЩИНА = 3;
        // The stripe is measured from the current height, so it stays at the bottom when the
        // silence line makes the panel taller. With a width of 400, a height of 64 and a fraction
        // of 0.5 it starts at x = 16, y = 59 and is (400 - 32) * 0.5 = 184 wide.
        const QRectF полоса(ОТСТУП, height() - 2 - ТОЛЩИНА, (width() - 2 * ОТСТУП) * *progress_,
                            ТОЛЩИНА);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(QString::fromLatin1(СИНИЙ)));
        p.drawRoundedRect(полоса, 1.5, 1.5);
    }
}

void MiniWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Stores where inside the panel it was grabbed. Pressed at (510, 310) with the panel at
        // (500, 300), the offset is (10, 10), and moving the cursor to (600, 400) puts the panel
        // at (590, 390).
        drag_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MiniWindow::mouseMoveEvent(QMouseEvent* event) {
    // A move event reports no single button, so the held ones are read from buttons(). Without a
    // stored offset the move is left to QWidget.
    if (drag_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *drag_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void MiniWindow::mouseReleaseEvent(QMouseEvent* event) {
    drag_.reset();
    QWidget::mouseReleaseEvent(event);
}

void MiniWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new text on the record button changes the width and shifts the icon buttons, and the signs
    // have to follow them.
    разместить_знаки();
}

void MiniWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    нарисовать_логотип();
    if (!shown_once_) {
        shown_once_ = true;
        // The native window behind windowHandle may not exist before the first show, so the
        // connection is made here and not in the constructor. shown_once_ keeps later shows from
        // connecting again, which would redraw the logo several times per screen change.
        if (QWindow* w = windowHandle()) {
            connect(w, &QWindow::screenChanged, this, [this] { нарисовать_логотип(); });
        }
    }
}

}  // namespace nostrel::ui
