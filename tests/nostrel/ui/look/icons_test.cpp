/*
 * Checks the icons from name to screen: a name is resolved to a file, the SVG is rendered without
 * complaints from Qt, and pixmaps come out at the right physical size for a given screen ratio.
 * Qt's messages are collected by a scoped Warnings object, and opaque_pixels tells a real drawing
 * from an empty one. The last test runs the separate picture renderer into a temporary folder and
 * compares its output with the PNG files in the assets folder. That test therefore needs the
 * renderer program to be built.
 */
#include "nostrel/ui/look/znachki.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSvgRenderer>
#include <QtGlobal>
#include <mutex>

#include "nostrel/system/app.h"
#include "nostrel/ui/look/stil.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

using namespace nostrel::ui;
namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

QString text(const fs::path& p) {
    return QString::fromStdString(tolvern::path_text(p));
}

// Every icon name that the windows ask for.
const char* const ИМЕНА[] = {"загрузить", "записи", "настройки", "спрятать",
                             "карандаш",  "готово", "импорт"};

// Qt's warnings while a block runs: the SVG module warns about what it
// cannot draw.
class Warnings {
public:
    // Keep one object alive at a time: the handler writes to whatever current() points at, and the
    // destructor sets that pointer to null instead of putting back an outer object.
    Warnings() {
        current() = this;
        // Qt takes a plain function pointer here, so the lambda cannot capture this and reaches
        // the object through the static current() instead.
        previous_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                // Debug output is dropped; messages of the other types are gathered, one per line,
                // so an empty string means Qt had nothing to say.
                if (type != QtDebugMsg && current()) {
                    current()->seen += message + QLatin1Char('\n');
                }
            });
    }
    ~Warnings() {
        // The former handler goes back first, so that messages no longer come here by the time the
        // pointer is cleared.
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QString seen;

private:
    // Returns a reference to the pointer itself, which lets the constructor and destructor assign
    // through the call.
    static Warnings*& current() {
        static Warnings* w = nullptr;
        return w;
    }
    QtMessageHandler previous_;
};

// Counts pixels that are more than half opaque. The comparison adds 0 or 1, so alpha 129 counts
// and 128 does not; faint antialiased edges are mostly left out.
int opaque_pixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += qAlpha(image.pixel(x, y)) > 128;
        }
    }
    return n;
}

}  // namespace

TEST(Icons, EveryNamedIconIsDrawnAndReadable) {
    // Created before the first SVG is loaded, so that the final check covers the loading and
    // drawing of all files below.
    Warnings warnings;
    for (const char* name : ИМЕНА) {
        const QString q = QString::fromUtf8(name);
        const fs::path file = значки::файл_значка(q);
        ASSERT_TRUE(fs::exists(file)) << name;
        QSvgRenderer svg(text(file));
        ASSERT_TRUE(svg.isValid()) << name;
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory; without this fill, leftover values could pass
        // for drawn pixels.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        // Painting has to be finished before the pixels are read.
        painter.end();
        EXPECT_GT(opaque_pixels(image), 10) << name << " draws something at 20 px";
        EXPECT_FALSE(значки::значок(q).isNull()) << name;
    }
    // Everything else of the data folder reads cleanly as well.
    for (const char* other : {"значок.svg", "значок-запись.svg", "логотип.svg"}) {
        EXPECT_TRUE(QSvgRenderer(text(стиль::ЗНАЧКИ() / tolvern::u8path(other))).isValid())
            << other;
    }
    EXPECT_EQ(warnings.seen, QString()) << "only the SVG subset Qt reads is used";
}

TEST(Icons, NamesMapToFiles) {
    // Three kinds of mapping: a name with a differently named file, a name that is its own file
    // name, and one that shares the tick picture of the style sheet. An unknown name gives a null
    // icon rather than an error.
    EXPECT_EQ(значки::файл_значка(QStringLiteral("настройки")),
              стиль::ЗНАЧКИ() / "icons" / "settings.svg");
    EXPECT_EQ(значки::файл_значка(QStringLiteral("карандаш")),
              стиль::ЗНАЧКИ() / "icons" / tolvern::u8path("карандаш.svg"));
    EXPECT_EQ(значки::файл_значка(QStringLiteral("готово")), стиль::ПТИЧКА());
    EXPECT_TRUE(значки::значок(QStringLiteral("нет-такого")).isNull());
}

TEST(Icons, IconButton) {
    QPushButton button(QStringLiteral("Загрузить"));
    значки::поставить_значок(&button, QStringLiteral("загрузить"),
                             QStringLiteral("Загрузить готовую запись"));
    // The caption is removed, so the hint has to serve as the accessible name as well as the
    // tooltip; otherwise a screen reader would have nothing to announce.
    EXPECT_EQ(button.text(), QString());
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.iconSize(), QSize(20, 20));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Загрузить готовую запись"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Загрузить готовую запись"));
    // A second call replaces the icon on the same button, and the explicit 16 overrides the
    // default size of 20.
    значки::поставить_значок(&button, QStringLiteral("карандаш"), QStringLiteral("Переименовать"),
                             16);
    EXPECT_EQ(button.iconSize(), QSize(16, 16));
}

TEST(Icons, PicturesForTheScreen) {
    QPixmap source(100, 50);
    source.fill(Qt::red);
    struct Case {
        double h, r;
        int physical_h, physical_w;
    };
    // The physical height is h × r, and the width follows the 2:1 source. For 25 at 1.5 the
    // product is 37.5, which becomes 38, and the width 76. For 0.1 at 1 the height does not drop
    // to zero but stays at one pixel, with width 2.
    const Case cases[] = {
        {26, 2, 52, 104}, {26, 1, 26, 52}, {25, 1.5, 38, 76}, {0.1, 1, 1, 2}, {28, 1.25, 35, 70},
    };
    for (const Case& c : cases) {
        QPixmap p = значки::для_экрана(source, c.h, c.r);
        EXPECT_EQ(p.height(), c.physical_h) << c.h << " × " << c.r;
        EXPECT_EQ(p.width(), c.physical_w) << c.h << " × " << c.r;
        // The pixmap must carry its ratio, or Qt would draw the 52 physical pixels as 52 logical
        // ones, twice too large.
        EXPECT_DOUBLE_EQ(p.devicePixelRatio(), c.r);
    }
    EXPECT_TRUE(значки::для_экрана(QPixmap(), 26, 2).isNull());
    EXPECT_EQ(значки::для_экрана(source.toImage(), 26, 2).height(), 52);

    // The logo drawn straight from its SVG: 26 logical pixels on a 2× screen.
    const fs::path logo = стиль::ЗНАЧКИ() / tolvern::u8path("логотип.svg");
    QPixmap sharp = значки::из_svg(logo, 26, 2);
    EXPECT_EQ(sharp.height(), 52);
    EXPECT_EQ(sharp.width(), 52);
    EXPECT_DOUBLE_EQ(sharp.devicePixelRatio(), 2.0);
    // 52 physical pixels divided by the ratio of 2 give back the 26 logical ones that were asked
    // for.
    EXPECT_EQ(sharp.deviceIndependentSize().height(), 26.0);
    EXPECT_TRUE(sharp.hasAlphaChannel());
    // The last row of 52 is y = 51, so this is the bottom left corner.
    EXPECT_EQ(qAlpha(sharp.toImage().pixel(0, 51)), 0) << "transparent background";
    EXPECT_GT(opaque_pixels(sharp.toImage()), 100);

    TempDir dir;
    testing_support::write_text(
        dir / "wide.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="20" viewBox="0 0 100 20">)"
        R"(<rect width="100" height="20" fill="#274BDB"/></svg>)");
    testing_support::write_text(dir / "broken.svg", "<svg this is not");
    // The height is the given measure and the width keeps the proportions of the drawing: 20
    // shrinks to 10, so 100 becomes 50. The pixel at (25, 5) is then the middle of the rectangle.
    QPixmap wide = значки::из_svg(dir / "wide.svg", 10, 1);
    EXPECT_EQ(wide.size(), QSize(50, 10));
    EXPECT_EQ(wide.toImage().pixelColor(25, 5), QColor("#274BDB"));
    {
        Warnings quiet;  // Qt complains about the broken file; that is expected here
        EXPECT_TRUE(значки::из_svg(dir / "broken.svg", 26, 2).isNull());
    }
    EXPECT_TRUE(значки::из_svg(dir / "missing.svg", 26, 2).isNull());
}

// The PNG pictures are kept in the source tree; they must still be what
// their drawings give ("cmake --build --preset dev --target pictures" renders
// them again).
TEST(Icons, PicturesMatchTheirDrawings) {
    TempDir out;
    QProcess renderer;
    // The renderer gets the folder with the drawings and the folder to write to. Both waits below
    // are fatal, since the comparison has nothing to read if the program did not finish properly.
    renderer.start(text(testing_support::program("orvanta-pictures")),
                   {text(стиль::ЗНАЧКИ()), text(out.path())});
    ASSERT_TRUE(renderer.waitForFinished(60000));
    ASSERT_EQ(renderer.exitCode(), 0) << renderer.readAllStandardError().toStdString();

    struct Picture {
        const char* file;
        QSize size;
    };
    for (const Picture& p :
         {Picture{"значок.png", {256, 256}}, Picture{"значок-запись.png", {256, 256}},
          Picture{"логотип.png", {104, 104}}, Picture{"icons/settings.png", {96, 96}},
          Picture{"icons/готово.png", {96, 96}}, Picture{"icons/загрузить.png", {96, 96}},
          Picture{"icons/записи.png", {96, 96}}, Picture{"icons/импорт.png", {96, 96}},
          Picture{"icons/карандаш.png", {96, 96}}, Picture{"icons/спрятать.png", {96, 96}}}) {
        QImage kept(text(стиль::ЗНАЧКИ() / tolvern::u8path(p.file)));
        QImage fresh(text(out.path() / tolvern::u8path(p.file)));
        ASSERT_FALSE(kept.isNull()) << p.file;
        // The sizes are settled before the pixel loop, which walks the kept picture's dimensions
        // and reads the fresh one at the same coordinates.
        ASSERT_EQ(kept.size(), p.size) << p.file;
        ASSERT_EQ(fresh.size(), kept.size()) << p.file;
        // One common format for both, so that the way a file happens to be stored does not matter.
        kept = kept.convertToFormat(QImage::Format_ARGB32);
        fresh = fresh.convertToFormat(QImage::Format_ARGB32);
        int differing = 0;
        for (int y = 0; y < kept.height(); ++y) {
            for (int x = 0; x < kept.width(); ++x) {
                const QRgb a = kept.pixel(x, y), b = fresh.pixel(x, y);
                // Small rounding differences are allowed per channel: 100 against 108 passes, 100
                // against 109 marks the pixel as differing. Not one such pixel is accepted.
                differing += qAbs(qRed(a) - qRed(b)) > 8 || qAbs(qGreen(a) - qGreen(b)) > 8 ||
                             qAbs(qBlue(a) - qBlue(b)) > 8 || qAbs(qAlpha(a) - qAlpha(b)) > 8;
            }
        }
        EXPECT_EQ(differing, 0) << p.file << " is out of date: render the pictures again";
    }
    // The idle icon is the accent colour, the recording icon red.
    QImage idle(text(стиль::ЗНАЧКИ() / tolvern::u8path("значок.png")));
    QImage recording(text(стиль::ЗНАЧКИ() / tolvern::u8path("значок-запись.png")));
    // Halfway down and near the left edge of the 256-pixel square, where the icon's fill is
    // expected.
    EXPECT_EQ(idle.pixelColor(30, 128), QColor(стиль::ПАЛИТРА.акцент));
    EXPECT_EQ(recording.pixelColor(30, 128), QColor(стиль::ПАЛИТРА.тревога));
}
