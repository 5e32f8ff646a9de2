// Meetings: the list, uploads, details, the transcript, the letter and its
// sending, speakers and their clips, renaming, rebuilding, deleting, sharing.
#include <QString>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "devserver/api.h"
#include "devserver/processing.h"
#include "devserver/rules.h"
#include "devserver/tokens.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace devserver {

namespace {

// The column order is a contract with read_meeting, which picks values by position 0 to 26. A
// column added in the middle shifts each index after it, so a new one is best put at the end. The
// trailing space matters too, because load_meeting glues its WHERE clause straight onto this text.
const char* const MEETING_COLUMNS =
    "SELECT id, owner_id, recording_id, title, status, profile, created, started, source, "
    "participants, auto_self, sent_at, duration, error, progress, note, no_worker, audio, tracks, "
    "size, transcript, summary, letter, speakers, named, work_started, finished FROM meetings ";

// Copies the current row into a Meeting, so the query has to stand on a row already: load_meeting
// calls this after next() returned true. The result no longer depends on the query and can be used
// once the lock is gone.
Meeting read_meeting(Query& q) {
    Meeting m;
    m.id = q.integer(0);
    m.owner_id = q.integer(1);
    m.recording_id = q.text(2);
    m.title = q.text(3);
    m.status = q.text(4);
    m.profile = q.text(5);
    m.created = q.text(6);
    m.started = q.text(7);
    m.source = q.text(8);
    m.participants = q.text(9);
    m.auto_self = q.integer(10) != 0;
    m.sent_at = q.text(11);
    m.duration = q.real_or_null(12);
    // NULL leaves the optional unset, which keeps "no error" apart from an error with empty text.
    // save_meeting writes the same distinction back.
    if (!q.is_null(13)) {
        m.error = q.text(13);
    }
    m.progress = q.real(14);
    m.note = q.text(15);
    m.no_worker = q.integer(16) != 0;
    m.audio = q.text(17);
    // Tracks and speakers are kept as JSON text in one column each and become objects here;
    // save_meeting turns speakers back into text.
    m.tracks = tolvern::json_parse(q.text(18));
    m.size = q.integer(19);
    m.transcript = q.text(20);
    m.summary = q.text(21);
    m.letter = q.text(22);
    m.speakers = tolvern::json_parse(q.text(23));
    m.named = q.integer(24) != 0;
    m.work_started = q.text(25);
    m.finished = q.text(26);
    return m;
}

Meeting visible(App& app, const Caller& caller, const std::string& id_text) {
    return visible_meeting(app, caller, id_text);
}

}  // namespace

// A meeting the caller may see (own or shared with them); 404 otherwise.
Meeting visible_meeting(App& app, const Caller& caller, const std::string& id_text) {
    // A malformed id ends in 400 inside number(), before the database is asked.
    std::int64_t id = number(id_text, "номер встречи");
    auto m = load_meeting(app, id);
    if (!m) {
        throw HttpError(404, "Встреча не найдена");
    }
    // The owner passes without a lookup in shares; anyone else needs a row there. The 404 has the
    // same text as for a missing meeting, so the answer does not reveal that the id exists.
    if (m->owner_id != caller.me.id) {
        auto lock = app.lock();
        if (!app.db().integer("SELECT 1 FROM shares WHERE meeting_id = ? AND employee_id = ?",
                              {m->id, caller.me.id})) {
            throw HttpError(404, "Встреча не найдена");
        }
    }
    return *m;
}

namespace {

// A meeting the caller owns; a colleague it was shared with gets 403.
Meeting own(App& app, const Caller& caller, const std::string& id_text, const char* action) {
    // The visibility check comes first, so a stranger gets 404 and the 403 below is reached just
    // by someone the meeting is shared with. The action text opens the sentence of that error.
    Meeting m = visible(app, caller, id_text);
    if (m.owner_id != caller.me.id) {
        throw HttpError(403, std::string(action) + " может только автор встречи");
    }
    return m;
}

// Reduces the client's file name to an extension from a fixed list, since the result becomes part
// of a name on disk. "Talk.MP3" gives ".mp3", while "notes.txt" gives ".bin". A name that is just
// ".mp3" also gives ".bin", because std::filesystem sees a leading dot as part of the stem.
std::string audio_extension(const std::string& filename) {
    std::string ext = fs::path(filename).extension().string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* ok : {".ogg", ".opus", ".oga", ".mp3", ".m4a", ".mp4", ".wav", ".webm",
                           ".flac", ".aac", ".wma", ".amr", ".3gp"}) {
        if (ext == ok) {
            return ext;
        }
    }
    return ".bin";
}

// Reads a form flag: four spellings count as true, and everything else, empty text included, is
// false.
bool true_text(const std::string& v) {
    std::string f = rules::fold(v);
    return f == "true" || f == "1" || f == "yes" || f == "on";
}

// Builds the list of login and name pairs for /colleagues and /shares. The SQL must select the
// login first and the name second; an empty name is replaced by the login, so the client has
// something to show.
tolvern::Json pairs_of(App& app, const std::string& sql, const DbParams& params) {
    tolvern::Json out = tolvern::Json::array();
    auto lock = app.lock();
    auto q = app.db().query(sql, params);
    while (q.next()) {
        tolvern::Json j;
        j["login"] = q.text(0);
        j["name"] = q.text(1).empty() ? q.text(0) : q.text(1);
        out.push_back(j);
    }
    return out;
}

// Takes either one mixed recording or a set of tracks, checks the form before touching the
// database, then stores a queued meeting with its files and wakes the processor. A repeated
// recording_id answers 200 with the existing card, a new meeting answers 201.
Reply upload(App& app, Processor& processor, Ctx& ctx) {
    Caller caller = authenticate(app, ctx);
    // These are pointers into ctx.files, so that list must stay unchanged until the files have
    // been moved below.
    std::vector<const FilePart*> recording, tracks;
    for (const FilePart& f : ctx.files) {
        if (f.field == "recording") {
            recording.push_back(&f);
        } else if (f.field == "tracks") {
            tracks.push_back(&f);
        }
    }
    if (recording.size() + tracks.size() == 0) {
        throw HttpError(400, "В запросе нет записи: ждём файл «recording» или дорожки «tracks»");
    }
    if (!recording.empty() && !tracks.empty()) {
        throw HttpError(400, "Пришли и запись, и дорожки — нужно что-то одно");
    }
    if (recording.size() > 1) {
        throw HttpError(400, "Запись должна быть одна");
    }
    // Track names arrive in one field, one per line, and are matched to the files by position.
    // Counts must agree: two tracks with three names are refused, and so are tracks with no names
    // at all. This is what makes names[i] valid in the loop further down.
    std::vector<std::string> names;
    if (!tracks.empty()) {
        std::string joined = ctx.fv("track_names");
        names = joined.empty() ? std::vector<std::string>{} : rules::split(joined, '\n');
        if (names.size() != tracks.size()) {
            throw HttpError(400, "Имён дорожек " + std::to_string(names.size()) + ", а дорожек " +
                                     std::to_string(tracks.size()));
        }
    }
    // One of the two lists is known to be empty by now, so this walks the one that was sent. A
    // single empty file refuses the whole upload, before any row or folder exists.
    for (const FilePart* f : recording.empty() ? tracks : recording) {
        if (f->size == 0) {
            throw HttpError(400, "Файл записи пуст");
        }
    }
    std::string recording_id = rules::trim(ctx.fv("recording_id"));
    std::string profile = rules::trim(ctx.fv("profile"));
    {
        // The lock is held from the duplicate check through the insert, so two simultaneous sends
        // of one recording cannot both find nothing and both insert. load_meeting takes the lock
        // again further down, which means app.lock() must allow nested use on one thread.
        auto lock = app.lock();
        // The same recording sent again (the answer got lost): the meeting it made.
        if (!recording_id.empty()) {
            if (auto id = app.db().integer(
                    "SELECT id FROM meetings WHERE owner_id = ? AND recording_id = ?",
                    {caller.me.id, recording_id})) {
                return Reply::json(card_json(app, *load_meeting(app, *id), caller.me.id), 200);
            }
        }
        // An unknown template falls back to the employee's default: a recording is never refused
        // for it.
        bool known =
            !profile.empty() &&
            app.db().integer(
                "SELECT 1 FROM templates WHERE key = ? AND (owner_id IS NULL OR owner_id = ?)",
                {profile, caller.me.id});
        // The fallback has two steps: the employee's default_template, and "letter" if that is
        // missing or empty.
        if (!known) {
            profile =
                app.db()
                    .text("SELECT default_template FROM employees WHERE id = ?", {caller.me.id})
                    .value_or("");
            if (profile.empty()) {
                profile = "letter";
            }
        }
        std::string title = rules::trim(ctx.fv("title"));
        // The default covers a field that was not sent; the source.empty() check in the insert
        // covers one that was sent blank.
        std::string source = rules::trim(ctx.fv("source", "uploaded"));
        // The row is inserted first because its id names the folder, and the file names are filled
        // in by a second statement. The transaction joins the two, so a queued row without its
        // audio or tracks does not become a finished write.
        Transaction tx(app.db());
        app.db().run(
            "INSERT INTO meetings(owner_id, recording_id, title, status, profile, created, "
            "started, "
            "source, participants, auto_self) VALUES(?, ?, ?, 'queued', ?, ?, ?, ?, ?, ?)",
            {caller.me.id, recording_id, title, profile, now_iso(), rules::trim(ctx.fv("started")),
             source.empty() ? "uploaded" : source, ctx.fv("participants"),
             true_text(ctx.fv("auto_self", "false"))});
        // Must be read before another insert runs, as it refers to the latest one.
        std::int64_t id = app.db().last_id();
        fs::path folder = app.meetings_folder() / std::to_string(id);
        fs::create_directories(folder);
        std::int64_t size = 0;
        tolvern::Json track_list = tolvern::Json::array();
        std::string audio;
        if (!recording.empty()) {
            audio = "recording" + audio_extension(recording[0]->filename);
            // The upload is moved, not copied, so its temporary path is gone afterwards.
            // std::filesystem::rename throws when the two paths lie on different file systems, so
            // the upload area and the meetings folder have to share one.
            fs::rename(recording[0]->path, folder / audio);
            size = static_cast<std::int64_t>(recording[0]->size);
        } else {
            // File names count from 1 and take nothing but the extension from the client: the
            // first two tracks become "track-1.wav" and "track-2.wav" if both are WAV. The size
            // stored is the sum over the tracks, and the audio column stays empty, which sets a
            // track meeting apart from a single recording.
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                std::string file =
                    "track-" + std::to_string(i + 1) + audio_extension(tracks[i]->filename);
                fs::rename(tracks[i]->path, folder / file);
                size += static_cast<std::int64_t>(tracks[i]->size);
                track_list.push_back({{"name", rules::trim(names[i])}, {"file", file}});
            }
        }
        app.db().run("UPDATE meetings SET audio = ?, tracks = ?, size = ? WHERE id = ?",
                     {audio, tolvern::json_compact(track_list), size, id});
        tx.commit();
        tolvern::journal::info("devserver",
                               "Встреча " + std::to_string(id) + " принята от " + caller.me.login);
        // Woken after the commit, so that the processor can find the queued row.
        processor.wake();
        // The meeting is read back from the database, so the card shows what was stored, including
        // columns the insert left to their defaults.
        return Reply::json(card_json(app, *load_meeting(app, id), caller.me.id), 201);
    }
}

}  // namespace

// Returns a detached copy and drops the lock on return. It does no access check of its own;
// handlers acting on an id from the address go through visible_meeting or own.
std::optional<Meeting> load_meeting(App& app, std::int64_t id) {
    auto lock = app.lock();
    auto q = app.db().query(std::string(MEETING_COLUMNS) + "WHERE id = ?", {id});
    if (q.next()) {
        return read_meeting(q);
    }
    return std::nullopt;
}

// Writes these columns from m whether they changed or not, so a copy loaded long ago puts old
// values over newer ones: load, change and save close together. Owner, recording_id, created,
// audio, tracks and size are left out, and changing them in m has no effect here. An id that no
// longer exists updates no row and raises nothing.
void save_meeting(App& app, const Meeting& m) {
    auto lock = app.lock();
    app.db().run(
        "UPDATE meetings SET title=?, status=?, profile=?, started=?, source=?, participants=?, "
        "auto_self=?, sent_at=?, duration=?, error=?, progress=?, note=?, no_worker=?, "
        "transcript=?, summary=?, letter=?, speakers=?, named=?, work_started=?, finished=? "
        "WHERE id=?",
        {m.title,
         m.status,
         m.profile,
         m.started,
         m.source,
         m.participants,
         m.auto_self,
         m.sent_at,
         m.duration,
         m.error ? DbParam(*m.error) : DbParam(nullptr),
         m.progress,
         m.note,
         m.no_worker,
         m.transcript,
         m.summary,
         m.letter,
         tolvern::json_compact(m.speakers),
         m.named,
         m.work_started,
         m.finished,
         m.id});
}

// Builds the short form of a meeting used by the list and by most changing requests. The viewer's
// id decides "mine" and "shared_by", so the same meeting gives different cards to its owner and to
// a colleague. Missing duration, error, started and sent_at go out as null, not as empty text or
// zero.
tolvern::Json card_json(App& app, const Meeting& m, std::int64_t viewer) {
    tolvern::Json j;
    j["id"] = m.id;
    j["title"] = m.title;
    j["status"] = m.status;
    j["created"] = m.created;
    j["profile"] = m.profile;
    j["duration"] = m.duration ? tolvern::Json(*m.duration) : tolvern::Json();
    j["error"] = m.error ? tolvern::Json(*m.error) : tolvern::Json();
    j["progress"] = m.progress;
    j["started"] = m.started.empty() ? tolvern::Json() : tolvern::Json(m.started);
    j["source"] = m.source;
    j["mine"] = m.owner_id == viewer;
    std::string shared_by;
    // The owner is looked up just for other people's meetings. If that employee is not found,
    // shared_by stays null.
    if (m.owner_id != viewer) {
        if (auto owner = app.employee_by_id(m.owner_id)) {
            shared_by = owner->name.empty() ? owner->login : owner->name;
        }
    }
    j["shared_by"] = shared_by.empty() ? tolvern::Json() : tolvern::Json(shared_by);
    j["no_worker"] = m.no_worker;
    j["note"] = m.note;
    j["auto_self"] = m.auto_self;
    j["sent_at"] = m.sent_at.empty() ? tolvern::Json() : tolvern::Json(m.sent_at);
    return j;
}

// Each line holds name, company and email separated by semicolons. A line with a name alone gives
// an empty company and email, a fourth part is ignored, and a line with a blank name is dropped
// even if it has an address.
std::vector<Participant> parse_participants(const std::string& text) {
    std::vector<Participant> out;
    for (const std::string& line : rules::split(text, '\n')) {
        auto parts = rules::split(line, ';');
        Participant p;
        // parts[0] relies on split returning at least one piece, even for an empty line.
        p.name = rules::trim(parts[0]);
        if (p.name.empty()) {
            continue;
        }
        p.company = parts.size() > 1 ? rules::trim(parts[1]) : "";
        p.email = parts.size() > 2 ? rules::trim(parts[2]) : "";
        out.push_back(p);
    }
    return out;
}

// True while the processor still has steps to do, which is when deleting and rebuilding answer
// 409. "needs_speakers" is not among these, so a meeting waiting for names can be deleted or
// rebuilt.
bool in_work(const std::string& status) {
    return status == "queued" || status == "transcribing" || status == "recognised" ||
           status == "summarizing";
}

// Accepts a non-negative whole number that fills the text. For "12abc" stoll stops after 2 of 5
// characters and the result is refused; "-1" fails the sign check. Empty or overflowing text makes
// stoll throw, so a very long run of digits in an address ends as 400 too.
std::int64_t number(const std::string& text, const char* what) {
    try {
        std::size_t used = 0;
        long long v = std::stoll(text, &used);
        if (used == text.size() && v >= 0) {
            return v;
        }
    } catch (const std::exception&) {
    }
    throw HttpError(400, std::string("Неверный ") + what + ": " + text);
}

void require_admin(const Caller& caller) {
    if (!caller.me.admin()) {
        throw HttpError(403, "Раздел доступен только администратору");
    }
}

// The address set for summaries wins over the ordinary one. Sending to "self" uses it, and the
// details show it as "me".
std::string summary_address(const Employee& e) {
    return e.summary_email.empty() ? e.email : e.summary_email;
}

// Records the mail as a row in the mails table and reports whether it counts as delivered. A
// refused mail is recorded as well, with ":refused" added to its kind, so both outcomes can be
// read there later.
bool send_mail(App& app, std::optional<std::int64_t> meeting, const std::string& kind,
               const std::string& to, const std::string& subject, const std::string& body) {
    // Addresses at bounce.test stand for mailboxes that refuse delivery.
    std::string folded = rules::fold(to);
    bool refused = folded.size() > 12 && folded.substr(folded.size() - 12) == "@bounce.test";
    auto lock = app.lock();
    app.db().run(
        "INSERT INTO mails(at, meeting_id, kind, to_addr, subject, body) VALUES(?, ?, ?, ?, ?, ?)",
        {now_iso(), meeting ? DbParam(*meeting) : DbParam(nullptr),
         refused ? kind + ":refused" : kind, to, subject, body});
    return !refused;
}

// The handlers hold app and processor by reference, so both must outlive the router. Each handler
// authenticates first, and those under a meeting then go through visible for reading or own for
// changing.
void install_meetings(App& app, Router& r, Processor& processor) {
    // The one group captures the id, so match(1) is the meeting in each route built on this; the
    // unshare route adds the login as match(2).
    const std::string M = R"(/meetings/(\d+))";

    r.get("/meetings", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        tolvern::Json out = tolvern::Json::array();
        // Ids are collected under the lock and the meetings loaded one by one after it is
        // released. A meeting deleted in between comes back empty from load_meeting and is
        // skipped.
        std::vector<std::int64_t> ids;
        {
            auto lock = app.lock();
            auto q = app.db().query(
                "SELECT id FROM meetings WHERE owner_id = ? OR id IN (SELECT meeting_id FROM "
                "shares WHERE employee_id = ?) ORDER BY id DESC",
                {caller.me.id, caller.me.id});
            while (q.next()) {
                ids.push_back(q.integer(0));
            }
        }
        for (std::int64_t id : ids) {
            if (auto m = load_meeting(app, id)) {
                out.push_back(card_json(app, *m, caller.me.id));
            }
        }
        return Reply::json(out);
    });

    r.post("/meetings", [&app, &processor](Ctx& ctx) { return upload(app, processor, ctx); });

    r.get(M, [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = visible(app, caller, ctx.match(1));
        tolvern::Json j = card_json(app, m, caller.me.id);
        j["summary"] = m.summary;
        j["letter"] = m.letter;
        j["transcript"] = m.transcript;
        tolvern::Json people = tolvern::Json::array();
        for (const Participant& p : parse_participants(m.participants)) {
            people.push_back({{"name", p.name}, {"email", p.email}, {"company", p.company}});
        }
        j["participants"] = people;
        j["me"] = summary_address(caller.me);
        // Counts voices still without a name: three voices with two named give 1.
        int left = 0;
        for (const auto& v : m.speakers) {
            left += v.value("name", "").empty() ? 1 : 0;
        }
        j["speakers_left"] = left;
        return Reply::json(j);
    });

    r.del(M, [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Удалить встречу");
        if (in_work(m.status)) {
            throw HttpError(409,
                            "Встреча ещё в работе — удалить её можно, когда разбор закончится");
        }
        {
            auto lock = app.lock();
            // The row goes before the files, so a failure on disk leaves stray files and not a
            // meeting without audio. The error_code form of remove_all keeps such a failure from
            // turning the answer into an error.
            app.db().run("DELETE FROM meetings WHERE id = ?", {m.id});
        }
        std::error_code ec;
        fs::remove_all(app.meetings_folder() / std::to_string(m.id), ec);
        return Reply::empty(204);
    });

    r.get(M + "/transcript", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = visible(app, caller, ctx.match(1));
        // A recording without talk has a transcript: an empty one.
        if (m.transcript.empty() && m.status != "no_content") {
            throw HttpError(409, "Расшифровка ещё не готова");
        }
        return Reply::text(m.transcript);
    });

    r.post(M + "/title", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Переименовать встречу");
        std::string title = rules::trim(ctx.fv("title"));
        if (title.empty()) {
            throw HttpError(400, "Название не может быть пустым");
        }
        // QString counts UTF-16 units where std::string counts bytes. A Russian title of 150
        // letters is 300 bytes in UTF-8, yet passes here as 150. Exactly 200 is allowed.
        if (QString::fromStdString(title).size() > 200) {
            throw HttpError(400, "Название длиннее 200 знаков");
        }
        m.title = title;
        save_meeting(app, m);
        return Reply::json(card_json(app, m, caller.me.id));
    });

    r.post(M + "/letter", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Править письмо");
        // Tests that the field was sent, not that it has content: an empty text is accepted and
        // clears the letter.
        if (!ctx.f("text")) {
            throw HttpError(400, "Нет текста письма");
        }
        // An existing letter can be edited in any status. With none, writing one is allowed just
        // when the meeting is ready, which also lets the author fill in a letter cleared earlier.
        if (m.letter.empty() && m.status != "ready") {
            throw HttpError(409, "Письма ещё нет: саммари не готово");
        }
        m.letter = ctx.fv("text");
        save_meeting(app, m);
        return Reply::empty(204);
    });

    r.post(M + "/send", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Отправлять письмо");
        std::string to = ctx.fv("to");
        if (to != "self" && to != "all") {
            throw HttpError(400, "Кому отправить: «self» или «all»");
        }
        if (m.status != "ready" || m.letter.empty()) {
            throw HttpError(409, "Саммари ещё не готово — отправлять нечего");
        }
        tolvern::Json sent = tolvern::Json::array(), without = tolvern::Json::array(),
                      failed = tolvern::Json::array();
        std::string subject = "Саммари встречи «" + m.title + "»";
        std::vector<std::string> addresses;
        if (to == "self") {
            addresses.push_back(summary_address(caller.me));
        } else {
            // Participants without an email are reported by name, and an address listed twice gets
            // one letter. The comparison is exact, so two spellings of one address count as two.
            for (const Participant& p : parse_participants(m.participants)) {
                if (p.email.empty()) {
                    without.push_back(p.name);
                } else if (std::find(addresses.begin(), addresses.end(), p.email) ==
                           addresses.end()) {
                    addresses.push_back(p.email);
                }
            }
        }
        // A refused address does not stop the rest; each one ends up in sent or failed.
        for (const std::string& a : addresses) {
            (send_mail(app, m.id, to == "self" ? "letter-self" : "letter", a, subject, m.letter)
                 ? sent
                 : failed)
                .push_back(a);
        }
        // One accepted address is enough to set the time: with three addresses and one refusal
        // sent_at is updated, while with three refusals it keeps its former value.
        if (!sent.empty()) {
            m.sent_at = now_iso();
            save_meeting(app, m);
        }
        tolvern::Json j;
        j["sent"] = sent;
        j["without_address"] = without;
        j["failed"] = failed;
        return Reply::json(j);
    });

    r.get(M + "/speakers", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = visible(app, caller, ctx.match(1));
        tolvern::Json j;
        j["speakers"] = m.speakers;
        return Reply::json(j);
    });

    r.post(M + "/speakers", [&app, &processor](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Называть голоса");
        tolvern::Json names;
        try {
            // A missing field counts as an empty object. That is valid input: no voice changes,
            // but the meeting is still marked as named and may move on.
            names = tolvern::json_parse(ctx.fv("names", "{}"));
        } catch (const std::exception&) {
            throw HttpError(400, "Поле names — не JSON");
        }
        if (!names.is_object()) {
            throw HttpError(400, "Поле names должно быть объектом «голос → имя»");
        }
        if (m.speakers.empty()) {
            throw HttpError(409, "Голоса ещё не выделены: расшифровка не готова");
        }
        // Changes go into the local copy m, which is saved after the loop. An unknown label or a
        // name that is not text therefore refuses the whole request, and names handled before it
        // are not stored.
        for (const auto& [label, name] : names.items()) {
            if (!name.is_string()) {
                throw HttpError(400, "Имя голоса " + label + " — не текст");
            }
            bool found = false;
            for (auto& v : m.speakers) {
                if (v.value("label", "") == label) {
                    found = true;
                    std::string n = rules::trim(name.get<std::string>());
                    // Nothing is touched when the trimmed name is the same, so sending the full
                    // list again keeps by_voice for unchanged voices. A new name clears that mark
                    // and looks up known afresh. An empty name is accepted and makes the voice
                    // count in speakers_left again.
                    if (n != v.value("name", "")) {
                        v["name"] = n;
                        v["by_voice"] = nullptr;
                        v["known"] = processor.known_person(m.owner_id, n);
                    }
                }
            }
            if (!found) {
                throw HttpError(400, "Нет такого голоса: " + label);
            }
        }
        m.named = true;
        // Only these two statuses lead to a new summary. In other statuses the names are saved and
        // the status stays as it is.
        if (m.status == "needs_speakers" || m.status == "ready") {
            m.status = "summarizing";
            m.note.clear();
        }
        save_meeting(app, m);
        // The wake follows the save, so the processor sees the new names and status when it looks.
        processor.wake();
        return Reply::json(card_json(app, m, caller.me.id));
    });

    r.get(M + "/clip", [&app, &processor](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = visible(app, caller, ctx.match(1));
        // Parses a query value that must be a finite number and nothing more: "1.5s" stops after 3
        // of 4 characters and gives 400. stod also accepts "nan" and "inf"; NaN would make each
        // comparison in the range check below false and slip through, so isfinite is needed.
        auto real = [&](const char* name) {
            try {
                std::size_t used = 0;
                std::string text = ctx.qv(name);
                double v = std::stod(text, &used);
                if (used == text.size() && std::isfinite(v)) {
                    return v;
                }
            } catch (const std::exception&) {
            }
            throw HttpError(400, std::string("Неверное значение ") + name);
        };
        double start = real("start");
        double seconds = real("seconds");
        // Zero length is refused and exactly 120 seconds is allowed. The start is not compared
        // with the meeting's duration here.
        if (start < 0 || seconds <= 0 || seconds > 120) {
            throw HttpError(400, "Отрывок: начало не меньше 0, длина от 0 до 120 секунд");
        }
        return Reply::bytes(processor.clip(m, start, seconds, ctx.qv("speaker")), "audio/wav");
    });

    r.post(M + "/rebuild", [&app, &processor](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Пересобрать встречу");
        if (in_work(m.status)) {
            throw HttpError(409, "Встреча ещё в работе — пересобрать её можно после");
        }
        // Rebuilding starts from the stored transcript and skips recognition, so without one there
        // is nothing to work on.
        if (m.transcript.empty()) {
            throw HttpError(409, "Пересобирать не из чего: в записи нет расшифровки");
        }
        std::string profile = rules::trim(ctx.fv("profile"));
        {
            auto lock = app.lock();
            // The template must be a common one or the caller's own. Unlike upload, which falls
            // back to a default, an unknown key is an error here, as the template is the point of
            // the request.
            if (!app.db().integer(
                    "SELECT 1 FROM templates WHERE key = ? AND (owner_id IS NULL OR owner_id = ?)",
                    {profile, caller.me.id})) {
                throw HttpError(400, "Нет такого шаблона: " + profile);
            }
        }
        m.profile = profile;
        m.status = "summarizing";
        m.note = "пересобираю по шаблону";
        // Clears the error of an earlier attempt; save_meeting stores the unset value as NULL, and
        // the card shows null.
        m.error.reset();
        save_meeting(app, m);
        processor.wake();
        return Reply::json(card_json(app, m, caller.me.id));
    });

    r.get("/colleagues", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        return Reply::json(pairs_of(
            app, "SELECT login, name FROM employees WHERE id <> ? AND enabled = 1 ORDER BY name",
            {caller.me.id}));
    });

    r.get(M + "/shares", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = visible(app, caller, ctx.match(1));
        return Reply::json(
            pairs_of(app,
                     "SELECT e.login, e.name FROM shares s JOIN employees e ON "
                     "e.id = s.employee_id WHERE s.meeting_id = ? ORDER BY s.created",
                     {m.id}));
    });

    r.post(M + "/share", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Делиться встречей");
        std::string login = rules::trim(ctx.fv("login"));
        auto who = app.employee_by_login(login);
        // An unknown login and a disabled employee get the same answer.
        if (!who || !who->enabled) {
            throw HttpError(400, "Нет такого коллеги: " + login);
        }
        // The caller is the owner here, so this keeps a meeting from being shared with its own
        // author.
        if (who->id == caller.me.id) {
            throw HttpError(400, "Это ваша встреча — она и так вам видна");
        }
        auto lock = app.lock();
        // OR IGNORE lets a row that conflicts with an existing share pass without an error, and
        // the reply is the same as for a new one.
        app.db().run("INSERT OR IGNORE INTO shares(meeting_id, employee_id, created) VALUES(?,?,?)",
                     {m.id, who->id, now_iso()});
        tolvern::Json j;
        j["ok"] = true;
        j["login"] = who->login;
        return Reply::json(j);
    });

    r.del(M + "/share/([^/]+)", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = own(app, caller, ctx.match(1), "Закрывать доступ к встрече");
        auto who = app.employee_by_login(ctx.match(2));
        auto lock = app.lock();
        // run gives the number of deleted rows, so zero means there was no such share. Unlike
        // sharing, this does not check enabled, so access can also be taken back from a disabled
        // colleague.
        if (!who || app.db().run("DELETE FROM shares WHERE meeting_id = ? AND employee_id = ?",
                                 {m.id, who->id}) == 0) {
            throw HttpError(400, "Этому коллеге встреча и не была открыта");
        }
        return Reply::empty(204);
    });

    r.get(M + "/new-contacts", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        Meeting m = visible(app, caller, ctx.match(1));
        // People already known to the caller: shared contacts, the caller's own, and the
        // employees. For a shared meeting the result thus depends on who asks, not on the
        // meeting's owner.
        std::vector<rules::PersonRef> known;
        {
            auto lock = app.lock();
            auto q = app.db().query(
                "SELECT name, email FROM people WHERE scope = 'shared' OR owner_id = ?",
                {caller.me.id});
            while (q.next()) {
                known.push_back({q.text(0), q.text(1)});
            }
            auto e = app.db().query("SELECT name, email FROM employees");
            while (e.next()) {
                known.push_back({e.text(0), e.text(1)});
            }
        }
        tolvern::Json people = tolvern::Json::array();
        for (const Participant& p : parse_participants(m.participants)) {
            rules::PersonRef ref{p.name, p.email};
            // Equal names after folding are enough to count as known, even where same_person finds
            // no match, for example a participant written without an address.
            bool found = std::any_of(known.begin(), known.end(), [&](const rules::PersonRef& k) {
                return rules::same_person(ref, k) ||
                       (rules::fold(k.name) == rules::fold(p.name) && !p.name.empty());
            });
            if (!found) {
                people.push_back({{"name", p.name},
                                  {"company", p.company},
                                  {"position", ""},
                                  {"email", p.email}});
                // Adding the new person to the known list keeps a participant who appears on two
                // lines from being offered twice.
                known.push_back(ref);
            }
        }
        tolvern::Json j;
        j["people"] = people;
        return Reply::json(j);
    });
}

}  // namespace devserver
