/*
 * Makes the two parts of the final onboarding page: a picture of the panel with captions tied to
 * its buttons, and a row of tray icons with their meanings. PanelDiagram keeps a real panel off
 * the screen, measures its buttons once in the constructor and renders it anew at each paint.
 * Positions are worked out from the current width on demand, from the picture's place to the
 * button centres to the captions, so nothing has to be refreshed on a resize. TrayStrip is filled
 * once from a table and leaves the drawing to its labels.
 */
#include "nostrel/ui/signin/setup_diagrams.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>
#include <algorithm>

#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/look/znachki.h"
#include "nostrel/ui/shell/mini_window.h"
#include "tolvern/files.h"
#include "tolvern/rounding.h"

namespace nostrel::ui {

namespace схемы {

// The replacement changes the text's length and so its wrapping, which is why heights are measured
// on the result of this function and not on the raw text.
QString текст_подписи(const ОписаниеПодписи& подпись, const std::string& система) {
    QString text = QString::fromUtf8(подпись.текст);
    return text.replace(QStringLiteral("{где}"), система == "macos" ? QStringLiteral("строке меню")
                                                                    : QStringLiteral("трее"));
}

// Rounds down where C++ division rounds towards zero: -3 / 2 gives -1 with a remainder, the signs
// differ, and the result becomes -2; 3 / 2 stays 1. The divisor must not be zero.
int делить_вниз(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

}  // namespace схемы

using namespace схемы;

namespace {

// Turns a length of the real panel into one of the picture, in whole pixels.
int масштабировать(double value) {
    return static_cast<int>(tolvern::округлить(value * МАСШТАБ));
}

}  // namespace

PanelDiagram::PanelDiagram(const std::string& система, QWidget* parent)
    : QWidget(parent), panel_(std::make_unique<MiniWindow>()), system_(система) {
    // Never shown: polished and laid out at its preferred size, it tells
    // where its buttons are.
    panel_->setAttribute(Qt::WA_DontShowOnScreen);
    // The style of a widget that was not shown is not applied yet, and the size hint would be that
    // of an unstyled panel.
    panel_->ensurePolished();
    if (QLayout* layout = panel_->layout()) {
        layout->activate();
    }
    panel_->resize(panel_->sizeHint());
    // A hidden widget gets its resize event only when it is shown, so resize alone would not lay
    // out the buttons. Setting the layout's geometry by hand does it now, before their places are
    // read.
    if (QLayout* layout = panel_->layout()) {
        layout->setGeometry(QRect(QPoint(0, 0), panel_->size()));
    }
    // Only the x matters, as captions stand above or below. Half the width is taken as a double,
    // so a button 31 wide at 100 has its middle at 115.5 and is rounded once, after scaling.
    auto centre = [this](const QWidget* button) {
        const QPointF middle = button->mapTo(panel_.get(), QPointF(button->width() / 2.0, 0));
        return масштабировать(middle.x());
    };
    centres_[QStringLiteral("записать")] = centre(panel_->кнопка_записи());
    for (const QString& key : MiniWindow::КЛЮЧИ) {
        // A key without a button gets no centre, and a caption for it then points to the middle of
        // the picture.
        if (const QPushButton* button = panel_->кнопка(key)) {
            centres_[key] = centre(button);
        }
    }
    picture_ = QSize(масштабировать(panel_->width()), масштабировать(panel_->height()));

    title_font_ = font();
    title_font_.setPointSizeF(14);
    title_font_.setBold(true);
    text_font_ = font();
    text_font_.setPointSizeF(12.5);
    text_font_.setBold(false);
    // Each side is as high as its tallest caption, which lets the titles of one side stand on one
    // line: heights of 40 and 56 above the panel make upper_ 56. The fonts must be set before
    // this, since the measuring uses them.
    for (const ОписаниеПодписи& d : ПОДПИСИ_ПАНЕЛИ) {
        const int h = высота_подписи(текст_подписи(d, system_));
        (d.сторона == Сторона::сверху ? upper_ : lower_) =
            std::max(d.сторона == Сторона::сверху ? upper_ : lower_, h);
    }
    setMinimumHeight(нужная_высота());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

PanelDiagram::~PanelDiagram() = default;

// One line of title, a gap of 2 and the wrapped text. The title is counted as a single line, so a
// long one would not get more room. The 100000 is just a height the text does not reach. The gap
// and the wrapping have to agree with paintEvent.
int PanelDiagram::высота_подписи(const QString& текст) const {
    const QFontMetrics title(title_font_);
    const QFontMetrics text(text_font_);
    const QRect wrapped =
        text.boundingRect(QRect(0, 0, ШИРИНА_ПОДПИСИ, 100000), Qt::TextWordWrap, текст);
    return title.height() + 2 + wrapped.height();
}

// From top to bottom: margin, upper captions, gap, picture, gap, lower captions, margin.
// место_картинки adds up the first three for the picture's top, so a change here belongs there
// too.
int PanelDiagram::нужная_высота() const {
    return ПОЛЕ + upper_ + ОТСТУП + picture_.height() + ОТСТУП + lower_ + ПОЛЕ;
}

QSize PanelDiagram::sizeHint() const {
    return {std::max(ШИРИНА_РАСЧЁТА, picture_.width() + 2 * ПОЛЕ), нужная_высота()};
}

// Keeps the whole picture in view but promises no extra width for the captions, unlike sizeHint.
QSize PanelDiagram::minimumSizeHint() const {
    return {picture_.width() + 2 * ПОЛЕ, нужная_высота()};
}

// Falls back to the reference width while the widget has none, so positions can be asked for
// before it is laid out.
int PanelDiagram::ширина() const {
    return width() > 0 ? width() : ШИРИНА_РАСЧЁТА;
}

// Centres the picture. A widget 640 wide with a picture of 500 puts it at 70; if the widget is 3
// narrower than the picture, left is -2, by rounding down.
QRect PanelDiagram::место_картинки() const {
    const int left = делить_вниз(ширина() - picture_.width(), 2);
    const int top = ПОЛЕ + upper_ + ОТСТУП;
    return QRect(QPoint(left, top), picture_);
}

// The stored centres count from the picture's own left edge. The shift is added at each call,
// because that edge moves with the width.
std::map<QString, int> PanelDiagram::центры_кнопок() const {
    std::map<QString, int> out;
    const int left = место_картинки().left();
    for (const auto& [key, x] : centres_) {
        out[key] = left + x;
    }
    return out;
}

std::vector<PanelDiagram::Подпись> PanelDiagram::подписи() const {
    const QRect place = место_картинки();
    const std::map<QString, int> centres = центры_кнопок();
    const int w = ширина();
    std::vector<Подпись> out;
    for (const ОписаниеПодписи& d : ПОДПИСИ_ПАНЕЛИ) {
        Подпись p;
        p.ключ = QString::fromUtf8(d.ключ);
        p.заголовок = QString::fromUtf8(d.заголовок);
        p.текст = текст_подписи(d, system_);
        p.сторона = d.сторона;
        auto it = centres.find(p.ключ);
        // Where the line ends, which is not clamped: a caption pushed inwards at an edge still
        // points at its button.
        const int anchor_x = it == centres.end() ? place.center().x() : it->second;
        // Clamped in this order: on a window narrower than a caption the
        // right edge wins, and the bounds never cross.
        int x = std::max(anchor_x - ШИРИНА_ПОДПИСИ / 2, ПОЛЕ);
        // For example, with captions 200 wide, a margin of 10 and a width of 600, a button at 560
        // asks for x = 460 and gets 390, which ends the caption at the margin.
        x = std::min(x, w - ПОЛЕ - ШИРИНА_ПОДПИСИ);
        if (d.сторона == Сторона::сверху) {
            p.рамка = QRect(x, place.top() - ОТСТУП - upper_, ШИРИНА_ПОДПИСИ, upper_);
            p.якорь = QPoint(anchor_x, place.top());
        } else {
            // Uses top plus height because QRect::bottom() is one pixel less than that sum.
            p.рамка = QRect(x, place.top() + place.height() + ОТСТУП, ШИРИНА_ПОДПИСИ, lower_);
            p.якорь = QPoint(anchor_x, place.top() + place.height());
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Renders the hidden panel into a pixmap of device pixels: 400 by 60 at a ratio of 1.5 becomes 600
// by 90 and is still drawn as 400 by 60. The painter adds the diagram's scale on top, so the text
// is drawn at its final size and no finished image is stretched.
QPixmap PanelDiagram::картинка(double ratio) const {
    QPixmap picture(QSize(static_cast<int>(tolvern::округлить(picture_.width() * ratio)),
                          static_cast<int>(tolvern::округлить(picture_.height() * ratio))));
    picture.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and whatever the panel leaves unpainted must let the
    // page show through.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(МАСШТАБ, МАСШТАБ);
    // The logo has to suit both factors, the screen's ratio and the diagram's scale, and must be
    // set before the rendering.
    panel_->логотип_для(ratio * МАСШТАБ);
    panel_->render(&painter, QPoint(), QRegion(),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return picture;
}

void PanelDiagram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect place = место_картинки();
    p.drawPixmap(place.topLeft(), картинка(devicePixelRatioF()));

    const QColor line(QString::fromUtf8(ЦВЕТ_ЛИНИИ));
    const QFontMetrics title_metrics(title_font_);
    for (const Подпись& c : подписи()) {
        const bool upper = c.сторона == Сторона::сверху;
        // Line ends keep 5 pixels from the caption and from the panel, so its length is the gap
        // less 10. Above the panel it runs down, below it runs up. The dot sits at the panel's
        // end, and its radius of 4 leaves one pixel free.
        const int from = upper ? c.рамка.top() + c.рамка.height() + 5 : c.рамка.top() - 5;
        const int to = upper ? c.якорь.y() - 5 : c.якорь.y() + 5;
        p.setPen(QPen(line, 2));
        p.drawLine(QPoint(c.якорь.x(), from), QPoint(c.якорь.x(), to));
        p.setPen(Qt::NoPen);
        p.setBrush(line);
        p.drawEllipse(QPointF(c.якорь.x(), to), 4, 4);
        p.setBrush(Qt::NoBrush);

        const QRect title_band(c.рамка.left(), c.рамка.top(), c.рамка.width(),
                               title_metrics.height());
        p.setFont(title_font_);
        p.setPen(QColor(QString::fromUtf8(ЦВЕТ_ЗАГОЛОВКА)));
        p.drawText(title_band, Qt::AlignHCenter | Qt::AlignTop, c.заголовок);
        p.setFont(text_font_);
        p.setPen(QColor(QString::fromUtf8(ЦВЕТ_ТЕКСТА)));
        // bottom() is the last row inside the band, so + 1 steps below it and + 2 is the gap that
        // высота_подписи counts. A band from 12 with a height of 20 has its bottom at 31, and the
        // text starts at 34.
        const QRect text_box(c.рамка.left(), title_band.bottom() + 1 + 2, c.рамка.width(),
                             c.рамка.bottom() - title_band.bottom());
        p.drawText(text_box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, c.текст);
    }
}

// The words depend on the system: macOS has a menu bar, and any other value gets the notification
// area with the advice on hidden icons.
TrayStrip::TrayStrip(const std::string& система, QWidget* parent) : QWidget(parent) {
    const bool mac = система == "macos";
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    heading_ = new QLabel(mac ? QStringLiteral("Значок в строке меню")
                              : QStringLiteral("Значок в области уведомлений"),
                          this);
    heading_->setObjectName(QStringLiteral("подзаголовок_шага"));
    heading_->setTextFormat(Qt::PlainText);
    column->addWidget(heading_);
    explanation_ = new QLabel(
        mac ? QStringLiteral("Приложение остаётся в строке меню, даже когда панель спрятана. "
                             "Нажмите на значок, и панель вернётся.")
            : QStringLiteral("Приложение остаётся в области уведомлений, даже когда панель "
                             "спрятана. Нажмите на значок, и панель вернётся. Если значка не "
                             "видно, он за стрелкой «Показать скрытые значки»: перетащите его на "
                             "панель задач."),
        this);
    explanation_->setObjectName(QStringLiteral("пояснение_шага"));
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);
    column->addWidget(explanation_);

    auto* row = new QHBoxLayout;
    row->setSpacing(28);
    for (const СостояниеТрея& s : СОСТОЯНИЯ_ТРЕЯ) {
        // The file's picture is fitted to the row's height for the screen's pixel ratio as it is
        // at construction.
        const QPixmap raw = значки::картинка_png(стиль::ЗНАЧКИ() / tolvern::u8path(s.файл));
        Состояние state{QString::fromUtf8(s.имя),
                        значки::для_экрана(raw, ВЫСОТА_ЗНАЧКА, devicePixelRatioF())};
        auto* pair = new QHBoxLayout;
        pair->setSpacing(10);
        auto* picture = new QLabel(this);
        picture->setFixedHeight(ВЫСОТА_ЗНАЧКА + 4);
        picture->setPixmap(state.значок);
        pair->addWidget(picture);
        auto* name = new QLabel(state.имя, this);
        name->setObjectName(QStringLiteral("пояснение_шага"));
        name->setTextFormat(Qt::PlainText);
        pair->addWidget(name);
        row->addLayout(pair);
        // Moved away last, since the labels above still read its picture and name.
        states_.push_back(std::move(state));
    }
    row->addStretch(1);
    column->addLayout(row);
}

// Read back from the label, so the answer is the text on the screen.
QString TrayStrip::заголовок() const {
    return heading_->text();
}

QString TrayStrip::пояснение() const {
    return explanation_->text();
}

}  // namespace nostrel::ui
