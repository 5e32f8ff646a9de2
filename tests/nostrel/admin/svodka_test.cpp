// The usage funnel's texts and rows, made from summaries as the server sends
// them.
#include <gtest/gtest.h>

#include <string>

#include "nostrel/admin/svodka.h"
#include "tolvern/json_format.h"

namespace {

namespace с = nostrel::сводка;
using tolvern::Json;

// The expected texts below spell these two values out as literals, so changing one here means
// changing it there too. The first marks trouble, the second is the ordinary text colour.
const с::Цвета ЦВЕТА{"#DB2323", "#EDEDED"};
// The non-breaking spaces belong to the HTML texts; про_потери joins its parts with a plain " · "
// instead, so this constant doesn't fit there.
const std::string ТОЧКА = "&nbsp;·&nbsp;";

// A part of the losses line depends on the count it starts from, not on the difference: with
// logged_in 4 and tried 4 the text still says "Зашли и бросили: 0", while a missing logged_in
// drops that part altogether.
TEST(Funnel, LossesLeaveOutWhatIsZero) {
    struct Case {
        Json summary;
        std::string losses;
    };
    // In the first row 170 − 40 = 130 never signed in and 40 − 25 = 15 signed in and gave up.
    // Absent, null and zero habit all fall back to 3 meetings, and silence_days falls back to 14.
    const Case cases[] = {
        {Json{{"staff_total", 170}, {"logged_in", 40}, {"tried", 25}},
         "Не заходили: 130 · Зашли и бросили: 15 · Пользуются: от 3 встреч"},
        {Json::object(), "Пользуются: от 3 встреч"},
        {Json{{"staff_total", 5}, {"habit", 0}, {"silent", 2}},  // zero takes the default
         "Не заходили: 5 · Пользуются: от 3 встреч · Молчат дольше 14 дней: 2"},
        {Json{{"logged_in", 4}, {"tried", 4}, {"habit", 5}, {"silent", 1}, {"silence_days", 30}},
         "Зашли и бросили: 0 · Пользуются: от 5 встреч · Молчат дольше 30 дней: 1"},
        {Json{{"staff_total", nullptr}, {"habit", nullptr}}, "Пользуются: от 3 встреч"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(с::про_потери(c.summary), c.losses) << c.summary.dump();
    }
    // Only two counts are given, yet four tiles must come back: a missing count is shown as "0",
    // not left out, so the positions stay fixed.
    const auto tiles = с::плитки_воронки(Json{{"staff_total", 170}, {"regular", 7}});
    // ASSERT ends the test here on a wrong size, before the lines below index past the end.
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[0].подпись, "Заведено");
    EXPECT_EQ(tiles[0].число, "170");
    EXPECT_EQ(tiles[1].число, "0");
    EXPECT_EQ(tiles[3].подпись, "Пользуются");
    EXPECT_EQ(tiles[3].число, "7");
}

// The limit is inclusive: a wait of 15 minutes takes the alarm colour, 14 doesn't.
TEST(Funnel, QueueInAlarmColourFromFifteenMinutes) {
    EXPECT_EQ(с::про_очередь(Json{{"queue", Json::array()}}, ЦВЕТА),
              "Пусто — всё, что загрузили, уже разобрано.");
    EXPECT_EQ(с::про_очередь(Json::object(), ЦВЕТА), "Пусто — всё, что загрузили, уже разобрано.");
    // Each row covers an edge: a wait at the limit with a known length, one just under it with
    // length 0, a name holding markup with an unknown status, and a row without a name. Zero and
    // absent length both drop the "запись" part.
    const Json summary = {
        {"queue",
         {{{"who", "Иванова"}, {"status", "transcribing"}, {"waiting", 15}, {"length", 42}},
          {{"who", "Петров"}, {"status", "queued"}, {"waiting", 14}, {"length", 0}},
          {{"who", "<b>Кто</b> & Co"}, {"status", "paused"}, {"waiting", 1}},
          {{"status", "recognised"}, {"waiting", 3}}}}};
    // Names must be escaped because the result is HTML. An unknown status is printed as it came,
    // and a missing name becomes a dash, which is why the last row has two dashes in a row.
    EXPECT_EQ(с::про_очередь(summary, ЦВЕТА),
              "<b>Ждут сейчас: 4</b>"
              "<br><span style=\"color:#DB2323\">&nbsp;&nbsp;Иванова — расшифровывается, запись "
              "42 мин, ждёт 15 мин</span>"
              "<br><span style=\"color:#EDEDED\">&nbsp;&nbsp;Петров — ждёт, ждёт 14 мин</span>"
              "<br><span style=\"color:#EDEDED\">&nbsp;&nbsp;&lt;b&gt;Кто&lt;/b&gt; &amp; Co — "
              "paused, ждёт 1 мин</span>"
              "<br><span style=\"color:#EDEDED\">&nbsp;&nbsp;— — распознано, ждёт саммари, ждёт 3 "
              "мин</span>");
}

TEST(Funnel, WaitingMeetingsAndFeatures) {
    EXPECT_EQ(с::про_ожидание(Json::object()),
              "Ожидание в очереди пока не измерено: отметку о взятии в работу начали ставить с "
              "этой версии.");
    // The median keeps its fraction while a whole number gets no ".0".
    EXPECT_EQ(с::про_ожидание(Json{{"wait_measured", 12}, {"wait_median", 4.5}, {"wait_max", 31}}),
              "<b>Ожидание в очереди:</b> обычно 4.5 мин" + ТОЧКА + "дольше всех ждали 31 мин" +
                  ТОЧКА + "по 12 встречам за 30 дней");

    struct Case {
        Json summary;
        std::string third_line_start;
    };
    // With no meetings the share is left out, as there is nothing to divide by; the separator at
    // the end of that row's expected text proves that no percentage follows the 0.
    const Case cases[] = {
        {Json{{"meetings", 16}, {"ready", 8}}, "<b>Дошли до саммари:</b> 8 (50 %)"},
        {Json{{"meetings", 0}, {"ready", 0}}, "<b>Дошли до саммари:</b> 0" + ТОЧКА},
        // 1 of 8 is 12.5 %, 7 of 8 is 87.5 %: halves to the even number.
        {Json{{"meetings", 8}, {"ready", 1}}, "<b>Дошли до саммари:</b> 1 (12 %)"},
        {Json{{"meetings", 8}, {"ready", 7}}, "<b>Дошли до саммари:</b> 7 (88 %)"},
        {Json{{"meetings", 3}, {"ready", 2}}, "<b>Дошли до саммари:</b> 2 (67 %)"},
    };
    for (const Case& c : cases) {
        const std::string text = с::про_встречи(c.summary);
        // The line about summaries is the last one, so the search runs from the end; 4 is the
        // length of "<br>". If the text had no "<br>", npos + 4 would wrap round to 3 and the cut
        // would start there.
        const std::string third = text.substr(text.rfind("<br>") + 4);
        // rfind with position 0 gives 0 just when the text starts with the prefix; the counts
        // after it aren't compared here.
        EXPECT_EQ(third.rfind(c.third_line_start, 0), 0u) << third;
    }
    EXPECT_EQ(с::про_встречи(Json{{"meetings", 16},
                                  {"ready", 8},
                                  {"meetings_week", 3},
                                  {"meetings_month", 9},
                                  {"avg_minutes", 37.5},
                                  {"hours_total", 10},
                                  {"sent", 2},
                                  {"no_content", 1},
                                  {"failed", 1}}),
              "<b>Встреч всего:</b> 16" + ТОЧКА + "за неделю: 3" + ТОЧКА + "за месяц: 9<br>" +
                  "<b>Средняя длина:</b> 37.5 мин" + ТОЧКА + "записано часов: 10<br>" +
                  "<b>Дошли до саммари:</b> 8 (50 %)" + ТОЧКА + "отправлено письмом: 2" + ТОЧКА +
                  "нет разговора: 1" + ТОЧКА + "сбоев: 1");
    // Missing counts stay in the line as 0, unlike in the losses text. The phone part joins two
    // fields: 2 people and their 5 meetings.
    EXPECT_EQ(с::про_возможности(Json{{"with_contacts", 4}, {"with_phone", 2}, {"from_phone", 5}}),
              "<b>Дошли до возможностей:</b> завели контакт — 4" + ТОЧКА +
                  "ответили на пометки (3+ слов) — 0" + ТОЧКА + "загрузили готовую запись — 0" +
                  ТОЧКА + "отправили саммари почтой — 0" + ТОЧКА + "поделились встречей — 0" +
                  ТОЧКА + "писали с телефона — 2 (5 встреч)");
}

TEST(Funnel, VersionsAndThePeopleBehind) {
    EXPECT_EQ(с::про_версии(Json::object()),
              "Версии ещё не собрались — виджет присылает их с этой версии.");
    // The version keys are sorted neither as text nor by number, so the check below fails if
    // parsing or про_версии reorders them.
    Json summary = Json::parse(R"({
        "versions": {"0.3.9": 2, "": 1, "0.3.23": 3},
        "people": [
            {"login": "a", "stage": "пользуется", "version": "0.3.23"},
            {"login": "b", "stage": "попробовал", "version": "0.3.9"},
            {"login": "c", "stage": "только вход"},
            {"login": "d", "stage": "не заходил", "version": "0.3.9"},
            {"login": "e", "stage": "пользуется", "version": "0.3.23"}
        ]})");
    EXPECT_EQ(с::про_версии(summary),
              "Версии виджета: 0.3.9 — 2, неизвестна — 1, 0.3.23 — 3");  // the server's order
    // "0.3.9" is the greater text, "0.3.23" the newer version.
    EXPECT_EQ(с::свежая_версия(summary), "0.3.23");
    // The count goes by people, not by the "versions" map: c has no version but has signed in, so
    // it counts as behind.
    EXPECT_EQ(с::отстали(summary, "0.3.23"), 2);  // b and c; d never signed in
    // Parts compare as numbers, so 10 beats 2 although "0.2" is the greater text; "dev" doesn't
    // win either.
    EXPECT_EQ(с::свежая_версия(Json{{"versions", {{"dev", 1}, {"0.2", 1}, {"0.10", 1}}}}), "0.10");
    // An empty key means an unknown version and can't be the newest, so the answer is empty.
    EXPECT_EQ(с::свежая_версия(Json{{"versions", {{"", 4}}}}), "");
    EXPECT_EQ(с::вопрос_позвать("0.3.23", 2),
              "У всех, чья версия старее выложенной, загорится красный знак на шестерёнке. Сейчас "
              "отстали: 2.\n\nОбновление при этом не начнётся само: человек нажмёт кнопку, когда "
              "ему удобно. Позвать?");
    // With nobody behind, the sentence with the count is dropped, not shown with a zero.
    EXPECT_EQ(с::вопрос_позвать("", 0).find("отстали"), std::string::npos);
}

TEST(Funnel, ShortDate) {
    // The digits are taken as written: the +03:00 offset doesn't shift the hour, and the seconds
    // are dropped.
    EXPECT_EQ(с::когда("2026-09-17T12:00:31+03:00"), "17.09, 12:00");
    EXPECT_EQ(с::когда("2026-09-05 10:14"), "05.09, 10:14");
    EXPECT_EQ(с::когда(""), "—");
    // One character short of a full "2026-09-17T12:00", so no partial time is shown.
    EXPECT_EQ(с::когда("2026-09-17T12:0"), "—");
    // Long enough, but without digits where the time belongs: a length check alone would let it
    // through.
    EXPECT_EQ(с::когда("2026-09-17Tжжжжжж"), "—");
}

TEST(Funnel, PeopleRowsCarryColoursAndSortKeys) {
    Json summary = Json::parse(R"({"people": [
        {"login": "ivanova", "name": "Иванова", "stage": "пользуется", "meetings": 10,
         "minutes": 120.6, "from_phone": 1, "last_seen": "2026-09-05T10:14:00", "version": "0.3.23"},
        {"login": "petrov", "name": "", "stage": "не заходил"},
        {"name": "Без логина", "stage": "новая ступень", "meetings": null}
    ]})");
    const auto rows = с::люди(summary, ЦВЕТА);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].кто, "Иванова");
    EXPECT_EQ(rows[0].цвет, "#1F9D57");
    EXPECT_EQ(rows[0].встреч, 10);
    // Minutes are rounded, not cut: 120.6 gives 121.
    EXPECT_EQ(rows[0].минут, 121);
    EXPECT_EQ(rows[0].вход, "05.09, 10:14");
    // The raw text is kept beside the shown one because "05.09, 10:14" starts with the day and
    // wouldn't sort by time.
    EXPECT_EQ(rows[0].вход_iso, "2026-09-05T10:14:00");
    // An empty name falls back to the login.
    EXPECT_EQ(rows[1].кто, "petrov");
    EXPECT_EQ(rows[1].цвет, "#DB2323");
    EXPECT_EQ(rows[1].вход, "—");
    EXPECT_EQ(rows[1].версия, "—");
    // An unknown stage gets no colour of its own, and a null count below it is read as 0.
    EXPECT_EQ(rows[2].цвет, "");
    EXPECT_EQ(rows[2].встреч, 0);
    EXPECT_EQ(с::цвет_ступени("только вход", ЦВЕТА), "#C98A1B");
    EXPECT_EQ(с::цвет_ступени("попробовал", ЦВЕТА), "#EDEDED");

    // Unchanged people are not prepared again.
    const auto first = с::подготовить(summary, ЦВЕТА, "");
    EXPECT_FALSE(first.люди_те_же);
    EXPECT_EQ(first.люди.size(), 3u);
    const auto again = с::подготовить(summary, ЦВЕТА, first.снимок_людей);
    EXPECT_TRUE(again.люди_те_же);
    // An empty list here means "unchanged", not "nobody", so люди_те_же has to be looked at before
    // the list.
    EXPECT_TRUE(again.люди.empty());
    // Only one stage changes and the number of people stays the same, so the snapshot has to cover
    // the contents of the rows.
    summary["people"][1]["stage"] = "только вход";
    EXPECT_FALSE(с::подготовить(summary, ЦВЕТА, first.снимок_людей).люди_те_же);
}

TEST(Funnel, WaitsJournalRows) {
    // 14.9 would round to 15 but isn't marked as long: the wait is compared before any rounding.
    // It also keeps its fraction in the row, while the length 3.4 becomes 3.
    const auto rows = с::ожидания(Json::parse(R"([
        {"uploaded": "2026-12-01T09:30:00", "who": "Иванова", "waited": 15.5, "length": 42, "status": "ready"},
        {"uploaded": "2026-12-02T09:30:00", "who": "Петров", "waited": 14.9, "length": 3.4, "status": "odd"}
    ])"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].когда, "01.12, 09:30");
    EXPECT_EQ(rows[0].итог, "готово");
    EXPECT_DOUBLE_EQ(rows[0].ждал, 15.5);
    EXPECT_TRUE(rows[0].долго);
    EXPECT_FALSE(rows[1].долго);
    EXPECT_EQ(rows[1].запись, 3);
    EXPECT_EQ(rows[1].итог, "odd");
}

}  // namespace
