/*
 * Checks the small modal windows (a yes/no question, a message, a choice from a list, a fork
 * between variants) at two levels. Some tests build the dialog objects and read their widgets
 * directly; others call the free functions, which block until the window closes and then return
 * the answer. For a blocking call the test first arms a polling timer, and that timer presses a
 * button or closes the window from inside the dialog's own event loop. The last test replaces the
 * real windows with a queue of scripted answers, reads back the recorded questions, and then
 * checks that the end of the scope restores the real ones.
 */
#include "nostrel/ui/look/okna.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "nostrel/ui/look/stil.h"
#include "tests/support/small_windows.h"
#include "tests/support/stock_icons.h"

using namespace nostrel::ui;
using namespace nostrel::ui::окна;
using testing_support::ScriptedWindows;

namespace {

// Runs `act` on the modal window as soon as it is open.
void when_open(std::function<void(QDialog*)> act) {
    // The timer has to outlive this function, because the call that opens the window comes
    // afterwards, so it has no parent and deletes itself once used. Arm it once per expected
    // window: a timer that met no dialog would act on the next modal one to open.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // The cast gives null both when nothing is modal and when the modal widget is not a
        // dialog; the tick then does nothing and the next one, 10 ms later, looks again.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Stopping first keeps `act` from being run a second time if it processes events
            // itself. A plain delete would destroy this lambda and its captured `act` while they
            // are still running, hence deleteLater.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

// Matches the whole caption. A miss is recorded as a failure of the running test without stopping
// it, and gives null.
QPushButton* button(QDialog* dialog, const QString& text) {
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// A label that holds a pixmap has an empty text, so the window's sign is left out and the question
// or message is what remains.
QList<QLabel*> text_labels(QWidget* w) {
    QList<QLabel*> out;
    for (QLabel* l : w->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) {
            out.append(l);
        }
    }
    return out;
}

// In each pair the first string is the key that comes back as the answer and the second is the
// caption on the button.
const QList<Вариант> SENDING = {{QStringLiteral("self"), QStringLiteral("Только себе")},
                                {QStringLiteral("all"), QStringLiteral("Всем участникам")}};

}  // namespace

// Button 0 is the cancel button and variant i sits at index i + 1, so with two variants the last
// one, index 2, is both the main and the default button.
TEST(SmallWindows, ForkOrderAndMainButton) {
    Развилка fork(nullptr, QStringLiteral("Отправка"), QStringLiteral("Кому отправить?"), SENDING);
    ASSERT_EQ(fork.кнопки().size(), 3);
    EXPECT_EQ(fork.кнопки()[0]->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(fork.кнопки()[1]->text(), QStringLiteral("Только себе"));
    EXPECT_EQ(fork.кнопки()[2]->text(), QStringLiteral("Всем участникам"));
    EXPECT_EQ(fork.кнопки()[2]->objectName(), QStringLiteral("главная"));
    EXPECT_TRUE(fork.кнопки()[2]->isDefault());
    EXPECT_NE(fork.кнопки()[1]->objectName(), QStringLiteral("главная"));
    // The layout gives the buttons their final positions once the window is shown and its events
    // are processed; the x() checks below depend on that.
    fork.show();
    QApplication::processEvents();
    EXPECT_LT(fork.кнопки()[0]->x(), fork.кнопки()[1]->x());
    EXPECT_LT(fork.кнопки()[1]->x(), fork.кнопки()[2]->x());
    // "Отмена" at the left, the variants pushed to the right.
    EXPECT_GT(fork.кнопки()[1]->x() - fork.кнопки()[0]->geometry().right(), 20);
    // One click does two things: it stores the variant's key and accepts the dialog. Index 1 is
    // the first variant, so the key is "self".
    fork.кнопки()[1]->click();
    EXPECT_EQ(fork.выбор, QStringLiteral("self"));
    EXPECT_EQ(fork.result(), QDialog::Accepted);
}

// These windows are built but not shown or run, so every property read here must already be set by
// the constructor.
TEST(SmallWindows, MinimumWidthsAndButtons) {
    Подтверждение confirm(nullptr, QStringLiteral("Удаление"), QStringLiteral("Удалить?"));
    EXPECT_EQ(confirm.minimumWidth(), 430);
    EXPECT_EQ(confirm.windowTitle(), QStringLiteral("Удаление"));
    EXPECT_EQ(confirm.кнопка_да()->text(), QStringLiteral("Да"));
    EXPECT_EQ(confirm.кнопка_да()->objectName(), QStringLiteral("главная"));
    EXPECT_EQ(confirm.кнопка_отмены()->text(), QStringLiteral("Отмена"));
    // The optional fourth argument replaces the default caption "Да".
    Подтверждение named(nullptr, QStringLiteral("Выйти"), QStringLiteral("Закрыть сессию?"),
                        QStringLiteral("Выйти"));
    EXPECT_EQ(named.кнопка_да()->text(), QStringLiteral("Выйти"));

    Выбор choice(nullptr, QStringLiteral("Шаблон"), QStringLiteral("Каким шаблоном?"),
                 {QStringLiteral("Письмо"), QStringLiteral("Протокол")});
    EXPECT_EQ(choice.minimumWidth(), 480);
    EXPECT_EQ(choice.номер(), 0) << "the first row is current";
    EXPECT_EQ(choice.кнопка_выбрать()->text(), QStringLiteral("Выбрать"));
    EXPECT_EQ(choice.кнопка_выбрать()->objectName(), QStringLiteral("главная"));
    EXPECT_EQ(choice.кнопка_отмены()->text(), QStringLiteral("Отмена"));

    // With no rows there is nothing to make current, so the index is -1 and the accept button is
    // disabled.
    Выбор empty(nullptr, QStringLiteral("Шаблон"), QStringLiteral("Нечего выбрать"), {});
    EXPECT_EQ(empty.номер(), -1);
    EXPECT_FALSE(empty.кнопка_выбрать()->isEnabled());

    Развилка fork(nullptr, QStringLiteral("Отправка"), QStringLiteral("Кому?"), SENDING);
    EXPECT_EQ(fork.minimumWidth(), 460);

    Сообщение message(nullptr, QStringLiteral("Запись"), QStringLiteral("Готово"));
    EXPECT_EQ(message.minimumWidth(), 430);
    EXPECT_EQ(message.кнопка()->text(), QStringLiteral("Понятно"));
    EXPECT_EQ(message.кнопка()->objectName(), QStringLiteral("главная"));
    // Every small window has the program's look.
    for (QDialog* w : std::initializer_list<QDialog*>{&confirm, &choice, &fork, &message}) {
        // styleSheet() returns the widget's own sheet, not an inherited one, so each dialog must
        // set the look on itself.
        EXPECT_EQ(w->styleSheet(), стиль::оформление());
    }
}

// A Linux desktop theme puts stock icons on dialog buttons; ours carry text
// alone, whether the box was made before or after the window took its look.
TEST(SmallWindows, DialogButtonsCarryNoStockIcons) {
    // Declared first so that it is in force while the buttons below are made; locals are destroyed
    // in reverse order, so it also goes last.
    testing_support::StockIconsOnButtons desktop;
    Подтверждение confirm(nullptr, QStringLiteral("Удаление"), QStringLiteral("Удалить?"));
    Сообщение message(nullptr, QStringLiteral("Запись"), QStringLiteral("Готово"));
    QDialog later;
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, &later);
    // Guards the test itself: if the theme gave no icon here, the checks below would pass even
    // though nothing had been removed.
    ASSERT_FALSE(box->button(QDialogButtonBox::Ok)->icon().isNull()) << "the theme gives icons";
    стиль::оформить(&later);
    for (QPushButton* b : {confirm.кнопка_да(), confirm.кнопка_отмены(), message.кнопка(),
                           box->button(QDialogButtonBox::Ok)}) {
        EXPECT_TRUE(b->icon().isNull()) << b->text().toStdString();
    }
}

TEST(SmallWindows, OutsideTextIsShownLiterally) {
    const QString markup = QStringLiteral("<b>x</b> & <a href='http://e.test'>ссылка</a>");
    Сообщение message(nullptr, QStringLiteral("Сервер"), markup, QStringLiteral("!"));
    Подтверждение confirm(nullptr, QStringLiteral("Удаление"), markup);
    Развилка fork(nullptr, QStringLiteral("Отправка"), markup,
                  {{QStringLiteral("k"), QStringLiteral("<i>Всем</i>")}});
    Выбор choice(nullptr, QStringLiteral("Выбор"), markup, {QStringLiteral("<b>Анна</b>")});
    for (QDialog* w : std::initializer_list<QDialog*>{&message, &confirm, &fork, &choice}) {
        const QList<QLabel*> labels = text_labels(w);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0]->text(), markup);
        // text() returns the raw string for rich text as well, so the comparison above does not
        // show how the label draws it; the plain format does.
        EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
        EXPECT_TRUE(labels[0]->wordWrap());
    }
    EXPECT_TRUE(text_labels(&message)[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Index 1 skips the cancel button. Captions and list rows carry outside text too and must keep
    // their tags as typed.
    EXPECT_EQ(fork.кнопки()[1]->text(), QStringLiteral("<i>Всем</i>"));
    EXPECT_EQ(choice.список()->item(0)->text(), QStringLiteral("<b>Анна</b>"));
}

TEST(SmallWindows, SquareSign) {
    for (double ratio : {1.0, 2.0}) {
        const QPixmap sign = знак(QStringLiteral("?"), ratio);
        // The size in device pixels grows with the ratio, 88 by 88 at ratio 2, while the logical
        // size stays 44 by 44.
        EXPECT_EQ(sign.size(), QSize(44 * ratio, 44 * ratio)) << ratio;
        EXPECT_DOUBLE_EQ(sign.devicePixelRatio(), ratio);
        EXPECT_EQ(sign.deviceIndependentSize(), QSizeF(44, 44));
        const QImage image = sign.toImage();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "rounded corner";
        // A point 2 logical pixels from the left edge and halfway down, (4, 44) at ratio 2, is
        // clear of both the corners and the glyph, so it shows the background colour.
        EXPECT_EQ(image.pixelColor(int(2 * ratio), int(22 * ratio)), QColor(стиль::ПАЛИТРА.акцент));
        // Counts nearly white pixels, each comparison adding 0 or 1. The limit below grows with
        // the area: more than 20 at ratio 1, more than 80 at ratio 2.
        int white = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                white += c.red() > 240 && c.green() > 240 && c.blue() > 240;
            }
        }
        EXPECT_GT(white, 20 * ratio * ratio) << "the glyph is drawn";
    }
    // The windows draw it at their own pixel ratio, beside the text, at the top.
    Сообщение message(nullptr, QStringLiteral("Запись"), QStringLiteral("Готово"));
    message.show();
    QApplication::processEvents();
    QLabel* sign = nullptr;
    for (QLabel* l : message.findChildren<QLabel*>()) {
        if (!l->pixmap().isNull()) {
            sign = l;
        }
    }
    ASSERT_NE(sign, nullptr);
    // The label is 8 logical pixels wider than the 44-pixel sign it holds.
    EXPECT_EQ(sign->width(), 52);
    EXPECT_DOUBLE_EQ(sign->pixmap().devicePixelRatio(), message.devicePixelRatioF());
    EXPECT_EQ(sign->pixmap().deviceIndependentSize(), QSizeF(44, 44));
}

TEST(SmallWindows, RealWindowsAnswer) {
    // The first row is current: accepting at once gives row 0.
    when_open([](QDialog* d) { button(d, QStringLiteral("Выбрать"))->click(); });
    EXPECT_EQ(выбрать(nullptr, QStringLiteral("Шаблон"), QStringLiteral("Каким?"),
                      {QStringLiteral("Письмо"), QStringLiteral("Протокол")}),
              0);
    // Emitting the signal by hand does not move the current row as a real double click would, so
    // row 1 is made current first.
    when_open([](QDialog* d) {
        auto* list = d->findChild<QListWidget*>();
        list->setCurrentRow(1);
        emit list->itemDoubleClicked(list->item(1));
    });
    EXPECT_EQ(выбрать(nullptr, QStringLiteral("Шаблон"), QStringLiteral("Каким?"),
                      {QStringLiteral("Письмо"), QStringLiteral("Протокол")}),
              1);
    // Cancelling gives no value at all, which keeps it apart from row 0, a valid answer.
    when_open([](QDialog* d) { button(d, QStringLiteral("Отмена"))->click(); });
    EXPECT_EQ(выбрать(nullptr, QStringLiteral("Шаблон"), QStringLiteral("Каким?"),
                      {QStringLiteral("Письмо")}),
              std::nullopt);

    when_open([](QDialog* d) { button(d, QStringLiteral("Всем участникам"))->click(); });
    EXPECT_EQ(развилка(nullptr, QStringLiteral("Отправка"), QStringLiteral("Кому?"), SENDING),
              QStringLiteral("all"));
    // Closing the window without pressing a button counts as a cancel.
    when_open([](QDialog* d) { d->close(); });
    EXPECT_EQ(развилка(nullptr, QStringLiteral("Отправка"), QStringLiteral("Кому?"), SENDING),
              std::nullopt);

    when_open([](QDialog* d) { button(d, QStringLiteral("Удалить"))->click(); });
    EXPECT_TRUE(спросить(nullptr, QStringLiteral("Удаление"), QStringLiteral("Удалить?"),
                         QStringLiteral("Удалить")));
    // sendEvent delivers the key before it returns, so the event can live on the stack and the
    // window needs no focus.
    when_open([](QDialog* d) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &escape);
    });
    EXPECT_FALSE(спросить(nullptr, QStringLiteral("Удаление"), QStringLiteral("Удалить?")));

    // This call returns no answer, so the title is copied while the window is open. Capturing by
    // reference works because the call blocks until the window has closed.
    QString seen;
    when_open([&seen](QDialog* d) {
        seen = d->windowTitle();
        button(d, QStringLiteral("Понятно"))->click();
    });
    предупредить(nullptr, QStringLiteral("Запись"), QStringLiteral("Нет микрофона"));
    EXPECT_EQ(seen, QStringLiteral("Запись"));
}

TEST(SmallWindows, ScriptedAnswers) {
    {
        ScriptedWindows windows;
        // One answer is used up per question, in this order. The fourth and fifth do not fit their
        // questions: row 7 of a one-row list, and a key that is not in SENDING.
        windows.answer(ScriptedWindows::yes())
            .answer(ScriptedWindows::row(1))
            .answer(ScriptedWindows::key(QStringLiteral("self")))
            .answer(ScriptedWindows::row(7))
            .answer(ScriptedWindows::key(QStringLiteral("nobody")));
        EXPECT_TRUE(спросить(nullptr, QStringLiteral("Выйти"), QStringLiteral("Закрыть сессию?"),
                             QStringLiteral("Выйти")));
        EXPECT_EQ(выбрать(nullptr, QStringLiteral("Шаблон"), QStringLiteral("Каким?"),
                          {QStringLiteral("a"), QStringLiteral("b")}),
                  1);
        EXPECT_EQ(развилка(nullptr, QStringLiteral("Отправка"), QStringLiteral("Кому?"), SENDING),
                  QStringLiteral("self"));
        // Answers that the window could not give come back as a cancel.
        EXPECT_EQ(выбрать(nullptr, QStringLiteral("Шаблон"), QStringLiteral("Каким?"),
                          {QStringLiteral("a")}),
                  std::nullopt);
        EXPECT_EQ(развилка(nullptr, QStringLiteral("Отправка"), QStringLiteral("Кому?"), SENDING),
                  std::nullopt);
        // Nothing scripted: closed.
        EXPECT_FALSE(спросить(nullptr, QStringLiteral("Удаление"), QStringLiteral("Удалить?")));
        сказать(nullptr, QStringLiteral("Запись"), QStringLiteral("Запись принята"));

        const auto& asked = windows.asked();
        // Five questions with answers, one without, and the closing message make seven; a question
        // is recorded even when its answer did not fit.
        ASSERT_EQ(asked.size(), 7u);
        EXPECT_EQ(asked[0].вид, Вид::спросить);
        EXPECT_EQ(asked[0].заголовок, QStringLiteral("Выйти"));
        EXPECT_EQ(asked[0].текст, QStringLiteral("Закрыть сессию?"));
        EXPECT_EQ(asked[0].да, QStringLiteral("Выйти"));
        EXPECT_EQ(asked[1].варианты, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(asked[2].развилка_из, SENDING);
        EXPECT_EQ(asked[6].вид, Вид::сказать);
        EXPECT_EQ(asked[6].текст, QStringLiteral("Запись принята"));
        // The two unsuitable answers were consumed as well, so nothing is left in the queue.
        EXPECT_EQ(windows.unused(), 0u);
    }
    // The real windows are back.
    when_open([](QDialog* d) { button(d, QStringLiteral("Да"))->click(); });
    EXPECT_TRUE(спросить(nullptr, QStringLiteral("Удаление"), QStringLiteral("Удалить?")));
}
