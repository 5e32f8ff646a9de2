// Finishing a recording: the rules shared by the tray (which asks the person
// and shows the results) and the control actions (Parts 6.5, 8.1, 8.6).
//
// Starting and stopping with their manifest writes, marking recordings cut
// off by a crash, bringing a file in, preparing a saved recording again, and
// finishing: the upload task and the "queued" manifest. With them the rules
// that guard a recording: the owner check, the busy-folder marks, the
// never-backwards rule of the manifest, and the removal of a written task
// when its manifest cannot say "queued" (nothing is sent behind the person's
// back). No window is shown here; nothing here asks anybody.
#pragma once

#include <QDateTime>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/recorder.h"
#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/system/settings.h"
#include "tolvern/json_format.h"

namespace nostrel::finishing {

using recordings_store::Manifest;

// Where the sound of a finished meeting comes from.
inline constexpr const char* RECORDED = "recorded";
inline constexpr const char* UPLOADED = "uploaded";

// A step that was refused or failed. `code` is the control channel's code
// for it; the text is fit to show. `reason` is the bare text of
// the underlying failure, when there was one.
class Error : public std::runtime_error {
public:
    Error(std::string code, const std::string& text, std::string reason = {},
          tolvern::Json details = tolvern::Json::object())
        : std::runtime_error(text),
          code(std::move(code)),
          reason(std::move(reason)),
          details(std::move(details)) {}

    std::string code;
    std::string reason;
    tolvern::Json details;
};

// Runs slow work (copying a large file) and returns when it is done; the
// window side turns its event loop meanwhile. Empty: the work runs directly.
using Wait = std::function<void(const std::function<void()>&)>;

// --- The rules ---

// The owner check: the manifest names an owner other than the signed-in
// one, or a subject other than the signed-in one.
bool someone_elses(const Manifest& manifest, const Settings& settings);

// Whether the recording is queued or further along (never queued twice,
// never moved back).
bool queued_already(const Manifest& manifest);

// The folders whose finishing runs now: a second finish, upload or queueing
// of one of them is refused. Marks lift themselves when their guard goes,
// also after the marks themselves are gone.
class BusyFolders {
public:
    bool busy(const std::filesystem::path& folder) const;
    // Safe from any thread (the marks themselves belong to the GUI thread).
    bool any() const { return count_->load() > 0; }
    // Marks the folder busy for the lifetime of the guard; nothing when it
    // is busy already.
    std::shared_ptr<void> mark(const std::filesystem::path& folder);

private:
    std::shared_ptr<std::set<std::filesystem::path>> marks_ =
        std::make_shared<std::set<std::filesystem::path>>();
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

// --- Start and stop ---

recordings_store::RecordingFacts facts_of(const recorder::Recording& recording);

// Starts the recorder with the devices and writes the "recording" manifest.
// Error "RECORDING_FAILED" with the failure's text when the devices or the
// recorder fail; when the manifest cannot be written the recorder is stopped
// again and the Error is "RECORDING_STATE_FAILED", "Не удалось сохранить
// состояние записи: " and the error.
Manifest start(recorder::Recorder& recorder, const std::function<capture::DevicePair()>& devices,
               const Settings& settings);

// A stopped recording with its manifest.
struct Stopped {
    recorder::Recording recording;
    // The "draft" or "interrupted" manifest; nothing when it could not be
    // written (`manifest_error` says why).
    std::optional<Manifest> manifest;
    std::string manifest_error;
    // The recorder's error when the recording was cut off ("interrupted");
    // empty after a clean stop.
    std::string interruption;
};

// Stops the recorder and writes the manifest: "draft", or "interrupted"
// (and the silent-side verdict, when there is one)
// when stopping reported an error that carries the recording (with that
// error in `error` when `note_error` is set, as the command line has it).
// Error "NOT_RECORDING" with the recorder's text when there was nothing to
// stop.
Stopped stop(recorder::Recorder& recorder, const Settings& settings, bool note_error = false);

// The verdict of the silent-side rule, kept beside the manifest (whose keys
// stay as they are) so that it survives a restart until the recording is
// sent: "тишина.json" with the text and the findings.
inline constexpr const char* SILENCE_FILE = "тишина.json";
// Writes it when a side was not heard, and journals the verdict; nothing
// otherwise. A failure to write only goes to the journal.
void keep_silence(const recorder::Recording& recording);
// The kept verdict of a recording folder; empty when there is none.
std::string silence_verdict(const std::filesystem::path& folder);

// Marks the manifests left in "recording" by a crash "interrupted" (their
// tracks stay usable); journals each one.
void mark_cut_off(const std::filesystem::path& records, const Settings& settings);

// --- Bringing a file in ---

// The name of an import folder for a local time: "Загружено " and
// YYYY-MM-DD HH-MM-SS (the tray).
std::string import_name(const QDateTime& now);
// The same with six-digit microseconds after a "-" (the control channel),
// from the system clock.
std::string import_name_fine();

struct Imported {
    std::filesystem::path folder;
    std::filesystem::path copy;
    Manifest manifest;
    QDateTime start;
    bool exact = false;
};

// Brings a file in: a folder in `records` of the given name, or, when that
// name holds a recording already or is busy, the next free one
// ("… (2)", "… (3)", …); the file is copied there under its own name with its
// time stamps (the folder busy meanwhile), and the "draft" manifest is
// written with `source` "uploaded", `source_path`, the owner fields from the
// settings, `started_at` and `date_exact`. The start is `started_at` when
// given (exact), else the recording date inside the file (exact), else `now`.
// Errors: "IMPORT_FAILED", "Не удалось скопировать запись: " (the copy);
// "STATE_FAILED", "Не удалось сохранить состояние записи: " (the manifest).
Imported import_file(const std::filesystem::path& records, const std::filesystem::path& file,
                     const std::string& name, const QDateTime& now,
                     const std::optional<std::string>& started_at, const Settings& settings,
                     BusyFolders& busy, const Wait& wait = {});

// --- Finishing and queueing ---

// What goes into the upload task.
struct Task {
    std::string title;
    std::string profile;
    std::string participants;
    std::filesystem::path file;
    std::string started;
    std::string source = RECORDED;
    std::vector<outbox::Дорожка> tracks;
    bool auto_self = false;
};

// Puts the upload task into the folder (with the manifest's recording_id,
// owner and subject) and marks the manifest "queued" with the task's title,
// profile, participants, file and auto_self. The manifest is read again
// right before it is saved: one further along (an upload that finished
// meanwhile) keeps its state. When that save fails the task is removed
// again and the recording stays a draft. Returns the manifest as it is now
// (nothing for a folder without one). Errors: "QUEUE_FAILED", "Не удалось
// поставить запись в очередь: " (the task); "STATE_FAILED", "Не удалось
// сохранить состояние записи: " (the manifest; the task is gone again).
std::optional<Manifest> queue(const std::filesystem::path& folder, const Task& task);

// --- Preparing a saved recording again (the tray's prepare_local) ---

// The prefix of a history identifier for a folder with a task but no manifest.
inline constexpr const char* LEGACY = "legacy:";

// The folder of a "legacy:" identifier and its waiting task. Error
// "OUTSIDE" "Папка записи находится вне хранилища"; "NO_TASK" "Войдите и
// повторите подготовку записи" (no task, or nobody signed in).
std::pair<std::filesystem::path, outbox::Pending> legacy_task(const std::filesystem::path& records,
                                                              const std::string& id,
                                                              const Settings& settings);

// Gives an old task the signed-in owner, once the person confirmed it is
// theirs: a "queued" manifest with a new identifier, and the task again
// with that identifier and owner.
void adopt_legacy(const std::filesystem::path& folder, const outbox::Pending& task,
                  const Settings& settings);

// The saved recording of an identifier. Error "NOT_FOUND" "Локальная запись
// не найдена"; "NOT_OWNER" "Войдите под владельцем этой записи" (the owner
// check).
recordings_store::Found saved(const std::filesystem::path& records, const std::string& id,
                              const Settings& settings);

// Whether the recording names no owner yet (the person must confirm it is
// theirs first). Error "NOT_SIGNED_IN" "Сначала войдите через SSO" when it
// names none and nobody is signed in.
bool ownerless(const recordings_store::Found& found, const Settings& settings);

// Gives a recording without owner the signed-in one, once confirmed; a
// "queued" one has its task written again with that owner. Returns true
// when that finished the preparation (the task is there again). Error
// "NO_TASK" "Задание отправки не найдено"; file-system errors as they come.
bool claim(recordings_store::Found& found, const std::filesystem::path& records,
           const Settings& settings);

// What finishing a saved recording starts from.
struct Local {
    std::filesystem::path folder;
    // The file brought in; nothing for a recording.
    std::optional<std::filesystem::path> file;
    // The recording; nothing for a file brought in.
    std::optional<recorder::Recording> recording;
    QDateTime start;
    bool exact = true;
    std::string source = RECORDED;
};

// Reads what finishing needs from the manifest: the start (`started_at`, or
// now), the file brought in and its exactness, or the tracks and length.
// Error "BROKEN" "Не удалось открыть локальную запись: " and the reason (a
// missing member, an unreadable date, a missing file).
Local local(const recordings_store::Found& found);

}  // namespace nostrel::finishing
