/*
 * Checks how JSON answers of the server become the client's record types, without any network.
 * Each test parses a literal text, passes it to a record's `from` function and compares the fields
 * or the values derived from them. Together they fix one policy: optional members that are absent
 * or null get defaults, numbers may arrive as text, and a missing required member raises
 * AnswerError with that member's name.
 */
#include "nostrel/server/client_records.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nostrel::client;
using tolvern::Json;

namespace {

Json parse(const char* text) {
    return tolvern::json_parse(text);
}

}  // namespace

// The first card has only an id, given as text, and two nulls; the second fills each member with
// something other than its default, so a field read from the wrong member shows up in the
// comparison.
TEST(ClientRecords, CardDefaults) {
    MeetingCard c = MeetingCard::from(parse(R"({"id": "17", "progress": null, "started": null})"));
    EXPECT_EQ(c.id, 17);
    EXPECT_TRUE(c.mine) << "a card without \"mine\" is the employee's own";
    EXPECT_EQ(c.progress, 0);
    EXPECT_EQ(c.started, "");
    EXPECT_EQ(c.source, "uploaded");
    EXPECT_FALSE(c.duration.has_value());
    EXPECT_FALSE(c.error.has_value());
    EXPECT_FALSE(c.no_worker);
    EXPECT_FALSE(c.auto_self);

    MeetingCard full = MeetingCard::from(parse(R"({
        "id": 5.0, "title": "Планёрка", "status": "ready", "created": "c", "profile": "letter",
        "duration": 61.5, "error": "нет звука", "progress": 0.25, "started": "2026-09-14T10:03:27",
        "source": "recorded", "mine": false, "shared_by": "petrov", "no_worker": true,
        "note": "ждёт", "auto_self": true, "sent_at": "s"})"));
    // Aggregate initialisation follows the declaration order of MeetingCard, so a field inserted
    // in the middle shifts the values here. The id 5.0 is accepted as the whole number 5.
    EXPECT_EQ(full, (MeetingCard{5, "Планёрка", "ready", "c", "letter", 61.5, "нет звука", 0.25,
                                 "2026-09-14T10:03:27", "recorded", false, "petrov", true, "ждёт",
                                 true, "s"}));
}

// Each case lacks one required member, and the error must name it both in member() and in its
// text. Nested records count too: the device case fails on the device's id, not on the employee.
TEST(ClientRecords, RequiredMembersRaiseAnswerErrorNamingTheMember) {
    struct Case {
        const char* what;
        std::function<void()> read;
        const char* member;
    };
    const Case cases[] = {
        {"card without id", [] { MeetingCard::from(parse(R"({"title": "x"})")); }, "id"},
        {"card with null id", [] { MeetingCard::from(parse(R"({"id": null})")); }, "id"},
        {"card with a word for id", [] { MeetingCard::from(parse(R"({"id": "abc"})")); }, "id"},
        {"profile without title", [] { Profile::from(parse(R"({"key": "k"})")); }, "title"},
        {"voice without label", [] { Voice::from(parse(R"({"name": "Пётр"})")); }, "label"},
        {"contact without name", [] { Contact::from(parse(R"({"email": "a@b"})")); }, "name"},
        {"directory person without id",
         [] { Directory::from(parse(R"({"people": [{"name": "A"}]})")); }, "id"},
        {"glossary entry without correct", [] { Название::from(parse(R"({"id": 1})")); },
         "correct"},
        {"employee without login", [] { Сотрудник::from(parse(R"({"name": "A"})")); }, "login"},
        {"device of an employee without id",
         [] { Сотрудник::from(parse(R"({"login": "a", "devices": [{"name": "pc"}]})")); }, "id"},
        {"colleague without login", [] { colleague_from(parse(R"({"name": "A"})")); }, "login"},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Reached only when the reading did not throw. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const AnswerError& e) {
            EXPECT_EQ(e.member(), c.member) << c.what;
            EXPECT_NE(std::string(e.what()).find(c.member), std::string::npos) << c.what;
        }
    }
    // Wrong shapes fail in the same way: an array where an object is expected, text that is not
    // JSON, and an object where a list is expected.
    EXPECT_THROW(MeetingCard::from(parse("[1]")), AnswerError);
    EXPECT_THROW(read::json("<html>"), AnswerError);
    EXPECT_THROW(read::each<Profile>(parse(R"({"key": "k"})"), Profile::from), AnswerError);
}

// A voice is resolved once it has a name, and is in the directory only when its `known` entry has
// one. The address is taken from that entry.
TEST(ClientRecords, VoiceSampleAndDerived) {
    Voice bare = Voice::from(parse(R"({"label": "SPEAKER_00", "seconds": null})"));
    EXPECT_TRUE(bare.samples.empty());
    EXPECT_EQ(bare.seconds, 0);
    EXPECT_FALSE(bare.resolved());
    EXPECT_FALSE(bare.в_справочнике());
    EXPECT_EQ(bare.адрес(), "");
    EXPECT_FALSE(bare.by_voice.has_value());

    Voice v = Voice::from(parse(R"({
        "label": "SPEAKER_01", "name": "Пётр", "seconds": 12.5, "share": 0.4, "replies": 3,
        "samples": [{"text": "да", "start": 1.5}, {"end": null}],
        "known": {"name": "Пётр Иванов", "company": "Север", "email": "p@orvanta.test"},
        "by_voice": 0.93})"));
    EXPECT_TRUE(v.resolved());
    EXPECT_TRUE(v.в_справочнике());
    EXPECT_EQ(v.адрес(), "p@orvanta.test");
    // The second sample has only a null end, so its text and both times fall back to empty and
    // zero.
    EXPECT_EQ(v.samples, (std::vector<Sample>{{"да", 1.5, 0}, {"", 0, 0}}));
    EXPECT_EQ(v.replies, 3);
    EXPECT_EQ(v.by_voice, 0.93);

    Voice unknown = Voice::from(parse(R"({"label": "S", "known": {"email": "x@y"}})"));
    EXPECT_FALSE(unknown.в_справочнике()) << "a known entry without a name is not in the directory";
}

// Small records whose defaults carry meaning: ordinary rights, no own summary address, and a
// colleague without a name.
TEST(ClientRecords, ProfileDeliveryMeAndContact) {
    Profile p = Profile::from(parse(R"({"key": "letter", "title": "Письмо"})"));
    EXPECT_EQ(p, (Profile{"letter", "Письмо", "", false, false}));
    EXPECT_TRUE(Profile::from(parse(R"({"key": "k", "title": "t", "personal": true,
                                         "default": true})"))
                    .основной);

    // A null list and an absent one both become empty.
    EXPECT_EQ(Delivery::from(parse(R"({"sent": ["a@x"], "failed": null})")),
              (Delivery{{"a@x"}, {}, {}}));

    Я me = Я::from(parse(R"({"login": "ivanova", "email": "i@x", "role": "admin",
                              "summary_email": null})"));
    EXPECT_TRUE(me.админ());
    // A null summary address falls back to the account's email; the assignment below shows that a
    // set one takes precedence.
    EXPECT_EQ(me.адрес_саммари(), "i@x");
    me.summary_email = "other@x";
    EXPECT_EQ(me.адрес_саммари(), "other@x");
    // The role is compared with regard to case, so "Admin" gives no administrator rights.
    EXPECT_FALSE(Я::from(parse(R"({"role": "Admin"})")).админ());

    EXPECT_EQ(Contact::from(parse(R"({"name": "Анна"})")), (Contact{"Анна", "", "", 0}));
    // Without a name the login is shown in its place.
    EXPECT_EQ(colleague_from(parse(R"({"login": "petrov"})")), (Colleague{"petrov", "petrov"}));
}

// The remaining records, with attention to ids: a person's textual "4" becomes a number, while a
// glossary id is kept as raw JSON.
TEST(ClientRecords, DirectoryGlossaryStaffAndJournals) {
    Directory d = Directory::from(parse(R"({
        "people": [{"id": 3, "name": "Анна", "scope": "shared"}, {"id": "4", "name": "Борис"}],
        "counts": {"shared": 1, "personal": null}})"));
    EXPECT_EQ(d.people.size(), 2u);
    EXPECT_FALSE(d.people[0].mine());
    EXPECT_TRUE(d.people[1].mine()) << "scope defaults to personal";
    EXPECT_EQ(d.people[1].id, 4);
    EXPECT_EQ(d.shared, 1);
    EXPECT_EQ(d.personal, 0);
    EXPECT_TRUE(d.can_edit_shared);
    // An empty object must equal a default-constructed record, so the defaults of the reader and
    // of the type have to be changed together.
    EXPECT_EQ(Directory::from(parse("{}")), Directory{});

    // Read with both flags false, the row gets id 0 although the text says 9, and the missing name
    // raises no error.
    Person parsed = Person::from(parse(R"({"id": 9, "company": "Север"})"), false, false);
    EXPECT_EQ(parsed.id, 0) << "rows of a parsed table carry no identifier";
    EXPECT_EQ(parsed.company, "Север");

    Название n = Название::from(parse(R"({"id": "n-1", "correct": "Каври", "variants": null})"));
    EXPECT_EQ(n.id, Json("n-1")) << "kept as sent";
    EXPECT_TRUE(n.variants.empty());
    EXPECT_EQ(n.seen, 0);

    Сотрудник s = Сотрудник::from(parse(R"({"login": "ivanova", "role": "admin", "devices": [
        {"id": 1, "name": "ноутбук"}, {"id": 2, "revoked": "2026-01-01"}]})"));
    EXPECT_TRUE(s.админ());
    EXPECT_FALSE(s.connected);
    ASSERT_EQ(s.devices.size(), 2u);
    // A device is live as long as it has no revocation date.
    EXPECT_TRUE(s.devices[0].живой());
    EXPECT_FALSE(s.devices[1].живой());
    EXPECT_TRUE(Сотрудник::from(parse(R"({"login": "a", "devices": null})")).devices.empty());

    // A null device or journal id becomes 0 here, whereas a card with a null id is an error.
    EXPECT_EQ(Событие::from(parse(R"({"event": "login", "device": null})")).device, 0);
    ПрисланныйЖурнал j = ПрисланныйЖурнал::from(parse(R"({"id": null, "size": 2048})"));
    EXPECT_EQ(j.id, 0);
    EXPECT_EQ(j.size, 2048);
}
