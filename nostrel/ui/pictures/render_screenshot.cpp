// Renders the screenshot of the store listing (AppStream metadata): the mini
// panel as a person sees it with a recording waiting to be sent, drawn on
// Qt's offscreen platform, so no desktop is needed.
//
//   orvanta-screenshot <output file>
//
// The picture is kept in the source tree (packaging/screenshots/); the build
// target "screenshot" renders it again after the panel changed.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include "nostrel/ui/shell/mini_window.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: orvanta-screenshot <output file>\n");
        return 2;
    }
    nostrel::ui::MiniWindow panel;
    panel.refresh(false, 0, 1, QStringLiteral("Ждут отправки: 1"));
    panel.show();
    app.processEvents();
    // On a dark backdrop with a margin, as on a desktop.
    const QPixmap window = panel.grab();
    constexpr int ПОЛЕ = 24;
    QImage picture(window.width() + 2 * ПОЛЕ, window.height() + 2 * ПОЛЕ,
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0x3A, 0x4A, 0x5C));
    {
        QPainter painter(&picture);
        painter.drawPixmap(ПОЛЕ, ПОЛЕ, window);
    }
    picture.setDotsPerMeterX(3780);
    picture.setDotsPerMeterY(3780);
    if (!picture.convertToFormat(QImage::Format_RGB32).save(args[1], "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
