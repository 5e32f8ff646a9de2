// The recordings still on this computer as the history window lists them:
// which manifests count, their labels and state words, old tasks and their
// dedupe against the manifests, the 34-character cut and what
// "Расшифровать" does with a row.
#include <gtest/gtest.h>

#include <map>

#include "nostrel/recording/recorder.h"
#include "nostrel/records/finishing.h"
#include "nostrel/records/local_list.h"
#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "tests/support/support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace Л = nostrel::локальные;
using nostrel::recordings_store::Manifest;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

void manifest(const fs::path& folder, const std::string& state, const std::string& title,
              const std::string& started = "2026-05-04T14:00:00+03:00",
              const std::string& owner = "ivanova", const std::string& id = {}) {
    fs::create_directories(folder);
    Manifest m;
    m.version = 1;
    if (id != "none") {
        m.recording_id = id.empty() ? "rid-" + tolvern::path_text(folder.filename()) : id;
    }
    m.state = state;
    m.folder = folder;
    if (!title.empty()) {
        m.title = title;
    }
    m.started_at = started;
    if (!owner.empty()) {
        m.owner = owner;
    }
    nostrel::recordings_store::write(folder, m);
}

void task(const fs::path& folder, const std::string& title) {
    nostrel::outbox::put(folder, title, "letter", "", folder / "запись.opus");
}

}  // namespace

TEST(LocalList, RowsLabelsStatesAndOldTasks) {
    ScopedEnv tz("TZ", "Europe/Moscow");  // UTC+3 all year
    TempDir root;
    manifest(root / "2026-05-01 a", "draft", "Планёрка");
    manifest(root / "2026-05-02 b", "interrupted", "");
    manifest(root / "2026-05-03 c", "queued", "", "не дата");
    manifest(root / "2026-05-04 d", "recording", "Звонок", "2026-05-04T14:00:00+03:00", "");
    manifest(root / "2026-05-05 e", "uploaded", "Ушла");  // gone to the server
    manifest(root / "2026-05-06 f", "draft", "Без номера", "", "ivanova", "none");
    // A task beside its listed manifest is one row; a task beside a manifest
    // in another state, or without any, is an old task.
    task(root / "2026-05-03 c", "Задание при манифесте");
    task(root / "2026-05-05 e", "Старое при отправленной");
    task(root / "2025-01-01 old", "");

    const auto rows = Л::строки(root.path());
    std::vector<std::string> texts;
    for (const auto& r : rows) {
        texts.push_back(r.текст);
    }
    // A manifest without an identifier cannot be prepared: no row.
    ASSERT_EQ(texts, (std::vector<std::string>{
                         "Звонок · идёт запись",
                         "2026-05-03 c · ждёт отправки",
                         "04.05 14:00 · запись оборвалась, файл сохранён",
                         "Планёрка · сохранено, ждёт оформления",
                         "2025-01-01 old · ждёт подтверждения владельца",
                         "Старое при отправленной · ждёт подтверждения владельца",
                     }));
    EXPECT_EQ(rows[4].id, "legacy:" + tolvern::path_text(root / "2025-01-01 old"));
    EXPECT_TRUE(rows[4].старое_задание);
    EXPECT_EQ(rows[4].состояние, "queued");

    // "Расшифровать": only a queued recording with its owner sends the queue.
    EXPECT_EQ(Л::что_делать(rows[1]), Л::Дело::отправить_очередь);
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u}) {
        EXPECT_EQ(Л::что_делать(rows[i]), Л::Дело::подготовить) << rows[i].текст;
    }
    Л::Строка ownerless = rows[1];
    ownerless.owner.clear();
    EXPECT_EQ(Л::что_делать(ownerless), Л::Дело::подготовить);
}

TEST(LocalList, CutAtThirtyFourCharacters) {
    const std::string s34 = "Еженедельная планёрка · ждёт отпра";  // 34 characters
    ASSERT_EQ(QString::fromStdString(s34).size(), 34);
    EXPECT_EQ(Л::подрезать(s34), s34);
    const std::string s47 = "Еженедельная планёрка отдела продаж · ждёт отпр";
    ASSERT_EQ(QString::fromStdString(s47).size(), 47);
    const std::string cut = Л::подрезать(s47);
    EXPECT_EQ(cut, "Еженедельная планёрка отдела пр…");
    EXPECT_EQ(QString::fromStdString(cut).size(), 32);
    // A character outside the basic plane (two UTF-16 units) is never split.
    const std::string emoji =
        std::string(30, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" + "bbbbbbbbb";
    const std::string cut_emoji = Л::подрезать(emoji);
    EXPECT_EQ(cut_emoji, std::string(30, 'a') + "\xF0\x9F\x98\x80…");
    EXPECT_TRUE(QString::fromStdString(cut_emoji).isValidUtf16());
}

// A recording in which a side of the meeting was not heard says so in its
// row, from the note kept beside the manifest; a damaged note says nothing.
TEST(LocalList, RowTellsASideThatWasNotHeard) {
    TempDir root;
    manifest(root / "2026-05-01 a", "draft", "Планёрка");
    manifest(root / "2026-05-02 b", "draft", "Созвон");
    manifest(root / "2026-05-03 c", "draft", "Обход");
    nostrel::recorder::Recording r;
    r.folder = root / "2026-05-01 a";
    r.seconds = 754;
    r.silent_sides = {{nostrel::silent_side::Side::system, 20, -1, true}};
    nostrel::finishing::keep_silence(r);
    testing_support::write_text(root / "2026-05-03 c" / "тишина.json", "{не json");

    std::map<std::string, std::string> texts;
    for (const auto& row : Л::строки(root.path())) {
        texts[row.id] = row.текст;
    }
    EXPECT_EQ(texts["rid-2026-05-01 a"],
              "Планёрка · сохранено, ждёт оформления · Собеседников не было слышно всю запись "
              "(12 мин 34 с), дорожка пуста");
    EXPECT_EQ(texts["rid-2026-05-02 b"], "Созвон · сохранено, ждёт оформления");
    EXPECT_EQ(texts["rid-2026-05-03 c"], "Обход · сохранено, ждёт оформления");
    // The manifest itself is not touched.
    const auto m = nostrel::recordings_store::load(root / "2026-05-01 a");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value("state", std::string()), "draft");
    EXPECT_FALSE(m->contains("verdict"));
}
