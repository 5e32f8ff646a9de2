// Windows rendered offscreen as a person would see them: the picture kept as
// a test artefact (build/<preset>/test-artefacts/<folder>/<name>.png) and
// read back for what matters to the eye, whether a text stands out from what
// is behind it.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "support.h"
#include "tolvern/files.h"

namespace testing_support {

inline std::filesystem::path artefacts(const std::string& folder) {
    std::filesystem::path dir = build_dir() / "test-artefacts" / folder;
    std::filesystem::create_directories(dir);
    return dir;
}

// The window as it is drawn now, saved as an artefact; empty when it could
// not be saved.
inline QImage picture(QWidget* window, const std::string& folder, const std::string& name) {
    window->show();
    window->ensurePolished();
    QApplication::processEvents();
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::filesystem::path file = artefacts(folder) / tolvern::u8path(name + ".png");
    if (!image.save(QString::fromStdString(tolvern::path_text(file)))) {
        return {};
    }
    return image;
}

// Relative luminance, as the contrast of text is judged for people.
inline double luminance(const QColor& c) {
    auto channel = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// From 1 (the same) to 21 (black on white).
inline double contrast_ratio(const QColor& a, const QColor& b) {
    double l1 = luminance(a);
    double l2 = luminance(b);
    if (l1 < l2) {
        std::swap(l1, l2);
    }
    return (l1 + 0.05) / (l2 + 0.05);
}

// What a text inside `area` looks like: the background is the commonest
// colour there, the text the pixel that differs most from it.
struct TextOnBackground {
    QColor background;
    QColor text;
    double ratio = 1.0;
};

inline TextOnBackground text_on_background(const QImage& image, const QRect& area) {
    const QRect inside = area.intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    TextOnBackground out;
    int most = 0;
    for (const auto& [rgb, n] : counts) {
        if (n > most) {
            most = n;
            out.background = QColor(rgb);
        }
    }
    out.text = out.background;
    for (const auto& [rgb, n] : counts) {
        const double ratio = contrast_ratio(QColor(rgb), out.background);
        if (ratio > out.ratio) {
            out.ratio = ratio;
            out.text = QColor(rgb);
        }
    }
    return out;
}

// A widget's rectangle in the coordinates of the window it was drawn in.
inline QRect rect_in(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

}  // namespace testing_support
