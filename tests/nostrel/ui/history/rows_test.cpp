// The meeting list's row painter: a height from the font metrics alone,
// elision, the state colours and the mark of a recorded or uploaded meeting,
// read from the pixels of a real list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QListWidget>

#include "nostrel/ui/history/spisok.h"
#include "nostrel/ui/look/stil.h"

namespace С = nostrel::ui::список;

namespace {

// Constructing the item with the list as parent appends it at the end and gives the list
// ownership, so the returned pointer lives only as long as the item stays there. The time and
// state texts are the same in each row, so rows differ only by title, mark and status.
QListWidgetItem* row(QListWidget& list, const QString& title, bool recorded,
                     const QString& status) {
    auto* item = new QListWidgetItem(title, &list);
    item->setData(С::РОЛЬ_ВРЕМЕНИ, QStringLiteral("04.05.2026 14:00 — 14:30 · 30 мин"));
    item->setData(С::РОЛЬ_ЗАПИСАНА, recorded);
    item->setData(С::РОЛЬ_СОСТОЯНИЯ, QStringLiteral("состояние встречи"));
    item->setData(С::РОЛЬ_СТАТУСА, status);
    return item;
}

// Compares the sum of the three channel differences, limit included, and ignores alpha.
// (255,138,138) against (240,150,145) gives 15+12+7 = 34, which passes at 40 and fails at 30.
bool near(QColor a, QColor b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <=
           tolerance;
}

// Pixels of the colour in a rectangle of the picture.
int pixels(const QImage& image, const QRect& where, const QColor& colour, int tolerance = 40) {
    int n = 0;
    // QRect's bottom() and right() name the last row and column inside it, hence <=. The rectangle
    // has to lie within the image, since pixelColor has no valid colour to give outside it.
    for (int y = where.top(); y <= where.bottom(); ++y) {
        for (int x = where.left(); x <= where.right(); ++x) {
            n += near(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return n;
}

}  // namespace

TEST(MeetingRows, HeightElisionAndColours) {
    const int title = QFontMetrics(С::_шрифт(С::КЕГЛЬ_НАЗВАНИЯ, true)).height();
    const int caption = QFontMetrics(С::_шрифт(С::КЕГЛЬ_ПОДПИСИ)).height();
    // With a title 20 px high and a caption of 15 the row is 20+30+8+24 = 82.
    EXPECT_EQ(С::высота_строки(), title + 2 * caption + 8 + 24);
    С::СтрокаВстречи painter(QColor(QStringLiteral("#EDEDED")));
    // An empty option and an invalid index are enough, because the height may not depend on the
    // row's data.
    EXPECT_EQ(painter.sizeHint({}, {}), QSize(0, С::высота_строки()));

    const QString long_title(200, QChar(u'ж'));
    const QString cut = С::подрезать(long_title, С::КЕГЛЬ_НАЗВАНИЯ, 120, true);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
    // The limit covers the ellipsis too, so the finished string is measured, in the same font it
    // was cut for.
    EXPECT_LE(QFontMetrics(С::_шрифт(С::КЕГЛЬ_НАЗВАНИЯ, true)).horizontalAdvance(cut), 120);
    // Below 20 px counts as 20.
    EXPECT_EQ(С::подрезать(long_title, С::КЕГЛЬ_ПОДПИСИ, 3),
              С::подрезать(long_title, С::КЕГЛЬ_ПОДПИСИ, 20));

    const QColor plain(QStringLiteral("#EDEDED"));
    struct Case {
        const char* status;
        const char* colour;
    };
    // The last three statuses, the empty one among them, must come back as the colour passed in as
    // plain; the others have colours of their own.
    for (const Case& c :
         {Case{"ready", "#67D391"}, Case{"needs_speakers", "#F0B858"}, Case{"queued", "#9DB2FF"},
          Case{"transcribing", "#9DB2FF"}, Case{"recognised", "#9DB2FF"},
          Case{"summarizing", "#9DB2FF"}, Case{"failed", "#FF8A8A"}, Case{"no_content", "#EDEDED"},
          Case{"", "#EDEDED"}, Case{"unknown", "#EDEDED"}}) {
        EXPECT_EQ(С::цвет_состояния(c.status, plain), QColor(QString::fromLatin1(c.colour)))
            << c.status;
    }
}

TEST(MeetingRows, PaintsTheMarkTheColourAndOneLineEach) {
    QListWidget list;
    nostrel::ui::стиль::оформить(&list);
    list.setUniformItemSizes(true);
    // setItemDelegate does not take ownership, so the list is also given as the delegate's parent
    // and deletes it.
    list.setItemDelegate(new С::СтрокаВстречи(QColor(QStringLiteral("#EDEDED")), &list));
    // Room for three rows, because pixels are read from each of them further down.
    list.resize(320, 3 * С::высота_строки() + 8);
    // The overlong title sits in the first row, next to short ones, so a height that followed the
    // title would show up.
    QListWidgetItem* recorded = row(list, QString(300, QChar(u'ж')), true, QStringLiteral("ready"));
    QListWidgetItem* uploaded =
        row(list, QStringLiteral("Загружена"), false, QStringLiteral("failed"));
    QListWidgetItem* plain =
        row(list, QStringLiteral("Без цвета"), false, QStringLiteral("no_content"));
    list.show();
    const QImage image = list.viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // Item rectangles are in logical pixels and the image in device pixels. At a ratio of 2 the
    // point (10,10) would lie at (20,20), and the reads below would hit the wrong places.
    ASSERT_EQ(ratio, 1.0);

    const int title = QFontMetrics(С::_шрифт(С::КЕГЛЬ_НАЗВАНИЯ, true)).height();
    const int caption = QFontMetrics(С::_шрифт(С::КЕГЛЬ_ПОДПИСИ)).height();
    auto centre = [&](QListWidgetItem* item) {
        const QRect r = list.visualItemRect(item);
        EXPECT_EQ(r.height(), С::высота_строки());  // a long title changes nothing
        // The three text lines and their gaps form one block centred in the row. With heights 20
        // and 15 the row is 82 and the block 58, so the block starts 12 px down and the mark's
        // centre lies at 22.
        const int top = r.top() + (r.height() - (title + 2 * caption + 8)) / 2;
        return QPoint(r.left() + С::ОТСТУП + С::ЗНАЧОК / 2, top + title / 2);
    };
    const QColor red(QString::fromLatin1(С::ЦВЕТ_ЗАПИСИ));
    // The red dot in the recorded row; the import arrow (not red, not empty) in the other.
    EXPECT_TRUE(near(image.pixelColor(centre(recorded)), red));
    // An 11 by 11 square with the mark's centre in its middle: 5 px to each side plus the centre
    // itself.
    const QRect inside(centre(uploaded) - QPoint(5, 5), QSize(11, 11));
    EXPECT_EQ(pixels(image, inside, red), 0);
    // Taken from the same row, one title height below the mark's centre, so the comparison uses
    // whatever background this row was painted with.
    const QColor background = image.pixelColor(centre(uploaded) + QPoint(0, title));
    int drawn = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            drawn += near(image.pixelColor(x, y), background, 30) ? 0 : 1;
        }
    }
    EXPECT_GT(drawn, 3);

    // The state line in the state's colour; an unlisted status in the plain colour.
    auto state_line = [&](QListWidgetItem* item) {
        const QRect r = list.visualItemRect(item);
        const int top = r.top() + (r.height() - (title + 2 * caption + 8)) / 2;
        // The third line of the block, below the title, one caption and the whole 8 px of gaps.
        // The strip leaves 40 px free on the left and 20 on the right.
        return QRect(r.left() + 40, top + title + caption + 8, r.width() - 60, caption);
    };
    // Smoothed letter edges blend with the background, so only some of the text's pixels come near
    // the full colour.
    EXPECT_GT(pixels(image, state_line(recorded), QColor(QStringLiteral("#67D391"))), 5);
    EXPECT_GT(pixels(image, state_line(uploaded), QColor(QStringLiteral("#FF8A8A"))), 5);
    // The narrower tolerance keeps blended edges of the plain text from counting as a state
    // colour.
    EXPECT_EQ(pixels(image, state_line(plain), QColor(QStringLiteral("#67D391")), 20), 0);
    EXPECT_EQ(pixels(image, state_line(plain), QColor(QStringLiteral("#FF8A8A")), 20), 0);
}
