// The templates panel against the stand-in server: loading once, the default
// chosen with one press, the limit of personal templates, the inline form and
// amending from a card.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "nostrel/system/potok.h"
#include "nostrel/ui/templates/template_card.h"
#include "nostrel/ui/templates/templates_panel.h"
#include "nostrel/ui/templates/templates_window.h"
#include "small_windows.h"
#include "templates_bench.h"
#include "tests/support/spin.h"

using namespace nostrel;
using namespace nostrel::ui;
using templates_bench::TemplatesTest;
using templates_bench::WAIT_MS;
using templates_bench::when_shown;
using testing_support::ScriptedWindows;
using tolvern::Json;

namespace {

// Long enough to pass the form's length check, so a press of the create button with this text
// reaches the server. The 17 characters of «Коротко, без идей», used below, do not.
const QString WISHES = QStringLiteral("Нужны сроки и ответственные, коротко, на один экран");

// Keys of the selected cards.
QStringList selected(const TemplatesPanel& panel) {
    // The result is a list and not a single key, so a comparison with a one-item list also fails
    // when two cards are marked at once or none is.
    QStringList out;
    for (const TemplateCard* card : panel.карточки()) {
        if (card->выбрана()) {
            out << card->ключ();
        }
    }
    return out;
}

}  // namespace

class TemplatesPanelTest : public TemplatesTest {};

TEST_F(TemplatesPanelTest, LoadsOnceUnlessAskedAgain) {
    // Asked through the client before the request number is taken, so this GET is not counted
    // among the panel's own.
    const std::size_t items = client().шаблоны()["items"].size();
    TemplatesPanel panel(client());
    const long long since = standin->last_seq();
    EXPECT_TRUE(panel.карточки().empty()) << "nothing before the page is shown";
    panel.загрузить();
    // The second call finds the list already loaded and sends nothing, hence one GET for two
    // calls. The cards are compared without running the event loop, so they must be there when
    // загрузить() returns.
    panel.загрузить();
    EXPECT_EQ(count("GET", "/templates", since), 1u);
    ASSERT_EQ(panel.карточки().size(), items);
    EXPECT_EQ(panel.карточки()[0]->ключ(), "letter");
    EXPECT_EQ(selected(panel), QStringList{"letter"});
    EXPECT_EQ(panel.строка_подсказок()->text(),
              "О чём стоит сказать: Что добавить: чего вам не хватает в обычном протоколе; Что "
              "убрать: какие разделы вам не нужны; Подробность: на один экран или со всеми "
              "деталями; Куда понесёте: письмом или сообщением в мессенджер.");
    // The argument forces a new request although the list is loaded, which brings the count since
    // the same mark to 2.
    panel.загрузить(true);
    EXPECT_EQ(count("GET", "/templates", since), 2u);
    QSignalSpy all(&panel, &TemplatesPanel::openAll);
    panel.ссылка_все()->click();
    EXPECT_EQ(all.count(), 1);

    // A refusal goes to the message line and closes the way to a new one.
    standin->fault({{"method", "GET"},
                    {"path", "/templates"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", Json{{"detail", "Сервер занят"}}}});
    panel.загрузить(true);
    EXPECT_EQ(panel.сообщение(), "Сервер занят");
    EXPECT_FALSE(panel.кнопка_создать_свой()->isEnabled());
    EXPECT_EQ(panel.карточки().size(), items) << "the cards stay";
    // A fault is spent by one matching request: the forced load above met the 500, this one gets
    // the real list and must clear both the message and the block on the button.
    panel.загрузить(true);
    EXPECT_EQ(panel.сообщение(), "") << "the refusal is over";
    EXPECT_TRUE(panel.кнопка_создать_свой()->isEnabled());
}

TEST_F(TemplatesPanelTest, WithoutAClientItSaysSoAndOffersNothing) {
    // With no client there is nobody to ask, so загрузить() has to end in a message instead of a
    // request. The button keeps its usual text and is merely disabled.
    TemplatesPanel panel(std::nullopt);
    panel.загрузить();
    EXPECT_EQ(panel.сообщение(), "Сначала войдите по учётной записи: шаблоны хранятся на сервере.");
    EXPECT_FALSE(panel.кнопка_создать_свой()->isEnabled());
    EXPECT_EQ(panel.кнопка_создать_свой()->text(), "+ Создать свой");
    EXPECT_FALSE(panel.ссылка_все()->isEnabled());
    EXPECT_TRUE(panel.карточки().empty());
}

TEST_F(TemplatesPanelTest, TheLimitOfPersonalTemplates) {
    // The number of personal templates stays at three for the whole test; the limit is what
    // changes around it.
    for (const char* title : {"Первый", "Второй", "Третий"}) {
        make_template(title);
    }
    struct Case {
        int limit;
        bool enabled;
        QString tip;
    };
    // With three templates, limit 3 is reached (3 of 3) and the tooltip names it, while limit 4
    // leaves room for one more. Limit 0 leaves the button enabled although three already exist, so
    // zero means no limit and not "none allowed".
    for (const Case& c :
         {Case{3, false,
               "Можно завести до 3 своих шаблонов. Удалите ненужный в окне «Все шаблоны»."},
          Case{4, true, {}}, Case{0, true, {}}}) {
        standin->control("POST", "/_test/settings", {{"personal_limit", c.limit}});
        // A new panel for each case: one that has already loaded would not ask again on a plain
        // загрузить() and would go on with the previous limit.
        TemplatesPanel panel(client());
        panel.загрузить();
        EXPECT_EQ(panel.кнопка_создать_свой()->isEnabled(), c.enabled) << c.limit;
        EXPECT_EQ(panel.кнопка_создать_свой()->toolTip(), c.tip) << c.limit;
    }
}

TEST_F(TemplatesPanelTest, ChoosingTheDefault) {
    TemplatesPanel panel(client());
    panel.загрузить();
    long long since = standin->last_seq();
    // Pressing the card that is already the default must not start a choice at all: nothing is in
    // progress right after the press and no POST is sent.
    panel.карточка("letter")->нажать();
    EXPECT_FALSE(panel.выбор_идёт());
    EXPECT_EQ(count("POST", "/templates/default", since), 0u) << "already the default";

    // Shown at once, confirmed by the server.
    panel.карточка("protocol")->нажать();
    // Read before the event loop has run, so the mark has moved on the press itself and not on the
    // server's answer.
    EXPECT_EQ(selected(panel), QStringList{"protocol"});
    ASSERT_TRUE(testing_support::spin_until([&] { return !panel.выбор_идёт(); }, WAIT_MS));
    EXPECT_EQ(panel.сообщение(), "По умолчанию: «Протокол».");
    // Asks the server afresh; the panel's own cards would show "protocol" even if nothing had been
    // stored.
    EXPECT_EQ(client().шаблоны()["default"], "protocol");

    // Refused: only the former default is selected again, with the server's text.
    standin->fault({{"method", "POST"},
                    {"path", "/templates/default"},
                    {"kind", "status"},
                    {"status", 400},
                    {"body", Json{{"detail", "Нет такого шаблона"}}}});
    panel.карточка("brief")->нажать();
    EXPECT_EQ(selected(panel), QStringList{"brief"});
    ASSERT_TRUE(testing_support::spin_until([&] { return !panel.выбор_идёт(); }, WAIT_MS));
    // The way back leads to "protocol", the last key the server confirmed, and not to "letter",
    // which was the default when the panel was loaded.
    EXPECT_EQ(selected(panel), QStringList{"protocol"});
    EXPECT_EQ(panel.сообщение(), "Нет такого шаблона");

    // The server confirms another key: the cards follow the server.
    standin->fault({{"method", "POST"},
                    {"path", "/templates/default"},
                    {"kind", "status"},
                    {"status", 200},
                    {"body", Json{{"default", "letter"}}}});
    // Pressed is "brief", answered is "letter": both the mark and the title in the message must
    // come from the answer.
    panel.карточка("brief")->нажать();
    ASSERT_TRUE(testing_support::spin_until([&] { return !panel.выбор_идёт(); }, WAIT_MS));
    EXPECT_EQ(selected(panel), QStringList{"letter"});
    EXPECT_EQ(panel.сообщение(), "По умолчанию: «Письмо участникам».");
}

TEST_F(TemplatesPanelTest, QuickPressesEndWithTheLastOne) {
    TemplatesPanel panel(client());
    panel.загрузить();
    // Holds the first POST for 300 ms, so that the two presses after it arrive while it is still
    // in flight.
    standin->fault(
        {{"method", "POST"}, {"path", "/templates/default"}, {"kind", "delay"}, {"ms", 300}});
    const long long since = standin->last_seq();
    // "protocol" is sent at once, "letter" has to wait for its answer, and "brief" takes the place
    // of "letter" before that was ever sent.
    panel.карточка("protocol")->нажать();
    panel.карточка("letter")->нажать();
    panel.карточка("brief")->нажать();
    EXPECT_EQ(selected(panel), QStringList{"brief"});
    // выбор_идёт() has to stay true across both requests. If it dropped after the answer to
    // "protocol", the wait would end too early and the checks below would run before "brief" is
    // stored.
    ASSERT_TRUE(testing_support::spin_until([&] { return !panel.выбор_идёт(); }, WAIT_MS));
    EXPECT_EQ(selected(panel), QStringList{"brief"});
    EXPECT_EQ(client().шаблоны()["default"], "brief");
    const Json sent = standin->requests("POST", "/templates/default", since);
    ASSERT_EQ(sent.size(), 2u) << "one at a time; the middle press was replaced";
    EXPECT_EQ(testing_support::field(sent[0]["form"], "key"), "protocol");
    EXPECT_EQ(testing_support::field(sent[1]["form"], "key"), "brief");
    EXPECT_EQ(panel.сообщение(), "По умолчанию: «Саммари».");
}

TEST_F(TemplatesPanelTest, AmendingFromACard) {
    const std::string mine = make_template("Для клиентов");
    TemplatesPanel panel(client());
    // isVisible() is true only when the widget and its parents are shown, so without this the wait
    // for the amend link below would time out.
    panel.show();
    panel.загрузить();
    TemplateCard* card = panel.карточка(QString::fromStdString(mine));
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(
        testing_support::spin_until([&] { return card->ссылка_правки()->isVisible(); }, 5000));

    {  // The list cannot be had: the link says why instead of doing nothing.
        // Lives for this block alone, so the list of windows asked starts empty again for the
        // successful attempt after it.
        ScriptedWindows windows;
        // The refusal must reach the journal as well as the window shown to the user.
        testing_support::JournalCapture journal;
        standin->fault({{"method", "GET"},
                        {"path", "/templates"},
                        {"kind", "status"},
                        {"status", 500},
                        {"body", Json{{"detail", "Сервер перегружен"}}}});
        card->ссылка_правки()->click();
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].заголовок, "Поправить шаблон");
        EXPECT_EQ(windows.asked()[0].текст, "Сервер перегружен");
        EXPECT_NE(journal.text().find("Сервер перегружен"), std::string::npos);
    }

    ScriptedWindows windows;
    QString now;
    // Registered before the click because the dialog opens and closes within it: the results are
    // checked straight after the click, with no waiting in between.
    when_shown<ПравкаШаблона>([&](ПравкаШаблона& d) {
        now = d.строка_сейчас()->text();
        d.поле_названия()->setText(QStringLiteral("Для клиентов, кратко"));
        d.поле_правки()->setPlainText(QStringLiteral("Добавь открытые вопросы"));
        d.кнопка_поправить()->click();
    });
    // The card that emits is replaced while its signal is still being
    // emitted: it must live on until the emission is over, and whoever
    // listens after the panel still gets the key.
    QSignalSpy later(card, &TemplateCard::amend);
    // Becomes null when the card is destroyed, which lets the test see the deletion without owning
    // the card. The deletion is deferred, so it takes a running event loop to happen.
    QPointer<TemplateCard> old(card);
    QTest::mouseClick(card->ссылка_правки(), Qt::LeftButton);
    ASSERT_EQ(later.count(), 1);
    EXPECT_EQ(later.at(0).at(0).toString(), QString::fromStdString(mine));
    EXPECT_TRUE(now.startsWith(QStringLiteral("Сейчас — Для клиентов\n\nРазделы: ")));
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Шаблон поправлен");
    EXPECT_EQ(panel.сообщение(), "Шаблон «Для клиентов, кратко» обновлён.");
    ASSERT_TRUE(
        testing_support::spin_until([&] { return old.isNull(); }, 5000));  // the old cards go
    // Looked up again by key, since the old pointer refers to a card that no longer exists.
    TemplateCard* fresh = panel.карточка(QString::fromStdString(mine));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->название(), "Для клиентов, кратко");
}

TEST_F(TemplatesPanelTest, CreatingInTheForm) {
    TemplatesPanel panel(client());
    panel.show();
    panel.загрузить();
    panel.кнопка_создать_свой()->click();
    ASSERT_TRUE(panel.форма()->isVisible());

    long long since = standin->last_seq();
    // 17 characters are too few. The form refuses them itself, with its own text and without a
    // request.
    panel.поле_пожеланий()->setPlainText(QStringLiteral("Коротко, без идей"));
    panel.кнопка_создать()->click();
    EXPECT_EQ(panel.строка_ошибки()->text(),
              "Опишите подробнее, чего хотите от саммари: по двум словам шаблон не собрать.");
    EXPECT_EQ(count("POST", "/templates", since), 0u);

    // Refused: the form stays open and editable with the server's text.
    standin->fault({{"method", "POST"},
                    {"path", "/templates"},
                    {"kind", "status"},
                    {"status", 400},
                    {"body", Json{{"detail", "Личных шаблонов уже 5 — это предел."}}}});
    panel.поле_пожеланий()->setPlainText(WISHES);
    panel.кнопка_создать()->click();
    // Checked right after the click, before any events run: the field is locked from the moment
    // the request starts, so the text cannot change under it.
    EXPECT_TRUE(panel.собирает());
    EXPECT_TRUE(panel.поле_пожеланий()->isReadOnly());
    ASSERT_TRUE(testing_support::spin_until([&] { return !panel.собирает(); }, WAIT_MS));
    EXPECT_EQ(panel.строка_ошибки()->text(), "Личных шаблонов уже 5 — это предел.");
    EXPECT_TRUE(panel.форма()->isVisible());
    EXPECT_FALSE(panel.поле_пожеланий()->isReadOnly());
    EXPECT_TRUE(panel.кнопка_создать()->isEnabled());
    EXPECT_EQ(panel.строка_хода()->text(), "");

    // Hidden with "Отмена" while the model works, opened again: it still says so.
    standin->fault({{"method", "POST"}, {"path", "/templates"}, {"kind", "delay"}, {"ms", 500}});
    // Only the title is filled in here: the refusal left the wishes in their field, and they are
    // sent again as they are. The 500 ms delay keeps the request in flight while the form is
    // hidden and reopened.
    panel.поле_названия()->setText(QStringLiteral("Мой"));
    panel.кнопка_создать()->click();
    panel.кнопка_отмены()->click();
    EXPECT_FALSE(panel.форма()->isVisible());
    panel.кнопка_создать_свой()->click();
    EXPECT_TRUE(panel.форма()->isVisible());
    EXPECT_EQ(panel.строка_хода()->text(),
              "Собираю шаблон по вашему описанию — это займёт минуту…");
    EXPECT_TRUE(panel.поле_пожеланий()->isReadOnly());
    EXPECT_FALSE(panel.кнопка_создать()->isEnabled());

    // Counted while the request is still running, so the finished template has to add exactly one
    // card to this number.
    const std::size_t cards = panel.карточки().size();
    ASSERT_TRUE(testing_support::spin_until([&] { return !panel.собирает(); }, WAIT_MS));
    EXPECT_FALSE(panel.форма()->isVisible());
    EXPECT_TRUE(panel.поле_пожеланий()->toPlainText().isEmpty());
    EXPECT_TRUE(panel.поле_названия()->text().isEmpty());
    EXPECT_EQ(panel.строка_ошибки()->text(), "") << "the old error is gone";
    ASSERT_EQ(panel.карточки().size(), cards + 1);
    // The new template is expected at the end of the list.
    const TemplateCard* made = panel.карточки().back();
    EXPECT_EQ(made->название(), "Мой");
    EXPECT_FALSE(made->выбрана()) << "a new template is not the default by itself";
    templates_bench::expect_plain_labels(panel);
    EXPECT_EQ(selected(panel), QStringList{"letter"});
    // Only the beginning and the end are compared; what stands between them is the comment that
    // came with the template.
    EXPECT_TRUE(panel.сообщение().startsWith(QStringLiteral("Шаблон «Мой» готов. Понял так: ")))
        << panel.сообщение().toStdString();
    EXPECT_TRUE(panel.сообщение().endsWith(
        QStringLiteral(". Чтобы он подставлялся сам, выберите его в списке.")));

    // An answer without a template is no success.
    standin->fault(
        {{"method", "POST"}, {"path", "/templates"}, {"kind", "missing"}, {"member", "template"}});
    panel.кнопка_создать_свой()->click();
    // The success before this emptied the form, so the wishes have to be entered again.
    panel.поле_пожеланий()->setPlainText(WISHES);
    panel.кнопка_создать()->click();
    ASSERT_TRUE(testing_support::spin_until([&] { return !panel.собирает(); }, WAIT_MS));
    EXPECT_EQ(panel.строка_ошибки()->text(), QString::fromUtf8(шаблоны::БЕЗ_ШАБЛОНА));
    EXPECT_TRUE(panel.форма()->isVisible());
}

TEST_F(TemplatesPanelTest, AmendingWhoseWindowWasClosedReloadsThePanel) {
    const std::string mine = make_template("Старое название");
    // The path is a pattern, so the fault fits whatever key the template was given. 800 ms leave
    // time to close the window before the answer comes.
    standin->fault(
        {{"method", "POST"}, {"path", "/templates/*/fix"}, {"kind", "delay"}, {"ms", 800}});
    ScriptedWindows windows;
    TemplatesPanel panel(client());
    panel.загрузить();
    when_shown<ПравкаШаблона>([](ПравкаШаблона& d) {
        d.поле_названия()->setText(QStringLiteral("Новое название"));
        d.поле_правки()->setPlainText(QStringLiteral("Покороче"));
        d.кнопка_поправить()->click();
        // Queued with a zero timer, so "Отмена" is pressed after the amending click has returned
        // and its request is under way. With the dialog as context, the timer is dropped if the
        // dialog is gone.
        QTimer::singleShot(0, &d, [&d] { d.кнопка_отмены()->click(); });
    });
    panel.карточка(QString::fromStdString(mine))->ссылка_правки()->click();
    // The click has returned because the dialog was closed, not because the amending is done, so
    // the card still shows the old title.
    EXPECT_EQ(panel.карточка(QString::fromStdString(mine))->название(), "Старое название");
    ASSERT_TRUE(testing_support::spin_until([&] { return поток::идут() == 0u; }, WAIT_MS));
    // Runs the event loop a little longer after the last background request, so that anything
    // still queued for the panel is delivered before the card is read.
    QTest::qWait(20);
    EXPECT_EQ(panel.карточка(QString::fromStdString(mine))->название(), "Новое название");
    EXPECT_TRUE(windows.asked().empty());
    EXPECT_EQ(panel.сообщение(), "") << "nothing is announced";
}
