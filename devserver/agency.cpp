/*
 * Builds a made-up agency and stores it in one request. seed_agency checks the body's totals,
 * plans each person in memory, generated ones by index arithmetic and then the given ones, and
 * only then takes the app lock and writes employees, sessions and meetings inside one transaction.
 * Apart from the current time and the random ids, the rows follow from the body alone, so the same
 * body gives the same distribution again. Journal lines are added after the commit.
 */
#include "devserver/agency.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "devserver/crypto.h"
#include "devserver/db.h"

namespace devserver {

namespace {

// One person as planned, before any row exists. minutes is the length of each of their meetings;
// phone and queued say how many of the first meetings came from a phone or still wait.
struct Человек {
    std::string login, name, version, last_seen;
    bool signed_in = false;
    int meetings = 0;
    int minutes = 30;
    int phone = 0;
    int queued = 0;
};

// Indexed by the running meeting number over all people: of twelve in a row nine are ready, one
// each is no_content, failed and needs_speakers.
const char* const STATUSES[] = {"ready",  "ready", "no_content", "ready",
                                "failed", "ready", "ready",      "needs_speakers",
                                "ready",  "ready", "ready",      "ready"};
// Five entries against four funnel stages, so twenty people in a row cover every pairing of
// version and stage.
const char* const VERSIONS[] = {"0.3.23", "0.3.9", "0.3.22", "0.3.23", ""};

std::string numbered(const char* format, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

}  // namespace

tolvern::Json seed_agency(App& app, const tolvern::Json& body) {
    if (!body.is_object()) {
        throw HttpError(400, "Ожидался объект");
    }
    std::vector<Человек> люди;
    const std::int64_t now = unix_now();
    const int count = body.value("count", 0);
    const int total = body.value("meetings", 0);
    if (count < 0 || count > 100000 || total < 0 || total > 1000000) {
        throw HttpError(400, "Слишком большое агентство");
    }
    // Who records: a quarter tries (one or two meetings), a quarter uses it
    // (the rest of the meetings, at least three each).
    int tried_meetings = 0, users = 0;
    // The remainder of i by 4 picks the stage: 0 never signed in, 1 signed in only, 2 tried, 3
    // uses it.
    for (int i = 0; i < count; ++i) {
        Человек ч;
        ч.login = numbered("staff%04d", i + 1);
        ч.name = numbered("Сотрудник %04d", i + 1);
        ч.version = VERSIONS[i % std::size(VERSIONS)];
        ч.signed_in = i % 4 != 0;
        ч.last_seen = ч.signed_in ? iso_at(now - (i % 50) * 86400 - (i * 37) % 86400) : "";
        if (i % 4 == 2) {
            ч.meetings = 1 + (i / 4) % 2;
            tried_meetings += ч.meetings;
        }
        users += i % 4 == 3 ? 1 : 0;
        ч.minutes = 10 + i % 50;
        ч.phone = i % 10 == 3 ? 1 : 0;
        люди.push_back(std::move(ч));
    }
    if (users > 0) {
        // With count 8 and meetings 20, the triers take 1 + 2, leaving 17 for two users: 9 and 8.
        // The floor of three can push the sum above the requested total.
        const int rest = std::max(0, total - tried_meetings);
        int k = 0;
        for (int i = 3; i < count; i += 4, ++k) {
            люди[static_cast<std::size_t>(i)].meetings =
                std::max(3, rest / users + (k < rest % users ? 1 : 0));
        }
    }
    for (const auto& j : body.value("people", tolvern::Json::array())) {
        Человек ч;
        ч.login = j.value("login", "");
        if (ч.login.empty()) {
            throw HttpError(400, "У сотрудника должен быть логин");
        }
        ч.name = j.value("name", "");
        ч.version = j.value("version", "");
        ч.last_seen = j.value("last_seen", "");
        ч.signed_in = j.value("signed_in", true);
        ч.meetings = j.value("meetings", 0);
        ч.minutes = j.value("minutes", 30);
        ч.phone = j.value("phone", 0);
        ч.queued = j.value("queued", 0);
        люди.push_back(std::move(ч));
    }

    auto lock = app.lock();
    Db& db = app.db();
    // The summary counts meetings per person.
    db.exec("CREATE INDEX IF NOT EXISTS meetings_owner ON meetings(owner_id)");
    Transaction transaction(db);
    long long made_meetings = 0;
    for (const Человек& ч : люди) {
        db.run(
            "INSERT INTO employees(login, sub, name, email, created, last_seen, version) "
            "VALUES(?,?,?,?,?,?,?)",
            {ч.login, crypto::uuid4(), ч.name, ч.login + "@orvanta.test", iso_at(now - 90 * 86400),
             ч.last_seen, ч.version});
        // Read before the session insert below, as sessions and meetings refer to this employee
        // row.
        const std::int64_t id = db.last_id();
        if (ч.signed_in) {
            db.run(
                "INSERT INTO sessions(sid, employee_id, client, name, auth_time, created, "
                "last_seen, version) VALUES(?,?,?,?,?,?,?,?)",
                {crypto::uuid4(), id, "orvanta-rec", "компьютер", now, iso_at(now - 60 * 86400),
                 ч.last_seen, ч.version});
        }
        for (int m = 0; m < ч.meetings; ++m, ++made_meetings) {
            // Steps of 3671 seconds back in time, wrapping at 45 days and at least ten minutes
            // old: meeting 2 lies 7342 + 600 seconds back.
            const std::int64_t created = now - (made_meetings * 3671) % (45 * 86400) - 600;
            // Besides the person's own queued meetings, one in 997 overall waits; a waiting
            // meeting gets no work start.
            const bool waiting = m < ч.queued || made_meetings % 997 == 5;
            db.run(
                "INSERT INTO meetings(owner_id, status, created, source, duration, "
                "work_started) VALUES(?,?,?,?,?,?)",
                {id, waiting ? "queued" : STATUSES[made_meetings % std::size(STATUSES)],
                 iso_at(created), m < ч.phone ? "phone" : "uploaded",
                 static_cast<double>(ч.minutes * 60),
                 waiting ? std::string() : iso_at(created + 60 * (made_meetings % 25))});
        }
    }
    transaction.commit();
    // Access-journal lines as the sign-in checks write them.
    for (const auto& e : body.value("events", tolvern::Json::array())) {
        app.journal_event(e.value("event", ""), e.value("login", ""), e.value("detail", ""));
    }
    return {{"employees", люди.size()}, {"meetings", made_meetings}};
}

void install_agency(App& app, Router& r) {
    r.post("/_test/agency",
           [&app](Ctx& ctx) { return Reply::json(seed_agency(app, ctx.json_body())); });
}

}  // namespace devserver
