/*
 * Registers handlers that let a test set up and inspect the server's state directly, without going
 * through the recorder's own calls. A handler reads a JSON body, works on App, the Processor or
 * the identity provider, and answers with the resulting state. Input is rejected by throwing
 * HttpError. The handlers keep references to App, Idp and Processor, so those objects must outlive
 * the router. Direct database work is done under App::lock(), and several handlers collect ids
 * under the lock first and load the full records afterwards.
 */
#include "devserver/control.h"

#include <filesystem>

#include "devserver/agency.h"
#include "devserver/api.h"
#include "devserver/idp.h"
#include "devserver/processing.h"
#include "devserver/tokens.h"
#include "tolvern/files.h"

namespace devserver {

namespace {

// Both employee routes answer in this form, so an employee just added can be compared with the
// same one in the list. Employee holds no password, so none can appear here.
tolvern::Json employee_json(App& app, const Employee& e) {
    tolvern::Json j;
    j["id"] = e.id;
    j["login"] = e.login;
    j["sub"] = e.sub;
    j["name"] = e.name;
    j["email"] = e.email;
    j["role"] = e.role;
    j["summary_email"] = e.summary_email;
    j["enabled"] = e.enabled;
    j["directory_editor"] = e.directory_editor;
    (void)app;
    return j;
}

// The voices of a meeting as the speakers call gives them, chosen by a test:
// every entry an object with a text "label"; whatever else it carries is
// served back unchanged.
void set_voices(Meeting& m, const tolvern::Json& voices) {
    // The whole list is checked before anything is assigned, so a rejected list leaves the
    // meeting's voices as they were. An empty array passes and clears them.
    if (!voices.is_array()) {
        throw HttpError(400, "speakers: нужен массив голосов");
    }
    for (const auto& v : voices) {
        // The order of the tests matters: the key is looked up only in an object, and its type is
        // read only once it is known to exist.
        if (!v.is_object() || !v.contains("label") || !v["label"].is_string()) {
            throw HttpError(400, "speakers: у каждого голоса нужна метка label");
        }
    }
    m.speakers = voices;
}

// Meetings of one employee without audio, made at once for list tests and
// benchmarks: {"login", "meetings": [{"title", "status", "source", "started",
// "duration", "progress", "note", "error", "summary", "letter", "transcript"},
// ...]}.
// Answers the new numbers in the given order.
tolvern::Json seed_meetings(App& app, const tolvern::Json& body) {
    auto owner = app.employee_by_login(body.value("login", ""));
    if (!owner) {
        throw HttpError(404, "Нет такого сотрудника");
    }
    // A missing "meetings" counts as an empty list and gives an empty "ids"; a value of another
    // type is refused.
    const tolvern::Json list = body.value("meetings", tolvern::Json::array());
    if (!list.is_array()) {
        throw HttpError(400, "meetings: нужен массив встреч");
    }
    tolvern::Json ids = tolvern::Json::array();
    // Held until the answer is built, so no other holder of the lock can insert between an INSERT
    // here and its last_id().
    auto lock = app.lock();
    // One transaction spans the whole list: a bad entry throws before commit() is reached, even
    // when earlier entries were already inserted.
    Transaction tx(app.db());
    for (const auto& m : list) {
        if (!m.is_object()) {
            throw HttpError(400, "meetings: каждая встреча — объект");
        }
        // Anything but a number is stored as NULL: 12 becomes 12.0, while "12" or a missing key
        // means the duration is unknown.
        const tolvern::Json duration = m.value("duration", tolvern::Json());
        // An empty object is enough for a meeting: it is then queued, uploaded, at progress 0 and
        // with empty texts. "error" stays NULL unless the key is present, which keeps no error
        // apart from an empty one. "created" is the current time and cannot be chosen.
        app.db().run(
            "INSERT INTO meetings(owner_id, title, status, created, started, source, duration, "
            "progress, note, error, summary, letter, transcript) "
            "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
            {owner->id, m.value("title", ""), m.value("status", "queued"), now_iso(),
             m.value("started", ""), m.value("source", "uploaded"),
             duration.is_number() ? DbParam(duration.get<double>()) : DbParam(nullptr),
             m.value("progress", 0.0), m.value("note", ""),
             m.contains("error") ? DbParam(m.value("error", "")) : DbParam(nullptr),
             m.value("summary", ""), m.value("letter", ""), m.value("transcript", "")});
        ids.push_back(app.db().last_id());
    }
    tx.commit();
    return {{"ids", ids}};
}

}  // namespace

void install_control(App& app, Router& r, Idp& idp, Processor& processor) {
    r.post("/_test/reset", [&app, &idp](Ctx&) {
        app.reset();
        idp.forget();
        return Reply::json({{"ok", true}});
    });

    r.get("/_test/employees", [&app](Ctx&) {
        tolvern::Json out = tolvern::Json::array();
        // Ids are gathered first so that the query and the lock are both finished before the
        // separate lookup of each employee.
        std::vector<std::int64_t> ids;
        {
            auto lock = app.lock();
            auto q = app.db().query("SELECT id FROM employees ORDER BY id");
            while (q.next())
                ids.push_back(q.integer(0));
        }
        for (auto id : ids) {
            out.push_back(employee_json(app, *app.employee_by_id(id)));
        }
        return Reply::json(out);
    });

    r.post("/_test/employees", [&app](Ctx& ctx) {
        tolvern::Json body = ctx.json_body();
        // A single object is wrapped into a list of one, so one loop serves both forms of the
        // body.
        tolvern::Json list = body.is_array() ? body : tolvern::Json::array({body});
        tolvern::Json out = tolvern::Json::array();
        for (const auto& e : list) {
            // Entries are applied one at a time with no transaction around the loop, so a throw on
            // a later entry does not undo the earlier ones here.
            out.push_back(employee_json(app, app.put_employee(e)));
        }
        // The answer mirrors the request: an object gets one object back, an array gets an array,
        // even with one element. out[0] exists in the first case because the wrapped list has
        // exactly one entry.
        return Reply::json(body.is_array() ? out : out[0]);
    });

    // A full sign-in without the browser: the token answer for an employee.
    r.post("/_test/tokens", [&app](Ctx& ctx) {
        tolvern::Json body = ctx.json_body();
        auto who = app.employee_by_login(body.value("login", ""));
        if (!who) {
            throw HttpError(404, "Нет такого сотрудника");
        }
        std::string client = body.value("client_id", DESKTOP_CLIENT);
        // The new sign-in is passed on to issue_tokens, so it has to be opened first. The scope is
        // fixed, and the sign-in time is the moment of the call.
        SignIn s = open_sign_in(app, *who, client, body.value("nonce", ""), "openid profile email",
                                unix_now());
        return Reply::json(issue_tokens(app, *who, s));
    });

    r.post("/_test/process", [&app, &processor](Ctx& ctx) {
        tolvern::Json body = ctx.json_body();
        int steps = body.value("steps", 1);
        std::string until = body.value("until", "");
        std::int64_t id = body.value("meeting_id", std::int64_t{0});
        int moved = 0;
        // Without "until", at most "steps" rounds run; with it, "steps" is ignored and 100 rounds
        // is the limit, so a status that is not reached cannot loop forever. {"steps": 3} stops
        // after three rounds, or sooner when a round moves nothing.
        for (int i = 0; i < (until.empty() ? steps : 100); ++i) {
            // With a meeting id a round counts 0 or 1; without one it adds whatever step_all()
            // reports for all meetings.
            int n = id ? (processor.step(id) ? 1 : 0) : processor.step_all();
            moved += n;
            if (n == 0)
                break;
            // The status is compared only for a single meeting and only after a step, so a step is
            // tried even if the meeting already has that status. With "until" but no id, the
            // rounds end when nothing moves or at the limit.
            if (!until.empty() && id) {
                auto m = load_meeting(app, id);
                if (!m || m->status == until)
                    break;
            }
        }
        tolvern::Json cards = tolvern::Json::array();
        std::vector<std::int64_t> ids;
        {
            auto lock = app.lock();
            auto q = id ? app.db().query("SELECT id, owner_id FROM meetings WHERE id = ?", {id})
                        : app.db().query("SELECT id, owner_id FROM meetings ORDER BY id");
            while (q.next())
                ids.push_back(q.integer(0));
        }
        for (auto mid : ids) {
            // The lock was released after the ids were read, so a meeting may be gone by now; it
            // is then left out of the cards.
            if (auto m = load_meeting(app, mid))
                cards.push_back(card_json(app, *m, m->owner_id));
        }
        return Reply::json({{"moved", moved}, {"meetings", cards}});
    });

    // Changes only the keys present in the body and writes the fields straight into the meeting,
    // without running the processor. Any exception on the way leaves before save_meeting, so a
    // request is stored as a whole or not at all.
    r.post(R"(/_test/meetings/(\d+))", [&app](Ctx& ctx) {
        auto m = load_meeting(app, number(ctx.match(1), "номер встречи"));
        if (!m)
            throw HttpError(404, "Встреча не найдена");
        tolvern::Json b = ctx.json_body();
        if (b.contains("status"))
            m->status = b["status"].get<std::string>();
        if (b.contains("progress"))
            m->progress = b["progress"].get<double>();
        if (b.contains("note"))
            m->note = b["note"].get<std::string>();
        if (b.contains("no_worker"))
            m->no_worker = b["no_worker"].get<bool>();
        // JSON null removes the error, while an empty string stores an empty error text.
        // "duration" below treats null the same way.
        if (b.contains("error")) {
            m->error = b["error"].is_null()
                           ? std::nullopt
                           : std::optional<std::string>(b["error"].get<std::string>());
        }
        if (b.contains("duration")) {
            m->duration = b["duration"].is_null()
                              ? std::nullopt
                              : std::optional<double>(b["duration"].get<double>());
        }
        if (b.contains("sent_at"))
            m->sent_at = b["sent_at"].get<std::string>();
        if (b.contains("letter"))
            m->letter = b["letter"].get<std::string>();
        if (b.contains("summary"))
            m->summary = b["summary"].get<std::string>();
        if (b.contains("title"))
            m->title = b["title"].get<std::string>();
        if (b.contains("transcript"))
            m->transcript = b["transcript"].get<std::string>();
        if (b.contains("speakers"))
            set_voices(*m, b["speakers"]);
        save_meeting(app, *m);
        return Reply::json(card_json(app, *m, m->owner_id));
    });

    r.post("/_test/meetings",
           [&app](Ctx& ctx) { return Reply::json(seed_meetings(app, ctx.json_body())); });

    r.get("/_test/faults", [&app](Ctx&) { return Reply::json(app.faults().list()); });
    r.post("/_test/faults", [&app](Ctx& ctx) {
        tolvern::Json body = ctx.json_body();
        tolvern::Json list = body.is_array() ? body : tolvern::Json::array({body});
        tolvern::Json ids = tolvern::Json::array();
        for (const auto& f : list) {
            // Ids come back in the order of the body, and as a list even for a single fault.
            ids.push_back(app.faults().add(Fault::from_json(f)));
        }
        return Reply::json({{"ids", ids}});
    });
    r.del("/_test/faults", [&app](Ctx&) {
        app.faults().clear();
        return Reply::empty(204);
    });

    r.get("/_test/log", [&app](Ctx& ctx) {
        std::int64_t since = ctx.q("since") ? number(ctx.qv("since"), "since") : 0;
        return Reply::json(app.log().since(since));
    });
    r.del("/_test/log", [&app](Ctx&) {
        app.log().clear();
        return Reply::empty(204);
    });

    r.get("/_test/mails", [&app](Ctx&) {
        tolvern::Json out = tolvern::Json::array();
        // Rows are turned into JSON while the query is still open, so the lock is held for the
        // whole loop.
        auto lock = app.lock();
        auto q = app.db().query(
            "SELECT id, at, meeting_id, kind, to_addr, subject, body FROM mails ORDER BY id");
        while (q.next()) {
            tolvern::Json j;
            j["id"] = q.integer(0);
            j["at"] = q.text(1);
            // A mail that belongs to no meeting answers null here instead of the number 0.
            j["meeting_id"] = q.is_null(2) ? tolvern::Json() : tolvern::Json(q.integer(2));
            j["kind"] = q.text(3);
            j["to"] = q.text(4);
            j["subject"] = q.text(5);
            j["body"] = q.text(6);
            out.push_back(j);
        }
        return Reply::json(out);
    });

    r.post("/_test/keys/rotate", [&app](Ctx& ctx) {
        tolvern::Json body = ctx.json_body();
        // keep_old is true unless the body says otherwise, so false has to be asked for.
        std::string kid = app.rotate_keys(body.value("keep_old", true));
        return Reply::json({{"kid", kid}});
    });

    r.get("/_test/settings", [&app](Ctx&) { return Reply::json(app.settings().to_json()); });
    r.post("/_test/settings", [&app, &processor](Ctx& ctx) {
        app.update_settings(ctx.json_body());
        // Woken only after the new values are in place, because process_ms may be among them. The
        // answer then reads the settings back instead of echoing the request.
        processor.wake();
        return Reply::json(app.settings().to_json());
    });

    r.post("/_test/build", [&app](Ctx& ctx) {
        tolvern::Json body = ctx.json_body();
        app.set_build(tolvern::u8path(body.value("folder", "")), body.value("version", ""));
        return Reply::json({{"ok", true}});
    });

    install_agency(app, r);
}

}  // namespace devserver
