// The look of every window: the palette, the one style sheet, the font, the
// window icon and the dark title bar, and the helpers that make tables and
// lists alike.
//
// Windows name a style object (setObjectName) to take a special role:
//   "главная"    the main button of a window
//   "опасный"    a destructive entry (a push button inside a menu)
//   "ссылка"     a rarely needed exit drawn as a link
//   "название"   the editable meeting title line
//   "когда"      date and time line
//   "встреча"    meeting name label
//   "карандаш"   small pencil button
//   "тихая"      secondary action above a text
//   "вкладка"    two-state tab toggle (checkable push button)
//   "плашка"     call-to-action banner frame
//   "группа"     group caption
//   "заголовок"  big heading
//   "карточка"   card frame
//   "имя-голоса" speaker name on a card
//   "вариант"    large left-aligned choice button; property primary=true
//                gives it an accent border
//   "подложка"   a plain widget that takes the window background
#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QStyledItemDelegate>
#include <filesystem>

class QAbstractItemView;
class QTableView;
class QTextDocument;
class QWidget;

namespace nostrel::ui::стиль {

struct Палитра {
    const char* фон;           // window background, table header background
    const char* поле;          // fields, buttons, menus, cards, tool tips
    const char* граница;       // borders, grid lines, menu separators
    const char* текст;         // text; also the check-box frame
    const char* приглушённый;  // secondary, disabled and header text
    const char* акцент;        // selection, main button, hover, progress, check fill
    const char* акцент_ярче;   // hover of the main button and of a check box
    const char* тревога;       // the destructive menu entry
};

inline constexpr Палитра ПАЛИТРА{
    .фон = "#262626",
    .поле = "#333333",
    .граница = "#3F3F3F",
    .текст = "#EDEDED",
    .приглушённый = "#9AA0A6",
    .акцент = "#274BDB",
    .акцент_ярче = "#3358E8",
    .тревога = "#DB2323",
};

// The font family of every window. Where it is missing, a free neighbour
// with Cyrillic stands in for it (DejaVu Sans on Linux).
inline constexpr const char* ШРИФТ = "Segoe UI";
// The window font: the family above at 10 points.
QFont шрифт();

// Height of a table row, logical pixels.
inline constexpr int ВЫСОТА_СТРОКИ = 40;

// The data folder (icons, logo), the window icon and the tick of check boxes.
std::filesystem::path ЗНАЧКИ();
std::filesystem::path ЗНАЧОК();  // "значок.png"
std::filesystem::path ПТИЧКА();  // "icons/готово.svg" (its PNG twin in builds without SVG)

// The whole style sheet of the program.
QString оформление();

// Gives a window the sheet, the font, the window icon (when its file exists)
// and a dark title bar.
void оформить(QWidget* окно);

// Asks for a dark title bar (Windows 10 1809 and later). True when the system
// took it; false on other systems and on failure, with nothing changed.
bool тёмный_заголовок(QWidget* окно);

// The popup list of a completer is a window of its own and does not inherit
// its owner's sheet; this gives it the sheet. Nothing for no popup.
void оформить_всплывающее(QAbstractItemView* список);

// Makes a table like every other: no focus frame, no editing, one whole row
// selected at a time, no grid, no alternating colours, no row numbers, rows
// `высота` high.
void настроить_таблицу(QTableView* таблица, int высота = ВЫСОТА_СТРОКИ);

// An item delegate that never draws the focus frame of an item, so a selected
// row shows only its fill. Mixes into any delegate class.
template <class Делегат = QStyledItemDelegate>
class БезРамкиФокуса : public Делегат {
public:
    using Делегат::Делегат;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem без_фокуса(option);
        без_фокуса.state &= ~QStyle::State_HasFocus;
        Делегат::paint(painter, без_фокуса, index);
    }
};

// Installs БезРамкиФокуса<QStyledItemDelegate> on a list or table.
void без_рамки(QAbstractItemView* вид);

// Registers the letter signature's logo in a rich-text document under
// "cid:" + the logo's content id, so a letter whose markup refers to the
// attached logo shows it in the preview. Nothing happens when the logo file
// gives no bytes or bytes that are not a PNG picture.
void логотип_в_письме(QTextDocument* документ);
// The same for given PNG bytes and content id.
void логотип_в_письме(QTextDocument* документ, const QByteArray& png, const QString& cid);

}  // namespace nostrel::ui::стиль
