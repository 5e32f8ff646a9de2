// The settings window's pages as a person sees them: each page rendered
// offscreen under the program's own style (kept in
// build/<preset>/test-artefacts/settings/), its texts checked against what is
// drawn behind them, and a long template title that must not push the
// summary page past the window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/templates/template_card.h"
#include "nostrel/ui/templates/templates_panel.h"
#include "pictures.h"
#include "settings_bench.h"
#include "spin.h"

using namespace nostrel;
using namespace nostrel::ui;
using settings_bench::SettingsTest;
using settings_bench::WAIT_MS;
using testing_support::picture;
using testing_support::rect_in;
using testing_support::spin_until;
using testing_support::text_on_background;

namespace {

// Plenty for the muted captions; white on #EFEFEF is about 1.
constexpr double READABLE = 3.0;

// The heading of the page on show.
QLabel* heading(const SetupWindow& window) {
    // Several labels carry the object name "раздел", so the name alone does not tell which page is
    // on show. Visibility decides, which means the window must already be shown, otherwise the
    // result is null.
    for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("раздел"))) {
        if (label->isVisible()) {
            return label;
        }
    }
    return nullptr;
}

// The scroll area that holds `w`, or none.
QScrollArea* scroll_area_of(QWidget* w) {
    // The walk starts at the parent, so `w` itself is not considered, and ends at the top-level
    // widget, whose parent is null. The nearest enclosing scroll area wins.
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(p)) {
            return area;
        }
    }
    return nullptr;
}

}  // namespace

class SettingsPagesTest : public SettingsTest {};

TEST_F(SettingsPagesTest, EveryPageIsReadable) {
    auto window = open(me);
    window->resize(880, 640);
    // The address block stays hidden until the server has said who the user is. Without this wait
    // the account page could be drawn before its address label appears.
    ASSERT_TRUE(spin_until([&] { return window->кто_я_известен(); }, WAIT_MS));
    ASSERT_FALSE(window->блок_почты()->isHidden());
    // Puts an offer on the updates page without asking the server, so its update line has text to
    // be measured. With the version label this gives the two labels expected below.
    window->показать_обновление(QStringLiteral("999.0.0"));
    const QColor window_background(стиль::ПАЛИТРА.фон);

    struct Page {
        const char* key;
        // Labels of the page besides its heading that must be read.
        std::function<std::vector<QLabel*>()> labels;
    };
    // The labels are given as functions and called only after the page has been shown and drawn.
    // Collecting them here, before any section is opened, could miss widgets that a page makes
    // later.
    const Page pages[] = {
        {"аккаунт",
         [&] {
             return std::vector<QLabel*>{window->строка_входа(), window->адрес()};
         }},
        {"звук", [] { return std::vector<QLabel*>{}; }},
        {"контакты", [] { return std::vector<QLabel*>{}; }},
        {"саммари",
         [&] {
             std::vector<QLabel*> out;
             for (TemplateCard* card : window->панель_шаблонов()->карточки()) {
                 out.push_back(card->строка_названия());
             }
             return out;
         }},
        {"обновления",
         [&] {
             std::vector<QLabel*> out{window->строка_обновлений()};
             // The object name "встреча" alone is not taken as enough to single out the version
             // label, so the beginning of its text decides.
             for (QLabel* label : window->findChildren<QLabel*>(QStringLiteral("встреча"))) {
                 if (label->text().startsWith(QStringLiteral("Версия "))) {
                     out.push_back(label);
                 }
             }
             return out;
         }},
    };
    for (const Page& page : pages) {
        window->показать_раздел(QString::fromUtf8(page.key));
        const QImage image = picture(window.get(), "settings", std::string("раздел-") + page.key);
        ASSERT_FALSE(image.isNull()) << page.key;
        std::vector<QLabel*> labels = page.labels();
        if (std::string(page.key) == "саммари") {
            EXPECT_FALSE(labels.empty()) << "the template cards are on the page";
        }
        // The version label is found by its text. If that text changed, the search would quietly
        // return nothing and the label would go unmeasured, hence the exact count.
        if (std::string(page.key) == "обновления") {
            EXPECT_EQ(labels.size(), 2u) << "the offer and the version";
        }
        QLabel* title = heading(*window);
        ASSERT_NE(title, nullptr) << page.key;
        // The heading joins the other labels, so even the sound and contacts pages, whose own
        // lists are empty, have one text checked.
        labels.insert(labels.begin(), title);
        for (QLabel* label : labels) {
            ASSERT_TRUE(label->isVisible()) << page.key << ": " << label->text().toStdString();
            // The colours are taken from the drawn image, not from the palette, so a style rule
            // that paints something unexpected behind the label is noticed.
            const auto seen = text_on_background(image, rect_in(label, window.get()));
            EXPECT_GE(seen.ratio, READABLE)
                << page.key << ": «" << label->text().toStdString() << "» is "
                << seen.text.name().toStdString() << " on " << seen.background.name().toStdString();
            // Two equal colours have a contrast ratio of 1, so the limit of 1.2 lets the
            // background differ only slightly from the window's. A readable label on a patch of a
            // foreign colour passes the check above and fails here.
            EXPECT_LE(testing_support::contrast_ratio(seen.background, window_background), 1.2)
                << page.key << ": «" << label->text().toStdString() << "» lies on "
                << seen.background.name().toStdString() << ", not on the window's background";
        }
    }
    window->reject();
}

TEST_F(SettingsPagesTest, ALongTemplateTitleNeverWidensTheSummaryPage) {
    const QString long_title =
        QStringLiteral("Еженедельная планёрка отдела продаж и маркетинга с партнёрами из регионов");
    ASSERT_GE(long_title.size(), 43);
    // The template goes to the server before the window opens, because the cards are read below
    // right after the section is shown, without waiting for a later refresh.
    client().сочинить_шаблон("Нужны сроки и ответственные по каждому пункту, коротко",
                             long_title.toStdString());

    auto window = open(me);
    // The smallest size the window allows is the hardest case for a long title: if everything fits
    // here, the title has given way.
    window->resize(window->minimumSize());
    window->показать_раздел("саммари");
    TemplatesPanel* panel = window->панель_шаблонов();
    TemplateCard* card = nullptr;
    for (TemplateCard* c : panel->карточки()) {
        if (c->название() == long_title) {
            card = c;
        }
    }
    ASSERT_NE(card, nullptr) << "the personal template is listed";
    QScrollArea* area = scroll_area_of(panel);
    ASSERT_NE(area, nullptr);
    QWidget* viewport = area->viewport();
    const QImage image = picture(window.get(), "settings", "саммари-длинное-название");
    ASSERT_FALSE(image.isNull());

    // Everything a person needs lies within the visible part of the page.
    const QRect visible = rect_in(viewport, window.get());
    struct Part {
        const char* what;
        QWidget* widget;
    };
    std::vector<Part> parts = {{"+ Создать свой", panel->кнопка_создать_свой()},
                               {"Поправить", card->ссылка_правки()},
                               {"the card", card}};
    // Picks out those labels of the card whose text is among its tags. The title is checked
    // separately, since it is expected to be cut.
    for (QLabel* label : card->findChildren<QLabel*>()) {
        if (card->метки().contains(label->text())) {
            parts.push_back({"a label", label});
        }
    }
    for (const Part& part : parts) {
        ASSERT_TRUE(part.widget->isVisible()) << part.what;
        const QRect where = rect_in(part.widget, window.get());
        // Both rectangles are in window coordinates, so they can be compared directly. The whole
        // part must lie inside the viewport; one that is cut at the edge fails, although
        // isVisible() is still true for it.
        EXPECT_TRUE(visible.contains(where))
            << part.what << " at x " << where.left() << "–" << where.right()
            << ", the page shows x " << visible.left() << "–" << visible.right();
    }
    // Content wider than the viewport would have to be scrolled sideways, even if the parts
    // checked above happened to fit.
    EXPECT_LE(area->widget()->width(), viewport->width())
        << "the page is no wider than what shows it";

    // The title gives way: cut with "…", whole in the tool tip and for the code.
    QLabel* title = card->строка_названия();
    // The label holds the shortened text itself, so the full title must be read from название()
    // and not from the label. Code that took it from the label would get the cut version.
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("…"))) << title->text().toStdString();
    EXPECT_LT(title->text().size(), long_title.size());
    EXPECT_TRUE(title->toolTip().contains(long_title)) << title->toolTip().toStdString();
    EXPECT_EQ(card->название(), long_title);

    // On a wide window the same title is shown whole, without a tool tip.
    window->resize(1600, 700);
    // The new width reaches the title only through layout events, so they are processed first, and
    // the wait covers any that follow.
    QApplication::processEvents();
    ASSERT_TRUE(spin_until([&] { return title->text() == long_title; }, WAIT_MS))
        << title->text().toStdString();
    EXPECT_TRUE(title->toolTip().isEmpty());
    window->reject();
}
