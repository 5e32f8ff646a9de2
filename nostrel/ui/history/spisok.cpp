/*
 * Draws one row of the meeting list: three single-line texts beside a square mark. sizeHint takes
 * the row height from высота_строки, while paint measures the same two fonts again and centres its
 * block in the rectangle it is given, so the fonts and gaps used in both places must stay in step.
 * Texts, flag and status key are read from the model by role at each paint; the delegate itself
 * keeps only the text colour and the import icon.
 */
#include "nostrel/ui/history/spisok.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>

#include "nostrel/ui/look/znachki.h"

namespace nostrel::ui::список {

QFont _шрифт(int кегль, bool жирный) {
    QFont f = QApplication::font();
    f.setPointSize(кегль);
    f.setWeight(жирный ? QFont::DemiBold : QFont::Normal);
    return f;
}

int высота_строки() {
    const int заголовок = QFontMetrics(_шрифт(КЕГЛЬ_НАЗВАНИЯ, true)).height();
    const int подпись = QFontMetrics(_шрифт(КЕГЛЬ_ПОДПИСИ)).height();
    // With a title line of 18 and a caption line of 13 this is 18 + 26 + 8 + 24 = 76.
    return заголовок + 2 * подпись + 2 * ЗАЗОР + 2 * ОТСТУП;
}

QColor цвет_состояния(std::string_view статус, const QColor& обычный) {
    for (const auto& c : ЦВЕТА_СОСТОЯНИЙ) {
        // The match is exact and case-sensitive, so "Ready" would get the ordinary colour.
        if (c.статус == статус) {
            return QColor(QString::fromLatin1(c.цвет));
        }
    }
    return обычный;
}

QString подрезать(const QString& текст, int кегль, int ширина, bool жирный) {
    return QFontMetrics(_шрифт(кегль, жирный))
        .elidedText(текст, Qt::ElideRight, std::max(ширина, УЖЕ_НЕЛЬЗЯ));
}

СтрокаВстречи::СтрокаВстречи(const QColor& цвет_текста, QObject* parent)
    : QStyledItemDelegate(parent),
      цвет_текста_(цвет_текста),
      импорт_(значки::значок(QStringLiteral("импорт"))) {}

QSize СтрокаВстречи::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Zero width asks for no horizontal room: a long title does not widen the row, paint elides it
    // instead.
    return {0, высота_строки()};
}

void СтрокаВстречи::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    // The background as the style sheet says (selection, hover), nothing else.
    QStyleOptionViewItem фон(option);
    initStyleOption(&фон, index);
    // initStyleOption has just filled in the title, which the style would otherwise draw beneath
    // the three lines painted below.
    фон.text.clear();
    фон.state &= ~QStyle::State_HasFocus;
    const QWidget* вид = option.widget;
    QStyle* style = вид ? вид->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &фон, painter, вид);

    const QString название = index.data(Qt::DisplayRole).toString();
    const QString время = index.data(РОЛЬ_ВРЕМЕНИ).toString();
    const QString состояние = index.data(РОЛЬ_СОСТОЯНИЯ).toString();
    const bool записана = index.data(РОЛЬ_ЗАПИСАНА).toBool();
    const std::string статус = index.data(РОЛЬ_СТАТУСА).toString().toStdString();

    const QFont шрифт_названия = _шрифт(КЕГЛЬ_НАЗВАНИЯ, true);
    const QFont шрифт_подписи = _шрифт(КЕГЛЬ_ПОДПИСИ);
    const int h1 = QFontMetrics(шрифт_названия).height();
    const int h2 = QFontMetrics(шрифт_подписи).height();
    const QRect r = option.rect;
    const int всего = h1 + 2 * h2 + 2 * ЗАЗОР;
    // In a row of 76 with a block of 52 the text starts 12 below the top, which is ОТСТУП again.
    int y = r.top() + (r.height() - всего) / 2;
    const int метка = r.left() + ОТСТУП;
    const int начало = метка + ЗНАЧОК + 8;
    // For a row from 0 to 299 the text starts at 40 and gets 299 - 40 - 12 - 10 = 237.
    const int ширина = std::max(r.right() - начало - ОТСТУП - ЗАПАС, УЖЕ_НЕЛЬЗЯ);

    // The view's painter serves the other rows too, so pen, brush, font and hints are put back at
    // the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);

    const QPointF центр(метка + ЗНАЧОК / 2.0, y + h1 / 2.0);
    const QRectF рамка(центр.x() - РАМКА / 2.0, центр.y() - РАМКА / 2.0, РАМКА, РАМКА);
    QPen перо{QColor(QString::fromLatin1(ОКАНТОВКА))};
    перо.setWidthF(1.2);
    painter->setPen(перо);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(рамка, СКРУГЛЕНИЕ, СКРУГЛЕНИЕ);
    if (записана) {
        // Without this the dot would get the frame's outline.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(QString::fromLatin1(ЦВЕТ_ЗАПИСИ)));
        painter->drawEllipse(центр, ТОЧКА / 2.0, ТОЧКА / 2.0);
    } else {
        const QRectF внутри = рамка.adjusted(4, 4, -4, -4);
        импорт_.paint(painter, внутри.toAlignedRect());
    }

    // Captures y by reference and moves it down after each line, so the order of the calls is the
    // order on the screen.
    auto строка = [&](const QString& текст, const QFont& шрифт, int высота, const QColor& цвет) {
        painter->setFont(шрифт);
        painter->setPen(цвет);
        const QRect место(начало, y, ширина, высота);
        painter->drawText(место, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(шрифт).elidedText(текст, Qt::ElideRight, ширина));
        y += высота + ЗАЗОР;
    };
    строка(название, шрифт_названия, h1, цвет_текста_);
    строка(время, шрифт_подписи, h2, цвет_текста_);
    строка(состояние, шрифт_подписи, h2, цвет_состояния(статус, цвет_текста_));
    painter->restore();
}

}  // namespace nostrel::ui::список
