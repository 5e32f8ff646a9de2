// The template card: its labels, its rows, its selected state and its press.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "nostrel/ui/templates/template_card.h"

using nostrel::ui::TemplateCard;
namespace шаблоны = nostrel::шаблоны;

namespace {

// Builds a template with just the fields a card uses. The key is what the card's signals carry,
// and an empty description makes the card leave out its description row.
шаблоны::Шаблон template_of(const char* key, bool personal, const char* title = "Протокол",
                            const char* description = "Подробно") {
    шаблоны::Шаблон t;
    t.ключ = key;
    t.личный = personal;
    t.название = title;
    t.описание = description;
    return t;
}

}  // namespace

TEST(TemplateCard, LabelsFollowKindSelectionAndTheSpecialLabel) {
    struct Case {
        const char* name;
        bool personal;
        bool selected;
        QString special;
        QStringList labels;
        QStringList styles;
    };
    // Without a special label, "По умолчанию" comes first on a selected card, followed by the
    // label of the kind. A special label replaces both, even on a selected agency card, and takes
    // the style of a personal one.
    const Case cases[] = {
        {"agency", false, false, {}, {"Агентство"}, {"метка"}},
        {"agency default",
         false,
         true,
         {},
         {"По умолчанию", "Агентство"},
         {"метка_главная", "метка"}},
        {"personal", true, false, {}, {"Мой"}, {"метка_мой"}},
        {"default personal",
         true,
         true,
         {},
         {"По умолчанию", "Мой"},
         {"метка_главная", "метка_мой"}},
        {"special, selected", false, true, "Новый", {"Новый"}, {"метка_мой"}},
        {"special personal, not selected", true, false, "Новый", {"Новый"}, {"метка_мой"}},
    };
    for (const Case& c : cases) {
        TemplateCard card(template_of("k", c.personal), true, c.special);
        card.выбрать(c.selected);
        EXPECT_EQ(card.метки(), c.labels) << c.name;
        QStringList styles;
        // Collects the object names of the label widgets only; the title is left out by pointer.
        // Children are listed in the order they were added, so the comparison also checks the
        // order of the styles.
        for (QLabel* l : card.findChildren<QLabel*>()) {
            if (c.labels.contains(l->text()) && l != card.строка_названия()) {
                styles << l->objectName();
                EXPECT_EQ(l->minimumHeight(), 20) << c.name;
                EXPECT_EQ(l->maximumHeight(), 20) << c.name;
            }
        }
        EXPECT_EQ(styles, c.styles) << c.name;
        EXPECT_EQ(card.выбрана(), c.selected);
        // The dynamic property is checked besides выбрана(), because a style sheet can see only
        // the property.
        EXPECT_EQ(card.property("selected").toBool(), c.selected) << c.name;
    }
}

TEST(TemplateCard, SelectingAgainChangesNothingAndClearingRemovesTheDefaultLabel) {
    TemplateCard card(template_of("k", true));
    card.выбрать(true);
    // The pointer is kept to compare identity: a rebuilt label would have the same text and name
    // but be another object.
    const QLabel* first = card.findChild<QLabel*>(QStringLiteral("метка_главная"));
    ASSERT_NE(first, nullptr);
    card.выбрать(true);
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("метка_главная")), first)
        << "labels are rebuilt only when the state changes";
    card.выбрать(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(card.метки(), QStringList{"Мой"});
    // The label must be gone from the card's children, not merely missing from the list that
    // метки() returns.
    EXPECT_EQ(card.findChildren<QLabel*>(QStringLiteral("метка_главная")).size(), 0);
    EXPECT_FALSE(card.property("selected").toBool());
}

// Without a description the row is not created at all, and the accessor returns null rather than
// an empty label, so callers have to check it.
TEST(TemplateCard, DescriptionRowOnlyWithADescription) {
    TemplateCard with(template_of("a", false));
    ASSERT_NE(with.строка_описания(), nullptr);
    EXPECT_EQ(with.строка_описания()->text(), "Подробно");
    TemplateCard without(template_of("b", false, "Без описания", ""));
    EXPECT_EQ(without.строка_описания(), nullptr);
    // Title row and its labels, nothing else to wrap.
    EXPECT_EQ(without.findChildren<QLabel*>(QStringLiteral("когда")).size(), 0);
}

TEST(TemplateCard, OutsideTextIsShownLiterally) {
    // A QLabel guesses its format by default and would render these tags, so each label with text
    // has to be set to plain text explicitly.
    TemplateCard card(
        template_of("x", true, "<b>Жирный</b> & <i>шаблон</i>", "<a href='http://x'>ссылка</a>"));
    EXPECT_EQ(card.название(), "<b>Жирный</b> & <i>шаблон</i>");
    EXPECT_EQ(card.строка_названия()->textFormat(), Qt::PlainText);
    EXPECT_EQ(card.строка_описания()->textFormat(), Qt::PlainText);
    for (QLabel* l : card.findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) {
            EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        }
    }
}

TEST(TemplateCard, PressAndAmendCarryTheKey) {
    struct Case {
        bool personal;
        bool with_amend;
        bool amend_shown;
    };
    // The amend link needs both a personal template and the constructor's permission; either one
    // alone leaves it hidden.
    for (const Case& c :
         {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        TemplateCard card(template_of("my-1", c.personal), c.with_amend);
        // Until the card is shown isVisible() is false for its children too, and the link's check
        // below would fail for the first case.
        card.show();
        EXPECT_EQ(card.можно_поправить(), c.amend_shown);
        EXPECT_EQ(card.ссылка_правки()->isVisible(), c.amend_shown);
        QSignalSpy pressed(&card, &TemplateCard::pressed);
        QSignalSpy amend(&card, &TemplateCard::amend);
        // Of the three actions, the left click and нажать() each emit `pressed`, while the right
        // click emits nothing, hence the count of two.
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(&card, Qt::RightButton, {}, QPoint(5, 5));
        card.нажать();
        ASSERT_EQ(pressed.count(), 2) << "a left press and нажать; not the right button";
        EXPECT_EQ(pressed.at(0).at(0).toString(), "my-1");
        if (c.amend_shown) {
            card.ссылка_правки()->click();
            ASSERT_EQ(amend.count(), 1);
            EXPECT_EQ(amend.at(0).at(0).toString(), "my-1");
        }
    }
}

TEST(TemplateCard, TheSheetPaintsTheSelectedCard) {
    QWidget host;
    // The sheet is set on the parent and reaches the card by inheritance. The host also owns the
    // card, so it is not deleted by hand.
    host.setStyleSheet(nostrel::ui::ОФОРМЛЕНИЕ);
    auto* card = new TemplateCard(template_of("k", false), true, {}, &host);
    host.resize(400, 100);
    card->resize(400, 80);
    host.show();
    auto middle = [&] {
        QImage image = card->grab().toImage();
        // Inside the bottom margin: the card's own background.
        return image.pixelColor(image.width() / 2, image.height() - 6);
    };
    const QColor plain = middle();
    // Qt does not restyle a widget by itself when a dynamic property changes. The next picture is
    // taken without running the event loop, so выбрать() has to refresh the style before it
    // returns.
    card->выбрать(true);
    const QColor selected = middle();
    EXPECT_NE(plain, selected) << "the property takes effect at once";
    EXPECT_GT(selected.blue(), selected.red()) << "the accent tint";
}
