/*
 * Finds icon files by name and turns PNG and SVG files into icons and pixmaps. A button's icon
 * goes from name to file to QIcon, then into an engine that fades it while the button is disabled.
 * Pictures are sized in physical pixels from a logical height and a screen ratio, then marked with
 * that ratio. Builds without SVG support follow the same paths but read the PNG beside each
 * drawing. The program icon is kept in the application's window icon, which serves as its cache.
 */
#include "nostrel/ui/look/znachki.h"

#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#if ORVANTA_QT_SVG
#include <QSvgRenderer>
#endif

#include "nostrel/ui/look/stil.h"
#include "tolvern/files.h"
#include "tolvern/rounding.h"

namespace nostrel::ui::значки {

namespace {

QString путь(const std::filesystem::path& p) {
    return QString::fromStdString(tolvern::path_text(p));
}

// A ratio that a picture can carry.
double годная(double r) {
    // Zero, negative values, NaN and anything from 64 up become 1.0; 1.5 passes unchanged. NaN is
    // caught because every comparison with it is false.
    return r > 0 && r < 64 ? r : 1.0;
}

int физическая_высота(double h, double r) {
    // A height of 20 at ratio 1.5 gives 30 pixels. The lower limit keeps a tiny or zero height
    // from making an empty pixmap, the upper one of 32768 bounds the allocation.
    return static_cast<int>(std::clamp<long long>(tolvern::округлить(h * r), 1, 1 << 15));
}

// An icon of a button that is drawn faint while the button is disabled. The
// style's own disabled form of a light line icon on the dark window is as
// light as the enabled one, so a disabled button looked pressable.
class БледнеетОтключённым : public QIconEngine {
public:
    explicit БледнеетОтключённым(QIcon основа) : основа_(std::move(основа)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal было = painter->opacity();
        if (mode == QIcon::Disabled) {
            // Multiplied rather than set, so a painter already at 0.5 draws at 0.175. The painter
            // belongs to the caller, hence the old value is put back afterwards.
            painter->setOpacity(было * НЕПРОЗРАЧНОСТЬ_ОТКЛЮЧЁННОГО);
        }
        основа_.paint(painter, rect, Qt::AlignCenter, обычный(mode), state);
        painter->setOpacity(было);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap картинка = основа_.pixmap(size, scale, обычный(mode), state);
        if (mode != QIcon::Disabled || картинка.isNull()) {
            return картинка;
        }
        // A new pixmap has undefined content, so it is cleared before drawing. Giving it the ratio
        // of the source first makes the two line up pixel for pixel.
        QPixmap бледная(картинка.size());
        бледная.setDevicePixelRatio(картинка.devicePixelRatio());
        бледная.fill(Qt::transparent);
        QPainter художник(&бледная);
        художник.setOpacity(НЕПРОЗРАЧНОСТЬ_ОТКЛЮЧЁННОГО);
        художник.drawPixmap(0, 0, картинка);
        return бледная;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return основа_.actualSize(size, обычный(mode), state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return основа_.availableSizes(обычный(mode), state);
    }
    bool isNull() override { return основа_.isNull(); }
    QString key() const override { return QStringLiteral("orvanta-faint-when-disabled"); }
    QIconEngine* clone() const override { return new БледнеетОтключённым(основа_); }

private:
    // The base icon is asked for its Normal form in place of Disabled; otherwise its own greyed
    // version would be faded a second time. Other modes pass through.
    static QIcon::Mode обычный(QIcon::Mode mode) {
        return mode == QIcon::Disabled ? QIcon::Normal : mode;
    }

    QIcon основа_;
};

}  // namespace

QIcon бледнеет_отключённым(const QIcon& значок) {
    if (значок.isNull()) {
        return значок;
    }
    // QIcon takes ownership of the engine. Wrapping an already wrapped icon still fades it once,
    // because the outer engine asks the inner one for Normal.
    return QIcon(new БледнеетОтключённым(значок));
}

std::filesystem::path файл_значка(const QString& имя) {
    const QString файл = имя == QStringLiteral("настройки") ? QStringLiteral("settings") : имя;
    return стиль::ЗНАЧКИ() / "icons" /
           tolvern::u8path((файл + QStringLiteral(".svg")).toStdString());
}

std::filesystem::path растровый_двойник(const std::filesystem::path& svg) {
    auto png = svg;
    return png.replace_extension(".png");
}

QIcon значок(const QString& имя) {
#if ORVANTA_QT_SVG
    const QString файл = путь(файл_значка(имя));
#else
    const QString файл = путь(растровый_двойник(файл_значка(имя)));
#endif
    // A QIcon made from a missing file name is not null, so callers testing isNull() would be
    // misled without this check.
    if (!QFile::exists(файл)) {
        return {};
    }
    return QIcon(файл);
}

QPixmap картинка_png(const std::filesystem::path& файл) {
    // With detection on, Qt loads every image plugin to ask whether it reads
    // "png" before it takes its own reader.
    QImageReader reader(путь(файл), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon из_png(const std::filesystem::path& файл) {
    const QPixmap картинка = картинка_png(файл);
    return картинка.isNull() ? QIcon() : QIcon(картинка);
}

QIcon значок_программы() {
    // An icon the application already has wins over the file. A failed read leaves it null, so the
    // next call tries the file again.
    QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull()) {
        icon = из_png(стиль::ЗНАЧОК());
        QGuiApplication::setWindowIcon(icon);
    }
    return icon;
}

QPixmap картинка_программы() {
    const QIcon icon = значок_программы();
    const QList<QSize> sizes = icon.availableSizes();
    // Ratio 1.0 asks for the stored pixels themselves, independent of the screen's density.
    return sizes.isEmpty() ? QPixmap() : icon.pixmap(sizes.constLast(), 1.0);
}

void поставить_значок(QAbstractButton* кнопка, const QString& имя, const QString& подсказка,
                      int размер) {
    if (!кнопка) {
        return;
    }
    // With the text gone, the accessible name below is what a screen reader has to announce.
    кнопка->setText({});
    кнопка->setIcon(бледнеет_отключённым(значок(имя)));
    кнопка->setIconSize(QSize(размер, размер));
    кнопка->setToolTip(подсказка);
    кнопка->setAccessibleName(подсказка);
}

QPixmap для_экрана(const QPixmap& картинка, double h, double r) {
    if (картинка.isNull()) {
        return {};
    }
    // Corrected before both uses, since the size and the mark must agree: 24 at 1.25 gives 30
    // pixels that layout counts as 24.
    r = годная(r);
    QPixmap итог = картинка.scaledToHeight(физическая_высота(h, r), Qt::SmoothTransformation);
    итог.setDevicePixelRatio(r);
    return итог;
}

QPixmap для_экрана(const QImage& картинка, double h, double r) {
    return для_экрана(QPixmap::fromImage(картинка), h, r);
}

QPixmap из_svg(const std::filesystem::path& файл, double h, double r) {
#if !ORVANTA_QT_SVG
    // The SVG itself is tested although its PNG twin is drawn, so a missing drawing gives an empty
    // picture in both kinds of build.
    if (!std::filesystem::exists(файл)) {
        return {};
    }
    return для_экрана(картинка_png(растровый_двойник(файл)), h, r);
#else
    const QString имя = путь(файл);
    QSvgRenderer рисовальщик;
    if (!QFile::exists(имя) || !рисовальщик.load(имя) || !рисовальщик.isValid()) {
        return {};
    }
    r = годная(r);
    const int высота = физическая_высота(h, r);
    const QSize естественный = рисовальщик.defaultSize();
    // A 48 × 24 drawing at physical height 30 becomes 60 wide. The inner max avoids dividing by a
    // zero height.
    const int ширина = static_cast<int>(std::clamp<long long>(
        tolvern::округлить(static_cast<double>(высота) * естественный.width() /
                           std::max(1, естественный.height())),
        1, 1 << 15));
    QPixmap итог(ширина, высота);
    итог.fill(Qt::transparent);
    {
        QPainter художник(&итог);
        художник.setRenderHint(QPainter::Antialiasing);
        художник.setRenderHint(QPainter::SmoothPixmapTransform);
        рисовальщик.render(&художник, QRectF(0, 0, ширина, высота));
    }
    // Set only after drawing: the rectangle above is in physical pixels, and a ratio set earlier
    // would make the painter scale it again, pushing part of the drawing outside the pixmap. The
    // inner block ends the painter first.
    итог.setDevicePixelRatio(r);
    return итог;
#endif
}

}  // namespace nostrel::ui::значки
