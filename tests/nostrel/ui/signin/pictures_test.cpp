// The sign-in window and onboarding as a person sees them, rendered offscreen
// under the program's own style (kept in build/<preset>/test-artefacts/signin/):
// the card whole at every size the window allows, round step numbers, the
// final page whole at the window's first size, and the own-template form
// brought into view when it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/signin/onboarding_window.h"
#include "nostrel/ui/signin/setup_diagrams.h"
#include "nostrel/ui/signin/signin_panel.h"
#include "nostrel/ui/signin/signin_window.h"
#include "nostrel/ui/signin/template_choice.h"
#include "nostrel/ui/templates/template_card.h"
#include "pictures.h"
#include "spin.h"

using namespace nostrel;
using namespace nostrel::ui;
using testing_support::picture;
using testing_support::rect_in;
using testing_support::spin_until;

namespace {

// Renders the sign-in and onboarding windows to images and checks both their geometry and single
// pixels of them. Positions of inner widgets are first mapped to window coordinates, so that they
// can be compared with one another and used to pick points in the picture. Colours are compared
// channel by channel within a tolerance, since edges are blended when drawn. The onboarding tests
// turn the pages directly instead of signing in, and fill the template list by hand. A window has
// to be shown, and its pending layout done, before anything in it is measured.
bool near(const QColor& a, const QColor& b, int tolerance = 24) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// An onboarding window that never reaches a server.
std::unique_ptr<OnboardingWindow> onboarding() {
    ОкружениеОнбординга env;
    // Outside macOS there is no permissions step, which leaves the two numbers and the two page
    // turns that the tests below count on.
    env.система = "windows";
    env.спросить_разрешения = [] { return tolvern::Json::object(); };
    env.открыть_адрес = [](const QString&) {};
    Settings settings;
    // Only a value to build the client with: the tests using this window never press its sign-in
    // button.
    settings.server = "http://127.0.0.1:9";
    auto w = std::make_unique<OnboardingWindow>(
        settings, [settings] { return client::Client(settings); }, env);
    w->show();
    return w;
}

// Templates with distinct keys and descriptions long enough to give the cards some height: 8 gives
// the keys t0 to t7, named from 1 to 8.
std::vector<шаблоны::Шаблон> templates(int n) {
    std::vector<шаблоны::Шаблон> out;
    for (int i = 0; i < n; ++i) {
        шаблоны::Шаблон t;
        t.ключ = "t" + std::to_string(i);
        t.название = "Шаблон " + std::to_string(i + 1);
        t.описание = "Итоги, решения и поручения с ответственными и сроками для встречи номер " +
                     std::to_string(i + 1);
        out.push_back(t);
    }
    return out;
}

}  // namespace

TEST(SigninPictures, TheCardIsWholeAtEverySizeOfTheWindow) {
    Settings who;
    who.owner = "ivanova";
    who.author = "Иванова Анна Сергеевна";
    struct Case {
        const char* name;
        bool repeated;
        QString reason;
        int waiting;
    };
    // The plain window and the fullest one: a repeated sign-in with a reason and 21 items waiting
    // adds lines to the card, which must still fit.
    for (const Case& c :
         {Case{"первый", false, {}, 0},
          Case{"повторный", true,
               QStringLiteral("Сессия закончилась: пропуск больше не действует."), 21}}) {
        SigninWindow window(who, c.repeated, c.reason, c.waiting);
        window.show();
        // Both sizes are read before the first resize, so the second is the size the window opened
        // with, not the minimum just set.
        for (const QSize size : {window.minimumSize(), window.size()}) {
            window.resize(size);
            const std::string name = std::string("вход-") + c.name + "-" +
                                     std::to_string(size.width()) + "x" +
                                     std::to_string(size.height());
            const QImage image = picture(&window, "signin", name);
            ASSERT_FALSE(image.isNull()) << name;
            QFrame* card = window.панель()->карточка();
            const QRect where = rect_in(card, &window);
            // The card has to keep at least 40 pixels from each edge of the window; a card cut off
            // or pressed against an edge fails here.
            EXPECT_TRUE(window.rect().adjusted(40, 40, -40, -40).contains(where))
                << name << ": the card lies at x " << where.left() << "–" << where.right() << ", y "
                << where.top() << "–" << where.bottom();
            // The four coloured sides of its border are all drawn.
            const int mid_y = where.center().y();
            const int mid_x = where.center().x();
            // One point in the middle of each side, 3 pixels in from the card's edge: inside the
            // border, and far from the corners, where two colours meet.
            const struct {
                const char* side;
                QPoint at;
                const char* colour;
            } sides[] = {{"left", {where.left() + 3, mid_y}, "#1B3399"},
                         {"right", {where.right() - 3, mid_y}, "#5B7BF0"},
                         {"top", {mid_x, where.top() + 3}, "#274BDB"},
                         {"bottom", {mid_x, where.bottom() - 3}, "#3358E8"}};
            for (const auto& s : sides) {
                // A point outside the image has no valid colour, so this is settled before the
                // pixel is read.
                ASSERT_TRUE(image.rect().contains(s.at)) << name << ": " << s.side;
                EXPECT_TRUE(near(image.pixelColor(s.at), QColor(s.colour)))
                    << name << ": the " << s.side << " border is "
                    << image.pixelColor(s.at).name().toStdString();
            }
        }
        window.reject();
    }
}

// Each number has to be drawn as a full circle, which is judged by the pixels of its corners and
// its left edge.
TEST(OnboardingPictures, StepNumbersAreCircles) {
    auto w = onboarding();
    const QImage image = picture(w.get(), "signin", "онбординг-шаги");
    ASSERT_FALSE(image.isNull());
    const QList<QLabel*> numbers = w->номера();
    ASSERT_EQ(numbers.size(), 2);
    const QColor background(стиль::ПАЛИТРА.фон);
    for (QLabel* number : numbers) {
        const QRect r = rect_in(number, w.get());
        // Only a square label can be rounded into a circle; with unequal sides the result would be
        // an oval or a pill, and the points below would prove nothing.
        ASSERT_EQ(r.width(), r.height()) << "a square label";
        // A circle leaves the corners to the window and fills the middle of
        // each edge; a square with rounded corners paints its corners too.
        for (const QPoint corner :
             {r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-1, 1),
              r.bottomLeft() + QPoint(1, -1), r.bottomRight() + QPoint(-1, -1)}) {
            // A tolerance of 6 instead of the usual 24: the corner must be the window's background
            // itself, and even a faint fill there counts as a failure.
            EXPECT_TRUE(near(image.pixelColor(corner), background, 6))
                << number->text().toStdString() << ": corner "
                << image.pixelColor(corner).name().toStdString();
        }
        // The middle of the left edge, one pixel in, where a circle touches its label. Without
        // this check a label that draws nothing at all would pass the corner test.
        const QPoint edge(r.left() + 1, r.center().y());
        EXPECT_FALSE(near(image.pixelColor(edge), background, 6))
            << number->text().toStdString() << ": the ring reaches the edge";
    }
    // Taken 6 pixels below the centre, as a stroke of the digit in the middle would give its own
    // colour instead of the fill.
    const QPoint current = rect_in(numbers[0], w.get()).center() + QPoint(0, 6);
    EXPECT_TRUE(near(image.pixelColor(current), QColor("#274BDB")))
        << "the current step is filled: " << image.pixelColor(current).name().toStdString();
}

TEST(OnboardingPictures, TheFinalPageIsWholeAtTheFirstSize) {
    auto w = onboarding();
    // Kept before the pages are turned, to compare with the size on the last page.
    const QSize first = w->size();
    w->_дальше();  // an empty template step
    w->_дальше();
    ASSERT_EQ(w->текущий(), "готово");
    // If a page could enlarge the window, the checks below would pass at a size nobody sees first.
    ASSERT_EQ(w->size(), first);
    const QImage image = picture(w.get(), "signin", "онбординг-готово");
    ASSERT_FALSE(image.isNull());
    DonePanel* page = w->готово();
    QScrollArea* area = page->прокрутка();
    // The part of the page that shows without scrolling, in the same window coordinates as the two
    // widgets compared with it.
    const QRect visible = rect_in(area->viewport(), w.get());
    for (const auto& [what, part] : {std::pair<const char*, QWidget*>{"the diagram", page->схема()},
                                     {"the tray row", page->полоса()}}) {
        const QRect where = rect_in(part, w.get());
        EXPECT_TRUE(visible.contains(where))
            << what << " at y " << where.top() << "–" << where.bottom() << ", the page shows y "
            << visible.top() << "–" << visible.bottom();
    }
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "nothing to scroll to";
    // The scrolled part lies on the window's own background, and its texts
    // can be read.
    for (QLabel* label : page->полоса()->findChildren<QLabel*>()) {
        // A label without text, such as one holding only an icon, has no letters whose contrast
        // could be measured.
        if (label->text().isEmpty()) {
            continue;
        }
        const auto seen = testing_support::text_on_background(image, rect_in(label, w.get()));
        // Equal colours have a ratio of 1, so at least 3 is asked between the letters and what
        // lies behind them, and at most 1.2 between that and the window's background.
        EXPECT_GE(seen.ratio, 3.0)
            << label->text().toStdString() << ": " << seen.text.name().toStdString() << " on "
            << seen.background.name().toStdString();
        EXPECT_LE(testing_support::contrast_ratio(seen.background, QColor(стиль::ПАЛИТРА.фон)), 1.2)
            << label->text().toStdString() << " lies on " << seen.background.name().toStdString();
    }
    // The start button must lie wholly inside the window too, since it is the way out of this
    // page.
    EXPECT_TRUE(rect_in(page->кнопка_начать(), w.get()).bottom() < w->height());
}

// The own-template card stands at the end of a long list, so its form opens below the visible part
// and has to be scrolled to.
TEST(OnboardingPictures, TheOwnTemplateFormComesIntoView) {
    auto w = onboarding();
    w->_дальше();
    ASSERT_EQ(w->текущий(), "шаблон");
    TemplateChoice* choice = w->выбор();
    choice->заполнить(templates(8));
    // Lets the layout place the new cards; without this the positions read next could still be
    // those of the empty list.
    QApplication::processEvents();
    QScrollArea* area = choice->прокрутка();
    QWidget* viewport = area->viewport();
    TemplateCard* own = choice->карточка(СВОЙ);
    ASSERT_NE(own, nullptr);
    // The precondition of the test: with the card already in view, the form might show without any
    // scrolling.
    ASSERT_FALSE(viewport->rect().contains(QRect(own->mapTo(viewport, QPoint(0, 0)), own->size())))
        << "the list is longer than the page, or this shows nothing";

    own->нажать();
    QFrame* form = choice->форма();
    // Mapped anew on each call, because scrolling moves the form relative to the viewport. The
    // form has to be visible and whole, not just partly in view.
    auto form_in_view = [&] {
        const QRect where(form->mapTo(viewport, QPoint(0, 0)), form->size());
        return form->isVisible() && viewport->rect().contains(where);
    };
    // Waits in the event loop, as the form gets its place and the page scrolls only after the
    // press has returned.
    EXPECT_TRUE(spin_until(form_in_view, 5000))
        << "the form lies at y " << form->mapTo(viewport, QPoint(0, 0)).y() << " of "
        << viewport->height();
    // Asks the window which of its children holds the focus, which works even if the window is not
    // the active one on the screen.
    EXPECT_EQ(w->focusWidget(), choice->поле()) << "ready for typing";
    picture(w.get(), "signin", "онбординг-свой-шаблон");
}
