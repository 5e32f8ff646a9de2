/*
 * Checks the shared look: the style sheet built from the palette, and the functions that apply it
 * to windows, tables, lists and popups. It also covers putting the letter's logo into a text
 * document, where the picture is stored as a resource under a "cid:" address that the letter's
 * HTML refers to. The signature logo is read from a file whose path can be replaced for the whole
 * process, so the test that changes it has to put it back. Bad pictures and null pointers must be
 * accepted quietly.
 */
#include "nostrel/ui/look/stil.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCompleter>
#include <QDialog>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QStringListModel>
#include <QTableWidget>
#include <QTextDocument>
#include <QUrl>

#include "nostrel/system/app.h"
#include "tests/support/support.h"
#include "tolvern/files.h"
#include "tolvern/podpis.h"

using namespace nostrel::ui;

TEST(Look, SheetCarriesThePaletteAndTheTick) {
    const QString sheet = стиль::оформление();
    for (const char* colour :
         {стиль::ПАЛИТРА.фон, стиль::ПАЛИТРА.поле, стиль::ПАЛИТРА.граница, стиль::ПАЛИТРА.текст,
          стиль::ПАЛИТРА.приглушённый, стиль::ПАЛИТРА.акцент, стиль::ПАЛИТРА.акцент_ярче,
          стиль::ПАЛИТРА.тревога, "#4A4A4A", "#5F6368", "rgba(232, 163, 61"}) {
        EXPECT_TRUE(sheet.contains(QString::fromUtf8(colour))) << colour;
    }
    EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << "every colour name is filled in";
    // The sheet names the tick by its path as text, so the search uses the same conversion; the
    // file must also exist for the tick to be drawn.
    const QString tick = QString::fromStdString(tolvern::path_text(стиль::ПТИЧКА()));
    EXPECT_TRUE(sheet.contains(tick)) << tick.toStdString();
    EXPECT_TRUE(QFile::exists(tick));
    EXPECT_TRUE(sheet.contains(QStringLiteral("font-family: \"Segoe UI\"; font-size: 13px")));
}

TEST(Look, StyledWindowGetsSheetFontAndIcon) {
    QDialog window;
    стиль::оформить(&window);
    EXPECT_EQ(window.styleSheet(), стиль::оформление());
    // font() reports the family that was asked for, whereas QFontInfo below reports the one found
    // on the machine. The two differ wherever Segoe UI is not installed.
    EXPECT_EQ(window.font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(window.font().pointSize(), 10);
    // On Linux the family resolves to the free font the set-up installs.
    EXPECT_EQ(QFontInfo(window.font()).family(), QStringLiteral("DejaVu Sans"));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(tolvern::path_text(стиль::ЗНАЧОК()))));
}

TEST(Look, DarkTitleBarIsWindowsOnly) {
    QDialog window;
    EXPECT_FALSE(стиль::тёмный_заголовок(&window));
    EXPECT_FALSE(стиль::тёмный_заголовок(nullptr));
    // Nothing else happened: not even a native window was made for it.
    EXPECT_EQ(window.internalWinId(), 0u);
    EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created));
}

TEST(Look, TablesAndListsAreAlike) {
    QTableWidget table(3, 2);
    стиль::настроить_таблицу(&table);
    EXPECT_EQ(table.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(table.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(table.showGrid());
    EXPECT_FALSE(table.alternatingRowColors());
    EXPECT_TRUE(table.verticalHeader()->isHidden());
    EXPECT_EQ(table.verticalHeader()->defaultSectionSize(), 40);
    // Calling it again on a table already set up is allowed and changes the row height, here from
    // the default 40 to 56.
    стиль::настроить_таблицу(&table, 56);
    EXPECT_EQ(table.verticalHeader()->defaultSectionSize(), 56);

    QListView list;
    стиль::без_рамки(&list);
    // The focus frame is removed by a delegate, so a later setItemDelegate on the same view would
    // replace it and bring the frame back.
    EXPECT_NE(dynamic_cast<стиль::БезРамкиФокуса<>*>(list.itemDelegate()), nullptr);
    стиль::без_рамки(nullptr);

    QStringListModel model({"Иванова", "Петров"});
    QCompleter completer(&model);
    // A completer's popup is a window of its own, so the full sheet is set on it directly.
    стиль::оформить_всплывающее(completer.popup());
    EXPECT_EQ(completer.popup()->styleSheet(), стиль::оформление());
    стиль::оформить_всплывающее(nullptr);
}

TEST(Look, LetterLogoInTheDocument) {
    // A real PNG is made in memory, so the test depends on no file and knows the colour to expect.
    QImage logo(8, 8, QImage::Format_ARGB32);
    logo.fill(QColor("#274BDB"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(logo.save(&buffer, "PNG"));

    const QUrl url(QStringLiteral("cid:logo-orvanta"));
    QTextDocument document;
    // The content id is passed bare; the "cid:" prefix appears in the address under which the
    // document keeps the picture.
    стиль::логотип_в_письме(&document, png, QStringLiteral("logo-orvanta"));
    QImage shown = document.resource(QTextDocument::ImageResource, url).value<QImage>();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(8, 8));
    EXPECT_EQ(shown.pixelColor(3, 3), QColor("#274BDB"));

    // A letter that refers to the logo lays it out at its size.
    document.setHtml(
        QStringLiteral("<p>С уважением,</p><img src='cid:logo-orvanta' width='44' "
                       "height='44'>"));
    EXPECT_GE(document.size().height(), 44);

    // Covers no data at all and data that is not a picture. A fresh document is used per round, so
    // a resource added earlier cannot hide a wrong result.
    for (const QByteArray& bad : {QByteArray(), QByteArray("GIF89a not a png at all")}) {
        QTextDocument other;
        стиль::логотип_в_письме(&other, bad, QStringLiteral("logo-orvanta"));
        EXPECT_FALSE(other.resource(QTextDocument::ImageResource, url).isValid());
    }
    стиль::логотип_в_письме(nullptr, png, QStringLiteral("logo-orvanta"));
}

TEST(Look, SignatureLogoInTheLetterPreview) {
    // The real logo of the letter signature, under the signature's content id.
    QTextDocument document;
    // Called without data or id, it takes the signature's own logo and content id.
    стиль::логотип_в_письме(&document);
    const QUrl url(QStringLiteral("cid:") + QString::fromUtf8(tolvern::подпись::ЛОГОТИП.data()));
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, url).value<QImage>().isNull());

    // Without the logo file, or with a file that is no PNG, nothing is added.
    testing_support::TempDir dir;
    testing_support::write_text(dir / "not.png", "plain text");
    for (const char* file : {"missing.png", "not.png"}) {
        // The replacement affects later calls in the whole process, not just this document.
        tolvern::подпись::заменить_файл(dir / file);
        QTextDocument other;
        стиль::логотип_в_письме(&other);
        // Not fatal on purpose in effect: after a failure the loop goes on and the real logo path
        // is still restored below.
        EXPECT_FALSE(other.resource(QTextDocument::ImageResource, url).isValid()) << file;
    }
    // Puts the real file back for whatever tests run later in the same process.
    tolvern::подпись::заменить_файл(tolvern::подпись::ФАЙЛ());
}

TEST(Look, PanelLogoAndLetterLogoAreTwoFiles) {
    // Both are called "логотип.png"; the letter logo lives in the core's own
    // folder, so copying the widget's data files cannot replace it.
    EXPECT_NE(tolvern::подпись::ФАЙЛ().parent_path(), стиль::ЗНАЧКИ());
    const auto deployed =
        testing_support::build_dir() / "bin" / "assets" / tolvern::u8path("логотип.png");
    // The folder beside the programs may not have been filled in this build; then the comparison
    // is skipped and the folder check above stands alone.
    if (std::filesystem::exists(deployed)) {
        // The contents are compared, because the file name is the same for both logos and would
        // not reveal a mix-up.
        EXPECT_EQ(tolvern::read_file(deployed),
                  tolvern::read_file(testing_support::source_dir() / "nostrel" / "assets" /
                                     tolvern::u8path("логотип.png")));
    }
}
