// The stand-in's large agency for the administrator's views, and what the
// administrator's routes take from the token rather than from the request.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "tests/devserver/harness.h"

using namespace testing_devserver;

namespace {

// Seeds an agency with one call, then checks that the call's answer, the summary and the journal
// tell the same story, both in totals and for the one person described by hand.
TEST(Agency, SeedsEveryStageOfTheFunnelQuickly) {
    DevServer server;
    const std::string ivanova = server.access_token("ivanova");
    // The clock starts after the sign-in, so the limit covers the seeding request and not the
    // server's start.
    const auto start = std::chrono::steady_clock::now();
    tolvern::Json made = server.control(
        "POST", "/_test/agency",
        {{"count", 400},
         {"meetings", 1500},
         {"people",
          {{{"login", "late"},
            {"name", "Опоздавшая"},
            {"version", "0.3.9"},
            {"last_seen", "2026-08-17T08:00:00"},
            {"meetings", 2},
            {"queued", 1}}}},
         {"events",
          {{{"event", "denied_device"}, {"login", "late"}, {"detail", "чужая сессия входа"}}}}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The 400 generated people and "late".
    EXPECT_EQ(made["employees"], 401);
    EXPECT_GE(made["meetings"].get<int>(), 1500);

    tolvern::Json s = server.api("GET", "/admin/summary", ivanova).json();
    // The summary also counts four accounts that do not come from this request.
    EXPECT_EQ(s["staff_total"], 4 + 401);
    EXPECT_EQ(s["meetings"], made["meetings"]);
    std::map<std::string, int> stages;
    tolvern::Json late;
    for (const auto& p : s["people"]) {
        ++stages[p["stage"].get<std::string>()];
        if (p["login"] == "late") {
            late = p;
        }
    }
    for (const char* stage : {"не заходил", "только вход", "попробовал", "пользуется"}) {
        // An even split of 401 people over four stages would be about 100 each, so 90 leaves a
        // little slack. A stage missing from the summary reads as 0 here and fails under its own
        // name.
        EXPECT_GE(stages[stage], 90) << stage;
    }
    // If the loop did not find the login, late is still null and these comparisons fail.
    EXPECT_EQ(late["stage"], "попробовал");
    EXPECT_EQ(late["version"], "0.3.9");
    EXPECT_EQ(late["last_seen"], "2026-08-17T08:00:00");
    EXPECT_EQ(late["meetings"], 2);
    EXPECT_TRUE(s["versions"].contains("0.3.23"));
    bool queued = false;
    for (const auto& q : s["queue"]) {
        // Queue entries are matched by display name, since "who" carries that and not the login.
        queued = queued || q["who"] == "Опоздавшая";
    }
    EXPECT_TRUE(queued);
    EXPECT_GT(s["wait_measured"].get<int>(), 0);
    tolvern::Json journal = server.api("GET", "/journal", ivanova, {}, {{"login", "late"}}).json();
    // ASSERT stops the test here, because the next line reads element 0.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["event"], "denied_device");
}

// Seeds ten meetings (4, 5 and 1) whose owners must not count as having tried the widget, and
// "fresh", given no meetings, then checks that the tiles and the table agree.
TEST(Agency, EveryStepOfTheFunnelCountsTheSamePeople) {
    DevServer server;
    const std::string ivanova = server.access_token("ivanova");
    // Meetings of people who are not counted as signed in: one who never
    // signed in (a recording made for them) and one no longer employed.
    server.control("POST", "/_test/agency",
                   {{"people",
                     {{{"login", "never"}, {"signed_in", false}, {"meetings", 4}},
                      {{"login", "gone"}, {"meetings", 5}},
                      {{"login", "gone2"}, {"meetings", 1}},
                      {{"login", "fresh"}}}}});
    // Disabled after seeding, so that their meetings exist before the accounts are switched off.
    server.control("POST", "/_test/employees", {{"login", "gone"}, {"enabled", false}});
    server.control("POST", "/_test/employees", {{"login", "gone2"}, {"enabled", false}});

    tolvern::Json s = server.api("GET", "/admin/summary", ivanova).json();
    std::map<std::string, int> stages;
    for (const auto& p : s["people"]) {
        ++stages[p["stage"].get<std::string>()];
    }
    // The tiles are the table's stages added up.
    EXPECT_EQ(s["tried"], stages["попробовал"] + stages["пользуется"]);
    EXPECT_EQ(s["regular"], stages["пользуется"]);
    // The steps are cumulative: whoever tried or regularly uses the widget is also counted as
    // signed in.
    EXPECT_EQ(s["logged_in"], stages["только вход"] + s["tried"].get<int>());
    // Without this exact value the sums above would also hold if the excluded people were counted
    // in both places.
    EXPECT_EQ(s["tried"], 0);
    EXPECT_GE(s["logged_in"].get<int>(), s["tried"].get<int>());
}

// Petrov's token sends a journal whose body names ivanova as its login; the stored entry must
// still say petrov.
TEST(Agency, ASentJournalBelongsToWhoeverTheTokenNames) {
    DevServer server;
    const std::string petrov = server.access_token("petrov");
    ASSERT_EQ(server
                  .api("POST", "/diagnostics", petrov,
                       {{"text", "журнал"}, {"login", "ivanova"}, {"version", "0.3.23"}})
                  .status,
              201);
    // Read back with ivanova's token, so the entry is attributed neither to the login in the body
    // nor to the reader.
    tolvern::Json list = server.api("GET", "/diagnostics", server.access_token("ivanova")).json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["login"], "petrov");
}

}  // namespace
