// The templates window and its small windows against the stand-in server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "nostrel/system/potok.h"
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

// Exactly the minimum length the dialog accepts; one character less is refused.
const QString TWENTY = QStringLiteral("Коротко и по делу!!.");  // 20 characters

// Takes the position in шаблоны() as the table row, which holds as long as the window fills the
// table in the same order. An unknown key gives -1, and the removal test relies on that to see
// that a template is gone.
int row_of(const ШаблоныРазбора& w, const std::string& key) {
    for (std::size_t i = 0; i < w.шаблоны().size(); ++i) {
        if (w.шаблоны()[i].ключ == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Joins the keys of the starred rows instead of stopping at the first, so two stars
// ("letterbrief") or none (an empty string) both fail a comparison with a single key.
QString star_row(const ШаблоныРазбора& w) {
    QString keys;
    for (int row = 0; row < w.таблица()->rowCount(); ++row) {
        if (w.таблица()->item(row, 3)->text() == ЗВЁЗДОЧКА) {
            keys += QString::fromStdString(w.шаблоны()[static_cast<std::size_t>(row)].ключ);
        }
    }
    return keys;
}

// Settles background requests still on their way.
void settle() {
    // ASSERT_TRUE needs a function that returns void. On a timeout it leaves this helper alone;
    // the calling test goes on to its own checks.
    ASSERT_TRUE(testing_support::spin_until([&] { return поток::идут() == 0u; }, WAIT_MS));
}

}  // namespace

// Adds nothing to the base fixture but a suite name of its own. The dialogs here are opened by a
// button click that does not return until they close, so each test first hands when_shown() the
// steps to take inside the dialog and checks the outcome after the click. ScriptedWindows records
// the message windows meanwhile.
class TemplatesWindow : public TemplatesTest {};

TEST_F(TemplatesWindow, LoadsAndKeepsTheTableWhenAnOldServerRefuses) {
    const std::string mine = make_template("Мой короткий");
    // Declared before the window under test, so it is already in place when the constructor loads
    // the list and is destroyed after the window.
    ScriptedWindows windows;
    ШаблоныРазбора w(client());
    EXPECT_EQ(w.windowTitle(), "Шаблоны саммари");
    const Json items = client().шаблоны()["items"];
    // The rows are there without a call to загрузить(): the constructor loads the list by itself.
    ASSERT_EQ(w.таблица()->rowCount(), static_cast<int>(items.size()));
    const int row = row_of(w, mine);
    // Stops the test here if the template is missing, since item(-1, 0) would return a null
    // pointer that the next line dereferences.
    ASSERT_GE(row, 0);
    EXPECT_EQ(w.таблица()->item(row, 0)->text(), "Мой короткий");
    EXPECT_EQ(w.таблица()->item(row, 2)->text(), "свой");
    EXPECT_EQ(w.таблица()->item(row_of(w, "letter"), 2)->text(), "агентства");
    EXPECT_EQ(star_row(w), "letter");
    EXPECT_EQ(w.подсказки().size(), 4u) << "the server's hints";
    templates_bench::expect_plain_labels(w);

    standin->fault(
        {{"method", "GET"}, {"path", "/templates"}, {"kind", "status"}, {"status", 404}});
    // Unlike the first load, this one meets a 404, which is told with the client's text about an
    // old server. The rows already shown must survive it.
    w.загрузить();
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].вид, окна::Вид::предупредить);
    EXPECT_EQ(windows.asked()[0].заголовок, "Шаблоны саммари");
    EXPECT_EQ(windows.asked()[0].текст, QString::fromUtf8(client::СТАРЫЙ_СЕРВЕР));
    EXPECT_EQ(w.таблица()->rowCount(), static_cast<int>(items.size())) << "the table is kept";

    // Without hints from the server the built-in ones are offered.
    standin->fault(
        {{"method", "GET"}, {"path", "/templates"}, {"kind", "missing"}, {"member", "hints"}});
    w.загрузить();
    EXPECT_EQ(w.подсказки().size(), std::size(шаблоны::ПОДСКАЗКИ));
}

TEST_F(TemplatesWindow, ButtonsFollowTheSelectionAndDoubleClickTellsTheDescription) {
    const std::string mine = make_template("Мой");
    ScriptedWindows windows;
    ШаблоныРазбора w(client());
    struct Case {
        std::string key;
        bool main, others;
    };
    // An empty key selects nothing and leaves just "add" available. "letter" belongs to the
    // agency: it can be made the main one but not tried, amended or removed. A personal template
    // allows all of it.
    for (const Case& c :
         {Case{"", false, false}, Case{"letter", true, false}, Case{mine, true, true}}) {
        w.выбрать(c.key);
        EXPECT_EQ(w.кнопка_основной()->isEnabled(), c.main) << c.key;
        for (QPushButton* b : {w.кнопка_проверить(), w.кнопка_поправить(), w.кнопка_удалить()}) {
            EXPECT_EQ(b->isEnabled(), c.others) << c.key << " " << b->text().toStdString();
        }
        EXPECT_TRUE(w.кнопка_добавить()->isEnabled());
    }
    // The signal is emitted directly, which spares the test from finding the cell's place on the
    // screen. The row comes from row_of(), because the order of the list is the server's.
    emit w.таблица()->cellDoubleClicked(row_of(w, "protocol"), 0);
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Протокол");
    EXPECT_EQ(windows.asked()[0].текст,
              "Подробный протокол: темы, решения, шаги и открытые вопросы");
}

TEST_F(TemplatesWindow, TheStarGoesWhereTheServerSaysAndARefusalWarns) {
    ScriptedWindows windows;
    ШаблоныРазбора w(client());
    w.выбрать("protocol");
    // Unlike on the panel, the answer is handled before the click returns, so the star can be
    // checked at once without running the event loop.
    w.кнопка_основной()->click();
    EXPECT_EQ(star_row(w), "protocol");
    EXPECT_EQ(client().шаблоны()["default"], "protocol");

    // The server confirms another key than the one sent: the star follows it.
    standin->fault({{"method", "POST"},
                    {"path", "/templates/default"},
                    {"kind", "status"},
                    {"status", 200},
                    {"body", Json{{"default", "brief"}}}});
    w.выбрать("letter");
    w.кнопка_основной()->click();
    EXPECT_EQ(star_row(w), "brief");
    // The window's own record of the main template has to agree with the star in the table.
    EXPECT_EQ(w.основной(), "brief");

    standin->fault({{"method", "POST"},
                    {"path", "/templates/default"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", Json{{"detail", "Нельзя сейчас"}}}});
    w.выбрать("letter");
    w.кнопка_основной()->click();
    // A single window in the whole test: the two successful choices before this announced nothing,
    // only the refusal did.
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Основной шаблон");
    EXPECT_EQ(windows.asked()[0].текст, "Нельзя сейчас");
    // The star stays with "brief", the last key the server confirmed, although "letter" is the row
    // selected.
    EXPECT_EQ(star_row(w), "brief");
}

TEST_F(TemplatesWindow, RemovingAsksFirstThenReloads) {
    const std::string mine = make_template("Лишний");
    ШаблоныРазбора w(client());
    const int rows = w.таблица()->rowCount();
    const long long since = standin->last_seq();
    {
        ScriptedWindows windows;
        // The answer has to be ready before the click, because the question is asked and answered
        // within it.
        windows.answer(ScriptedWindows::cancel());
        w.выбрать(mine);
        w.кнопка_удалить()->click();
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].вид, окна::Вид::спросить);
        EXPECT_EQ(windows.asked()[0].заголовок, "Удалить шаблон");
        EXPECT_EQ(windows.asked()[0].текст,
                  "Убрать «Лишний» из списка?\n\nВстречи, уже разобранные по нему, останутся как "
                  "есть — и открываться, и пересобираться они будут по-прежнему.");
        EXPECT_EQ(windows.asked()[0].да, "Удалить");
        // Cancelling must send nothing. The same mark is used after the second press, so one
        // DELETE there means one for both presses together.
        EXPECT_EQ(count("DELETE", "/templates/" + mine, since), 0u);
    }
    ScriptedWindows windows;
    windows.answer(ScriptedWindows::yes());
    // Pressed without selecting the row again: the cancelled question must leave the selection as
    // it was.
    w.кнопка_удалить()->click();
    EXPECT_EQ(count("DELETE", "/templates/" + mine, since), 1u);
    EXPECT_EQ(w.таблица()->rowCount(), rows - 1);
    EXPECT_EQ(row_of(w, mine), -1);
    // The question is the only window; a successful removal is not announced separately.
    EXPECT_EQ(windows.asked().size(), 1u);
}

TEST_F(TemplatesWindow, ComposingNeedsTwentyCharactersAndShowsWhatTheModelMade) {
    ScriptedWindows windows;
    {
        НовыйШаблон w(client(), {"подсказка"});
        EXPECT_EQ(w.строка_подсказок()->text(), "О чём стоит сказать:\n•  подсказка");
        templates_bench::expect_plain_labels(w);
        const long long since = standin->last_seq();
        // 19 characters with two spaces on each side make 23 in the field. The refusal shows that
        // the length is measured after trimming, since 23 would have passed.
        w.поле_описания()->setPlainText(QStringLiteral("  ") + TWENTY.chopped(1) +
                                        QStringLiteral("  "));
        w.кнопка_собрать()->click();
        ASSERT_EQ(windows.asked().size(), 1u);
        EXPECT_EQ(windows.asked()[0].вид, окна::Вид::предупредить);
        EXPECT_EQ(windows.asked()[0].заголовок, "Новый шаблон");
        EXPECT_EQ(windows.asked()[0].текст,
                  "Опишите подробнее, чего хотите от саммари: по двум словам шаблон не собрать.");
        EXPECT_FALSE(w.ждёт());
        EXPECT_EQ(count("POST", "/templates", since), 0u);
    }

    // With and without the model's comment, and an answer without a template.
    struct Case {
        const char* name;
        const char* missing;  // member the stand-in leaves out
        bool made;
    };
    for (const Case& c :
         {Case{"with a comment", nullptr, true}, Case{"without a comment", "comment", true},
          Case{"without a template", "template", false}}) {
        // Hides the outer object of the same name, so that each case counts its message windows
        // from zero.
        ScriptedWindows windows;
        if (c.missing != nullptr) {
            standin->fault({{"method", "POST"},
                            {"path", "/templates"},
                            {"kind", "missing"},
                            {"member", c.missing}});
        }
        НовыйШаблон w(client(), {});
        // Shown without a modal loop, so the test can look at the dialog while it waits and has to
        // run the events itself. Visibility also matters later, when the failed case must leave
        // the window open.
        w.show();
        const long long since = standin->last_seq();
        w.поле_названия()->setText(QStringLiteral("  Для клиентов "));
        w.поле_описания()->setPlainText(TWENTY);
        w.кнопка_собрать()->click();
        // Read before any events run, so this is the state between sending and the answer: the
        // button is off and the text locked, which prevents a second request or a change to the
        // one sent.
        EXPECT_TRUE(w.ждёт());
        EXPECT_FALSE(w.кнопка_собрать()->isEnabled());
        EXPECT_TRUE(w.поле_описания()->isReadOnly());
        EXPECT_EQ(w.строка_хода()->text(),
                  "Собираю шаблон по вашему описанию — это займёт минуту…");
        ASSERT_TRUE(testing_support::spin_until([&] { return !w.ждёт(); }, WAIT_MS));
        const Json sent = standin->requests("POST", "/templates", since);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(testing_support::field(sent[0]["form"], "wishes"), TWENTY.toStdString());
        // The title was typed with spaces around it and must be sent without them.
        EXPECT_EQ(testing_support::field(sent[0]["form"], "title"), "Для клиентов");
        ASSERT_EQ(windows.asked().size(), 1u) << c.name;
        const auto& asked = windows.asked()[0];
        if (!c.made) {
            EXPECT_EQ(asked.заголовок, "Новый шаблон");
            EXPECT_EQ(asked.текст, QString::fromUtf8(шаблоны::БЕЗ_ШАБЛОНА));
            EXPECT_FALSE(w.шаблон());
            EXPECT_TRUE(w.isVisible()) << "the window stays for another try";
            EXPECT_TRUE(w.кнопка_собрать()->isEnabled());
            EXPECT_FALSE(w.поле_описания()->isReadOnly());
            EXPECT_FALSE(w.строка_хода()->isVisible());
            // The checks after this dereference the template, which is empty in this case.
            continue;
        }
        ASSERT_TRUE(w.шаблон()) << c.name;
        EXPECT_EQ(w.шаблон()->название, "Для клиентов");
        EXPECT_EQ(w.result(), QDialog::Accepted);
        EXPECT_EQ(asked.заголовок, "Шаблон готов");
        // Built from the template the dialog holds, so the message is compared with the same
        // description and not with a fixed text.
        const QString words = QString::fromStdString(шаблоны::описание_шаблона(*w.шаблон()));
        EXPECT_TRUE(words.startsWith("Разделы: "));
        if (c.missing == nullptr) {
            // With a comment the message is "Понял так: ", the comment, a full stop, an empty line
            // and the description. Without one the description stands alone.
            EXPECT_TRUE(asked.текст.startsWith("Понял так: ")) << asked.текст.toStdString();
            EXPECT_TRUE(asked.текст.endsWith(QStringLiteral(".\n\n") + words))
                << asked.текст.toStdString();
        } else {
            EXPECT_EQ(asked.текст, words);
        }
    }
}

TEST_F(TemplatesWindow, ANewTemplateWithoutMeetingsAsksNothingAndTheTryButtonSaysWhy) {
    ScriptedWindows windows;
    ШаблоныРазбора w(client());
    const int rows = w.таблица()->rowCount();
    // On success the dialog closes by itself, so these two steps are enough for the click on "add"
    // to return.
    when_shown<НовыйШаблон>([](НовыйШаблон& d) {
        d.поле_описания()->setPlainText(TWENTY);
        d.кнопка_собрать()->click();
    });
    w.кнопка_добавить()->click();
    EXPECT_EQ(w.таблица()->rowCount(), rows + 1);
    // With no processed meeting there is nothing to try the template on, so the offer to try it,
    // which would be a second window, must not appear.
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].заголовок, "Шаблон готов");

    ASSERT_TRUE(w.выбранный()) << "the new template is selected";
    EXPECT_TRUE(w.выбранный()->личный);
    // The button stays enabled for a personal template even without meetings; the reason is told
    // on pressing it, in place of the trial window.
    w.кнопка_проверить()->click();
    ASSERT_EQ(windows.asked().size(), 2u);
    EXPECT_EQ(windows.asked()[1].вид, окна::Вид::сказать);
    EXPECT_EQ(windows.asked()[1].заголовок, "Проверить на встрече");
    EXPECT_EQ(windows.asked()[1].текст,
              "Проверять пока не на чем: разобранных встреч у вас нет. Шаблон сохранён — он "
              "сработает на ближайшей.");
}

TEST_F(TemplatesWindow, ATrialMailsTheEmployeeAndLeavesTheMeetingAsItWas) {
    // Gives the trial one processed meeting to work on. Its state is copied before anything is
    // started, to be compared at the end.
    const long long id = processed_meeting();
    const std::string mine = make_template("Для клиентов");
    const Json before = client().meeting(id);
    ScriptedWindows windows;
    ШаблоныРазбора w(client());
    w.выбрать(mine);
    long long chosen = 0;
    when_shown<Примерка>([&](Примерка& d) {
        templates_bench::expect_plain_labels(d);
        EXPECT_EQ(d.список_встреч()->count(), 1);
        EXPECT_EQ(d.список_встреч()->currentText(), "Планёрка");
        // Copied out inside the handler, since the dialog can be reached only while it is open.
        chosen = d.список_встреч()->currentData().toLongLong();
        d.кнопка_начать()->click();
    });
    const long long since = standin->last_seq();
    w.кнопка_проверить()->click();
    EXPECT_EQ(chosen, id);
    const Json sent = standin->requests("POST", "/templates/" + mine + "/try", since);
    ASSERT_EQ(sent.size(), 1u);
    // The template goes in the path and the meeting in the form; the meeting is the one stored
    // with the selected list entry.
    EXPECT_EQ(testing_support::field(sent[0]["form"], "meeting_id"), std::to_string(id));
    ASSERT_EQ(windows.asked().size(), 1u) << "asked nothing before the trial window";
    EXPECT_EQ(windows.asked()[0].заголовок, "Разбор запущен");
    EXPECT_EQ(windows.asked()[0].текст,
              "Письмо придёт вам на почту, обычно 2–4 минуты, иногда дольше. Окно можно закрыть — "
              "на разбор это не повлияет.\n\nПонравится результат — шаблоном можно пользоваться. "
              "Нет — поправьте его кнопкой «Поправить».");

    auto trial_mails = [&] {
        Json out = Json::array();
        for (const Json& m : standin->control("GET", "/_test/mails")) {
            if (m.value("kind", "") == "template-try") {
                out.push_back(m);
            }
        }
        return out;
    };
    // The trial goes on after its window has closed, so the mail has to be waited for.
    ASSERT_TRUE(testing_support::spin_until([&] { return trial_mails().size() == 1u; }, WAIT_MS));
    const Json mail = trial_mails()[0];
    EXPECT_EQ(mail["to"], client().meeting(id)["me"]);
    EXPECT_NE(mail["subject"].get<std::string>().find("Для клиентов"), std::string::npos);
    const Json after = client().meeting(id);
    EXPECT_EQ(after["letter"], before["letter"]);
    // The member may be absent; a null default makes "absent before and after" count as equal
    // instead of failing on the lookup.
    EXPECT_EQ(after.value("sent_at", Json()), before.value("sent_at", Json()));
    EXPECT_EQ(after["status"], before["status"]);

    // Amending with a meeting to try on asks first; declined, nothing opens.
    when_shown<ПравкаШаблона>([](ПравкаШаблона& d) {
        templates_bench::expect_plain_labels(d);
        d.поле_правки()->setPlainText(QStringLiteral("Добавь открытые вопросы"));
        d.кнопка_поправить()->click();
    });
    w.выбрать(mine);
    w.кнопка_поправить()->click();
    // The list has been running since the trial: entry 0 is its notice, entry 1 reports the
    // amending and entry 2 is the question.
    ASSERT_EQ(windows.asked().size(), 3u);
    EXPECT_EQ(windows.asked()[1].заголовок, "Шаблон поправлен");
    EXPECT_EQ(windows.asked()[2].вид, окна::Вид::спросить);
    EXPECT_EQ(windows.asked()[2].заголовок, "Проверить на встрече");
    EXPECT_EQ(windows.asked()[2].текст,
              "Посмотреть, как новый шаблон разберёт одну из ваших последних встреч? Сама встреча "
              "не изменится — это только показ.");
    EXPECT_EQ(windows.asked()[2].да, "Посмотреть");
}

TEST_F(TemplatesWindow, ARefusedTrialWarnsAndLetsTheEmployeeStartAgain) {
    processed_meeting();
    const std::string mine = make_template("Для клиентов");
    ScriptedWindows windows;
    ШаблоныРазбора w(client());
    w.выбрать(mine);
    standin->fault({{"method", "POST"},
                    {"path", "/templates/" + mine + "/try"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", Json{{"detail", "Разбор сейчас недоступен"}}}});
    bool still_open = false;
    bool can_start = false;
    when_shown<Примерка>([&](Примерка& d) {
        d.кнопка_начать()->click();
        // Both flags are noted here and checked after the click, because the dialog does not
        // outlive the handler for long.
        still_open = d.isVisible();
        can_start = d.кнопка_начать()->isEnabled();
        // A refused trial leaves the dialog open, so it has to be closed here or the click that
        // opened it would never return.
        d.reject();
    });
    w.кнопка_проверить()->click();
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(can_start) << "the start button stays off after a refusal";
    ASSERT_EQ(windows.asked().size(), 1u);
    EXPECT_EQ(windows.asked()[0].вид, окна::Вид::предупредить);
    EXPECT_EQ(windows.asked()[0].заголовок, "Проверить шаблон");
    EXPECT_EQ(windows.asked()[0].текст, "Разбор сейчас недоступен");
}

TEST_F(TemplatesWindow, ComposingGoesOnAfterTheWindowIsClosed) {
    standin->fault({{"method", "POST"}, {"path", "/templates"}, {"kind", "delay"}, {"ms", 1500}});
    ScriptedWindows windows;
    ШаблоныРазбора w(client());
    const int rows = w.таблица()->rowCount();
    bool turned_while_waiting = false;
    when_shown<НовыйШаблон>([&](НовыйШаблон& d) {
        d.поле_описания()->setPlainText(TWENTY);
        d.кнопка_собрать()->click();
        // The timer below has no context object and may fire after the dialog is gone, so it goes
        // through a pointer that turns null by then.
        QPointer<НовыйШаблон> dialog(&d);
        // A queued event runs while the model works; then "Отмена".
        QTimer::singleShot(0, [&, dialog] {
            turned_while_waiting = dialog && dialog->ждёт();
            if (dialog) {
                dialog->кнопка_отмены()->click();
            }
        });
    });
    // Returns once "Отмена" has closed the dialog, well before the 1500 ms are over, so the table
    // still has its old number of rows.
    w.кнопка_добавить()->click();
    EXPECT_TRUE(turned_while_waiting);
    EXPECT_EQ(w.таблица()->rowCount(), rows) << "not made yet";
    settle();
    EXPECT_EQ(w.таблица()->rowCount(), rows + 1) << "the opener shows what the server made";
    EXPECT_TRUE(windows.asked().empty()) << "nothing is announced";

    // The opener itself gone before the answer: nothing reaches anyone.
    standin->fault({{"method", "POST"}, {"path", "/templates"}, {"kind", "delay"}, {"ms", 800}});
    // Held by a pointer so that it can be destroyed in the middle of a request, which a local
    // variable would not allow.
    auto opener = std::make_unique<ШаблоныРазбора>(client());
    when_shown<НовыйШаблон>([&](НовыйШаблон& d) {
        d.поле_описания()->setPlainText(TWENTY + TWENTY);
        d.кнопка_собрать()->click();
        QTimer::singleShot(0, &d, [&d] { d.reject(); });
    });
    opener->кнопка_добавить()->click();
    // The dialog is closed and the opener destroyed while the answer is still up to 800 ms away,
    // so it will find neither of them.
    opener.reset();
    settle();
    EXPECT_TRUE(windows.asked().empty());
    // The server finished both requests: one template that the first window picked up, and one
    // that nobody was left to show, hence rows + 2.
    EXPECT_EQ(client().шаблоны()["items"].size(), static_cast<std::size_t>(rows + 2));
}
