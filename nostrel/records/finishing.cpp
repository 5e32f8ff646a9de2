/*
 * Carries a recording through its life on disk: started, stopped or imported, then queued for
 * upload and later reopened. The state lives in two places in the recording's folder, the manifest
 * and the upload task, and most of the care here goes into the order in which the two are written.
 * Failures that end an operation leave as Error with a short code; side matters such as the
 * silence note are only journaled. For a stored recording, saved checks the owner first, then
 * ownerless and claim settle a missing one, and local yields the files to prepare.
 */
#include "nostrel/records/finishing.h"

#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "nostrel/recording/pack.h"
#include "nostrel/recording/silent_side.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::finishing {

namespace {

const char* const COMPONENT = "nostrel";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Asks the file system first, so links and different spellings of one folder match. equivalent
// fails when a path does not exist, for instance a folder about to be created; then the normalised
// absolute paths are compared as text.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) {
        return true;
    }
    return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

// Compares whole path components after resolving links and "..": with root /rec, /rec/a is inside,
// while /recent/a and /rec/../a are not. The root itself does not count as inside.
bool inside(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    fs::path f = fs::weakly_canonical(folder, ec);
    fs::path r = fs::weakly_canonical(root, ec);
    auto [ri, fi] = std::mismatch(r.begin(), r.end(), f.begin(), f.end());
    return ri == r.end() && f != r;
}

std::string new_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// wait, when given, must run the job to its end before returning and let its exceptions through:
// import_file passes a job that refers to its local variables and turns a failed copy into an
// Error.
void run(const Wait& wait, const std::function<void()>& job) {
    if (wait) {
        wait(job);
    } else {
        job();
    }
}

// The waiting task of a folder, if any.
std::optional<outbox::Pending> task_of(const fs::path& records, const fs::path& folder) {
    // Compared with same_folder, as the queue may spell the path differently. If several tasks
    // match, the last one stays.
    std::optional<outbox::Pending> task;
    for (auto& p : outbox::waiting(records)) {
        if (same_folder(p.folder, folder)) {
            task = p;
        }
    }
    return task;
}

// The facts a manifest of a running recording carries, for marking it cut
// off: the tracks stay where they are.
std::optional<recordings_store::RecordingFacts> facts_of(const recordings_store::Found& found) {
    recordings_store::RecordingFacts f;
    f.recording_id = Manifest::text(found.manifest.recording_id);
    f.folder = found.folder;
    f.started_at = QDateTime::fromString(q(Manifest::text(found.manifest.started_at)), Qt::ISODate);
    // Without an id or a readable start the recording cannot be described; mark_cut_off reports
    // that and goes on with the next one.
    if (f.recording_id.empty() || !f.started_at.isValid()) {
        return std::nullopt;
    }
    // A track the manifest does not name becomes an empty path, not a failure.
    f.microphone_path = found.manifest.microphone_path.value_or(fs::path());
    f.system_path = found.manifest.system_path.value_or(fs::path());
    return f;
}

}  // namespace

// --- The rules ---

bool someone_elses(const Manifest& manifest, const Settings& settings) {
    // An empty owner or subject in the manifest belongs to nobody and does not count as a
    // mismatch, so a recording made before sign-in passes. One filled field that differs is
    // enough: the same owner with another subject is still someone else's.
    const std::string owner = Manifest::text(manifest.owner);
    const std::string subject = Manifest::text(manifest.subject);
    return (!owner.empty() && owner != settings.owner) ||
           (!subject.empty() && subject != settings.subject);
}

bool queued_already(const Manifest& manifest) {
    // Compares ranks, not the state itself, so states ranked after "queued" count as well and are
    // not set back by a repeated queueing.
    return manifest.rank() >= recordings_store::state_rank(recordings_store::QUEUED);
}

bool BusyFolders::busy(const fs::path& folder) const {
    // A plain set lookup would miss another spelling of the same folder, so every mark is compared
    // until one matches.
    return std::any_of(marks_->begin(), marks_->end(),
                       [&](const fs::path& f) { return same_folder(f, folder); });
}

// Returns a handle that keeps the folder busy for as long as anyone holds a copy of it, or null
// when the folder is busy already. The set has no lock here, so marks must be set, asked about and
// dropped without overlapping; only the counter is atomic.
std::shared_ptr<void> BusyFolders::mark(const fs::path& folder) {
    if (busy(folder)) {
        return nullptr;
    }
    marks_->insert(folder);
    ++*count_;
    // The mark lifts itself when its last holder lets it go.
    struct Mark {
        Mark(std::weak_ptr<std::set<fs::path>> marks, std::shared_ptr<std::atomic<int>> count,
             fs::path folder)
            : marks(std::move(marks)), count(std::move(count)), folder(std::move(folder)) {}
        // A copied Mark would lift the mark and lower the counter twice; sharing goes through the
        // shared_ptr alone.
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() {
            // The set is held weakly: a mark that outlives it has nothing to erase. The counter is
            // held strongly, so lowering it always has a live target.
            if (auto m = marks.lock()) {
                m->erase(folder);
            }
            --*count;
        }
        std::weak_ptr<std::set<fs::path>> marks;
        std::shared_ptr<std::atomic<int>> count;
        fs::path folder;
    };
    return std::make_shared<Mark>(marks_, count_, folder);
}

// --- Start and stop ---

recordings_store::RecordingFacts facts_of(const recorder::Recording& r) {
    recordings_store::RecordingFacts f;
    f.recording_id = r.recording_id;
    f.folder = r.folder;
    f.started_at = r.started_at;
    f.seconds = r.seconds;
    f.microphone_path = r.microphone_path;
    f.system_path = r.system_path;
    return f;
}

// Two steps with separate errors: RECORDING_FAILED means that nothing was started,
// RECORDING_STATE_FAILED that sound was already being recorded but its state could not be saved.
// devices is called inside the first try, so failing to find the devices counts as a failed start.
Manifest start(recorder::Recorder& recorder, const std::function<capture::DevicePair()>& devices,
               const Settings& settings) {
    try {
        recorder.start(devices());
    } catch (const std::exception& e) {
        throw Error("RECORDING_FAILED", e.what(), e.what());
    }
    try {
        recordings_store::RecordingFacts f;
        f.recording_id = recorder.recording_id();
        f.folder = *recorder.current_folder();
        f.started_at = *recorder.started_at();
        return recordings_store::active(f, settings);
    } catch (const std::exception& e) {
        // A recording whose state was not saved is stopped again rather than left running. Trouble
        // while stopping is only journaled, so the caller gets the error that began it.
        try {
            recorder.stop();
        } catch (const std::exception& ignored) {
            tolvern::journal::warning(
                COMPONENT,
                std::string("Запись без состояния остановлена с ошибкой: ") + ignored.what());
        }
        throw Error("RECORDING_STATE_FAILED",
                    std::string("Не удалось сохранить состояние записи: ") + e.what(), e.what());
    }
}

// Writes the silence note into the recording's folder, where silence_verdict reads it back. An
// empty verdict writes no file, so a missing note means that no silent side was found or that the
// note could not be saved.
void keep_silence(const recorder::Recording& recording) {
    const std::string text = silent_side::verdict(recording.silent_sides, recording.seconds);
    if (text.empty()) {
        return;
    }
    tolvern::journal::warning(
        COMPONENT,
        "Тишина в записи " + tolvern::path_text(recording.folder.filename()) + ": " + text);
    tolvern::Json sides = tolvern::Json::array();
    for (const silent_side::Finding& f : recording.silent_sides) {
        // A side that never came back has back_at −1 in memory and null in the file: found at 20
        // and back at 65 gives 20 and 65, not back gives 20 and null.
        sides.push_back({{"side", silent_side::key(f.side)},
                         {"found_at", f.found_at},
                         {"back_at", f.back_at < 0 ? tolvern::Json() : tolvern::Json(f.back_at)},
                         {"digital_silence", f.digital}});
    }
    // The sound is already on the disk at this point, so a failed note is journaled and must not
    // turn the stop into a failure.
    try {
        tolvern::write_file_atomic(
            recording.folder / tolvern::u8path(SILENCE_FILE),
            tolvern::json_pretty(
                {{"verdict", text}, {"seconds", recording.seconds}, {"sides", sides}}));
    } catch (const std::exception& e) {
        tolvern::journal::warning(COMPONENT,
                                  std::string("Не удалось сохранить итог тишины: ") + e.what());
    }
}

// Returns the kept sentence, or an empty string for a missing file, damaged JSON or a "verdict"
// that is not text; callers cannot tell these apart.
std::string silence_verdict(const fs::path& folder) {
    const fs::path file = folder / tolvern::u8path(SILENCE_FILE);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return {};
    }
    try {
        const tolvern::Json kept = tolvern::json_parse(tolvern::read_file(file));
        if (kept.is_object() && kept.contains("verdict") && kept["verdict"].is_string()) {
            return kept["verdict"].get<std::string>();
        }
    } catch (const std::exception&) {
        // A damaged note is no verdict; the recording itself is untouched.
    }
    return {};
}

// Ends in one of three ways. A normal stop drafts the manifest; a RecorderError that carries a
// recording gives an INTERRUPTED draft with the reason in interruption; a RecorderError without
// one becomes NOT_RECORDING. Once there is a recording, a manifest that cannot be saved is
// reported in manifest_error instead of thrown, so the caller still gets the recording and its
// tracks.
Stopped stop(recorder::Recorder& recorder, const Settings& settings, bool note_error) {
    Stopped out;
    try {
        out.recording = recorder.stop();
    } catch (const recorder::RecorderError& e) {
        if (!e.recording) {
            throw Error("NOT_RECORDING", e.what(), e.what());
        }
        out.recording = *e.recording;
        // Done before the manifest is drafted, so the note is attempted even when the draft fails.
        keep_silence(out.recording);
        out.interruption = e.what();
        try {
            Manifest m = recordings_store::draft(facts_of(*e.recording), settings,
                                                 recordings_store::INTERRUPTED);
            // The draft is made first without the reason, then written again with it. If this
            // second write fails, manifest_error is filled and manifest is not.
            if (note_error) {
                m.error = e.what();
                recordings_store::write(e.recording->folder, m);
            }
            out.manifest = m;
        } catch (const std::exception& failure) {
            out.manifest_error = failure.what();
        }
        return out;
    }
    keep_silence(out.recording);
    try {
        out.manifest = recordings_store::draft(facts_of(out.recording), settings);
    } catch (const std::exception& e) {
        out.manifest_error = e.what();
    }
    return out;
}

// Takes each recording whose manifest still says RECORDING as cut off, so it must run while no
// recording is in progress under this root; a live one would be marked INTERRUPTED too.
void mark_cut_off(const fs::path& records, const Settings& settings) {
    for (const auto& found : recordings_store::all(records)) {
        if (found.manifest.state != recordings_store::RECORDING) {
            continue;
        }
        auto facts = facts_of(found);
        try {
            // Thrown inside the loop's own try, so an unusable manifest takes the same path as a
            // failed write: one journal line, and the remaining recordings are still handled.
            if (!facts) {
                throw std::runtime_error("в состоянии записи нет её начала");
            }
            const QDateTime last_written =
                QFileInfo(QString::fromStdString(tolvern::path_text(
                              found.folder / tolvern::u8path(recordings_store::MICROPHONE_TRACK))))
                    .lastModified();
            // The length is estimated from the last write to the microphone track: started at
            // 10:00:00 and last written at 10:42:30 gives 2550 seconds. A file time before the
            // start gives 0, and so does a missing track, since secsTo returns 0 for an invalid
            // date.
            facts->seconds =
                std::llround(std::max<qint64>(0, facts->started_at.secsTo(last_written)));
            recordings_store::draft(*facts, settings, recordings_store::INTERRUPTED);
            tolvern::journal::info(COMPONENT, "Оборванная запись отмечена: " +
                                                  tolvern::path_text(found.folder.filename()));
        } catch (const std::exception& e) {
            tolvern::journal::warning(COMPONENT, "Не удалось отметить оборванную запись " +
                                                     tolvern::path_text(found.folder) + ": " +
                                                     e.what());
        }
    }
}

// --- Bringing a file in ---

std::string import_name(const QDateTime& now) {
    // The time is written with dashes because the name becomes a folder and Windows allows no
    // colon in file names.
    return "Загружено " + now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")).toStdString();
}

std::string import_name_fine() {
    using namespace std::chrono;
    // One clock reading serves both the seconds and the fraction; two readings could fall on
    // either side of a second and no longer belong together.
    const auto since = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    const QDateTime now =
        QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(since).count()).toLocalTime();
    const long long micro = since.count() % 1000000;
    // Padded to six digits so that names sort by time: 1234 microseconds become "-001234".
    return import_name(now) + "-" + QString::number(micro).rightJustified(6, u'0').toStdString();
}

Imported import_file(const fs::path& records, const fs::path& file, const std::string& name,
                     const QDateTime& now, const std::optional<std::string>& started_at,
                     const Settings& settings, BusyFolders& busy, const Wait& wait) {
    // A name holding a recording, or one being filled right now, is taken:
    // the next free one follows, so that no import replaces another's
    // manifest or upload task.
    auto holds_recording = [](const fs::path& f) {
        // Only a manifest or a task makes a folder taken. A folder left by a failed copy has
        // neither, so its name is used again and the copy below replaces the leftover file.
        std::error_code ec;
        return fs::exists(f / tolvern::u8path(recordings_store::MANIFEST), ec) ||
               fs::exists(f / tolvern::u8path(outbox::TASK), ec);
    };
    Imported out;
    out.folder = records / tolvern::u8path(name);
    // Tries "name", then "name (2)", "name (3)" and so on. The busy check covers an import still
    // copying, whose folder has no manifest yet.
    for (int n = 2; holds_recording(out.folder) || busy.busy(out.folder); ++n) {
        out.folder = records / tolvern::u8path(name + " (" + std::to_string(n) + ")");
    }
    // A video of several gigabytes takes a while: the folder is busy
    // meanwhile.
    auto guard = busy.mark(out.folder);
    out.copy = out.folder / file.filename();
    try {
        fs::create_directories(out.folder);
        // The copy also gets the source's modification time, which copy_file does not promise to
        // keep. The folder stays marked until this function returns or throws, so an import begun
        // during a long copy gets another name.
        run(wait, [&] {
            fs::copy_file(file, out.copy, fs::copy_options::overwrite_existing);
            fs::last_write_time(out.copy, fs::last_write_time(file));
        });
    } catch (const std::exception& e) {
        throw Error("IMPORT_FAILED", std::string("Не удалось скопировать запись: ") + e.what(),
                    e.what());
    }
    Manifest& m = out.manifest;
    m.version = recordings_store::VERSION;
    m.recording_id = new_id();
    m.state = recordings_store::DRAFT;
    m.folder = out.folder;
    m.source = UPLOADED;
    m.source_path = out.copy;
    m.owner = settings.owner;
    m.subject = settings.subject;
    m.server = settings.server;
    m.write_in_order({"version", "recording_id", "state", "folder", "source", "source_path",
                      "owner", "subject", "server", "started_at", "date_exact"});
    // The start comes from the caller if given, else from the creation time inside the file, else
    // it is now. Only the first two set exact, which tells later steps whether the date can be
    // relied on.
    out.start = now;
    if (started_at) {
        out.start = QDateTime::fromString(q(*started_at), Qt::ISODate);
        out.exact = true;
    } else {
        try {
            const std::string stamp = pack::creation_time(out.copy);
            if (!stamp.empty()) {
                // Tried with fractions of a second first, then without; a stamp that fits neither
                // is journaled and the start stays now.
                QDateTime parsed = QDateTime::fromString(q(stamp), Qt::ISODateWithMs);
                if (!parsed.isValid()) {
                    parsed = QDateTime::fromString(q(stamp), Qt::ISODate);
                }
                if (parsed.isValid()) {
                    out.start = parsed.toLocalTime();
                    out.exact = true;
                    tolvern::journal::info(COMPONENT, "Дата записи взята из файла: " + stamp);
                } else {
                    tolvern::journal::info(COMPONENT, "В файле странная дата: " + stamp);
                }
            }
        } catch (const std::exception& e) {
            // An unreadable date does not spoil the import: the copy is complete, and the start
            // stays now with exact false.
            tolvern::journal::info(COMPONENT,
                                   std::string("Дата записи не прочиталась: ") + e.what());
        }
    }
    // A date given by the caller is written as given.
    m.started_at = started_at ? *started_at : recordings_store::local_time_text(out.start);
    m.date_exact = out.exact;
    // Comes after the manifest's text was set, so only the returned start falls back to now; a
    // date given by the caller stays in the manifest as it was written.
    if (!out.start.isValid()) {
        out.start = now;
    }
    try {
        recordings_store::write(out.folder, m);
    } catch (const std::exception& e) {
        throw Error("STATE_FAILED",
                    std::string("Не удалось сохранить состояние записи: ") + e.what(), e.what());
    }
    return out;
}

// --- Finishing and queueing ---

std::optional<Manifest> queue(const fs::path& folder, const Task& task) {
    // Read here only for the id, owner and subject that go into the task; a folder without a
    // manifest is queued with these empty.
    auto manifest = recordings_store::read(folder);
    // The task is written before the manifest changes, so a failure here leaves the recording in
    // the state it had.
    try {
        outbox::put(folder, task.title, task.profile, task.participants, task.file, task.started,
                    task.source, task.tracks, task.auto_self,
                    manifest ? Manifest::text(manifest->recording_id) : std::string(),
                    manifest ? Manifest::text(manifest->owner) : std::string(),
                    manifest ? Manifest::text(manifest->subject) : std::string());
    } catch (const std::exception& e) {
        throw Error("QUEUE_FAILED",
                    std::string("Не удалось поставить запись в очередь: ") + e.what(), e.what());
    }
    // Read again right before saving: an upload that finished in between
    // keeps "uploaded" and its meeting number.
    manifest = recordings_store::read(folder);
    // Nothing is written in either case: without a manifest the result is empty, and one already
    // at "queued" or beyond comes back as read.
    if (!manifest || queued_already(*manifest)) {
        return manifest;
    }
    Manifest m = *manifest;
    m.state = recordings_store::QUEUED;
    m.title = task.title;
    m.profile = task.profile;
    m.participants = task.participants;
    m.path = task.file;
    m.auto_self = task.auto_self;
    try {
        recordings_store::write(folder, m);
    } catch (const std::exception& e) {
        // Without a queued manifest the recording stays a draft: the task
        // goes again so that nothing is sent behind the person's back.
        std::error_code ec;
        // If the removal fails too, that is only journaled; the caller is told about the manifest,
        // the failure that came first.
        fs::remove(folder / tolvern::u8path(outbox::TASK), ec);
        if (ec) {
            tolvern::journal::warning(
                COMPONENT,
                "Не удалось убрать задание " + tolvern::path_text(folder) + ": " + ec.message());
        }
        throw Error("STATE_FAILED",
                    std::string("Не удалось сохранить состояние записи: ") + e.what(), e.what());
    }
    return m;
}

// --- Preparing a saved recording ---

std::pair<fs::path, outbox::Pending> legacy_task(const fs::path& records, const std::string& id,
                                                 const Settings& settings) {
    // The id is the LEGACY prefix followed by the folder's path, and the prefix is cut off by
    // length alone, so callers must pass only ids that begin with it.
    const std::string prefix = LEGACY;
    const fs::path folder = fs::absolute(tolvern::u8path(id.substr(prefix.size())));
    // The path comes out of the id's text, so it is checked against the storage root before
    // anything is looked up by it.
    if (!inside(folder, records)) {
        throw Error("OUTSIDE", "Папка записи находится вне хранилища");
    }
    auto task = task_of(records, folder);
    // A missing task and settings that are not ready share one error, whose text asks for both
    // remedies: sign in and try again.
    if (!task || !settings.ready()) {
        throw Error("NO_TASK", "Войдите и повторите подготовку записи");
    }
    return {folder, *task};
}

// Gives a folder known only by its upload task a manifest of its own, already QUEUED. The same new
// id goes into the manifest and the rewritten task, which ties the two together. The manifest is
// written first: if that fails, the old task is still as it was and the adoption can be repeated.
void adopt_legacy(const fs::path& folder, const outbox::Pending& task, const Settings& settings) {
    const std::string rid = new_id();
    Manifest m;
    m.version = recordings_store::VERSION;
    m.recording_id = rid;
    m.state = recordings_store::QUEUED;
    m.folder = folder;
    m.title = task.title;
    m.started_at = task.started;
    m.owner = settings.owner;
    m.subject = settings.subject;
    m.server = settings.server;
    m.source = task.source;
    m.path = task.path;
    m.write_in_order({"version", "recording_id", "state", "folder", "title", "started_at", "owner",
                      "subject", "server", "source", "path"});
    recordings_store::write(folder, m);
    outbox::put(folder, task.title, task.profile, task.participants, task.path, task.started,
                task.source, task.дорожки, task.auto_self, rid, settings.owner, settings.subject);
}

// The common entry to a stored recording by id: it must exist and must not belong to someone else.
// One without an owner passes, which is what ownerless and claim are for.
recordings_store::Found saved(const fs::path& records, const std::string& id,
                              const Settings& settings) {
    auto found = recordings_store::find(records, id);
    if (!found) {
        throw Error("NOT_FOUND", "Локальная запись не найдена");
    }
    if (someone_elses(found->manifest, settings)) {
        throw Error("NOT_OWNER", "Войдите под владельцем этой записи");
    }
    return *found;
}

// Answers whether the recording still has to be claimed. True comes only with settings that are
// ready, so claim never writes an empty identity on the strength of this answer; otherwise it
// throws and asks for sign-in.
bool ownerless(const recordings_store::Found& found, const Settings& settings) {
    if (!Manifest::text(found.manifest.owner).empty()) {
        return false;
    }
    if (!settings.ready()) {
        throw Error("NOT_SIGNED_IN", "Сначала войдите через SSO");
    }
    return true;
}

// Writes the signed-in owner into the manifest, and into found itself through the reference. True
// means that a waiting task was rewritten as well, false that the recording was not in the queued
// state and had no task to change.
bool claim(recordings_store::Found& found, const fs::path& records, const Settings& settings) {
    Manifest& m = found.manifest;
    m.owner = settings.owner;
    m.subject = settings.subject;
    recordings_store::write(found.folder, m);
    if (m.state != recordings_store::QUEUED) {
        return false;
    }
    // A queued recording's task carries its own copy of owner and subject, so it has to be put
    // again with the new ones. The manifest is saved by now: if no task is found, the owner stays
    // recorded although this throws.
    auto task = task_of(records, found.folder);
    if (!task) {
        throw Error("NO_TASK", "Задание отправки не найдено");
    }
    outbox::put(found.folder, task->title, task->profile, task->participants, task->path,
                task->started, task->source, task->дорожки, task->auto_self,
                Manifest::text(m.recording_id), settings.owner, settings.subject);
    return true;
}

// Turns a manifest into what preparation needs: one file for an upload, two tracks for a recording
// made here. Each file is checked on the disk first, so a missing one is reported by name before
// any work starts.
Local local(const recordings_store::Found& found) {
    const Manifest& m = found.manifest;
    auto broken = [](const std::string& reason) {
        return Error("BROKEN", "Не удалось открыть локальную запись: " + reason, reason);
    };
    Local out;
    out.folder = found.folder;
    out.start = QDateTime::currentDateTime();
    // No start at all means now; a start that is present but unreadable is an error, so a damaged
    // date is not quietly replaced.
    if (auto s = Manifest::text(m.started_at); !s.empty()) {
        out.start = QDateTime::fromString(q(s), Qt::ISODate);
        if (!out.start.isValid()) {
            throw broken("непонятная дата начала «" + s + "»");
        }
    }
    // Tells two failures apart: the manifest lacks the field, or it names a file that is not
    // there.
    auto need = [&](const std::optional<fs::path>& member, const char* key) {
        if (!member) {
            throw broken(std::string("в описании записи нет «") + key + "»");
        }
        if (!fs::is_regular_file(*member)) {
            throw broken("нет файла " + tolvern::path_text(*member));
        }
        return *member;
    };
    // Any source other than UPLOADED, a missing one included, is treated as recorded here and must
    // have both tracks.
    if (m.source == UPLOADED) {
        out.file = need(m.source_path, "source_path");
        out.exact = m.date_exact.value_or(false);
        out.source = UPLOADED;
        return out;
    }
    recorder::Recording r;
    r.folder = found.folder;
    r.microphone_path = need(m.microphone_path, "microphone_path");
    r.system_path = need(m.system_path, "system_path");
    r.started_at = out.start;
    // A manifest without a length gives 0 seconds, so 0 here can mean "not known".
    r.seconds = m.seconds.value_or(0);
    r.recording_id = Manifest::text(m.recording_id);
    out.recording = r;
    out.source = RECORDED;
    return out;
}

}  // namespace nostrel::finishing
