// Renders the small windows and a sample of styled controls offscreen into
// PNG files kept as test artefacts (build/<preset>/test-artefacts/look/), and
// checks a few pixels against the palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/look/znachki.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

using namespace nostrel::ui;
namespace fs = std::filesystem;

namespace {

// Safe to call repeatedly: create_directories accepts a folder that already exists.
fs::path artefacts() {
    fs::path dir = testing_support::build_dir() / "test-artefacts" / "look";
    fs::create_directories(dir);
    return dir;
}

// Shows the widget, applies its style sheet and lets pending layout and paint events run before
// the picture is taken; otherwise positions and colours could still be the unstyled ones. The
// picture is also saved under the given name, replacing an earlier one. A failed save is reported,
// yet the image is still returned for the pixel checks. Those checks use widget coordinates as
// pixel coordinates, which holds at a screen ratio of 1.
QImage render(QWidget* w, const char* name) {
    w->show();
    w->ensurePolished();
    QApplication::processEvents();
    QImage image = w->grab().toImage();
    const fs::path file = artefacts() / tolvern::u8path(std::string(name) + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(tolvern::path_text(file)))) << name;
    return image;
}

// Colour of a widget's face, taken beside its left edge (clear of text and of
// the rounded corners), in the coordinates of `image` rendered from `root`.
QColor face(const QImage& image, QWidget* root, QWidget* w) {
    // Four pixels in from the left edge at half height, translated into the coordinates of the
    // root widget that was rendered.
    const QPoint p = w->mapTo(root, QPoint(4, w->height() / 2));
    return image.pixelColor(p);
}

QColor colour(const char* c) {
    return QColor(c);
}

// Compares red, green and blue separately and ignores alpha. With the default tolerance, 62
// against 64 matches and 62 against 65 does not.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST(Render, SmallWindows) {
    // Long enough to need wrapping, and with tags in it. No check below reads the text; the saved
    // picture shows how it came out.
    const QString long_text = QStringLiteral(
        "Запись «Планёрка» принята и отправляется на распознавание. Можно закрывать — отправка "
        "идёт сама, даже если спрятать панель. <b>теги</b> видны как есть.");
    окна::Сообщение message(nullptr, QStringLiteral("Запись принята"), long_text);
    окна::Сообщение warning(nullptr, QStringLiteral("Запись"), QStringLiteral("Не нашёл микрофон."),
                            QStringLiteral("!"));
    окна::Подтверждение confirm(nullptr, QStringLiteral("Удаление"),
                                QStringLiteral("Удалить встречу «Планёрка»? Это необратимо."),
                                QStringLiteral("Удалить"));
    окна::Выбор choice(
        nullptr, QStringLiteral("Шаблон"), QStringLiteral("Каким шаблоном собрать?"),
        {QStringLiteral("Письмо"), QStringLiteral("Протокол"), QStringLiteral("Саммари")});
    окна::Развилка fork(nullptr, QStringLiteral("Отправка"),
                        QStringLiteral("Кому отправить саммари?"),
                        {{QStringLiteral("self"), QStringLiteral("Только себе")},
                         {QStringLiteral("all"), QStringLiteral("Всем участникам")}});
    struct Shot {
        QDialog* window;
        const char* name;
        QPushButton* main;
    };
    // Pairs a window with the button expected to stand out. The fork has no dedicated accessor for
    // it here, so the last of its buttons is taken.
    const Shot shots[] = {
        {&message, "message", message.кнопка()},    {&warning, "warning", warning.кнопка()},
        {&confirm, "confirm", confirm.кнопка_да()}, {&choice, "choice", choice.кнопка_выбрать()},
        {&fork, "fork", fork.кнопки().back()},
    };
    for (const Shot& s : shots) {
        const QImage image = render(s.window, s.name);
        // A point in the corner margin, where nothing but the window's background is drawn.
        EXPECT_EQ(image.pixelColor(2, 2), colour(стиль::ПАЛИТРА.фон)) << s.name;
        EXPECT_EQ(face(image, s.window, s.main), colour(стиль::ПАЛИТРА.акцент)) << s.name;
        s.window->close();
    }
    // The list's current row is one accent band.
    const QImage image = render(&choice, "choice");
    QListWidget* list = choice.список();
    // Row 0 is expected to be current from the start, as nothing here selects it.
    const QRect row = list->visualItemRect(list->item(0));
    // A third of the width to the right of the centre is five sixths of the way across, away from
    // text that starts at the left. The rectangle is in viewport coordinates and has to be mapped
    // to the window.
    const QPoint inside =
        list->viewport()->mapTo(&choice, row.center() + QPoint(row.width() / 3, 0));
    EXPECT_EQ(image.pixelColor(inside), colour(стиль::ПАЛИТРА.акцент));
}

TEST(Render, StyledControls) {
    QWidget panel;
    panel.setObjectName(QStringLiteral("подложка"));
    стиль::оформить(&panel);
    // A fixed size keeps the pictures comparable from run to run.
    panel.resize(560, 720);
    auto* column = new QVBoxLayout(&panel);

    // Object names are set on the widgets because the sheet tells controls of the same class apart
    // by them. The labels are created without a parent; adding them to the column hands them over
    // to the panel.
    auto add_label = [&](const QString& text, const char* object) {
        auto* l = new QLabel(text);
        l->setObjectName(QString::fromUtf8(object));
        column->addWidget(l);
        return l;
    };
    add_label(QStringLiteral("Мои записи"), "заголовок");
    add_label(QStringLiteral("04.05.2026 14:00 — 15:32 · 92 мин"), "когда");
    add_label(QStringLiteral("ОСНОВНОЕ"), "группа");

    auto* buttons = new QHBoxLayout;
    auto* plain = new QPushButton(QStringLiteral("Обычная"));
    auto* main = new QPushButton(QStringLiteral("Главная"));
    // Same class as the plain button; the name alone accounts for the accent fill expected later.
    main->setObjectName(QStringLiteral("главная"));
    auto* dead = new QPushButton(QStringLiteral("Нельзя"));
    // Carries the main button's name while disabled, so the check can prove that the disabled look
    // wins over the accent.
    dead->setObjectName(QStringLiteral("главная"));
    dead->setEnabled(false);
    auto* dead_plain = new QPushButton(QStringLiteral("Тоже нельзя"));
    dead_plain->setEnabled(false);
    for (QPushButton* b : {plain, main, dead, dead_plain}) {
        buttons->addWidget(b);
    }
    // The buttons had no parent until now; attaching the row to the panel's column gives them one,
    // and the panel deletes them at the end.
    column->addLayout(buttons);

    auto* quiet_row = new QHBoxLayout;
    auto* tab_on = new QPushButton(QStringLiteral("Саммари"));
    tab_on->setObjectName(QStringLiteral("вкладка"));
    // The two tabs share one name, so their different fills come from the checked state.
    tab_on->setCheckable(true);
    tab_on->setChecked(true);
    auto* tab_off = new QPushButton(QStringLiteral("Расшифровка"));
    tab_off->setObjectName(QStringLiteral("вкладка"));
    tab_off->setCheckable(true);
    auto* quiet = new QPushButton(QStringLiteral("Скопировать"));
    quiet->setObjectName(QStringLiteral("тихая"));
    auto* link = new QPushButton(QStringLiteral("Не сейчас"));
    link->setObjectName(QStringLiteral("ссылка"));
    auto* pencil = new QPushButton;
    pencil->setObjectName(QStringLiteral("карандаш"));
    значки::поставить_значок(pencil, QStringLiteral("карандаш"),
                             QStringLiteral("Переименовать встречу"), 16);
    for (QPushButton* b : {tab_on, tab_off, quiet, link, pencil}) {
        quiet_row->addWidget(b);
    }
    column->addLayout(quiet_row);

    auto* title = new QLineEdit(QStringLiteral("Планёрка"));
    title->setObjectName(QStringLiteral("название"));
    // Starts read-only, when it should look like plain text on the background; the end of the test
    // turns editing on.
    title->setReadOnly(true);
    column->addWidget(title);
    auto* field = new QLineEdit(QStringLiteral("ivanova@orvanta.test"));
    column->addWidget(field);

    auto* checks = new QHBoxLayout;
    auto* on = new QCheckBox(QStringLiteral("Присылать саммари себе"));
    on->setChecked(true);
    auto* off = new QCheckBox(QStringLiteral("Звук"));
    checks->addWidget(on);
    checks->addWidget(off);
    column->addLayout(checks);

    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("плашка"));
    banner->setMinimumHeight(44);
    auto* banner_row = new QHBoxLayout(banner);
    banner_row->addWidget(new QLabel(QStringLiteral("Проверьте голоса")));
    column->addWidget(banner);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("карточка"));
    auto* card_column = new QVBoxLayout(card);
    auto* voice = new QLabel(QStringLiteral("Иванова"));
    voice->setObjectName(QStringLiteral("имя-голоса"));
    card_column->addWidget(voice);
    card_column->addWidget(new QLabel(QStringLiteral("4 мин · 38 % разговора")));
    auto* variant = new QPushButton(QStringLiteral("Письмо участникам"));
    variant->setObjectName(QStringLiteral("вариант"));
    // Set before the first show, because a style sheet reads such a property when the widget is
    // polished and does not follow later changes by itself.
    variant->setProperty("primary", true);
    card_column->addWidget(variant);
    column->addWidget(card);

    auto* table = new QTableWidget(3, 2);
    table->setHorizontalHeaderLabels({QStringLiteral("Кто"), QStringLiteral("Когда")});
    стиль::настроить_таблицу(table);
    стиль::без_рамки(table);
    for (int r = 0; r < 3; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("Сотрудник %1").arg(r + 1)));
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("вход")));
    }
    // The middle row is selected, and the check further down looks at a cell of that same row.
    table->selectRow(1);
    table->setMinimumHeight(170);
    column->addWidget(table);

    auto* progress = new QProgressBar;
    progress->setValue(42);
    column->addWidget(progress);

    // One picture serves the whole group of checks up to the hover part; the widgets must not be
    // changed in between.
    QImage image = render(&panel, "controls");
    EXPECT_EQ(image.pixelColor(2, 2), colour(стиль::ПАЛИТРА.фон));
    EXPECT_EQ(face(image, &panel, plain), colour(стиль::ПАЛИТРА.поле));
    EXPECT_EQ(face(image, &panel, main), colour(стиль::ПАЛИТРА.акцент));
    // A disabled main button must not look alive: field fill, muted text.
    EXPECT_EQ(face(image, &panel, dead), colour(стиль::ПАЛИТРА.поле));
    EXPECT_EQ(face(image, &panel, dead_plain), colour(стиль::ПАЛИТРА.поле));
    EXPECT_EQ(face(image, &panel, tab_on), QColor("#4A4A4A"));
    EXPECT_EQ(face(image, &panel, tab_off), colour(стиль::ПАЛИТРА.фон)) << "transparent tab";
    EXPECT_EQ(face(image, &panel, field), colour(стиль::ПАЛИТРА.поле));
    EXPECT_EQ(face(image, &panel, title), colour(стиль::ПАЛИТРА.фон)) << "read-only title";
    // The banner's amber at 12 % over the background.
    EXPECT_TRUE(near(face(image, &panel, banner), QColor(62, 53, 41)))
        << face(image, &panel, banner).name().toStdString();
    EXPECT_EQ(face(image, &panel, card), colour(стиль::ПАЛИТРА.поле));
    // The ticked box is filled with the accent; the empty one is not.
    // (upper left of the box, clear of the tick)
    const QPoint tick = on->mapTo(&panel, QPoint(3, on->height() / 2 - 5));
    const QPoint empty = off->mapTo(&panel, QPoint(3, off->height() / 2 - 5));
    EXPECT_EQ(image.pixelColor(tick), colour(стиль::ПАЛИТРА.акцент));
    EXPECT_EQ(image.pixelColor(empty), colour(стиль::ПАЛИТРА.фон));
    // The selected table row is one accent band, the header has the background.
    const QRect cell = table->visualItemRect(table->item(1, 1));
    // Thirty pixels right of the cell's centre, past the short text, so that the band and not a
    // letter is sampled.
    EXPECT_EQ(image.pixelColor(table->viewport()->mapTo(&panel, cell.center() + QPoint(30, 0))),
              colour(стиль::ПАЛИТРА.акцент));
    // Four pixels in from the right end and the top, clear of the column captions.
    const QPoint header =
        table->horizontalHeader()->mapTo(&panel, QPoint(table->horizontalHeader()->width() - 4, 4));
    EXPECT_EQ(image.pixelColor(header), colour(стиль::ПАЛИТРА.фон));

    // Hover: an enabled button turns accent, the main button accent-bright; a
    // disabled one stays as it was.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    struct Hover {
        QPushButton* button;
        const char* expected;
    };
    // The pointer visits the buttons in turn, and leaving one ends its hover. The two disabled
    // ones are expected to keep the field fill they had in the first picture.
    for (const Hover& h :
         {Hover{plain, стиль::ПАЛИТРА.акцент}, Hover{main, стиль::ПАЛИТРА.акцент_ярче},
          Hover{dead, стиль::ПАЛИТРА.поле}, Hover{dead_plain, стиль::ПАЛИТРА.поле}}) {
        QTest::mouseMove(h.button, QPoint(h.button->width() / 2, h.button->height() / 2));
        QApplication::processEvents();
        // A new picture is needed after each move. They share one file name, so the file left on
        // disk shows the last button of the list.
        image = render(&panel, "controls-hover");
        EXPECT_EQ(face(image, &panel, h.button), colour(h.expected))
            << h.button->text().toStdString();
    }

    // An editable title shows its field.
    title->setReadOnly(false);
    image = render(&panel, "controls-renaming");
    EXPECT_EQ(face(image, &panel, title), colour(стиль::ПАЛИТРА.поле));
}

TEST(Render, Menu) {
    QMenu menu;
    стиль::оформить(&menu);
    menu.addAction(QStringLiteral("Редактировать саммари"));
    QAction* off = menu.addAction(QStringLiteral("Кто говорил"));
    off->setEnabled(false);
    menu.addSeparator();
    auto* danger = new QPushButton(QStringLiteral("Удалить встречу"));
    danger->setObjectName(QStringLiteral("опасный"));
    // A plain menu action cannot be given an object name's styling of its own, so a real button is
    // embedded. The action takes ownership of the button and the menu owns the action.
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(danger);
    menu.addAction(action);
    // render() uses show(), which returns at once; exec() would wait for a choice and block the
    // test.
    const QImage image = render(&menu, "menu");
    EXPECT_EQ(image.pixelColor(image.width() / 2, 8), colour(стиль::ПАЛИТРА.поле));
    // The destructive entry is written in the alarm colour.
    bool alarm = false;
    // The button is grabbed alone, so a match cannot come from another entry.
    const QImage entry = danger->grab().toImage();
    for (int y = 0; y < entry.height() && !alarm; ++y) {
        for (int x = 0; x < entry.width() && !alarm; ++x) {
            // Letters are antialiased and blend with the background, so few pixels have the pure
            // colour; hence the wide tolerance of 30 per channel. Both loops stop at the first
            // match.
            alarm = near(entry.pixelColor(x, y), colour(стиль::ПАЛИТРА.тревога), 30);
        }
    }
    EXPECT_TRUE(alarm);
    // An open popup holds on to mouse and keyboard input, so it is closed before the test ends.
    menu.close();
}
