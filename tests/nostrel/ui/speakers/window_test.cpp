// The speakers window against the stand-in server: the cards, the guess of
// the one voice left, the participant buttons, the directory, suggestions
// while typing and saving the names.
#include <gtest/gtest.h>

#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStringListModel>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include "nostrel/ui/contact_picker/vybor_kontakta.h"
#include "nostrel/ui/speakers/golosa.h"
#include "nostrel/ui/speakers/kto_govoril.h"
#include "tests/nostrel/ui/letter/meetings.h"
#include "tests/nostrel/ui/speakers/speakers_meeting.h"
#include "tests/support/spin.h"
#include "tolvern/imena.h"

using nostrel::client::Client;
using testing_support::field;
using testing_support::naming_meeting;
using testing_support::voice_json;
using testing_support::when_modal;
using tolvern::Json;
namespace К = nostrel::ui::кто_говорил;

namespace {

// Ким Алёна is spelled with ё on purpose: her button is looked up under the folded key "ким
// алена". Ли Вэй has no address, which must not keep him from being offered.
const char* const FOUR =
    "Сидорчук Иван Петрович; Кварц-Лайн; sidorchuk@quartzline.test\n"
    "Ли Вэй; Кварц-Лайн; \n"
    "Орлова Мария; Северный ветер; orlova@nwind.test\n"
    "Ким Алёна; Север; kim@nwind.test";

QString u(const char* s) {
    return QString::fromUtf8(s);
}

// The folded keys of the pressed participant buttons of a card.
std::vector<std::string> pressed(const К::Карточка* card) {
    // The keys come in the order of the button map. The tests expect one key at most, since
    // pressing one participant releases the other.
    std::vector<std::string> out;
    for (const auto& [key, button] : card->кнопки()) {
        if (button->isChecked()) {
            out.push_back(key);
        }
    }
    return out;
}

// Types text into a field key by key, as the author does (any letters).
void type(QLineEdit* field, const QString& text) {
    // The text travels in the event itself with key code 0, because a line edit inserts the
    // event's text and Cyrillic letters need no key code. Unlike setText, this makes the field
    // emit textEdited, so the window sees it as the author's own typing.
    field->setFocus();
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &release);
    }
}

// Empties a field the way the author does: select all, delete.
void erase(QLineEdit* field) {
    // Goes through key presses rather than clear(), because only a user edit emits textEdited, and
    // the card has to learn that it was the author who emptied it.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

}  // namespace

class SpeakersWindowTest : public testing_support::StandInTest {};

// Three voices come named, one of them in lower case, and cover three of the four participants.
// That leaves one empty card and one unused person, which is exactly when the guess applies. The
// rest of the test checks that the author's own erasing wins over it.
TEST_F(SpeakersWindowTest, TheOneLeftNamesItselfAndAnErasedGuessStaysErased) {
    const long long id =
        naming_meeting(*standin, me, FOUR,
                       Json::array({voice_json("SPEAKER_00", "Сидорчук Иван Петрович"),
                                    voice_json("SPEAKER_01", "ли вэй"), voice_json("SPEAKER_02"),
                                    voice_json("SPEAKER_03", "Орлова Мария")}));
    К::SpeakersWindow window(Client(me), id);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Кто говорил"));
    // The header still counts one voice to name, although the guess has already filled that card.
    EXPECT_EQ(window.шапка()->text().toStdString(), К::шапка(1));
    EXPECT_EQ(window.шапка()->textFormat(), Qt::PlainText);
    ASSERT_EQ(window.карточки().size(), 4u);
    EXPECT_EQ(window.участники().size(), 4u);

    К::Карточка* fourth = window.карточки()[2];
    // Card numbers shown to the author start at one, so index 2 is number 3.
    EXPECT_EQ(fourth->номер(), 3);
    EXPECT_EQ(fourth->имя(), QStringLiteral("Ким Алёна"));
    EXPECT_EQ(fourth->подпись()->text(), u(К::ОСТАЛСЯ_ОДИН));
    // A guess also presses the button of the guessed person, found by the folded name.
    EXPECT_EQ(pressed(fourth), std::vector<std::string>{"ким алена"});
    // The cards named by the server show their own participant pressed.
    EXPECT_EQ(pressed(window.карточки()[1]), std::vector<std::string>{"ли вэй"});

    // Erased by hand: not refilled.
    erase(fourth->поле());
    // This is again the only empty card and Ким Алёна the only unused person, so nothing but the
    // erased mark holds the guess back.
    EXPECT_EQ(fourth->имя(), QString());
    EXPECT_TRUE(fourth->стёрто_автором());

    // Pressing the guessed person again: empty with "не знаю", and it stays so.
    fourth->кнопки().at("ким алена")->click();
    EXPECT_EQ(fourth->имя(), QStringLiteral("Ким Алёна"));
    EXPECT_EQ(fourth->подпись()->text(), u(К::ВЫБРАЛИ_ВЫ));
    // The buttons work as toggles: a second press on the same person clears the name and changes
    // the caption instead of choosing the person again.
    fourth->кнопки().at("ким алена")->click();
    EXPECT_EQ(fourth->имя(), QString());
    EXPECT_EQ(fourth->подпись()->text(), u(К::НЕ_ЗНАЮ));
    EXPECT_TRUE(pressed(fourth).empty());

    // Emptying another card leaves two empty cards: no guess anywhere.
    erase(window.карточки()[0]->поле());
    EXPECT_EQ(window.карточки()[0]->имя(), QString());
    EXPECT_EQ(fourth->имя(), QString());
    // Naming the fourth by hand leaves the first the only empty card, but
    // the author emptied it: it stays empty.
    type(fourth->поле(), QStringLiteral("Ким Алёна"));
    // The other cards now use Ли Вэй, Ким Алёна and Орлова Мария, which leaves Сидорчук for this
    // one. The guess would fit by count, and only the mark from the earlier erasing stops it.
    EXPECT_EQ(window.карточки()[0]->имя(), QString());
    EXPECT_TRUE(pressed(fourth).empty()) << "typing does not press buttons";
    // A card left empty still has its entry in имена(), with an empty string as the name.
    EXPECT_EQ(window.имена()[0].second, "");
}

// Three voices with one named leave two empty cards and three unused people. The window cannot
// tell who is who, so both cards keep the "не знаю" caption and the header counts two.
TEST_F(SpeakersWindowTest, TwoEmptyCardsNoGuess) {
    const long long id =
        naming_meeting(*standin, me, FOUR,
                       Json::array({voice_json("SPEAKER_00", "Сидорчук Иван Петрович"),
                                    voice_json("SPEAKER_01"), voice_json("SPEAKER_02")}));
    К::SpeakersWindow window(Client(me), id);
    ASSERT_EQ(window.карточки().size(), 3u);
    EXPECT_EQ(window.карточки()[1]->имя(), QString());
    EXPECT_EQ(window.карточки()[2]->имя(), QString());
    EXPECT_EQ(window.карточки()[1]->подпись()->text(), QStringLiteral("Не знаю — оставьте пустым"));
    EXPECT_EQ(window.шапка()->text().toStdString(), К::шапка(2));
}

TEST_F(SpeakersWindowTest, ParticipantButtonsPressesAndTheDirectory) {
    // Five lines describe four people, as the second repeats the first in other letters. The line
    // with tags checks that markup in a name is not interpreted. All three voices are unnamed, so
    // no guess fills a card and disturbs the presses below.
    const long long id = naming_meeting(
        *standin, me,
        "Ким Алёна; Север; kim@nwind.test\n"
        "КИМ АЛЕНА; ; \n"
        "Орлова Мария; Северный ветер; orlova@nwind.test\n"
        "<b>Ли</b> Вэй; ; \n"
        "Сидорчук Иван Петрович; Кварц-Лайн; ",
        Json::array(
            {voice_json(
                 "SPEAKER_00", {},
                 Json::array({{{"text", "<i>Добрый</i> день"}, {"start", 2.0}, {"end", 3.0}}})),
             voice_json("SPEAKER_01"), voice_json("SPEAKER_02")}));
    К::SpeakersWindow window(Client(me), id);
    window.show();
    ASSERT_EQ(window.карточки().size(), 3u);
    К::Карточка* card = window.карточки()[0];
    ASSERT_EQ(card->кнопки().size(), 4u) << "one button for one person however written";
    QPushButton* kim = card->кнопки().at("ким алена");
    // The button shows the shortened name, while the key and the name it puts into the field stay
    // full.
    EXPECT_EQ(kim->text(), QString::fromStdString(tolvern::имена::коротко("Ким Алёна")));
    // Outside text stays text: names in tool tips, the sample's words.
    QTextDocument tip;
    // Qt renders a tool tip that looks like HTML as rich text. Reading it back through a document
    // gives the literal tags only if the name was escaped; unescaped, the result would be just "Ли
    // Вэй".
    tip.setHtml(card->кнопки().at("<b>ли</b> вэй")->toolTip());
    EXPECT_EQ(tip.toPlainText(), QStringLiteral("<b>Ли</b> Вэй"));
    const auto labels = card->findChildren<QLabel*>();
    const auto sample = std::find_if(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("«<i>Добрый</i> день»");
    });
    // Stops here if the label is not found, because the next line dereferences the iterator.
    ASSERT_NE(sample, labels.end());
    EXPECT_EQ((*sample)->textFormat(), Qt::PlainText);
    ASSERT_EQ(card->кнопки_реплик().size(), 1u);
    EXPECT_EQ(card->кнопки_реплик()[0]->toolTip(), QStringLiteral("Послушать эту реплику"));

    kim->click();
    EXPECT_EQ(card->имя(), QStringLiteral("Ким Алёна")) << "the first written form";
    EXPECT_EQ(card->подпись()->text(), u(К::ВЫБРАЛИ_ВЫ));
    EXPECT_EQ(pressed(card), std::vector<std::string>{"ким алена"});

    card->кнопки().at("орлова мария")->click();
    EXPECT_EQ(card->имя(), QStringLiteral("Орлова Мария"));
    // Choosing another person releases the previous button, so a card never shows two people
    // pressed.
    EXPECT_EQ(pressed(card), std::vector<std::string>{"орлова мария"});

    card->кнопки().at("орлова мария")->click();
    EXPECT_EQ(card->имя(), QString());
    EXPECT_EQ(card->подпись()->text(), u(К::НЕ_ЗНАЮ));
    EXPECT_TRUE(pressed(card).empty());

    // Typing a participant's name presses nothing.
    card->поле()->setFocus();
    type(card->поле(), QStringLiteral("ким алёна"));
    EXPECT_TRUE(pressed(card).empty());

    // A pick from the directory with the field's text as the search.
    card->поле()->setText(QStringLiteral("  Орлова "));
    QString searched;
    // The handler must be in place before the click, because the picker is modal and the click
    // returns only after it closes. The lambda writes to `searched` by reference, and the value is
    // read once the click is over.
    when_modal([&searched](QWidget* w) {
        auto* picker = dynamic_cast<nostrel::ui::выбор_контакта::ВыборКонтакта*>(w);
        ASSERT_NE(picker, nullptr);
        searched = picker->поиск()->text();
        picker->таблица()->selectRow(0);
        picker->кнопка_выбрать()->click();
    });
    card->кнопка_базы()->click();
    // The spaces around the field's text are cut before it becomes the search.
    EXPECT_EQ(searched, QStringLiteral("Орлова"));
    EXPECT_EQ(card->имя(), QStringLiteral("Орлова Мария"));
    EXPECT_EQ(card->подпись()->text(), u(К::ВЫБРАЛИ_ВЫ));
    // A pick from the directory presses the button of the participant with the same folded name,
    // although typing that name does not.
    EXPECT_EQ(pressed(card), std::vector<std::string>{"орлова мария"});
}

TEST_F(SpeakersWindowTest, SuggestionsAfterAPauseAndLateAnswersDropped) {
    // Without participants there is neither a button nor a guess, so the field starts empty and
    // its text comes only from this test.
    const long long id = naming_meeting(*standin, me, "", Json::array({voice_json("SPEAKER_00")}));
    К::SpeakersWindow window(Client(me), id);
    window.show();
    К::Карточка* card = window.карточки().at(0);
    EXPECT_TRUE(card->кнопки().empty()) << "no participants, no buttons";
    // Qt's default filter keeps only entries that begin with the typed text, and would hide a
    // person whom the directory found by a later word of the name.
    EXPECT_EQ(card->подсказки()->filterMode(), Qt::MatchContains);
    EXPECT_EQ(card->подсказки()->caseSensitivity(), Qt::CaseInsensitive);
    auto* model = qobject_cast<QStringListModel*>(card->подсказки()->model());
    ASSERT_NE(model, nullptr);

    // This mark is not moved later, so each count below includes the requests of the earlier
    // steps.
    long long seq = standin->last_seq();
    card->поле()->setFocus();
    type(card->поле(), QStringLiteral("О"));
    // Waits 200 ms longer than the pause, so a request would have gone out by now if one letter
    // were enough.
    QTest::qWait(К::ПАУЗА_ПОДСКАЗОК + 200);
    EXPECT_EQ(standin->requests("GET", "/contacts", seq).size(), 0u) << "one letter asks nothing";

    type(card->поле(), QStringLiteral("р"));
    EXPECT_TRUE(card->пауза().isActive());
    EXPECT_EQ(standin->requests("GET", "/contacts", seq).size(), 0u) << "not before the pause";
    // The answer arrives through the event loop, so the test keeps it turning until the list
    // fills, for five seconds at most.
    ASSERT_TRUE(testing_support::spin_until([&] { return !model->stringList().isEmpty(); }, 5000));
    const Json asked = standin->requests("GET", "/contacts", seq);
    ASSERT_EQ(asked.size(), 1u);
    // The query is the whole text of the field, not the last letter typed, and the limit asks for
    // no more than eight people.
    EXPECT_EQ(field(asked[0]["query"], "q"), "Ор");
    EXPECT_EQ(field(asked[0]["query"], "limit"), "8");
    EXPECT_TRUE(model->stringList().contains(QStringLiteral("Орлова Мария")));

    // An answer that comes after the text changed is dropped.
    model->setStringList({});
    // The list was emptied just before, so anything in it at the end can only come from the late
    // answer. Holding that answer back for 1.5 seconds leaves time to change the text while the
    // request is still on its way.
    standin->fault({{"method", "GET"}, {"path", "/contacts"}, {"kind", "delay"}, {"ms", 1500}});
    type(card->поле(), QStringLiteral("л"));
    // The pause must run out first: the request leaves only then, and changing the text earlier
    // would leave no late answer to test.
    ASSERT_TRUE(testing_support::spin_until([&] { return !card->пауза().isActive(); }, 5000));
    ASSERT_EQ(card->запросы_подсказок().живых(), 1u);
    card->поле()->setText(QStringLiteral("Иванов"));
    // An empty list proves something only after the delayed request is over, so the test waits
    // until no live request is left.
    ASSERT_TRUE(testing_support::spin_until(
        [&] { return card->запросы_подсказок().живых() == std::size_t{0}; }, 10000));
    // The two requests are those for "Ор" and "Орл"; replacing the text through setText has added
    // none by this moment.
    EXPECT_EQ(standin->requests("GET", "/contacts", seq).size(), 2u);
    EXPECT_TRUE(model->stringList().isEmpty());
}

TEST_F(SpeakersWindowTest, SavingSendsEveryLabelAndARefusalKeepsTheWindow) {
    const long long id =
        naming_meeting(*standin, me, "Орлова Мария; ; \nЛи Вэй; ; \nКим Алёна; ; ",
                       Json::array({voice_json("SPEAKER_00", "Орлова Мария"),
                                    voice_json("SPEAKER_01"), voice_json("SPEAKER_02")}));
    К::SpeakersWindow window(Client(me), id);
    window.show();
    // Naming the second card leaves the third as the only empty one and Ким Алёна as the only
    // unused person, so the guess fills it at once, also after a plain setText.
    window.карточки()[1]->поле()->setText(QStringLiteral("  Ли Вэй  "));
    // The guess fills the third card; the author does not know them.
    ASSERT_EQ(window.карточки()[2]->имя(), QStringLiteral("Ким Алёна"));
    // Pressing the guessed person's button withdraws the guess, which gives the save a voice that
    // is left unnamed on purpose.
    window.карточки()[2]->кнопки().at("ким алена")->click();
    ASSERT_EQ(window.карточки()[2]->имя(), QString());

    long long seq = standin->last_seq();
    standin->fault({{"method", "POST"},
                    {"path", "/meetings/" + std::to_string(id) + "/speakers"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", {{"detail", "Сервер занят"}}}});
    window.кнопка_готово()->click();
    EXPECT_TRUE(window.isVisible());
    // The `detail` of the server's answer takes the place of the usual header, and the names
    // entered so far stay, so the author can simply press again.
    EXPECT_EQ(window.шапка()->text(), QStringLiteral("Сервер занят"));
    EXPECT_EQ(window.карточки()[1]->имя(), QStringLiteral("Ли Вэй"));

    window.кнопка_готово()->click();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    const Json sent =
        standin->requests("POST", "/meetings/" + std::to_string(id) + "/speakers", seq);
    // Both presses were sent, the refused one included, so the accepted request is sent[1].
    ASSERT_EQ(sent.size(), 2u);
    // The names travel as JSON text inside one form field. The unnamed voice is sent with an empty
    // string rather than left out, so the server gets a decision for each label.
    const Json names = tolvern::json_parse(*field(sent[1]["form"], "names"));
    EXPECT_EQ(names,
              (Json{{"SPEAKER_00", "Орлова Мария"}, {"SPEAKER_01", "Ли Вэй"}, {"SPEAKER_02", ""}}));
    EXPECT_EQ(Client(me).meeting(id)["status"], "summarizing");
}

TEST_F(SpeakersWindowTest, VoicesNotLoadedSendNothing) {
    const long long id =
        naming_meeting(*standin, me, "Орлова Мария; ; ", Json::array({voice_json("SPEAKER_00")}));
    // The fault has to be set before the window is made, because the constructor already loads the
    // voices.
    standin->fault({{"method", "GET"},
                    {"path", "/meetings/" + std::to_string(id) + "/speakers"},
                    {"kind", "status"},
                    {"status", 500},
                    {"body", {{"detail", "Голоса недоступны"}}}});
    const long long seq = standin->last_seq();
    К::SpeakersWindow window(Client(me), id);
    window.show();
    EXPECT_EQ(window.шапка()->text(), QStringLiteral("Голоса недоступны"));
    EXPECT_TRUE(window.карточки().empty());
    EXPECT_FALSE(window.кнопка_готово()->isEnabled());
    // A click on the disabled button would do nothing, so the save is called directly: it must
    // itself refuse when no voices were loaded, otherwise an empty set of names would move the
    // meeting on.
    window.сохранить();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(
        standin->requests("POST", "/meetings/" + std::to_string(id) + "/speakers", seq).size(), 0u);
    EXPECT_EQ(Client(me).meeting(id)["status"], "needs_speakers");

    // "Позже" closes with nothing saved.
    window.кнопка_позже()->click();
    EXPECT_EQ(window.result(), QDialog::Rejected);
}

TEST_F(SpeakersWindowTest, ParticipantsMissingStillLetsTheAuthorName) {
    const long long id = naming_meeting(
        *standin, me, "Орлова Мария; ; \nЛи Вэй; ; ",
        Json::array({voice_json("SPEAKER_00", "Орлова Мария"), voice_json("SPEAKER_01")}));
    // Only the call for the meeting's details fails, the one the participants come from. The
    // voices have a path of their own and still load, so the cards appear.
    standin->fault({{"method", "GET"},
                    {"path", "/meetings/" + std::to_string(id)},
                    {"kind", "status"},
                    {"status", 500}});
    К::SpeakersWindow window(Client(me), id);
    ASSERT_EQ(window.карточки().size(), 2u);
    EXPECT_TRUE(window.участники().empty());
    EXPECT_TRUE(window.карточки()[1]->кнопки().empty());
    // With the participants loaded, Ли Вэй would be the one person left for the one empty card.
    // The failure costs only the buttons and the guess, and the header keeps its usual count
    // instead of an error.
    EXPECT_EQ(window.карточки()[1]->имя(), QString()) << "no guess without participants";
    EXPECT_EQ(window.шапка()->text().toStdString(), К::шапка(1));
}
