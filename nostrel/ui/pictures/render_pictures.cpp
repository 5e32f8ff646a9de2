// Renders the raster pictures of the data folder from their SVG drawings:
// the window and tray icons, the fallback of the panel logo, and the icons
// for builds without SVG support.
//
//   orvanta-pictures <data folder> [<output folder>]
//   orvanta-pictures --icon-theme <drawing> <name> <output folder>
//
// The second form renders one drawing at every size of the desktop's icon
// theme, as <output folder>/hicolor/<N>x<N>/apps/<name>.png (the installation
// takes them from there).
//
// The output folder defaults to the data folder. The PNG files are kept in
// the source tree; the build target "pictures" renders them again after a
// drawing changed, and a test checks that they still match their drawings.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <cstdio>

namespace {

struct Картинка {
    const char* svg;
    const char* png;
    int высота;  // pixels; the width follows the drawing's proportions
};

// The icons have raster twins for builds whose Qt has no SVG support (the
// Windows build): 96 pixels cover a 24-pixel button on a 4× screen.
constexpr Картинка КАРТИНКИ[] = {
    {"значок.svg", "значок.png", 256},
    {"значок-запись.svg", "значок-запись.png", 256},
    {"логотип.svg", "логотип.png", 104},
    {"icons/settings.svg", "icons/settings.png", 96},
    {"icons/готово.svg", "icons/готово.png", 96},
    {"icons/загрузить.svg", "icons/загрузить.png", 96},
    {"icons/записи.svg", "icons/записи.png", 96},
    {"icons/импорт.svg", "icons/импорт.png", 96},
    {"icons/карандаш.svg", "icons/карандаш.png", 96},
    {"icons/спрятать.svg", "icons/спрятать.png", 96},
};

bool нарисовать(const QString& svg, const QString& png, int высота) {
    QSvgRenderer рисовальщик(svg);
    if (!рисовальщик.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(svg));
        return false;
    }
    const QSize размер = рисовальщик.defaultSize();
    const int ширина = std::max(1, static_cast<int>(std::lround(double(высота) * размер.width() /
                                                                std::max(1, размер.height()))));
    QImage картинка(ширина, высота, QImage::Format_ARGB32_Premultiplied);
    картинка.fill(Qt::transparent);
    {
        QPainter художник(&картинка);
        художник.setRenderHint(QPainter::Antialiasing);
        рисовальщик.render(&художник, QRectF(0, 0, ширина, высота));
    }
    // Fixed metadata, so the same drawing always gives the same bytes.
    картинка.setDotsPerMeterX(3780);
    картинка.setDotsPerMeterY(3780);
    if (!картинка.convertToFormat(QImage::Format_ARGB32).save(png, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
        return false;
    }
    return true;
}

// The sizes desktops look for in the hicolor icon theme.
constexpr int РАЗМЕРЫ_ТЕМЫ[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

int значки_темы(const QString& svg, const QString& имя, const QDir& куда) {
    bool всё = true;
    for (int размер : РАЗМЕРЫ_ТЕМЫ) {
        const QString папка = QStringLiteral("hicolor/%1x%1/apps").arg(размер);
        if (!куда.mkpath(папка)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(куда.filePath(папка)));
            return 1;
        }
        всё =
            нарисовать(svg, куда.filePath(папка + QLatin1Char('/') + имя + QStringLiteral(".png")),
                       размер) &&
            всё;
    }
    return всё ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QStringLiteral("--icon-theme")) {
        return значки_темы(args[2], args[3], QDir(args[4]));
    }
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: orvanta-pictures <data folder> [<output folder>]\n");
        return 2;
    }
    const QDir откуда(args[1]);
    const QDir куда(args.size() == 3 ? args[2] : args[1]);
    if (!куда.exists() && !QDir().mkpath(куда.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(куда.path()));
        return 1;
    }
    bool всё = true;
    for (const Картинка& к : КАРТИНКИ) {
        const QString png = куда.filePath(QString::fromUtf8(к.png));
        if (!QDir().mkpath(QFileInfo(png).path())) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(QFileInfo(png).path()));
            return 1;
        }
        всё = нарисовать(откуда.filePath(QString::fromUtf8(к.svg)),
                         куда.filePath(QString::fromUtf8(к.png)), к.высота) &&
              всё;
    }
    return всё ? 0 : 1;
}
