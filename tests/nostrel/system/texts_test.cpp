/*
 * Checks the Russian wording shown to the user and the small decisions behind it, mostly as tables
 * of input and expected text. The functions are called directly with plain values, so apart from
 * the time zone set for one block the tests share no state. Recurring rules are that blanks are
 * trimmed, unknown codes pass through unchanged, halves round to the even neighbour, and absurd or
 * malformed input gives a bounded or empty text. Later tests also cover the meeting menu and the
 * choice of meetings to send to oneself.
 */
#include "nostrel/system/teksty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "nostrel/server/client_records.h"
#include "tests/support/support.h"

using namespace nostrel::тексты;
using testing_support::ScopedEnv;

TEST(Texts, StatusLines) {
    struct Case {
        bool recording;
        double seconds;
        int waiting;
        const char* full;
        const char* brief;
    };
    // Recording wins over the waiting count, as in the row with 59 s and 3 waiting. Seconds are
    // cut, not rounded: 59.99 stays 00:59. Hours appear from 3600 s on, so 3725 s is 1:02:05. Only
    // the full text carries the VPN hint.
    const Case cases[] = {
        {true, 3725, 0, "Идёт запись — 1:02:05", "● 1:02:05"},
        {true, 59, 3, "Идёт запись — 00:59", "● 00:59"},
        {true, 59.99, 0, "Идёт запись — 00:59", "● 00:59"},
        {true, 3600, 0, "Идёт запись — 1:00:00", "● 1:00:00"},
        {true, 36000 + 61, 0, "Идёт запись — 10:01:01", "● 10:01:01"},
        {true, 0, 0, "Идёт запись — 00:00", "● 00:00"},
        {false, 120, 2, "Ждут отправки: 2. Если работаете не из офиса — включите VPN",
         "Ждут отправки: 2"},
        {false, 0, 0, "Готов к записи", "Готов"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(state_text(c.recording, c.seconds, c.waiting), c.full) << c.seconds;
        EXPECT_EQ(short_state(c.recording, c.seconds, c.waiting), c.brief) << c.seconds;
    }
    EXPECT_EQ(record_button(true), "Остановить");
    EXPECT_EQ(record_button(false), "Записать");
    EXPECT_EQ(default_title(7), "Новая встреча 7");
}

TEST(Texts, ParticipantsInTheServerFormat) {
    // The name decides: a blank one drops the whole entry, company and address included.
    EXPECT_EQ(participants_text({{"  ", "ООО Ромашка", "a@b.test"}}), "");
    // Empty fields keep their separators, so each line still has three fields.
    EXPECT_EQ(participants_text({{"Иванова", "", ""}}), "Иванова; ; ");
    // Fields are trimmed, and the nameless entry in the middle leaves no blank line behind.
    EXPECT_EQ(participants_text({{" Иванова ", " Ромашка ", " iv@b.test "},
                                 {"", "dropped", "x@y.test"},
                                 {"Петров", "", "p@b.test"}}),
              "Иванова; Ромашка; iv@b.test\nПетров; ; p@b.test");
    EXPECT_EQ(participants_text({}), "");
}

TEST(Texts, ANameCannotAddOrShiftParticipants) {
    // A pasted name with a line break or ";" must stay one participant with
    // its own three fields.
    EXPECT_EQ(participants_text({{"Иванова\nПетров; Ромашка; p@b.test", "Каври", "iv@b.test"}}),
              "Иванова Петров, Ромашка, p@b.test; Каври; iv@b.test");
    // The pair \r\n gives one space, not two, and the break at the end of the address is trimmed
    // away.
    EXPECT_EQ(participants_text({{"Анна", "А;Б\r\nВ", "a@b.test\n"}}), "Анна; А,Б В; a@b.test");
    EXPECT_EQ(participants_text({{"\n\r\n", "x", "y"}}), "") << "a name of line breaks is empty";
}

TEST(Texts, SuggestionLine) {
    EXPECT_EQ(suggestion_line("Иванова", "Ромашка", "iv@b.test"), "Иванова — Ромашка — iv@b.test");
    EXPECT_EQ(suggestion_line("Иванова", "", "iv@b.test"), "Иванова — iv@b.test");
    EXPECT_EQ(suggestion_line("Иванова", "Ромашка", ""), "Иванова — Ромашка");
    EXPECT_EQ(suggestion_line("Иванова", "", ""), "Иванова");
    // A local type will do: the overload reads the fields by name, and the weight does not show in
    // the line.
    struct Contact {
        std::string name, company, email;
        int weight = 3;
    };
    EXPECT_EQ(suggestion_line(Contact{"Петров", "Каври", ""}), "Петров — Каври");
}

TEST(Texts, MeetingState) {
    struct Case {
        const char* status;
        double progress;
        bool no_worker;
        const char* note;
        const char* expected;
    };
    // A percentage appears only for "transcribing" with progress above zero, and it takes the
    // place of a note. It rounds halves to even: 0.425 gives 42 and 0.435 gives 44. A missing
    // worker matters for "queued", where it overrides the note, but not for "summarizing" or
    // "ready". A note of blanks counts as none.
    const Case cases[] = {
        {"queued", 0, false, "", "в очереди"},
        {"transcribing", 0, false, "", "распознаётся"},
        {"recognised", 0, false, "", "распознано, собираю протокол"},
        {"summarizing", 0, false, "", "собирается саммари"},
        {"needs_speakers", 0, false, "", "проверьте голоса"},
        {"ready", 0, false, "", "готово"},
        {"no_content", 0, false, "", "в записи нет разговора"},
        {"failed", 0, false, "", "не получилось"},
        {"archived", 0, false, "", "archived"},
        {"archived", 0, false, " перенесено ", "archived — перенесено"},
        {"transcribing", 0.425, false, "", "распознаётся — 42%"},
        {"transcribing", 0.435, false, "", "распознаётся — 44%"},
        {"transcribing", 1, false, "узел 2", "распознаётся — 100%"},
        {"queued", 0, true, "ждёт очереди", "в очереди — распознавать некому, узел не запущен"},
        {"summarizing", 0, true, "  в очереди у Анны  ", "собирается саммари — в очереди у Анны"},
        {"summarizing", 0.5, false, "   ", "собирается саммари"},
        {"ready", 0, true, "", "готово"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(meeting_state(c.status, c.progress, c.no_worker, c.note), c.expected)
            << c.status << " " << c.progress;
    }
    EXPECT_EQ(meeting_state("ready"), "готово");
}

TEST(Texts, Accepted) {
    const std::string tail =
        " принята и отправляется на распознавание.\n\nМожно закрывать — отправка идёт сама, даже "
        "если спрятать панель. Когда саммари будет готово, виджет об этом скажет; посмотреть ход "
        "работы можно в «Моих записях».";
    EXPECT_EQ(принято("  Планёрка "), "Запись «Планёрка»" + tail);
    // With a blank title the quotation marks go too, instead of standing empty.
    EXPECT_EQ(принято("   "), "Запись" + tail);
}

TEST(Texts, ATextBeforeASentenceOfOurOwn) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Trailing full stops and outer blanks are removed so that another sentence can follow. Three
    // separate dots all go, while the single character "…" and a question mark stay.
    for (const Case& c : {
             Case{"Сервер не прислал шаблон. Попробуйте ещё раз.",
                  "Сервер не прислал шаблон. Попробуйте ещё раз"},
             Case{"Модель занята", "Модель занята"},
             Case{"  Модель занята. \n", "Модель занята"},
             Case{"Подождите... ", "Подождите"},
             Case{"Идёт запись…", "Идёт запись…"},
             Case{"Нет ответа?", "Нет ответа?"},
             Case{" . ", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(перед_фразой(c.text), c.expected) << c.text;
    }
}

TEST(Texts, VoiceCaptionsAndPlurals) {
    struct Case {
        double seconds;
        double share;
        long long replies;
        const char* expected;
    };
    // From one second on the speaking time is shown, cut to whole seconds or minutes: 59.9 gives
    // 59 and 299 s gives 4 min. Below that the number of replies stands in, and with no replies
    // the word "коротко". Shares round halves to even: 12.5 gives 12, 37.5 gives 38, 38.5 gives
    // 38.
    const Case cases[] = {
        {45, 0.125, 0, "45 с · 12 % разговора"},
        {0, 0.3, 12, "12 реплик · 30 % разговора"},
        {0, 0.0, 0, "коротко · 0 % разговора"},
        {0.9, 0.01, 1, "1 реплика · 1 % разговора"},
        {1, 0.385, 0, "1 с · 38 % разговора"},
        {59.9, 0.5, 3, "59 с · 50 % разговора"},
        {60, 1, 0, "1 мин · 100 % разговора"},
        {4 * 60 + 59, 0.375, 0, "4 мин · 38 % разговора"},
        {0, 0.2, 22, "22 реплики · 20 % разговора"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voice_line(c.seconds, c.share, c.replies), c.expected) << c.seconds;
    }

    struct Plural {
        long long count;
        const char* replies;
        const char* voices;
    };
    // The form follows the last digit, except that 11 to 14 take the form for many. So 21 and 101
    // go with 1, but 111 ends in 11 and goes with 5.
    const Plural plurals[] = {
        {1, "реплика", "Не опознано: 1 голос"},      {2, "реплики", "Не опознано: 2 голоса"},
        {4, "реплики", "Не опознано: 4 голоса"},     {5, "реплик", "Не опознано: 5 голосов"},
        {10, "реплик", "Не опознано: 10 голосов"},   {11, "реплик", "Не опознано: 11 голосов"},
        {12, "реплик", "Не опознано: 12 голосов"},   {14, "реплик", "Не опознано: 14 голосов"},
        {21, "реплика", "Не опознано: 21 голос"},    {22, "реплики", "Не опознано: 22 голоса"},
        {111, "реплик", "Не опознано: 111 голосов"}, {101, "реплика", "Не опознано: 101 голос"},
    };
    for (const Plural& p : plurals) {
        EXPECT_EQ(реплик(p.count), p.replies) << p.count;
        EXPECT_EQ(voices_left(p.count), p.voices) << p.count;
    }
    // Zero is a message of its own, not a plural form.
    EXPECT_EQ(voices_left(0), "Все голоса опознаны");
}

TEST(Texts, MeetingPeriodAndLength) {
    // 92 * 60 s is 1 h 32 min, which takes 14:00 to 15:32.
    EXPECT_EQ(meeting_period("2026-05-04T14:00:00", 92 * 60), "04.05.2026 14:00 — 15:32");
    EXPECT_EQ(meeting_period("2026-05-04 14:00", std::nullopt), "04.05.2026 14:00");
    // A length of zero is treated like a missing one: no end time is shown.
    EXPECT_EQ(meeting_period("2026-05-04T14:00:00.123456", 0.0), "04.05.2026 14:00");
    // The end carries no date, even when the meeting runs past midnight.
    EXPECT_EQ(meeting_period("2026-05-04T23:30:00", 3600.0), "04.05.2026 23:30 — 00:30");
    EXPECT_EQ(meeting_period("2026-05-04", 60.0), "04.05.2026 00:00 — 00:01");
    // Month 13, hour 25, an hour without minutes, an impossible offset and trailing junk each make
    // the whole text empty, although the length is valid.
    for (const char* bad : {"", "вчера", "2026-13-01T10:00", "2026-05-04T25:00", "2026-05-04T14",
                            "2026-05-04T14:00:00+99:00", "2026-05-04T14:00junk"}) {
        EXPECT_EQ(meeting_period(bad, 60.0), "") << bad;
    }

    {
        // A time with an offset is shown on the local clock.
        ScopedEnv tz("TZ", "UTC-3");  // three hours ahead of UTC
        // The C library keeps the zone it has read, so a change of TZ needs tzset() to take
        // effect.
        tzset();
        // 11:00 UTC is 14:00 on this clock, and 5400 s later it is 15:30. Below, 13:00 at +0200 is
        // the same moment.
        EXPECT_EQ(meeting_period("2026-05-04T11:00:00Z", 5400.0), "04.05.2026 14:00 — 15:30");
        EXPECT_EQ(meeting_period("2026-05-04T14:00:00+03:00", std::nullopt), "04.05.2026 14:00");
        EXPECT_EQ(meeting_period("2026-05-04T13:00:00+0200", 60.0), "04.05.2026 14:00 — 14:01");
        EXPECT_EQ(meeting_period("2026-05-04T14:00:00", std::nullopt), "04.05.2026 14:00")
            << "a time without a zone stays as it stands";
    }
    // Stands outside the block on purpose: the variable is put back at the closing brace, and only
    // then can the former zone be read again for the tests that follow.
    tzset();

    struct Length {
        std::optional<double> seconds;
        const char* expected;
    };
    // Minutes round halves to even: 30 s is 0.5 and gives 0, shown as less than a minute, 90 s is
    // 1.5 and gives 2, 150 s is 2.5 and also gives 2. Zero and a missing length give no text at
    // all.
    const Length lengths[] = {
        {std::nullopt, ""},      {0.0, ""},       {20.0, "меньше минуты"}, {29.9, "меньше минуты"},
        {30.0, "меньше минуты"}, {31.0, "1 мин"}, {90.0, "2 мин"},         {150.0, "2 мин"},
        {5520.0, "92 мин"},
    };
    for (const Length& l : lengths) {
        EXPECT_EQ(meeting_length(l.seconds), l.expected) << l.seconds.value_or(-1);
    }
}

TEST(Texts, LettersWithAndWithoutMarkup) {
    EXPECT_FALSE(размечено("Привет,\nвот итоги"));
    EXPECT_TRUE(размечено("<p>Привет</p>"));
    // A lone "<" is enough to count as markup, even without a tag.
    EXPECT_TRUE(размечено("a < b"));

    struct Case {
        const char* letter;
        const char* expected;
    };
    // Only the colour rule and its ";" are cut, so the blank after it stays, and a style attribute
    // left without rules is kept empty. The attribute name matches in either letter case, the
    // property name only in lower case.
    const Case cases[] = {
        // Plain text is never touched.
        {"color: red; background: white", "color: red; background: white"},
        {"", ""},
        // Colours go from style attributes, other formatting stays.
        {R"(<p style="color: #000000; font-weight: bold">Итоги</p>)",
         R"(<p style=" font-weight: bold">Итоги</p>)"},
        {R"(<span style='background-color:#fff;color:black'>x</span>)",
         R"(<span style=''>x</span>)"},
        {R"(<td STYLE="background : yellow ; padding:4px">x</td>)",
         R"(<td STYLE=" padding:4px">x</td>)"},
        {R"(<p style=color:red>x</p>)", R"(<p style=>x</p>)"},
        // Letter case of the words is kept as written: "Color" is not "color".
        {R"(<p style="Color: red">x</p>)", R"(<p style="Color: red">x</p>)"},
        // Prose keeps its words, even when they look like a rule.
        {"<p>background: we met on Monday; color: the team chose blue</p>",
         "<p>background: we met on Monday; color: the team chose blue</p>"},
        {R"(<p title="color: red">a < b, color: x</p>)",
         R"(<p title="color: red">a < b, color: x</p>)"},
        // A ">" inside a quoted value does not end the tag.
        {R"(<p data-x="a>b" style="color:red;margin:0">x</p>)",
         R"(<p data-x="a>b" style="margin:0">x</p>)"},
        // Style sheets lose their colours as well.
        {"<style>p { color: #333; margin: 0 } h1 { background:#fff }</style><p>color: ok</p>",
         "<style>p { margin: 0 } h1 {}</style><p>color: ok</p>"},
        // Comments and unfinished tags stay.
        {"<!-- color: red --><b>x", "<!-- color: red --><b>x"},
        {R"(<p style="color:red)", R"(<p style="color:red)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(без_цветов(c.letter), c.expected) << c.letter;
    }
}

TEST(Texts, MeetingMenu) {
    // Flattens a menu into one string: "|" for a separator, and the key with a blank for an entry
    // that can be used. Unavailable entries leave no trace, so "||" means that nothing can be
    // chosen.
    auto available = [](std::string_view status, bool shown, bool mine) {
        std::string keys;
        for (const Пункт& p : меню_встречи(status, shown, mine)) {
            if (p.разделитель()) {
                keys += "|";
            } else if (p.доступен) {
                keys += p.ключ + " ";
            }
        }
        return keys;
    };
    struct Case {
        const char* status;
        bool shown;
        bool mine;
        const char* expected;
    };
    // Somebody else's meeting offers at most the transcript. Rebuilding and deleting are withheld
    // while a meeting is queued, transcribed or summarised, and return after a failure or with an
    // empty status. Sharing needs "ready".
    const Case cases[] = {
        {"ready", false, true,
         "протокол расшифровка голоса |поделиться переименовать "
         "пересобрать |удалить "},
        {"ready", false, false, "расшифровка ||"},
        {"transcribing", false, true, "|переименовать |"},
        {"transcribing", false, false, "||"},
        {"queued", false, true, "|переименовать |"},
        {"summarizing", false, true, "расшифровка голоса |переименовать |"},
        {"needs_speakers", false, true, "расшифровка голоса |переименовать пересобрать |удалить "},
        {"no_content", false, true, "расшифровка голоса |переименовать пересобрать |удалить "},
        {"failed", false, true, "|переименовать пересобрать |удалить "},
        {"", false, true, "|переименовать пересобрать |удалить "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(available(c.status, c.shown, c.mine), c.expected) << c.status;
    }

    const std::vector<Пункт> menu = меню_встречи("ready");
    // Seven entries and two separators; the separators have empty labels at indexes 3 and 7, so
    // the order is checked along with the wording.
    ASSERT_EQ(menu.size(), 9u);
    const std::vector<std::string> labels = {"Редактировать саммари",
                                             "Показать расшифровку",
                                             "Кто говорил",
                                             "",
                                             "Поделиться с коллегой",
                                             "Переименовать",
                                             "Собрать другим шаблоном",
                                             "",
                                             "Удалить встречу"};
    for (std::size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].надпись, labels[i]) << i;
    }
    // The same entry works as a switch: once the transcript is shown, its label offers the way
    // back to the summary.
    EXPECT_EQ(меню_встречи("ready", true)[1].надпись, "Показать саммари");
}

TEST(Texts, SendingToOneself) {
    struct Card {
        long long id;
        std::string status;
        bool auto_self;
        std::string sent_at;
        bool mine;
        std::string title = "не нужен";
    };
    // A card counts when it is ready, asked for, not yet sent and one's own. Cards 6 to 9 each
    // break exactly one of these conditions.
    const std::vector<Card> cards = {
        {5, "ready", true, "", true},
        {6, "ready", false, "", true},                    // not asked for
        {7, "ready", true, "2026-05-04T15:00:00", true},  // already sent
        {8, "needs_speakers", true, "", true},            // not ready yet
        {9, "ready", true, "", false},                    // shared by a colleague
        {3, "ready", true, "", true},
    };
    // The order of the input is kept: 5 comes before 3, with no sorting by id.
    EXPECT_EQ(пора_отправить_себе(cards), (std::vector<long long>{5, 3}));
    EXPECT_TRUE(пора_отправить_себе(std::vector<Card>{}).empty());

    // The server's own records fit as they are.
    nostrel::client::MeetingCard ready;
    ready.id = 12;
    ready.status = "ready";
    ready.auto_self = true;
    // The other fields stay at their defaults, which must count as one's own meeting that has not
    // been sent.
    EXPECT_EQ(пора_отправить_себе(std::vector{ready}), (std::vector<long long>{12}));
    nostrel::client::Contact contact{"Иванова", "", "iv@orvanta.test", 4};
    EXPECT_EQ(suggestion_line(contact), "Иванова — iv@orvanta.test");
}

TEST(Texts, AccessEvents) {
    EXPECT_EQ(событие_доступа("in"), "вход");
    EXPECT_EQ(событие_доступа("device_revoked"), "компьютер отозван");
    EXPECT_EQ(событие_доступа("denied_disabled"), "отказ: доступ закрыт");
    // An unknown event is shown by its code, so a new one from the server still leaves something
    // to read.
    EXPECT_EQ(событие_доступа("teleported"), "teleported");
    // The sizes of both tables are fixed here, so a row added or dropped there needs a change here
    // too.
    EXPECT_EQ(std::size(СОБЫТИЯ_ДОСТУПА), 12u);
    EXPECT_EQ(std::size(СОСТОЯНИЯ), 8u);
}

TEST(Texts, AbsurdNumbersFromTheServerAreClamped) {
    EXPECT_EQ(meeting_state("transcribing", 1e300), "распознаётся — 100%");
    EXPECT_EQ(meeting_state("transcribing", 1.5), "распознаётся — 100%");
    // Negative progress and NaN count as no progress, so no percentage is shown.
    EXPECT_EQ(meeting_state("transcribing", -1e300), "распознаётся");
    EXPECT_EQ(meeting_state("transcribing", std::nan("")), "распознаётся");
    // The cap in whole minutes, the longest length that meeting_length() can print.
    const long long week = static_cast<long long>(САМАЯ_ДОЛГАЯ_ВСТРЕЧА / 60);
    // The last value is just one minute over the cap, so the limit itself is tested as well as
    // huge numbers.
    for (double seconds : {1e300, 1e18, САМАЯ_ДОЛГАЯ_ВСТРЕЧА + 60}) {
        EXPECT_EQ(meeting_length(seconds), std::to_string(week) + " мин") << seconds;
        // Start and end show the same time because the capped length is a whole number of days.
        EXPECT_EQ(meeting_period("2026-05-04T14:00:00", seconds), "04.05.2026 14:00 — 14:00")
            << seconds;
    }
}

TEST(Texts, OneLine) {
    EXPECT_EQ(одной_строкой("Пилот\nКварц"), "Пилот Кварц");
    // A run of blanks, tabs and line breaks shrinks to one space, and the Unicode line separator
    // U+2028 counts as a break too.
    EXPECT_EQ(одной_строкой("  Пилот \r\n\t «Кварц»\u2028итог  "), "Пилот «Кварц» итог");
    EXPECT_EQ(одной_строкой("\n\n"), "");
    EXPECT_EQ(одной_строкой("Без переносов"), "Без переносов");
}
