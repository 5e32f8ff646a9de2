/*
 * Carries out named control commands with JSON arguments against the tray's recorder, records and
 * outbox. Commands that touch the tray run directly on the GUI thread, while server commands
 * become jobs holding a snapshot of what they need, so that a worker can run them. A recording
 * command yields a manifest, which finalize() turns into a queued task before flushing the tray.
 * An update takes two phases: the job leaves its lock in prepared_hold_, and
 * activate_prepared_update() takes it from there and launches the swap.
 */
#include "nostrel/ui/shell/client_control.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "nostrel/recording/silent_side.h"
#include "nostrel/records/finishing.h"
#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/server/client.h"
#include "nostrel/system/app.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/shell/nezamiraya.h"
#include "nostrel/ui/shell/tray.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::ui {

namespace {

using control::ControlError;
using recordings_store::Manifest;
using tolvern::string_member;

// One of these keys in the arguments of record.stop or record.import makes the command go straight
// on to finalize(), which still insists on title and profile.
const char* const META[] = {"title", "profile", "participants", "started_at", "auto_self"};

// A refusal of the finishing rules, under its code.
[[noreturn]] void refuse(const finishing::Error& e, bool retryable = false) {
    throw ControlError(e.code, e.what(), retryable, e.details);
}

// Present and not empty (0 and false count as present).
bool given(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && !it->is_null() &&
           !(it->is_string() && it->get<std::string>().empty());
}

// Reads a loosely typed value as a flag: 0, an empty string, an empty array or object and null are
// false. Text is judged by its length alone, so the string "false" is true.
bool truth(const Json& v) {
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() != 0;
    }
    if (v.is_string()) {
        return !v.get<std::string>().empty();
    }
    if (v.is_array() || v.is_object()) {
        return !v.empty();
    }
    return false;
}

// Takes an array of objects, which participants_text() formats, or ready text, which passes
// unchanged. Other values are dumped unless they count as false: 5 gives "5", and 0 gives an empty
// string.
std::string participants_of(const Json& args) {
    auto it = args.find("participants");
    if (it == args.end() || it->is_null()) {
        return {};
    }
    if (it->is_array()) {
        std::vector<тексты::Участник> rows;
        for (const auto& e : *it) {
            if (!e.is_object()) {
                throw std::runtime_error("Участник должен быть JSON-объектом");
            }
            rows.push_back(
                {string_member(e, "name"), string_member(e, "company"), string_member(e, "email")});
        }
        return тексты::participants_text(rows);
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return truth(*it) ? it->dump() : std::string();
}

Json pending_json(const outbox::Pending& p) {
    // Tracks go out as two-element arrays, not as an object, which keeps the order they have in
    // the pending item.
    Json tracks = Json::array();
    for (const auto& [name, file] : p.дорожки) {
        tracks.push_back(Json::array({name, file}));
    }
    return Json{{"folder", tolvern::path_text(p.folder)},
                {"title", p.title},
                {"profile", p.profile},
                {"participants", p.participants},
                {"path", tolvern::path_text(p.path)},
                {"started", p.started},
                {"source", p.source},
                {"дорожки", tracks},
                {"auto_self", p.auto_self},
                {"recording_id", p.recording_id},
                {"owner", p.owner},
                {"subject", p.subject}};
}

}  // namespace

// Presence alone counts, whatever the value: a lone "auto_self": false is metadata too, and leads
// to finalize(), which then names the missing fields.
bool has_metadata(const Json& args) {
    for (const char* key : META) {
        if (args.contains(key)) {
            return true;
        }
    }
    return false;
}

// The result refers into args, so args must outlive it. Null and an empty string count as missing,
// but 0 and false pass, which is why callers still check the type.
const Json& required_argument(const Json& args, const char* name) {
    if (!given(args, name)) {
        throw ControlError("INVALID_ARGUMENTS", std::string("Обязательный параметр: ") + name);
    }
    return args.at(name);
}

ClientControl::ClientControl(Tray& tray, std::optional<control::UpdatePlace> updates)
    : tray_(tray), updates_(std::move(updates)) {
    // Turns a member function into a callable over the arguments alone. The callables hold this,
    // so the table is valid just for this object at this address.
    auto bind = [this](Json (ClientControl::*f)(const Json&)) {
        return [this, f](const Json& args) { return (this->*f)(args); };
    };
    handlers_ = {
        {"status", bind(&ClientControl::status)},
        {"app.quit", bind(&ClientControl::app_quit)},
        {"record.start", bind(&ClientControl::record_start)},
        {"record.stop", bind(&ClientControl::record_stop)},
        {"record.finalize", bind(&ClientControl::record_finalize)},
        {"record.import", bind(&ClientControl::record_import)},
        {"outbox.list", bind(&ClientControl::outbox_list)},
        {"outbox.retry", bind(&ClientControl::outbox_retry)},
        {"updates.status", bind(&ClientControl::updates_status)},
    };
    // These are free functions that work from a snapshot. An action must stand in one table, not
    // both: execute() looks in handlers_ first and prepare() looks here first, so the two would
    // choose differently.
    server_handlers_ = {
        {"meetings.list", &control::meetings_list},
        {"meetings.get", &control::meetings_get},
        {"meetings.transcript", &control::meetings_transcript},
        {"speakers.list", &control::speakers_list},
        {"speakers.set", &control::speakers_set},
        {"letter.get", &control::letter_get},
        {"letter.update", &control::letter_update},
        {"letter.send", &control::letter_send},
        {"letter.send_preview", &control::letter_send_preview},
        {"updates.check", &control::updates_check},
        {"updates.install", &control::updates_prepare},
    };
}

Json ClientControl::execute(const std::string& action, const Json& arguments) {
    if (!arguments.is_object()) {
        throw ControlError("INVALID_ARGUMENTS", "Параметры должны быть JSON-объектом");
    }
    auto it = handlers_.find(action);
    if (it == handlers_.end()) {
        // A server action is prepared and run on the spot, so the caller's thread waits for the
        // whole request. Unknown names are refused inside prepare().
        return prepare(action, arguments)();
    }
    return it->second(arguments);
}

ClientControl::Job ClientControl::prepare(const std::string& action, const Json& arguments) {
    if (!arguments.is_object()) {
        throw ControlError("INVALID_ARGUMENTS", "Параметры должны быть JSON-объектом");
    }
    auto it = server_handlers_.find(action);
    if (it == server_handlers_.end()) {
        // The job goes back through execute() just for a name found in handlers_, so the two
        // methods cannot call each other endlessly. Such a job works on the tray directly;
        // background() answers false for these actions.
        if (handlers_.count(action) != 0) {
            return [this, action, arguments] { return execute(action, arguments); };
        }
        throw ControlError("UNKNOWN_ACTION", "Неизвестное действие: " + action);
    }
    // Everything the worker needs of the tray, taken here on the GUI thread.
    control::Snapshot snapshot;
    snapshot.client = tray_.client();
    const Tray* tray = &tray_;
    // Kept as a call, not a value: the job gets the answer of the moment it asks, not of the
    // moment it was prepared. The tray must outlive the job.
    snapshot.busy = [tray] { return tray->занят_для_обновления(); };
    snapshot.updates = update_place();
    // The job hands over its update lock here, possibly from another thread, hence the mutex. A
    // hold left by an earlier preparation is replaced, and activate_prepared_update() takes the
    // latest one.
    snapshot.keep_hold = [this](обновление::Захват&& hold) {
        std::lock_guard lock(prepared_mutex_);
        prepared_hold_.emplace(std::move(hold));
    };
    auto handler = it->second;
    // Handler, snapshot and arguments are captured by value, so the job does not depend on the
    // caller's JSON still being there when it runs.
    return [handler, snapshot, arguments] { return handler(snapshot, arguments); };
}

bool ClientControl::busy() const {
    return tray_.занят_для_обновления();
}

control::UpdatePlace ClientControl::update_place() const {
    // A place given to the constructor wins; otherwise a default one is built on each call with
    // the tray's environment.
    if (updates_) {
        return *updates_;
    }
    control::UpdatePlace place;
    place.среда = tray_.обновления();
    return place;
}

// Tells whether the action's job may leave the GUI thread. The actions of handlers_ get false. An
// unknown name gets true, which does no harm because prepare() refuses it before there is a job.
bool ClientControl::background(const std::string& action) const {
    if (action == "status" || action == "app.quit" || action == "updates.status") {
        return false;
    }
    if (action.rfind("record.", 0) == 0 || action.rfind("outbox.", 0) == 0) {
        return false;
    }
    return true;
}

Json ClientControl::activate_prepared_update(const Json& prepared) {
    // The lock of the first phase is let go when this ends, whatever happens.
    std::optional<обновление::Захват> hold;
    {
        // Moving the hold out and resetting the member gives the lock to this call alone: a second
        // activation finds nothing, and the lock ends with this function instead of staying in the
        // object.
        std::lock_guard lock(prepared_mutex_);
        if (prepared_hold_) {
            hold.emplace(std::move(*prepared_hold_));
            prepared_hold_.reset();
        }
    }
    const control::UpdatePlace place = update_place();
    const fs::path staging = tolvern::u8path(string_member(prepared, "staging"));
    const std::string available = string_member(prepared, "available");
    bool recorded = false;
    try {
        // Checked anew, because a recording or an upload may have begun while the update was being
        // prepared.
        if (busy()) {
            throw ControlError("BUSY", "Завершите запись или отправку файла перед обновлением");
        }
        обновление::начать_попытку(available);
        // Tells the handler below whether there is an attempt to close. A BUSY refusal comes
        // before this point, so it just clears the staging folder and records no launch failure.
        recorded = true;
        place.применить(place.программа, staging, обновление::КЛИЕНТ,
                        обновление::путь_результата());
    } catch (...) {
        обновление::прибраться(staging);
        if (recorded) {
            // A failure to write the outcome is journaled and goes no further, so the rethrow
            // below still passes on the error that stopped the update.
            try {
                обновление::завершить_попытку("launch_failed");
            } catch (const std::exception& e) {
                tolvern::journal::warning(
                    SHELL, std::string("Не удалось записать исход обновления: ") + e.what());
            }
        }
        throw;
    }
    // Nothing quits here, so the caller can get this answer first; quit_for_update() ends the
    // widget separately.
    return Json{{"state", "restarting"}, {"current", ВЕРСИЯ()}, {"available", available}};
}

void ClientControl::quit_for_update() {
    // The last look before quitting, on the GUI thread: a recording or an
    // upload that began after the answer keeps the widget running, and the
    // swap script gives up after its wait.
    if (tray_.recorder().active() || tray_.upload_running() || tray_.занят()) {
        tolvern::journal::warning(SHELL, "Выход для обновления отменён: идёт запись или отправка");
        return;
    }
    tolvern::journal::info(SHELL, "Выход для обновления");
    tray_.quit();
}

Json ClientControl::updates_status(const Json&) {
    control::check_update_place(update_place());
    return обновление::состояние_cli();
}

std::optional<std::string> ClientControl::server_error_text(const std::exception_ptr& error) const {
    // A refusal, or a server out of reach; an answer that cannot be read
    // stays the widget's own failure.
    const std::optional<окна::Отказ> отказ = окна::отказ_сервера(error);
    if (!отказ || отказ->ответ_не_понят) {
        return std::nullopt;
    }
    return отказ->текст.toStdString();
}

namespace {

// One track's levels while recording: the peak of the last second (and in
// dBFS), whether it has been nothing but digital silence, and how long ago
// it was last heard (null: not yet).
Json track_json(const capture::Hearing& h) {
    Json last_heard = nullptr;
    // Seconds are numbered from 0, so after 10 seconds the newest is number 9: last heard in 9
    // gives 0 seconds ago, in 6 gives 3. A negative last_heard means not heard yet and stays null.
    if (h.last_heard >= 0) {
        last_heard = std::max<std::int64_t>(0, h.seconds - 1 - h.last_heard);
    }
    Json dbfs = nullptr;
    // The logarithm of 0 is minus infinity, which JSON cannot hold, so silence gives null.
    // Otherwise the result is rounded to tenths: 0.3 gives -10.5. The level itself is rounded to
    // thousandths, so 0.0004 shows as 0 while dbfs still says -68.
    if (h.level > 0) {
        dbfs = std::round(20 * std::log10(h.level) * 10) / 10;
    }
    return Json{{"level", std::round(h.level * 1000) / 1000},
                {"dbfs", dbfs},
                {"digital_silence", h.digital_silence},
                {"heard_seconds_ago", last_heard},
                {"seconds", h.seconds}};
}

// The two tracks' levels and the silent-side verdict of the running
// recording (as of the tray's last look, at most a second old).
Json sound_json(const recorder::Recorder& rec) {
    // The three keys are present even with no recording, so a reader can test for null instead of
    // for a missing key.
    if (!rec.active()) {
        return Json{{"microphone", nullptr}, {"system", nullptr}, {"silent_side", nullptr}};
    }
    const auto [microphone, system] = rec.hearing();
    Json silent = nullptr;
    if (const auto side = rec.silence().now()) {
        silent = Json{{"side", silent_side::key(*side)}, {"text", silent_side::warning(*side)}};
    }
    return Json{{"microphone", track_json(microphone)},
                {"system", track_json(system)},
                {"silent_side", silent}};
}

}  // namespace

Json ClientControl::status(const Json&) {
    const auto& rec = tray_.recorder();
    Json started = nullptr;
    // Both conditions are needed: a start time the recorder may still hold after stopping must not
    // look like a running recording.
    if (auto at = rec.started_at(); rec.active() && at) {
        started = recordings_store::local_time_text(*at);
    }
    const Settings& s = tray_.settings();
    return Json{{"running", true},
                {"version", ВЕРСИЯ()},
                {"recording", {{"active", rec.active()}, {"started_at", started}}},
                {"outbox", {{"waiting", tray_.waiting()}}},
                {"session", {{"owner", s.owner}, {"author", s.author}, {"configured", s.ready()}}},
                {"ui", {{"panel_visible", tray_.panel_visible()}}},
                {"progress", progress::to_json(tray_.packing_progress(), tray_.upload_progress())},
                {"sound", sound_json(rec)}};
}

Json ClientControl::app_quit(const Json&) {
    if (tray_.recorder().active()) {
        throw ControlError("BUSY", "Сначала остановите запись");
    }
    Tray* tray = &tray_;
    // The delay leaves the event loop time to send the answer before the program ends. The tray is
    // the timer's context, so the call is dropped if the tray is gone by then.
    QTimer::singleShot(100, &tray_, [tray] { tray->quit(); });
    return Json{{"quitting", true}};
}

Json ClientControl::record_start(const Json&) {
    auto& rec = tray_.recorder();
    if (rec.active()) {
        throw ControlError("ALREADY_RECORDING", "Запись уже идёт", false,
                           Json{{"recording_id", rec.recording_id()}});
    }
    try {
        // The devices are passed as a call, so the tray is asked for them from inside
        // finishing::start() and not before it.
        Manifest m = finishing::start(
            rec, [this] { return tray_.devices(); }, tray_.settings());
        tray_.refresh();
        return m.to_json();
    } catch (const finishing::Error& e) {
        // Refreshed on failure as well, so the tray shows the recorder as the failed start left
        // it.
        tray_.refresh();
        refuse(e);
    }
}

Json ClientControl::record_stop(const Json& args) {
    auto& rec = tray_.recorder();
    std::string expected = string_member(args, "recording_id");
    // Without an id the running recording is meant. With none running, the id of a finished one
    // gets its manifest back, so a repeated stop that names its recording is answered and not
    // refused.
    if (expected.empty()) {
        expected = rec.active() ? rec.recording_id() : std::string();
    }
    if (!rec.active()) {
        if (!expected.empty()) {
            if (auto found = recordings_store::find(tray_.records(), expected)) {
                return found->manifest.to_json();
            }
        }
        throw ControlError("NOT_RECORDING", "Запись не идёт");
    }
    // Keeps a late command from stopping a newer recording than the one the caller had in mind. An
    // omitted id was filled in above and passes.
    if (expected != rec.recording_id()) {
        throw ControlError("RECORDING_CHANGED", "Указан не текущий идентификатор записи", false,
                           Json{{"active_recording_id", rec.recording_id()}});
    }
    finishing::Stopped stopped;
    try {
        stopped = finishing::stop(rec, tray_.settings(), true);
    } catch (const finishing::Error& e) {
        refuse(e);
    }
    tray_.refresh();
    if (!stopped.manifest) {
        // The recording stopped but its manifest could not be written.
        throw std::runtime_error(stopped.manifest_error);
    }
    // The recording has already stopped and has its manifest, which travels in the details so that
    // the caller can finalize it later; metadata sent with this command is not applied. The
    // manifest check has to come first, since it is dereferenced here.
    if (!stopped.interruption.empty()) {
        throw ControlError("RECORDING_INTERRUPTED", stopped.interruption, false,
                           Json{{"recording", stopped.manifest->to_json()}});
    }
    // save_only wins over metadata in the same command: the recording stays a draft, and
    // next_action names the command that completes it.
    const bool save_only = args.contains("save_only") && truth(args["save_only"]);
    if (save_only || !has_metadata(args)) {
        Json answer = stopped.manifest->to_json();
        answer["next_action"] = "record.finalize";
        return answer;
    }
    return finalize(*stopped.manifest, stopped.recording.folder, args);
}

Json ClientControl::record_finalize(const Json& args) {
    // An id that is not a string is searched for by its JSON text, so the number 12 finds "12".
    // required_argument() runs first, so the key is known to exist in both branches.
    const std::string id = required_argument(args, "recording_id").is_string()
                               ? args["recording_id"].get<std::string>()
                               : args["recording_id"].dump();
    auto& rec = tray_.recorder();
    if (rec.active() && rec.recording_id() == id) {
        // Its tracks are still being written: packing them now would send
        // half a meeting.
        throw ControlError("BUSY", "Сначала остановите запись");
    }
    auto found = recordings_store::find(tray_.records(), id);
    if (!found) {
        throw ControlError("NOT_FOUND", "Локальная запись не найдена");
    }
    return finalize(found->manifest, found->folder, args);
}

Json ClientControl::record_import(const Json& args) {
    const Json& raw = required_argument(args, "path");
    if (!raw.is_string()) {
        throw ControlError("INVALID_ARGUMENTS", "Обязательный параметр: path");
    }
    QString text = QString::fromStdString(raw.get<std::string>());
    // Just the caller's own home is expanded: "~/a.ogg" loses its first character and becomes the
    // home path plus "/a.ogg", while "~ivan/a.ogg" is taken as an ordinary relative path.
    if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/"))) {
        text = QDir::homePath() + text.mid(1);
    }
    fs::path path = fs::absolute(tolvern::u8path(text.toStdString()));
    std::error_code ec;
    // Resolves links and dot segments where it can; on an error the absolute path from above is
    // kept and the check below decides.
    if (fs::path canonical = fs::weakly_canonical(path, ec); !ec) {
        path = canonical;
    }
    // With an error code this does not throw: an unreadable path answers false, as a folder does,
    // and both end as NOT_FOUND.
    if (!fs::is_regular_file(path, ec)) {
        throw ControlError("NOT_FOUND", "Файл не найден: " + tolvern::path_text(path));
    }
    // The folder's name carries the microseconds; imports in one burst get
    // the next free name. A large file is copied while the event loop turns.
    std::optional<std::string> started;
    if (std::string given = string_member(args, "started_at"); !given.empty()) {
        started = given;
    }
    finishing::Imported imported;
    try {
        imported = finishing::import_file(
            tray_.records(), path, finishing::import_name_fine(), QDateTime::currentDateTime(),
            started, tray_.settings(), tray_.busy_folders(),
            [](const std::function<void()>& job) { не_замирая(job); });
    } catch (const finishing::Error& e) {
        // IMPORT_FAILED becomes a refusal under its own code; other finishing errors pass on
        // unchanged.
        if (e.code == "IMPORT_FAILED") {
            refuse(e);
        }
        throw;
    }
    // The import is done by now, so missing metadata is no error: it stays a draft until
    // record.finalize.
    if (!has_metadata(args)) {
        Json answer = imported.manifest.to_json();
        answer["next_action"] = "record.finalize";
        return answer;
    }
    return finalize(imported.manifest, imported.folder, args);
}

// The common end of stop, finalize and import. A manifest already queued is returned before the
// arguments are looked at, so a repeated command neither queues it twice nor fails for lack of
// metadata.
Json ClientControl::finalize(const Manifest& manifest, const fs::path& folder, const Json& args) {
    if (finishing::queued_already(manifest)) {
        return manifest.to_json();
    }
    // Both keys are checked before refusing, so the caller learns of all the gaps at once.
    Json missing = Json::array();
    for (const char* key : {"title", "profile"}) {
        if (!given(args, key)) {
            missing.push_back(key);
        }
    }
    if (!missing.empty()) {
        throw ControlError("INVALID_ARGUMENTS", "Не хватает метаданных записи", false,
                           Json{{"fields", missing}});
    }
    // Must be held before packing: the event loop turns meanwhile, and a second command for the
    // same folder could come in. That one is told BUSY and may retry. An exception below releases
    // the folder through the guard's destructor.
    auto guard = tray_.занять(folder);
    if (!guard) {
        throw ControlError("BUSY", "Эта запись уже готовится к отправке", true);
    }
    finishing::Task task;
    // Values that are not strings are kept as their JSON text, so a title of 2024 becomes "2024".
    task.title =
        args["title"].is_string() ? args["title"].get<std::string>() : args["title"].dump();
    task.profile =
        args["profile"].is_string() ? args["profile"].get<std::string>() : args["profile"].dump();
    // An uploaded file goes from its source path as it is; the two recorded tracks are first
    // packed into one file.
    if (manifest.source == finishing::UPLOADED) {
        task.file = manifest.source_path.value_or(fs::path());
    } else {
        try {
            const fs::path mic = manifest.microphone_path.value_or(fs::path());
            const fs::path sys = manifest.system_path.value_or(fs::path());
            const fs::path target = folder / tolvern::u8path("запись.opus");
            // The packer is taken from the tray beforehand, so the job itself does not touch the
            // tray. The task uses the path the packer returns, which need not be the target.
            auto pack_it = tray_.упаковщик();
            task.file = не_замирая([&] { return pack_it(mic, sys, target); });
        } catch (const std::exception& e) {
            throw ControlError("PACK_FAILED",
                               std::string("Не удалось упаковать запись: ") + e.what());
        }
    }
    task.participants = participants_of(args);
    task.started = string_member(args, "started_at");
    // The caller's start time wins, and the manifest's fills in when none is given.
    if (task.started.empty()) {
        task.started = Manifest::text(manifest.started_at);
    }
    task.source = Manifest::text(manifest.source);
    if (task.source.empty()) {
        task.source = RECORDED;
    }
    // A key that is present wins over the settings even when it is null, which reads as false;
    // just leaving it out brings in the person's setting.
    task.auto_self =
        args.contains("auto_self") ? truth(args["auto_self"]) : tray_.settings().auto_self;
    // A manifest that cannot say "queued" takes its task with it: the
    // recording stays a draft (the answer is INTERNAL_ERROR).
    auto now = finishing::queue(folder, task);
    // The folder is let go before the flush, so that flush() does not meet it still occupied by
    // this call.
    guard.reset();
    tray_.flush();
    // When queue() gives no manifest back, the answer is the one passed in, as it stood before
    // queueing.
    return (now ? *now : manifest).to_json();
}

Json ClientControl::outbox_list(const Json&) {
    Json items = Json::array();
    for (const auto& p : outbox::waiting(tray_.records())) {
        items.push_back(pending_json(p));
    }
    return Json{{"items", items}};
}

Json ClientControl::outbox_retry(const Json&) {
    tray_.flush();
    // accepted means that a flush was asked for, not that the items were delivered; waiting is the
    // count right after that call.
    return Json{{"accepted", true}, {"waiting", tray_.waiting()}};
}

}  // namespace nostrel::ui
