/*
 * Covers the handling of people's names: folding, splitting into words, telling whether two
 * records mean one person, and merging such records. The later operations rest on the earlier
 * ones: comparison works on folded significant words, and reconciling a list uses both the
 * comparison and the merge. Most tests are tables of input and expected output, with u() building
 * the participant records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolvern/imena.h"

using namespace tolvern::имена;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A directory record as a server client may hold it: optional fields, no label.
struct Контакт {
    std::optional<std::string> name, email, company, position;
    bool operator==(const Контакт&) const = default;
};

// The label is the third parameter here but the last member of the record, so the return list
// reorders the arguments; conversation records usually need just a name and a label.
Участник u(std::string name, std::string email = {}, std::string label = {},
           std::string company = {}, std::string position = {}) {
    return {std::move(name), std::move(email), std::move(company), std::move(position),
            std::move(label)};
}

const std::string NBSP = "\u00a0";

}  // namespace

TEST(Names, TheListOfGivenNames) {
    EXPECT_EQ(ИМЕНА.size(), 103u);
    for (const char* n : {"петр", "федор", "артем", "алена", "любовь", "яна", "лев"}) {
        EXPECT_TRUE(ИМЕНА.contains(n)) << n;
    }
    // The list holds folded spellings, with "е" in place of "ё", so a word has to be folded before
    // it is looked up.
    EXPECT_FALSE(ИМЕНА.contains("пётр"));
}

TEST(Names, FoldsCaseYoAndWhiteSpace) {
    // Lower-casing reaches beyond Cyrillic, and a no-break space is trimmed like an ordinary one.
    // Text made only of blanks folds to the empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"ЁЛКИНА", "елкина"},
        {"елкина ", "елкина"},
        {NBSP + "Пётр Фёдоров\t\n", "петр федоров"},
        {"Е\u0308жиков", "ежиков"},  // decomposed Ё
        {"ÆSIR Ωμέγα", "æsir ωμέγα"},
        {"   ", ""},
    };
    for (const auto& [text, folded] : cases) {
        EXPECT_EQ(свернуть(text), folded) << text;
    }
    EXPECT_EQ(свернуть(std::optional<std::string>()), "");
}

TEST(Names, WordsDropInitialsAndPatronymicsOnlyWhereAsked) {
    // The result is a set, so word order is lost. One-letter words fall out, with or without a
    // dot, and a comma separates words just as a space does.
    EXPECT_EQ(слова("Иванов И. И."), (std::set<std::string>{"иванов"}));
    EXPECT_EQ(слова("Петров,Иван"), (std::set<std::string>{"петров", "иван"}));
    EXPECT_EQ(слова("Анна" + NBSP + "Петрова\u2003Ли"),
              (std::set<std::string>{"анна", "петрова", "ли"}));
    EXPECT_THAT(слова("А Б ."), IsEmpty());
    EXPECT_EQ(слова("Иванова Анна Сергеевна"),
              (std::set<std::string>{"иванова", "анна", "сергеевна"}));
    // Unlike the plain split above, this one also leaves out the patronymic.
    EXPECT_EQ(значимые("Иванова Анна Сергеевна"), (std::set<std::string>{"иванова", "анна"}));

    for (const char* p : {"Сергеевич", "Андреевич", "Ильич", "Петровна", "Сергеевна", "Никитична",
                          "Ильинична", "ИВАНОВИЧ"}) {
        EXPECT_TRUE(отчество(p)) << p;
    }
    // A hyphenated surname that merely begins like a patronymic is not one; the ending of the
    // whole word counts.
    for (const char* w : {"Иванов", "Анна", "Кузьмич-Петров", ""}) {
        EXPECT_FALSE(отчество(w)) << w;
    }
}

TEST(Names, SearchWordsRarestFirst) {
    EXPECT_THAT(для_поиска("Иванова Анна Сергеевна"), ElementsAre("иванова", "анна"));
    // Given names go last even when they are longer: "ким" comes before "александр". Within each
    // of the two groups the longer word comes first.
    EXPECT_THAT(для_поиска("Александр Ким Константинопольский Иван"),
                ElementsAre("константинопольский", "ким", "александр", "иван"));
    EXPECT_THAT(для_поиска("Сергеевич И."), IsEmpty());
}

TEST(Names, SamePerson) {
    struct Case {
        const char* name;
        Участник a, b;
        bool same;
    };
    // Names match when they share two significant words of which at least one is not a common
    // given name. "Анна Сергеевна Иванова" and "Анна Сергеевна Петрова" share just "анна" once
    // patronymics are dropped, and "Анна Мария" gives two words, both given names, so neither pair
    // matches. An equal address, trimmed and in lower case, settles it alone, but differing
    // addresses do not rule a match out. Two blank records are not the same person.
    const Case cases[] = {
        {"directory order and spoken order", u("Иванова Анна Сергеевна"), u("Анна Иванова"), true},
        {"ё and capitals", u("ПЁТР ЁЛКИН"), u("петр елкин"), true},
        {"no-break space", u("Анна" + NBSP + "Иванова"), u("Иванова Анна"), true},
        {"only a surname in common", u("Иванова Анна"), u("Иванова Мария"), false},
        {"given name and patronymic in common", u("Анна Сергеевна Иванова"),
         u("Анна Сергеевна Петрова"), false},
        {"two given names in common", u("Анна Мария Иванова"), u("Анна Мария Петрова"), false},
        {"an initial does not count", u("Иванова А."), u("Анна Иванова"), false},
        {"two rare words", u("Ким Чен Ир"), u("Ир Ким"), true},
        {"same address, other names", u("Аня", " IVANOVA@orvanta.test "),
         u("Иванова Анна", "ivanova@orvanta.test"), true},
        {"different addresses, same name", u("Анна Иванова", "a@x.test"),
         u("Анна Иванова", "b@x.test"), true},
        {"both blank", u(""), u(""), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(тот_же(c.a, c.b), c.same) << c.name;
        // The relation must be symmetric, so each row is also tried with its sides swapped.
        EXPECT_EQ(тот_же(c.b, c.a), c.same) << c.name << " (reversed)";
    }
    // The missing email counts as no address, which leaves the decision to the names.
    Контакт contact{"Иванова Анна", std::nullopt, "ООО", std::nullopt};
    EXPECT_TRUE(тот_же(u("Анна Иванова"), contact));
}

TEST(Names, InitialsAndShortForm) {
    struct Case {
        std::string name, initials, short_form;
    };
    // A known given name tells which word is the surname; with none, as in "Ким Ли", the first
    // word is taken as the given name. In the three-word rows the initials are those of the second
    // word and then the first, so "Сергей Иванов Петрович" yields "ИС" while its short form still
    // finds the surname: "Иванов С.". Initials are capitalised and keep "Ё"; the surname keeps the
    // case it was typed in.
    const Case cases[] = {
        {"Анна Иванова", "АИ", "Иванова А."},
        {"Иванова Анна", "АИ", "Иванова А."},
        {"Иванова Анна Сергеевна", "АИ", "Иванова А."},
        {"  анна" + NBSP + "иванова ", "АИ", "иванова А."},
        {"Ким Ли", "КЛ", "Ли К."},
        {"Анна Мария", "АМ", "Мария А."},
        {"Анна Мария Иванова", "МА", "Анна М."},
        {"Сергей Иванов Петрович", "ИС", "Иванов С."},
        {"Иванова", "И", "Иванова"},
        {"ёлкина", "Ё", "ёлкина"},
        {"", "", ""},
        {" \t ", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(инициалы(c.name), c.initials) << c.name;
        EXPECT_EQ(коротко(c.name), c.short_form) << c.name;
    }
}

TEST(Names, MergeKeepsTheVoiceLabelAndGainsTheDirectoryFields) {
    Участник spoken = u("Анна Иванова", "", "SPEAKER_1");
    Участник directory =
        u("  Иванова Анна Сергеевна ", " ivanova@orvanta.test", "", "  Орванта ", "дизайнер");
    // The fuller name wins and values taken over are trimmed; the label survives because the
    // directory record has none.
    EXPECT_EQ(слить(spoken, directory), u("Иванова Анна Сергеевна", "ivanova@orvanta.test",
                                          "SPEAKER_1", "Орванта", "дизайнер"));

    // Filled fields stay; a shorter name does not replace a longer one.
    Участник full = u("Иванова Анна Сергеевна", "own@orvanta.test", "owner", " ", "");
    // A company of one space counts as blank and is filled in, while the blank position offered
    // here replaces nothing.
    EXPECT_EQ(слить(full, u("Анна", "other@orvanta.test", "", "Орванта", "  ")),
              u("Иванова Анна Сергеевна", "own@orvanta.test", "owner", "Орванта", ""));
    // Merging with a blank record changes nothing, not even the one-space company.
    EXPECT_EQ(слить(full, u("")), full);

    // Any record with the four fields, optional ones included.
    Контакт contact{std::nullopt, std::nullopt, std::string("ООО"), std::nullopt};
    // The result has the type of the first argument. "ООО" was already filled, so "АО" does not
    // replace it.
    Контакт merged = слить(contact, u("Анна Иванова", "a@orvanta.test", "", "АО", "юрист"));
    EXPECT_EQ(merged, (Контакт{"Анна Иванова", "a@orvanta.test", "ООО", "юрист"}));
}

TEST(Names, Abbreviation) {
    // True when the significant words of the first name are a proper, non-empty part of the
    // second's. Equal sets and the reverse direction fail, and "И." leaves no words to compare.
    EXPECT_TRUE(сокращение(u("Иванова"), u("Иванова Анна")));
    EXPECT_TRUE(сокращение(u("Иванова Сергеевна"), u("Анна Иванова")));
    EXPECT_FALSE(сокращение(u("Иванова Анна"), u("Анна Иванова")));
    EXPECT_FALSE(сокращение(u("Иванова Анна"), u("Иванова")));
    EXPECT_FALSE(сокращение(u("И."), u("Иванова Анна")));
    EXPECT_FALSE(сокращение(u("Петрова"), u("Иванова Анна")));
}

TEST(Names, ReconcileMergesTheSamePersonAndLoneAbbreviations) {
    struct Case {
        const char* name;
        std::vector<Участник> in, out;
    };
    // A merged record stands where the earliest of its parts stood, as the second row shows. An
    // abbreviation is merged only if exactly one participant contains it; with both Анна and Мария
    // Иванова present, a lone "Иванова" stays apart. In the "until nothing changes" row both "Ким"
    // and "Иванова" fit into "Анна Иванова Ким", so three records shrink to one that also carries
    // the address.
    const Case cases[] = {
        {"conversation and directory entry",
         {u("Анна Иванова", "", "SPEAKER_0"), u("Петров", "", "SPEAKER_1"),
          u("Иванова Анна Сергеевна", "ivanova@orvanta.test", "", "Орванта", "дизайнер")},
         {u("Иванова Анна Сергеевна", "ivanova@orvanta.test", "SPEAKER_0", "Орванта", "дизайнер"),
          u("Петров", "", "SPEAKER_1")}},
        {"a lone surname joins the only participant containing it",
         {u("Иванова", "", "SPEAKER_0"), u("Борис Петров"), u("Анна Иванова", "a@orvanta.test")},
         {u("Анна Иванова", "a@orvanta.test", "SPEAKER_0"), u("Борис Петров")}},
        {"two participants contain it: nothing merged",
         {u("Иванова", "", "SPEAKER_0"), u("Анна Иванова"), u("Мария Иванова")},
         {u("Иванова", "", "SPEAKER_0"), u("Анна Иванова"), u("Мария Иванова")}},
        {"the owner's record is the main one even when later",
         {u("Петров"), u("Иванова", "i@orvanta.test", "SPEAKER_2"), u("Анна Иванова", "", "owner")},
         {u("Петров"), u("Анна Иванова", "i@orvanta.test", "owner")}},
        {"merging goes on until nothing changes",
         {u("Ким"), u("Иванова", "i@orvanta.test"), u("Анна Иванова Ким")},
         {u("Анна Иванова Ким", "i@orvanta.test")}},
        {"same address",
         {u("Аня", "a@orvanta.test"), u("Анна Иванова", "A@orvanta.test")},
         {u("Анна Иванова", "a@orvanta.test")}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(свести(c.in), c.out) << c.name;
    }
}

TEST(Names, FullerRecord) {
    Участник with_address = u("Анна", "a@orvanta.test");
    Участник with_company = u("Анна", "", "", "Орванта", "дизайнер");
    Участник with_one = u("Анна", "", "", "Орванта");
    Участник blank = u("Анна", "  ", "", " ", "");
    // Addresses are compared because the function returns a reference to one of its arguments. An
    // email alone outweighs company and position together.
    EXPECT_EQ(&полнее(with_address, with_company), &with_address);
    EXPECT_EQ(&полнее(with_company, with_address), &with_address);
    EXPECT_EQ(&полнее(with_one, with_company), &with_company);
    EXPECT_EQ(&полнее(blank, with_one), &with_one);
    Участник twin = with_one;
    // On a tie the first argument is returned, whichever record that is.
    EXPECT_EQ(&полнее(with_one, twin), &with_one);
    EXPECT_EQ(&полнее(twin, with_one), &twin);
}
