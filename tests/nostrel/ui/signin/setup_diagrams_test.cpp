// The setup-complete pictures: captions placed by the panel's real buttons,
// kept inside the widget, both systems' words, the picture at the screen's
// pixel ratio; renderings are kept as test artefacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <cmath>
#include <filesystem>

#include "nostrel/ui/shell/mini_window.h"
#include "nostrel/ui/signin/onboarding_window.h"
#include "nostrel/ui/signin/setup_diagrams.h"
#include "tests/support/support.h"
#include "tolvern/rounding.h"

using namespace nostrel::ui;
using namespace nostrel::ui::схемы;
namespace fs = std::filesystem;

namespace {

// Compares the setup pictures with a live panel and with sizes computed a second time here, so
// that a change to the panel's buttons cannot leave the captions pointing at the wrong place. The
// diagram is resized to several widths, and its captions are read again after each, because their
// frames and anchors depend on the current width. Distances are in logical pixels; where a
// rendered image is read, they are multiplied by its pixel ratio. Renderings are saved in one
// directory, which is created on first use.
fs::path artefacts() {
    fs::path dir = testing_support::build_dir() / "test-artefacts" / "signin";
    fs::create_directories(dir);
    return dir;
}

// The result refers into the vector passed in, so it may be used only as long as that vector
// lives. An unknown key throws, which fails the test with the key's name instead of reading past
// the end.
const PanelDiagram::Подпись& caption(const std::vector<PanelDiagram::Подпись>& all,
                                     const QString& key) {
    for (const auto& c : all) {
        if (c.ключ == key) {
            return c;
        }
    }
    throw std::runtime_error("no caption " + key.toStdString());
}

}  // namespace

TEST(SetupDiagrams, CentresFollowTheLivePanel) {
    MiniWindow live;
    live.show();
    // Places the buttons now, without waiting for the event loop, as their positions are measured
    // below.
    live.layout()->activate();
    PanelDiagram diagram("windows");
    diagram.resize(700, diagram.minimumHeight());
    // The diagram draws a panel of its own; only with equal sizes can its buttons be compared with
    // the live ones.
    ASSERT_EQ(live.size(), diagram.панель().size());
    const int left = diagram.место_картинки().left();
    EXPECT_EQ(left, (700 - diagram.размер_картинки().width()) / 2);
    // The scale is written out as a number here, so changing it in the code fails this line until
    // the new value is confirmed.
    EXPECT_EQ(diagram.размер_картинки(), QSize(int(tolvern::округлить(live.width() * 1.7)),
                                               int(tolvern::округлить(live.height() * 1.7))));
    // The middle of a button in the panel's coordinates, enlarged, rounded and moved by the
    // picture's left edge. At a scale of 1.7, a middle at x 20 lands 34 pixels to the right of
    // that edge.
    auto centre = [&](const QWidget* b) {
        return left +
               int(tolvern::округлить(b->mapTo(&live, QPointF(b->width() / 2.0, 0)).x() * МАСШТАБ));
    };
    const auto centres = diagram.центры_кнопок();
    // The record button has its own accessor, apart from the keyed buttons checked in the loop.
    EXPECT_EQ(centres.at("записать"), centre(live.кнопка_записи()));
    for (const QString& key : MiniWindow::КЛЮЧИ) {
        EXPECT_EQ(centres.at(key), centre(live.кнопка(key))) << key.toStdString();
    }
    // The anchor stays on the button's centre even where the caption's frame had to be moved
    // sideways to fit.
    for (const auto& c : diagram.подписи()) {
        EXPECT_EQ(c.якорь.x(), centres.at(c.ключ)) << c.ключ.toStdString();
    }
}

TEST(SetupDiagrams, CaptionsShareTheirSideAndStayInside) {
    PanelDiagram diagram("windows");
    // Narrower than the picture: the picture's left edge is floor-divided,
    // and the outer captions are held 8 pixels inside either edge.
    diagram.resize(200, diagram.minimumHeight());
    const int picture_width = diagram.размер_картинки().width();
    // The difference is negative here, and integer division would round it towards zero: -105 / 2
    // gives -52, while the floor is -53.
    EXPECT_EQ(diagram.место_картинки().left(), int(std::floor((200 - picture_width) / 2.0)));
    auto all = diagram.подписи();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(caption(all, "записать").рамка.left(), 8) << "near the left edge: x = 8";
    EXPECT_EQ(caption(all, "спрятать").рамка.left() + ШИРИНА_ПОДПИСИ, 200 - 8)
        << "near the right edge: 8 pixels before it";
    // Narrower than one caption: the right bound wins for every caption.
    diagram.resize(100, diagram.minimumHeight());
    // A caption is wider than the 100 pixels available, so this left edge is below -8. It
    // overrides the left bound of 8, which shows that the right bound is applied last.
    for (const auto& c : diagram.подписи()) {
        EXPECT_EQ(c.рамка.left(), 100 - 8 - ШИРИНА_ПОДПИСИ) << c.ключ.toStdString();
    }

    diagram.resize(700, diagram.minimumHeight());
    // The captions read earlier belong to the width of 200 and have to be fetched again after the
    // resize.
    all = diagram.подписи();
    const QRect picture = diagram.место_картинки();
    for (const auto& c : all) {
        EXPECT_GE(c.рамка.left(), 8);
        EXPECT_LE(c.рамка.left() + c.рамка.width(), 700 - 8);
        EXPECT_EQ(c.рамка.width(), ШИРИНА_ПОДПИСИ);
        if (c.сторона == Сторона::сверху) {
            EXPECT_EQ(c.рамка.top(), ПОЛЕ) << "upper captions start at one y";
            // All upper frames start at one y and end at the same distance above the picture, so
            // they share one height, whatever the length of their texts.
            EXPECT_EQ(c.рамка.top() + c.рамка.height() + ОТСТУП, picture.top());
            EXPECT_EQ(c.якорь.y(), picture.top());
        } else {
            EXPECT_EQ(c.рамка.top(), picture.top() + picture.height() + ОТСТУП);
            // Top plus height, since QRect::bottom() lies one pixel higher.
            EXPECT_EQ(c.якорь.y(), picture.top() + picture.height());
        }
    }

    // The height: both sides' tallest captions, the picture and the gaps.
    QFont title = diagram.font();
    title.setPointSizeF(14);
    title.setBold(true);
    QFont text = diagram.font();
    text.setPointSizeF(12.5);
    int upper = 0, lower = 0;
    for (const ОписаниеПодписи& d : ПОДПИСИ_ПАНЕЛИ) {
        // One line of the title, a gap of 2 and the text wrapped at 126 pixels. The height of
        // 100000 only keeps the text from being limited downwards.
        const int h = QFontMetrics(title).height() + 2 +
                      QFontMetrics(text)
                          .boundingRect(QRect(0, 0, 126, 100000), Qt::TextWordWrap,
                                        текст_подписи(d, "windows"))
                          .height();
        // A reference to the running maximum of the caption's own side, so one loop finds the
        // tallest caption above and below.
        int& side = d.сторона == Сторона::сверху ? upper : lower;
        side = std::max(side, h);
    }
    // The fixed part is 84 pixels: a margin of 8 and a gap of 34, both above and below. A longer
    // text makes the whole widget higher.
    EXPECT_EQ(diagram.minimumHeight(),
              8 + upper + 34 + diagram.размер_картинки().height() + 34 + lower + 8);

    // Each caption is joined to its button by a line in the line colour.
    const QImage drawn = diagram.grab().toImage();
    drawn.save(QString::fromStdString((artefacts() / "схема.png").string()));
    const qreal r = drawn.devicePixelRatio();
    for (const auto& c : all) {
        // A point 10 pixels from the caption towards the picture, within the gap of 34, where
        // nothing but the joining line is drawn.
        const int y = c.сторона == Сторона::сверху ? c.рамка.bottom() + 10 : c.рамка.top() - 10;
        // QColor::name() gives lower-case digits, so the constant is lowered before the two are
        // compared.
        EXPECT_EQ(drawn.pixelColor(int(c.якорь.x() * r), int(y * r)).name(),
                  QString::fromUtf8(ЦВЕТ_ЛИНИИ).toLower())
            << c.ключ.toStdString();
    }
}

TEST(SetupDiagrams, WordsOfEachSystem) {
    struct Case {
        std::string system;
        QString hide, heading;
        bool arrow_hint;
    };
    // On macOS the icon returns from the menu bar and there is no hint about hidden icons; Windows
    // and Linux share the words of the notification area and do have the hint.
    for (const Case& c :
         {Case{"macos", "Вернёте значком в строке меню", "Значок в строке меню", false},
          Case{"windows", "Вернёте значком в трее", "Значок в области уведомлений", true},
          Case{"linux", "Вернёте значком в трее", "Значок в области уведомлений", true}}) {
        PanelDiagram diagram(c.system);
        EXPECT_EQ(caption(diagram.подписи(), "спрятать").текст, c.hide) << c.system;
        TrayStrip strip(c.system);
        EXPECT_EQ(strip.заголовок(), c.heading) << c.system;
        EXPECT_EQ(strip.пояснение().contains("Показать скрытые значки"), c.arrow_hint) << c.system;
        EXPECT_TRUE(strip.пояснение().startsWith(
            c.system == "macos" ? "Приложение остаётся в строке меню"
                                : "Приложение остаётся в области уведомлений"));
        ASSERT_EQ(strip.состояния().size(), 2u);
        EXPECT_EQ(strip.состояния()[0].имя, "Готов к записи");
        EXPECT_EQ(strip.состояния()[1].имя, "Идёт запись");
        for (const auto& s : strip.состояния()) {
            EXPECT_FALSE(s.значок.isNull());
            // The pixmap's height is in device pixels, so it is divided by the ratio: 56 pixels at
            // a ratio of 2 are the same 28 on the screen.
            EXPECT_DOUBLE_EQ(s.значок.height() / s.значок.devicePixelRatio(), 28.0);
        }
    }
}

TEST(SetupDiagrams, ThePictureIsSharpOnADoubleScreen) {
    if (qApp->devicePixelRatio() != 2.0) {
        GTEST_SKIP() << "runs under QT_SCALE_FACTOR=2 (nostrel_setup_diagrams_2x_test)";
    }
    PanelDiagram diagram("windows");
    diagram.resize(700, diagram.minimumHeight());
    const QPixmap picture = diagram.картинка(diagram.devicePixelRatioF());
    EXPECT_DOUBLE_EQ(picture.devicePixelRatio(), 2.0);
    // Twice the logical size in real pixels. The ratio alone would not prove sharpness, as a small
    // picture can carry it too.
    EXPECT_EQ(picture.size(), diagram.размер_картинки() * 2);
    picture.save(QString::fromStdString((artefacts() / "панель-2x.png").string()));
}

TEST(SetupDiagrams, TheFinalPageIsKeptAsAPicture) {
    for (const std::string system : {"windows", "macos"}) {
        DonePanel page(system);
        page.resize(МАКС_ШИРИНА, 640);
        // Shown before it is grabbed, so that the saved picture has its final layout.
        page.show();
        EXPECT_EQ(page.прокрутка()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(page.прокрутка()->frameShape(), QFrame::NoFrame);
        page.grab().save(
            QString::fromStdString((artefacts() / ("готово-" + system + ".png")).string()));
    }
}
