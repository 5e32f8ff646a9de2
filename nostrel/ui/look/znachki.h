// Icons and pictures: the SVG icons of the "icons" folder, icon buttons, and
// pictures sharp on screens of any pixel density.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <filesystem>

class QAbstractButton;
class QImage;

namespace nostrel::ui::значки {

// The SVG file of an icon name in the "icons" folder; "настройки" is the
// file "settings.svg".
std::filesystem::path файл_значка(const QString& имя);

// The icon of that name; an empty icon when its file is missing.
QIcon значок(const QString& имя);

// The PNG rendered from an SVG drawing beside it ("pictures" target), which
// builds whose Qt has no SVG support show in its place.
std::filesystem::path растровый_двойник(const std::filesystem::path& svg);

// A PNG picture, read by Qt's own PNG reader without loading the image
// plugins, as it is or as an icon. Empty when the file is missing or
// unreadable.
QPixmap картинка_png(const std::filesystem::path& файл);
QIcon из_png(const std::filesystem::path& файл);

// The program's own icon ("значок.png"), decoded once per process: it is the
// application's window icon, which this sets on first use.
QIcon значок_программы();
// That icon at its full size, for pictures made from it.
QPixmap картинка_программы();

// How opaque an icon is drawn on a disabled button.
inline constexpr double НЕПРОЗРАЧНОСТЬ_ОТКЛЮЧЁННОГО = 0.35;

// The icon drawn as it is, and faint (НЕПРОЗРАЧНОСТЬ_ОТКЛЮЧЁННОГО) on a
// disabled button.
QIcon бледнеет_отключённым(const QIcon& значок);

// Turns a push button into an icon button: no text, the icon (faint while
// the button is disabled) at размер × размер, tool tip and accessible name
// both the hint.
void поставить_значок(QAbstractButton* кнопка, const QString& имя, const QString& подсказка,
                      int размер = 20);

// A raster picture scaled smoothly to the physical height
// max(1, round(h × r)) and marked with ratio r, so layout sees h logical
// pixels and the picture stays sharp. An empty picture stays empty.
QPixmap для_экрана(const QPixmap& картинка, double h, double r);
QPixmap для_экрана(const QImage& картинка, double h, double r);

// An SVG file drawn directly at the physical height max(1, round(h × r)) and
// the width that keeps its proportions, on a transparent background with
// antialiasing, marked with ratio r. A missing or unreadable file gives an
// empty picture.
QPixmap из_svg(const std::filesystem::path& файл, double h, double r);

}  // namespace nostrel::ui::значки
