// The mark-editing behaviour on a host of its own, without a server (the
// client is not configured: no transcript, the glossary refuses): when the
// host allows answering, and what happens when the text changed meanwhile.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "nostrel/ui/letter/pravka_pometok.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/support/small_windows.h"
#include "tolvern/podpis.h"

namespace П = nostrel::ui::пометки;
using nostrel::ui::правка_пометок::ПравкаПометок;
using testing_support::ScriptedWindows;
using testing_support::when_modal;

namespace {

class Host : public QWidget, public ПравкаПометок {
public:
    explicit Host(const QString& letter) {
        view = new QTextEdit(this);
        view->setDocument(П::документ_письма(view));
        nostrel::письмо::загрузить(*view->document(), letter);
        _ловить_двойной_щелчок();
        resize(600, 300);
        show();
    }

    bool можно = true;
    int saves = 0;
    QTextEdit* view;

    using ПравкаПометок::_подтвердить_пометки;
    using ПравкаПометок::_расшифровки;

    // Double-clicks the text `at`; true when an answer window opened (it is
    // worked by `answer`, or closed).
    bool double_click(const QString& at, std::function<void(П::ОтветНаПометку&)> answer = {}) {
        QTextCursor cursor(view->document());
        cursor.setPosition(static_cast<int>(view->toPlainText().indexOf(at)) + 1);
        bool opened = false;
        QPointer<QTimer> watch = when_modal([&opened, answer](QWidget* w) {
            opened = true;
            auto* dialog = dynamic_cast<П::ОтветНаПометку*>(w);
            if (dialog && answer) {
                answer(*dialog);
            } else {
                w->close();
            }
        });
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(cursor).center());
        // No window: the watch must not act on a later one.
        delete watch.data();
        return opened;
    }

protected:
    nostrel::client::Client _клиент_пометок() const override {
        return nostrel::client::Client(nostrel::Settings{});
    }
    QTextEdit* _вид_пометок() const override { return view; }
    long long _встреча_пометок() const override { return 7; }
    bool _сохранить_письмо() override {
        ++saves;
        return true;
    }
    bool _можно_отвечать() const override { return можно; }
};

}  // namespace

TEST(MarkEditing, LetterDocumentHasTheLogoOnly) {
    QObject owner;
    auto* document = П::документ_письма(&owner);
    const QUrl logo(QStringLiteral("cid:") +
                    QString::fromUtf8(tolvern::подпись::ЛОГОТИП.data(),
                                      static_cast<qsizetype>(tolvern::подпись::ЛОГОТИП.size())));
    EXPECT_TRUE(document->resource(QTextDocument::ImageResource, logo).isValid());
}

TEST(MarkEditing, AnswersOnlyWhileTheHostAllowsAndTheTextStays) {
    ScriptedWindows windows;
    Host host(QStringLiteral("<p>Встреча с Кварцлайн (?) и Ким (?).</p>"));
    const QString before = host.view->toPlainText();

    host.можно = false;
    EXPECT_FALSE(host.double_click(QStringLiteral("Кварцлайн")));
    EXPECT_EQ(host._расшифровки.size(), 0u);

    // The host stops allowing answers while the window is open: dropped.
    host.можно = true;
    EXPECT_TRUE(host.double_click(QStringLiteral("Кварцлайн"), [&host](П::ОтветНаПометку& d) {
        host.можно = false;
        d.поле()->setText(QStringLiteral("Кварц-Лайн"));
        d.кнопка_сохранить()->click();
    }));
    EXPECT_EQ(host.view->toPlainText(), before);
    EXPECT_EQ(host.saves, 0);

    // The text changed meanwhile (another letter shown): dropped.
    host.можно = true;
    EXPECT_TRUE(host.double_click(QStringLiteral("Кварцлайн"), [&host](П::ОтветНаПометку& d) {
        host.view->setPlainText(QStringLiteral("Другое письмо: Кварцлайн (?)"));
        d.поле()->setText(QStringLiteral("Кварц-Лайн"));
        d.кнопка_сохранить()->click();
    }));
    EXPECT_EQ(host.view->toPlainText(), QStringLiteral("Другое письмо: Кварцлайн (?)"));
    EXPECT_EQ(host.saves, 0);
    EXPECT_TRUE(windows.asked().empty());

    // Without a transcript (it could not be fetched, and is not asked again)
    // the mark is answered all the same; the glossary's refusal is told.
    EXPECT_TRUE(host.double_click(QStringLiteral("Кварцлайн"), [](П::ОтветНаПометку& d) {
        EXPECT_EQ(d.где(), nullptr);
        d.поле()->setText(QStringLiteral("Кварц-Лайн"));
        d.кнопка_сохранить()->click();
    }));
    EXPECT_EQ(host.view->toPlainText(), QStringLiteral("Другое письмо: Кварц-Лайн"));
    EXPECT_EQ(host.saves, 1);
    ASSERT_EQ(host._расшифровки.size(), 1u);
    EXPECT_EQ(host._расшифровки.at(7), QString());
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, QStringLiteral("Словарь названий"));
    EXPECT_EQ(windows.asked()[0].текст.toStdString(), nostrel::client::НЕ_НАСТРОЕН);
}

TEST(MarkEditing, WarningLooksAtTheGivenText) {
    ScriptedWindows windows;
    Host host(QStringLiteral("Без пометок."));
    EXPECT_TRUE(host._подтвердить_пометки());
    EXPECT_TRUE(windows.asked().empty());
    windows.answer(ScriptedWindows::yes());
    EXPECT_TRUE(host._подтвердить_пометки(QStringLiteral("На сервере: Ким (?)")));
    EXPECT_FALSE(host._подтвердить_пометки(QStringLiteral("На сервере: Ким (?)")));
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[0].вид, nostrel::ui::окна::Вид::спросить);
    EXPECT_TRUE(windows.asked()[0].текст.contains(QStringLiteral("\n\n— Ким (?)\n\n")));
}
