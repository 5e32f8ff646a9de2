// The question whom to send to and the delivery report.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "nostrel/ui/letter/otpravka.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/small_windows.h"

namespace О = nostrel::ui::отправка;
using nostrel::client::Delivery;

namespace {

// The expected texts are Cyrillic UTF-8 literals, while Qt compares UTF-16, so they are decoded
// here before any comparison.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

TEST(Sending, QuestionWindowWrapsExplanationsAndFramesAll) {
    О::КомуОтправить window(nullptr, q("Пилот «Кварц»"));
    EXPECT_EQ(window.windowTitle(), q("Отправка"));
    // Fatal on a mismatch, because the next lines index buttons 0 and 1.
    ASSERT_EQ(window.кнопки().size(), 2);
    EXPECT_EQ(window.кнопки()[0]->text(),
              q("Только мне\nПисьмо придёт в вашу почту, участникам не уйдёт\nничего. Так его "
                "читают перед рассылкой и пересылают\nруками."));
    EXPECT_EQ(window.кнопки()[1]->text(),
              q("Всем участникам\nПисьмо уйдёт каждому, у кого в справочнике есть\nадрес."));
    EXPECT_FALSE(window.кнопки()[0]->property("primary").toBool());
    EXPECT_TRUE(window.кнопки()[1]->property("primary").toBool());
    for (QPushButton* b : window.кнопки()) {
        EXPECT_EQ(b->objectName(), q("вариант"));
    }
    bool titled = false;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        // The title goes into «…» even when it holds such quotes itself, hence the doubled closing
        // mark.
        titled = titled || label->text() == q("«Пилот «Кварц»»");
    }
    EXPECT_TRUE(titled);

    О::КомуОтправить untitled(nullptr, QString());
    for (QLabel* label : untitled.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().startsWith(u'«')) << "no title line without a title";
    }

    // The check covers the explanation of the first variant: after wrapping, no line may exceed 52
    // characters.
    for (const QString& line : О::по_строкам(q(О::ВАРИАНТЫ[0].пояснение)).split(u'\n')) {
        EXPECT_LE(line.size(), 52);
    }
    EXPECT_EQ(О::по_строкам(q("одно"), 52), q("одно"));
    // The limit is inclusive: "аааа бббб" is 4 + 1 + 4 = 9 characters and stays together, while
    // adding " вввв" would make 14, so the space before it becomes the line break.
    EXPECT_EQ(О::по_строкам(q("аааа бббб вввв"), 9), q("аааа бббб\nвввв"));
}

TEST(Sending, AskWhomRealWindow) {
    // The handler is set up before the question is asked, since спросить_кому returns its answer
    // after the window has been dealt with.
    testing_support::when_modal([](QWidget* w) {
        auto* window = dynamic_cast<О::КомуОтправить*>(w);
        ASSERT_NE(window, nullptr);
        // Button 1 is the "Всем участникам" variant, which comes back as "all".
        window->кнопки()[1]->click();
    });
    EXPECT_EQ(О::спросить_кому(nullptr, q("Пилот")), std::optional<QString>(q("all")));

    testing_support::when_modal([](QWidget* w) {
        auto* window = dynamic_cast<О::КомуОтправить*>(w);
        ASSERT_NE(window, nullptr);
        window->кнопка_отмены()->click();
    });
    EXPECT_EQ(О::спросить_кому(nullptr, QString()), std::nullopt);

    // Closing the window without pressing anything counts as a cancel: the result is nullopt, not
    // an empty string.
    testing_support::when_modal([](QWidget* w) { w->close(); });
    EXPECT_EQ(О::спросить_кому(nullptr, QString()), std::nullopt);
}

TEST(Sending, Report) {
    struct Case {
        Delivery delivery;
        const char* text;
    };
    // The first line is present even for an empty delivery, with "никому" in place of addresses.
    // The lines about missing addresses and failures appear when their lists have entries, as
    // cases 1 and 2 show separately.
    const Case cases[] = {
        {{}, "Отправлено: никому"},
        {{.sent = {}, .without_address = {"Ли Вэй", "Орлова Мария"}, .failed = {}},
         "Отправлено: никому\nБез адреса, не ушло: Ли Вэй, Орлова Мария"},
        {{.sent = {"a@x.test", "b@x.test"}, .without_address = {}, .failed = {"c@bounce.test"}},
         "Отправлено: a@x.test, b@x.test\nНе доставлено: c@bounce.test"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(О::отчёт(c.delivery), q(c.text));
    }
    // Must exist before доложить is called, so that the message lands in asked() where the checks
    // below can read it.
    testing_support::ScriptedWindows windows;
    О::доложить(nullptr, cases[1].delivery);
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].вид, nostrel::ui::окна::Вид::сказать);
    EXPECT_EQ(windows.asked()[0].заголовок, q("Отправка"));
    EXPECT_EQ(windows.asked()[0].текст, q(cases[1].text));
}
