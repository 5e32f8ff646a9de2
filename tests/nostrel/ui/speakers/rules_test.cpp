// The rules of naming voices without a screen: origin captions, the header,
// the stretch fetched for a sample, the participants and the guess.
#include <gtest/gtest.h>

#include "nostrel/system/teksty.h"
#include "nostrel/ui/speakers/golosa.h"

using nostrel::client::Known;
using nostrel::client::Sample;
using nostrel::client::Voice;
using tolvern::Json;
namespace К = nostrel::ui::кто_говорил;

namespace {

// Every voice carries the same label, and none of the expected captions contains it. Leaving out
// `known` or `by_voice` gives an empty optional, which stands for "no directory entry" and "not
// recognised by voice".
Voice voice(std::string name, std::optional<Known> known = {},
            std::optional<double> by_voice = {}) {
    Voice v;
    v.label = "SPEAKER_01";
    v.name = std::move(name);
    v.known = std::move(known);
    v.by_voice = by_voice;
    return v;
}

}  // namespace

TEST(SpeakersRules, OriginCaptionsAndHeader) {
    struct Case {
        Voice voice;
        std::string caption;
    };
    // An empty name gives only the prompt. Otherwise the caption starts with the origin, chosen by
    // whether by_voice is set: 0.93 and 0.7 read the same and the number is not shown. An empty
    // Known{} counts as no entry, an empty company drops out together with its separator, and an
    // empty address is spelled out as "адреса нет".
    const Case cases[] = {
        {voice(""), "Не знаю — оставьте пустым"},
        {voice("Ли Вэй"), "имя из разговора · в справочнике нет"},
        {voice("Ли Вэй", Known{}), "имя из разговора · в справочнике нет"},
        {voice("Ли Вэй", Known{"Ли Вэй", "Кварц-Лайн", ""}),
         "имя из разговора · в справочнике: Ли Вэй · Кварц-Лайн · адреса нет"},
        {voice("Мария", Known{"Орлова Мария", "", "orlova@nwind.test"}, 0.93),
         "узнан по голосу · в справочнике: Орлова Мария · orlova@nwind.test"},
        {voice("Пётр", {}, 0.7), "узнан по голосу · в справочнике нет"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(К::происхождение(c.voice), c.caption) << c.voice.name;
    }

    const std::string rest =
        ". Послушайте реплику или прочитайте её — и поставьте, кто это. Саммари соберётся после "
        "этого шага: поручения в нём записываются на людей, поэтому имена проставляются до "
        "сборки. Кого не узнали — оставьте поле пустым.";
    // The counts cover the different Russian plural forms and zero. The expected text calls
    // voices_left itself, so this pins how the header is put together, not the wording of the
    // count.
    for (long long n : {0LL, 1LL, 3LL, 5LL}) {
        EXPECT_EQ(К::шапка(n), nostrel::тексты::voices_left(n) + rest) << n;
    }
}

TEST(SpeakersRules, ClipStretchOfSample) {
    struct Case {
        double start, end, from, length;
    };
    // The start moves back 0.4 s and stops at zero; the length is end - start + 0.4, but at least
    // 8. So 2.0–3.0 gives 1.4, raised to 8.0, while 0.2–12.0 gives 11.8 + 0.4 = 12.2 even though
    // its start could move back only 0.2.
    const Case cases[] = {
        {2.0, 3.0, 1.6, 8.0},      // a short reply gets the shortest clip
        {0.2, 12.0, 0.0, 12.2},    // never before the recording's start
        {30.0, 40.0, 29.6, 10.4},  // a long reply and a little before it
    };
    for (const Case& c : cases) {
        const К::Отрывок piece = К::отрывок(Sample{"", c.start, c.end});
        EXPECT_NEAR(piece.начало, c.from, 1e-9) << c.start;
        EXPECT_NEAR(piece.длина, c.length, 1e-9) << c.start;
    }
}

TEST(SpeakersRules, ParticipantsOncePerPerson) {
    // Six entries give three names. Names are trimmed, a blank one is skipped even with an
    // address, and repeats are found regardless of case and of ё or е. The first written form is
    // kept, in the order of first appearance.
    const Json details = {
        {"participants", Json::array({{{"name", " Сидорчук Иван "}, {"email", ""}},
                                      {{"name", "Ким Алёна"}, {"email", "kim@nwind.test"}},
                                      {{"name", "  "}, {"email", "nobody@nwind.test"}},
                                      {{"name", "СИДОРЧУК ИВАН"}, {"email", ""}},
                                      {{"name", "ким алена "}, {"email", ""}},
                                      {{"name", "Орлова Мария"}, {"email", ""}}})}};
    EXPECT_EQ(К::участники(details),
              (std::vector<std::string>{"Сидорчук Иван", "Ким Алёна", "Орлова Мария"}));
    // A missing list and a null one both mean no participants and must not throw.
    EXPECT_TRUE(К::участники(Json::object()).empty());
    EXPECT_TRUE(К::участники(Json{{"participants", nullptr}}).empty());
}

TEST(SpeakersRules, TheGuess) {
    const std::vector<std::string> four{"Сидорчук Иван", "Ли Вэй", "Орлова Мария", "Ким Алёна"};
    struct Case {
        const char* what;
        std::vector<К::Поле> cards;
        std::vector<std::string> people;
        std::optional<std::size_t> card;
        std::string name;
    };
    // A guess needs a single empty card and a person whom no card names yet. In the first case
    // cards 0, 1 and 3 use three of the four people, so card 2 (counted from zero) gets Ким Алёна.
    // A card of spaces counts as empty. The flag in {"", true} marks a field the author erased,
    // which rules the guess out.
    const std::vector<Case> cases = {
        {"three of four named: the fourth names itself",
         {{"Сидорчук Иван"}, {"ли вэй "}, {""}, {"ОРЛОВА МАРИЯ"}},
         four,
         2,
         "Ким Алёна"},
        {"written with е for ё still counts as used",
         {{"Сидорчук Иван"}, {"ким алена"}, {"  "}, {"Орлова Мария"}},
         four,
         2,
         "Ли Вэй"},
        {"two empty cards",
         {{"Сидорчук Иван"}, {""}, {""}, {"Орлова Мария"}},
         four,
         std::nullopt,
         ""},
        {"erased by the author",
         {{"Сидорчук Иван"}, {"Ли Вэй"}, {"", true}, {"Орлова Мария"}},
         four,
         std::nullopt,
         ""},
        {"no participants", {{"Сидорчук Иван"}, {""}}, {}, std::nullopt, ""},
        {"everybody used",
         {{"Сидорчук Иван"}, {"Ли Вэй"}, {""}},
         {"Ли Вэй", "Сидорчук Иван"},
         std::nullopt,
         ""},
    };
    for (const Case& c : cases) {
        const auto guess = К::досчитать(c.cards, c.people);
        // Stops the test on a mismatch, so that below a present guess guarantees that c.card can
        // be dereferenced.
        ASSERT_EQ(guess.has_value(), c.card.has_value()) << c.what;
        if (guess) {
            EXPECT_EQ(guess->карточка, *c.card) << c.what;
            EXPECT_EQ(guess->имя, c.name) << c.what;
        }
    }
}
