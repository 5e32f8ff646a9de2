#include "nostrel/ui/look/stil.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QTableView>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>
#include <utility>

#include "nostrel/system/app.h"
#include "nostrel/ui/look/stil_platform.h"
#include "nostrel/ui/look/znachki.h"
#include "tolvern/files.h"
#include "tolvern/podpis.h"

namespace nostrel::ui::стиль {

namespace {

QString путь(const std::filesystem::path& p) {
    return QString::fromStdString(tolvern::path_text(p));
}

void заменить_шрифт() {
    static const bool готово = [] {
        if (const char* замена = платформа::замена_шрифта()) {
            QFont::insertSubstitution(QString::fromUtf8(ШРИФТ), QString::fromUtf8(замена));
        }
        return true;
    }();
    (void)готово;
}

// The sheet with @names for the colours; see оформление().
constexpr const char* ЛИСТ = R"(
QDialog, QWidget#подложка { background-color: @фон; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }

QLabel { color: @текст; font-family: "@шрифт"; font-size: 13px; }
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QDateEdit, QDateTimeEdit, QSpinBox,
QPushButton, QMenu, QCheckBox { font-family: "@шрифт"; font-size: 13px; }

QLineEdit, QTextEdit, QPlainTextEdit, QListView, QListWidget, QTableView, QTableWidget,
QComboBox, QProgressBar, QDateEdit, QDateTimeEdit, QSpinBox {
    background-color: @поле; color: @текст;
    border: 1px solid @граница; border-radius: 8px; padding: 6px;
    selection-background-color: @акцент; selection-color: #ffffff;
}
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled,
QDateEdit:disabled, QDateTimeEdit:disabled, QSpinBox:disabled { color: @приглушённый; }
QComboBox QAbstractItemView {
    background-color: @поле; color: @текст; border: 1px solid @граница;
    selection-background-color: @акцент; selection-color: #ffffff; outline: 0;
}
QProgressBar { text-align: center; }
QProgressBar::chunk { background-color: @акцент; border-radius: 6px; }

QListView::item, QListWidget::item { padding: 8px 6px; border-radius: 6px; }
QListView::item:selected, QListWidget::item:selected { background-color: @акцент; color: #ffffff; }

QTableView, QTableWidget { gridline-color: @граница; }
QHeaderView { background-color: @фон; border: none; }
QHeaderView::section { background-color: @фон; color: @приглушённый; border: none; padding: 6px; }
QTableCornerButton::section { background-color: @фон; border: none; }
QTableView::item, QTableWidget::item { padding: 6px 8px; border: none; }
QTableView::item:selected, QTableWidget::item:selected { background-color: @акцент; color: #ffffff; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: @граница; border-radius: 3px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background: @приглушённый; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QPushButton {
    background-color: @поле; color: @текст;
    border: 1px solid @граница; border-radius: 8px; padding: 8px 14px;
}
QPushButton:enabled:hover { background-color: @акцент; color: #ffffff; }
QPushButton:disabled { color: @приглушённый; }
QPushButton:checked { background-color: #4A4A4A; border-color: @акцент; color: #ffffff; }

QMenu {
    background-color: @поле; color: @текст;
    border: 1px solid @граница; border-radius: 8px; padding: 6px;
}
QMenu::item { padding: 8px 14px; border-radius: 6px; background: transparent; }
QMenu::item:selected { background-color: @акцент; color: #ffffff; }
QMenu::item:disabled { color: @приглушённый; background: transparent; }
QMenu::separator { height: 1px; background: @граница; margin: 6px 8px; }

QCheckBox { color: @текст; spacing: 8px; }
QCheckBox:disabled { color: @приглушённый; }
QCheckBox::indicator {
    width: 16px; height: 16px; border: 1px solid @текст; border-radius: 4px;
    background: transparent;
}
QCheckBox::indicator:enabled:hover { border-color: @акцент_ярче; }
QCheckBox::indicator:checked { background-color: @акцент; border-color: @акцент; image: url("@птичка"); }
QCheckBox::indicator:checked:enabled:hover { background-color: @акцент_ярче; border-color: @акцент_ярче; }
QCheckBox::indicator:disabled { border-color: @приглушённый; }
QCheckBox::indicator:checked:disabled { background-color: @приглушённый; border-color: @приглушённый; }

QToolTip { background-color: @поле; color: @текст; border: 1px solid @граница; padding: 6px; }

QPushButton#главная { background-color: @акцент; border: 1px solid @акцент; color: #ffffff; }
QPushButton#главная:enabled:hover { background-color: @акцент_ярче; border-color: @акцент_ярче; }
QPushButton#главная:disabled { background-color: @поле; border: 1px solid @граница; color: @приглушённый; }

QPushButton#опасный {
    background: transparent; border: none; color: @тревога; text-align: left;
    padding: 8px 14px; border-radius: 6px;
}
QPushButton#опасный:enabled:hover { background-color: @тревога; color: #ffffff; }
QPushButton#опасный:disabled { color: @приглушённый; }

QPushButton#ссылка {
    background: transparent; border: none; color: @приглушённый; padding: 8px 4px;
    text-decoration: underline;
}
QPushButton#ссылка:enabled:hover { background: transparent; color: @текст; }

QLineEdit#название {
    font-size: 15px; font-weight: 600; border: 1px solid transparent; background: transparent;
    padding: 6px 4px;
}
QLineEdit#название:!read-only { background-color: @поле; border: 1px solid @акцент; }

QLabel#когда { color: @приглушённый; font-size: 12px; }
QLabel#встреча { font-size: 14px; font-weight: 600; }

QPushButton#карандаш { padding: 4px; border: none; background: transparent; }
QPushButton#карандаш:enabled:hover { background-color: @поле; }

QPushButton#тихая { background: transparent; border: none; color: @приглушённый; padding: 6px 10px; }
QPushButton#тихая:enabled:hover { background-color: @поле; color: @текст; }
QPushButton#тихая:disabled { color: #5F6368; }

QPushButton#вкладка {
    background: transparent; border: none; color: @приглушённый; padding: 6px 14px;
    border-radius: 8px;
}
QPushButton#вкладка:enabled:hover:!checked { background-color: @поле; color: @приглушённый; }
QPushButton#вкладка:checked { background-color: #4A4A4A; color: #ffffff; }
QPushButton#вкладка:disabled { color: #5F6368; }

#плашка {
    background-color: rgba(232, 163, 61, 31); border: 1px solid rgba(232, 163, 61, 115);
    border-radius: 12px;
}
#плашка QLabel { background: transparent; }

QLabel#группа { color: @приглушённый; font-size: 12px; padding: 6px 2px 2px; }
QLabel#заголовок { font-size: 22px; font-weight: 700; }

#карточка {
    background-color: @поле; border: 1px solid @граница; border-radius: 12px;
    padding: 10px 12px;
}
#карточка QLabel { background: transparent; }
QLabel#имя-голоса { font-size: 16px; font-weight: 700; }

QPushButton#вариант { padding: 12px 16px; border-radius: 12px; text-align: left; }
QPushButton#вариант[primary="true"] { border: 1px solid @акцент; }
)";

// Turns the template into a finished sheet by plain text replacement, so "background-color: @поле"
// becomes "background-color: #333333". A new @name in the template needs a pair in this table,
// otherwise it stays in the sheet as written.
QString собрать_лист() {
    QString лист = QString::fromUtf8(ЛИСТ);
    // Longer names first, so "@акцент" does not eat the start of "@акцент_ярче".
    const std::pair<const char*, QString> замены[] = {
        {"@акцент_ярче", QString::fromUtf8(ПАЛИТРА.акцент_ярче)},
        {"@акцент", QString::fromUtf8(ПАЛИТРА.акцент)},
        {"@фон", QString::fromUtf8(ПАЛИТРА.фон)},
        {"@поле", QString::fromUtf8(ПАЛИТРА.поле)},
        {"@граница", QString::fromUtf8(ПАЛИТРА.граница)},
        {"@текст", QString::fromUtf8(ПАЛИТРА.текст)},
        {"@приглушённый", QString::fromUtf8(ПАЛИТРА.приглушённый)},
        {"@тревога", QString::fromUtf8(ПАЛИТРА.тревога)},
        {"@шрифт", QString::fromUtf8(ШРИФТ)},
        {"@птичка", QDir::fromNativeSeparators(путь(ПТИЧКА()))},
    };
    // Each pass also runs over the values put in by earlier passes. The colours and the font
    // family hold no "@"; the tick's path comes from outside and might, so it goes in last, where
    // no later pass can mistake part of a folder name for a colour. Its separators are forward
    // slashes because a backslash starts an escape in a style sheet string.
    for (const auto& [имя, значение] : замены) {
        лист.replace(QString::fromUtf8(имя), значение);
    }
    return лист;
}

}  // namespace

QFont шрифт() {
    заменить_шрифт();
    // The size matters for widgets whose sheet rules name no font, such as tables, lists and
    // progress bars. Labels, inputs, buttons and menus take 13px from the sheet, unless a role
    // there sets another size.
    return QFont(QString::fromUtf8(ШРИФТ), 10);
}

std::filesystem::path ЗНАЧКИ() {
    return assets_folder();
}

std::filesystem::path ЗНАЧОК() {
    // The Cyrillic name goes through tolvern::u8path because a narrow literal given straight to a
    // path would be read in the system code page on Windows.
    return ЗНАЧКИ() / tolvern::u8path("значок.png");
}

// The sheet loads this picture by its path, so the format has to be one the build can read: a Qt
// without SVG support gets the PNG of the same name.
std::filesystem::path ПТИЧКА() {
#if ORVANTA_QT_SVG
    return ЗНАЧКИ() / "icons" / tolvern::u8path("готово.svg");
#else
    return ЗНАЧКИ() / "icons" / tolvern::u8path("готово.png");
#endif
}

QString оформление() {
    заменить_шрифт();
    // Built on the first call, then returned as a cheap implicitly shared copy. The path of the
    // tick is fixed at that moment, so the assets folder must already be the right one when the
    // first window is styled.
    static const QString лист = собрать_лист();
    return лист;
}

void оформить(QWidget* окно) {
    if (!окно) {
        return;
    }
    // Child widgets inherit the sheet from the window, so one call covers its whole content.
    // Popups that are windows of their own need оформить_всплывающее().
    окно->setStyleSheet(оформление());
    окно->setFont(шрифт());
    // Desktop themes of Linux put stock icons on dialog buttons; the sheet
    // keeps them off boxes made from now on, this off those made before.
    for (auto* коробка : окно->findChildren<QDialogButtonBox*>()) {
        // The search for boxes is recursive, so those in nested panels are reached too. Only
        // buttons already present are cleared here.
        for (QAbstractButton* кнопка : коробка->buttons()) {
            кнопка->setIcon(QIcon());
        }
    }
    const QIcon значок = значки::значок_программы();
    // With no icon file the window keeps whatever icon it had, instead of having it replaced by an
    // empty one.
    if (!значок.isNull()) {
        окно->setWindowIcon(значок);
    }
    // The result is dropped on purpose: where the system refuses, the window simply keeps its
    // usual title bar.
    тёмный_заголовок(окно);
}

bool тёмный_заголовок(QWidget* окно) {
#ifdef _WIN32
    if (!окно) {
        return false;
    }
    // The attribute belongs to a native handle, and winId() creates that handle if the widget has
    // none yet. The call therefore works before the window is first shown, at the price of making
    // it native early.
    return платформа::тёмный_заголовок(static_cast<std::uintptr_t>(окно->winId()));
#else
    (void)окно;
    return false;
#endif
}

void оформить_всплывающее(QAbstractItemView* список) {
    if (список) {
        список->setStyleSheet(оформление());
        // The sheet gives list views colours and padding but no font, so the font has to be set
        // separately.
        список->setFont(шрифт());
    }
}

void настроить_таблицу(QTableView* таблица, int высота) {
    if (!таблица) {
        return;
    }
    // Neither a click nor Tab gives the table keyboard focus, so rows are picked with the mouse
    // and no cell gets a focus frame.
    таблица->setFocusPolicy(Qt::NoFocus);
    таблица->setEditTriggers(QAbstractItemView::NoEditTriggers);
    таблица->setSelectionBehavior(QAbstractItemView::SelectRows);
    таблица->setSelectionMode(QAbstractItemView::SingleSelection);
    // With the grid off, the gridline colour of the sheet has no effect on this table.
    таблица->setShowGrid(false);
    таблица->setAlternatingRowColors(false);
    таблица->verticalHeader()->setVisible(false);
    // Row height comes from the vertical header even while that header is hidden, so hiding it
    // does not make this call needless.
    таблица->verticalHeader()->setDefaultSectionSize(высота);
}

void без_рамки(QAbstractItemView* вид) {
    if (вид) {
        // A view does not take ownership of its delegate. Making the view its parent is what
        // deletes it along with the view, and keeps it alive as long as the view can paint.
        вид->setItemDelegate(new БезРамкиФокуса<>(вид));
    }
}

void логотип_в_письме(QTextDocument* документ) {
    const std::string& байты = tolvern::подпись::логотип();
    // Both the bytes and the content id are passed with explicit lengths: PNG data contains zero
    // bytes, and a length taken up to the first zero would cut the picture short.
    логотип_в_письме(документ, QByteArray(байты.data(), static_cast<qsizetype>(байты.size())),
                     QString::fromUtf8(tolvern::подпись::ЛОГОТИП.data(),
                                       static_cast<qsizetype>(tolvern::подпись::ЛОГОТИП.size())));
}

void логотип_в_письме(QTextDocument* документ, const QByteArray& png, const QString& cid) {
    if (!документ || png.isEmpty()) {
        return;
    }
    QImage картинка;
    // Decoding comes before registration, so bytes that cannot be read leave the document
    // untouched.
    if (!картинка.loadFromData(png, "PNG")) {
        return;
    }
    // The key must match the address in the letter's markup exactly: for a content id "logo" the
    // image source has to read "cid:logo". The document keeps the decoded picture under that key,
    // so the preview needs no access to the attachment.
    документ->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("cid:") + cid),
                          картинка);
}

}  // namespace nostrel::ui::стиль
