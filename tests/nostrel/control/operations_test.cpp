// The operation journal: new, repeated and conflicting identifiers, the
// fingerprint, restarts, stored failures.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "nostrel/control/operations.h"
#include "nostrel/wire/frames.h"
#include "tests/support/support.h"

using namespace nostrel::control;
using testing_support::TempDir;
using tolvern::Json;

namespace {

// The fixed 4 and the [89ab] are the version and variant digits of a random UUID. Only lower case
// passes, and regex_match must cover the whole string, so stray characters around an id fail too.
const std::regex UUID4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
const std::regex UTC_TIME("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\+00:00");

// Every row as "request_id|action|state|result".
std::vector<std::string> rows(const std::filesystem::path& db) {
    // A second connection reads the file itself, so the tests see what the store has committed and
    // not what it holds in memory. The four columns must not be SQL NULL, because std::string
    // cannot be built from a null pointer; a running row gives an empty result, hence the trailing
    // bar in the expected rows.
    sqlite3* h = nullptr;
    sqlite3_open(db.string().c_str(), &h);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT request_id, action, state, result FROM operations ORDER BY rowid",
                       -1, &s, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < 4; ++i) {
            row += (i ? "|" : "") +
                   std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
        }
        out.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
}

class OperationsTest : public ::testing::Test {
protected:
    TempDir dir;
    // No test here creates the subfolder, so opening the store has to; its Cyrillic name also puts
    // a non-ASCII path through SQLite.
    std::filesystem::path db = dir / "профиль/operations.db";
};

}  // namespace

TEST_F(OperationsTest, NewOperationRunsThenSucceeds) {
    OperationStore store(db);
    // The pair tells the caller what to do: an id without a record is new work to run, an id with
    // a record is a repeat to answer from the journal, and a record without an id is a conflict.
    auto [id, record] = store.begin("r-1", "record.start", {{"request_id", "r-1"}});
    ASSERT_TRUE(id);
    EXPECT_FALSE(record);
    EXPECT_TRUE(std::regex_match(*id, UUID4)) << *id;
    EXPECT_EQ(rows(db), std::vector<std::string>{"r-1|record.start|running|"});

    Json answer = success({{"recording_id", "x"}, {"заголовок", "Планёрка"}});
    store.finish(*id, answer);
    EXPECT_EQ(rows(db), std::vector<std::string>{"r-1|record.start|succeeded|" +
                                                 tolvern::json_compact(answer)});

    // The arguments differ from the first call only by request_id, which the fingerprint leaves
    // out, so this counts as a repeat and not as a conflict.
    auto [again, known] = store.begin("r-1", "record.start", Json::object());
    EXPECT_EQ(again, id);
    ASSERT_TRUE(known);
    // The two times cannot be known beforehand, so they are copied from the record itself and only
    // their form is checked below.
    EXPECT_EQ(tolvern::json_compact(*known),
              tolvern::json_compact(Json{{"operation_id", *id},
                                         {"request_id", "r-1"},
                                         {"action", "record.start"},
                                         {"state", "succeeded"},
                                         {"result", answer},
                                         {"created_at", (*known)["created_at"]},
                                         {"updated_at", (*known)["updated_at"]}}));
    EXPECT_TRUE(std::regex_match((*known)["created_at"].get<std::string>(), UTC_TIME));
    EXPECT_TRUE(std::regex_match((*known)["updated_at"].get<std::string>(), UTC_TIME));
}

TEST_F(OperationsTest, FingerprintIgnoresKeyOrderAndRequestId) {
    Json a = Json::parse(R"({"a":1,"b":{"c":2,"d":"ё"},"request_id":"x"})");
    Json b = Json::parse(R"({"b":{"d":"ё","c":2},"a":1})");
    EXPECT_EQ(fingerprint("record.stop", a), fingerprint("record.stop", b));
    // SHA-256 of {"action":"record.stop","arguments":{"a":1,"b":{"c":2,"d":"ё"}}}
    EXPECT_EQ(fingerprint("record.stop", b),
              "f84c1ed534202edd94e56e30690f44d9772de4187a8802d1f0494997407fa749");

    OperationStore store(db);
    auto [id, none] = store.begin("r-2", "record.stop", a);
    auto [same, record] = store.begin("r-2", "record.stop", b);
    EXPECT_EQ(same, id);
    ASSERT_TRUE(record);
    // A repeat that arrives before finish gets the running record with a null result, so the
    // caller can tell it from new work and not start the action twice.
    EXPECT_EQ((*record)["state"], "running");
    EXPECT_TRUE((*record)["result"].is_null());
}

TEST_F(OperationsTest, ConflictsChangeNothing) {
    OperationStore store(db);
    Json args = {{"title", "Планёрка"}, {"nested", {{"k", 1}}}};
    auto [id, none] = store.begin("r-3", "record.stop", args);
    ASSERT_TRUE(id);
    std::vector<std::string> before = rows(db);

    Json changed = args;
    changed["nested"]["k"] = 2;
    // Each case changes one thing against the stored call: first only the nested k, 1 to 2, then
    // only the action, with args untouched. Either difference alone must be enough for a conflict,
    // even deep inside the arguments.
    for (auto [action, arguments] : std::vector<std::pair<std::string, Json>>{
             {"record.stop", changed}, {"record.finalize", args}}) {
        auto [conflict_id, conflict] = store.begin("r-3", action, arguments);
        EXPECT_FALSE(conflict_id);
        ASSERT_TRUE(conflict);
        EXPECT_EQ(*conflict, (Json{{"state", "conflict"}, {"request_id", "r-3"}}));
    }
    EXPECT_EQ(rows(db), before);
}

TEST_F(OperationsTest, RunningBecomesUnknownOnOpening) {
    // Declared outside the block because the first store must be destroyed before the second
    // opens; r-4 is left without a finish, as if the process had ended midway.
    std::string id;
    {
        OperationStore store(db);
        id = *store.begin("r-4", "letter.send", {{"to", "all"}}).first;
        store.finish(*store.begin("r-5", "record.start", {}).first, success(Json::object()));
    }
    // Opening turns the leftover running row into unknown, since the journal cannot tell whether
    // the action took effect. The finished r-5 must keep its state and result.
    OperationStore reopened(db);
    EXPECT_EQ(rows(db),
              (std::vector<std::string>{
                  "r-4|letter.send|unknown|",
                  "r-5|record.start|succeeded|" + tolvern::json_compact(success(Json::object()))}));
    auto [same, record] = reopened.begin("r-4", "letter.send", {{"to", "all"}});
    EXPECT_EQ(same, id);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["state"], "unknown");
    EXPECT_TRUE((*record)["result"].is_null());
}

TEST_F(OperationsTest, FailuresAreStoredAndReplayed) {
    OperationStore store(db);
    std::string id = *store.begin("r-6", "letter.send", {{"to", "self"}}).first;
    Json answer = failure("SERVER_ERROR", "Сервер недоступен. Проверьте VPN", true);
    // finish takes no state: it derives failed or succeeded from the answer, and a stored failure
    // is replayed like a success, even one marked retryable.
    store.finish(id, answer);
    auto [same, record] = store.begin("r-6", "letter.send", {{"to", "self"}});
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["state"], "failed");
    EXPECT_EQ((*record)["result"], answer);
}

TEST_F(OperationsTest, ValuesAreBoundNotFormatted) {
    OperationStore store(db);
    // Pasted into SQL text, the quote would end the literal and the rest would run as a statement.
    // Bound as a value, it comes back from the table character for character.
    std::string nasty = "x'); DROP TABLE operations; --";
    auto [id, none] = store.begin(nasty, "record.start'--", {{"q", "'\""}});
    ASSERT_TRUE(id);
    auto [same, record] = store.begin(nasty, "record.start'--", {{"q", "'\""}});
    EXPECT_EQ(same, id);
    EXPECT_EQ(rows(db), std::vector<std::string>{nasty + "|record.start'--|running|"});
    // Finishing an id that begin never issued throws, so a lost operation cannot pass unnoticed.
    EXPECT_THROW(store.finish("no-such-operation", success(nullptr)), OperationStoreError);
}

TEST_F(OperationsTest, UnusableFileIsAnError) {
    // A plain file stands where the parent folder should be, so the folder can't be made.
    testing_support::write_text(dir / "file", "not a folder");
    EXPECT_THROW(OperationStore(dir / "file/operations.db"), OperationStoreError);
    // SQLite opens files lazily and notices a bad header only on first access, so the constructor
    // has to touch the database for this to throw there.
    testing_support::write_text(dir / "junk.db", std::string(4096, 'j'));
    EXPECT_THROW(OperationStore(dir / "junk.db"), OperationStoreError);
}

TEST(Mutating, ExactlyTheTenActions) {
    // The sets must be equal, so adding or removing a mutating action means changing this list as
    // well.
    EXPECT_EQ(MUTATING(),
              (std::set<std::string>{"app.quit", "letter.send", "letter.update", "outbox.retry",
                                     "record.finalize", "record.import", "record.start",
                                     "record.stop", "speakers.set", "updates.install"}));
    EXPECT_TRUE(is_mutating("record.stop"));
    // Shares its beginning with letter.send, so a prefix match would wrongly accept it.
    EXPECT_FALSE(is_mutating("letter.send_preview"));
    EXPECT_FALSE(is_mutating("status"));
}
