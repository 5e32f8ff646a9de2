// Template objects read leniently, told in human words, and the small rules
// around them.
#include <gtest/gtest.h>

#include <QString>

#include "nostrel/server/template_records.h"

using namespace nostrel::шаблоны;
using tolvern::Json;

namespace {

// One row of the table: a template as raw JSON and the complete description expected for it. The
// name only labels a failure.
struct Case {
    const char* name;
    const char* json;
    const char* expected;
};

// The rows fix the fallbacks as well as the wording. A known section key is shown by its title, an
// unknown one such as "risks" as it stands, and own sections follow by their titles. Without
// usable values the detail is "обычно" and the medium is "письмом".
const Case DESCRIPTIONS[] = {
    {"shared, unknown and own sections",
     R"({"sections": ["summary", "risks"], "custom": [{"title": "Что обещали клиенту"}],
         "detail": "коротко", "medium": "письмо"})",
     "Разделы: Итог, risks, Что обещали клиенту\nПодробность: коротко\nКуда: письмом"},
    {"nothing set", R"({"key": "x"})", "Разделы: нет\nПодробность: обычно\nКуда: письмом"},
    {"messenger with instructions",
     R"({"sections": ["assignments"], "detail": "подробно", "medium": "мессенджер",
         "instructions": "Сроки у каждого пункта"})",
     "Разделы: Следующие шаги\nПодробность: подробно\nКуда: в мессенджер\n"
     "Особо учесть: Сроки у каждого пункта"},
    {"null members",
     R"({"sections": null, "custom": null, "detail": null, "medium": null, "instructions": null})",
     "Разделы: нет\nПодробность: обычно\nКуда: письмом"},
    {"mistyped members and entries",
     R"({"sections": "summary", "custom": [{"name": "без названия"}, "строка", {"title": null},
         {"title": "Риски"}], "detail": 3, "medium": ["мессенджер"], "instructions": {}})",
     "Разделы: Риски\nПодробность: обычно\nКуда: письмом"},
    {"sections with a stray number", R"({"sections": [1, "ideas", null]})",
     "Разделы: Идеи без решения\nПодробность: обычно\nКуда: письмом"},
    {"not an object at all", R"("шаблон")", "Разделы: нет\nПодробность: обычно\nКуда: письмом"},
};

}  // namespace

TEST(TemplateRecords, DescriptionInHumanWords) {
    for (const Case& c : DESCRIPTIONS) {
        // Reading and describing are checked together: a member of the wrong type must get through
        // the reader without an exception and come out as its default.
        EXPECT_EQ(описание_шаблона(прочитать(tolvern::json_parse(c.json))), c.expected) << c.name;
    }
}

// Of the five items two remain, "a" and "b" in their order. The entry without a key, the null and
// the number 7 are dropped without failing the whole list.
TEST(TemplateRecords, ListSkipsWhatCannotBeATemplate) {
    Список l = прочитать_список(tolvern::json_parse(R"({
        "items": [{"key": "a", "title": "А", "personal": "yes"}, {"title": "без ключа"},
                  null, 7, {"key": "b", "personal": true, "description": "Б"}],
        "default": null, "hints": ["одна", 2], "limit": "3"})"));
    // An assertion rather than an expectation, because the lines below index both elements.
    ASSERT_EQ(l.шаблоны.size(), 2u);
    EXPECT_EQ(l.шаблоны[0].ключ, "a");
    EXPECT_FALSE(l.шаблоны[0].личный) << "a mistyped flag takes its default";
    EXPECT_TRUE(l.шаблоны[1].личный);
    EXPECT_EQ(l.шаблоны[1].описание, "Б");
    // A null default reads as an empty string, the number among the hints is left out, and the
    // limit "3" is not converted from text, so it stays 0.
    EXPECT_EQ(l.основной, "");
    EXPECT_EQ(l.подсказки, std::vector<std::string>{"одна"});
    EXPECT_EQ(l.предел, 0);

    Список full = прочитать_список(
        tolvern::json_parse(R"({"items": [], "default": "a", "limit": 3, "hints": []})"));
    EXPECT_EQ(full.основной, "a");
    EXPECT_EQ(full.предел, 3);
    // A default-constructed Json is null, which reads as an empty list.
    EXPECT_TRUE(прочитать_список(Json()).шаблоны.empty());
}

TEST(TemplateRecords, AModelAnswerCountsOnlyWithATemplateThatHasAKey) {
    auto ok = прочитать_готовый(tolvern::json_parse(
        R"({"template": {"key": "my-1", "title": "Мой"}, "comment": "  Понял так.\n"})"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->шаблон.название, "Мой");
    EXPECT_EQ(ok->комментарий, "Понял так.");
    // Each of these lacks a template object with a string key: a comment or a title alone is not
    // enough, and neither is the key 5 or a bare "my-1".
    for (const char* bad : {R"({})", R"({"comment": "Понял"})", R"({"template": null})",
                            R"({"template": {"title": "Без ключа"}})",
                            R"({"template": {"key": 5}})", R"({"template": "my-1"})", R"([])"}) {
        EXPECT_FALSE(прочитать_готовый(tolvern::json_parse(bad))) << bad;
    }
}

TEST(TemplateRecords, TrialMeetings) {
    // Of seven entries three remain: 7, 8 and 10. The id has to be a number, so "9" in quotes is
    // dropped, while a missing or null title only makes the caption fall back to the number.
    auto list = прочитать_встречи(tolvern::json_parse(
        R"([{"id": 7, "title": "Планёрка"}, {"id": 8}, {"id": "9", "title": "строкой"},
            {"title": "без номера"}, {"id": null}, 5, {"id": 10, "title": null}])"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(подпись_встречи(list[0]), "Планёрка");
    EXPECT_EQ(подпись_встречи(list[1]), "Встреча 8");
    EXPECT_EQ(list[2].номер, 10);
    EXPECT_EQ(подпись_встречи(list[2]), "Встреча 10");
    EXPECT_TRUE(прочитать_встречи(Json()).empty());
}

TEST(TemplateRecords, DescriptionLengthCountsCharactersAfterTrimming) {
    const std::string nineteen = "Коротко и по делу!!";  // 19 characters, 36 bytes
    ASSERT_EQ(QString::fromStdString(nineteen).size(), 19);
    // Nineteen characters are too few and twenty are enough. Three spaces in front and a space
    // with a newline behind do not count. A limit on bytes would let the nineteen through, since a
    // Cyrillic letter takes two bytes in UTF-8.
    EXPECT_FALSE(хватает_описания(nineteen));
    EXPECT_FALSE(хватает_описания("   " + nineteen + " \n"));
    EXPECT_TRUE(хватает_описания(nineteen + "."));
}
