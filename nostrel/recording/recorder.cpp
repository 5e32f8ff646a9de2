/*
 * Runs one recording at a time as two track writers that share a folder, a start moment and a
 * lifetime. start() makes the folder, starts the writers, pads the later track with silence and
 * only then fills current_, the optional that marks a running recording. writers_ holds the
 * microphone at index 0 and the system sound at index 1, and both gap_text() and hearing() rely on
 * that order. Names and start times come from the wall clock, durations from the monotonic one.
 * stop() takes the final silence findings, closes both writers and returns to idle before it
 * reports any error.
 */
#include "nostrel/recording/recorder.h"

#include <QUuid>
#include <system_error>
#include <utility>

#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace nostrel::recorder {

namespace {

constexpr const char* COMPONENT = "recorder";

std::string new_id() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Rebuilding the time from three fields sets the milliseconds to zero, so 10:03:27.640 becomes
// 10:03:27 and the stored start agrees with the folder name.
QDateTime whole_seconds(QDateTime t) {
    const QTime time = t.time();
    t.setTime(QTime(time.hour(), time.minute(), time.second()));
    return t;
}

// Makes the folder only when it did not exist yet.
bool make_new_folder(const fs::path& folder) {
    std::error_code error;
    // An existing directory gives false with a clear error code, so the code has to be checked to
    // tell a taken name from a failure.
    if (fs::create_directory(folder, error)) {
        return true;
    }
    if (error) {
        throw std::system_error(error, tolvern::path_text(folder));
    }
    return false;
}

}  // namespace

std::string folder_name(const QDateTime& start) {
    return start.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")).toStdString();
}

// Each clock is tested before it is moved from, so an empty function falls back to the system
// clock.
Recorder::Recorder(fs::path records, capture::WriterFactory factory, WallClock clock,
                   Monotonic monotonic)
    : records_(std::move(records)),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : WallClock([] { return QDateTime::currentDateTime(); })),
      monotonic_(monotonic ? std::move(monotonic)
                           : Monotonic([] { return std::chrono::steady_clock::now(); })) {}

// An exception that left a destructor would end the program, so the errors stop() throws go to the
// journal.
Recorder::~Recorder() {
    if (active()) {
        try {
            stop();
        } catch (const std::exception& e) {
            tolvern::journal::error(COMPONENT, std::string("Запись при выходе: ") + e.what());
        }
    }
}

std::string Recorder::start(const capture::Device& microphone, const capture::Device& system) {
    if (current_) {
        throw RecorderError("Запись уже идёт");
    }
    // Both clocks are read before the folder and the devices are touched, so the time the writers
    // need to start counts as recorded time.
    const QDateTime started_at = whole_seconds(clock_());
    const auto started = monotonic_();
    std::string id = new_id();

    const std::string name = folder_name(started_at);
    fs::path folder;
    try {
        fs::create_directories(records_);
        folder = records_ / tolvern::u8path(name);
        if (!make_new_folder(folder)) {
            // Another recording began in the same second.
            folder = records_ / tolvern::u8path(name + " " + id.substr(0, 8));
            // A new id is drawn together with each new name, which keeps the folder suffix equal
            // to the first 8 characters of the id that start() returns.
            while (!make_new_folder(folder)) {
                id = new_id();
                folder = records_ / tolvern::u8path(name + " " + id.substr(0, 8));
            }
        }
    } catch (const std::exception& e) {
        throw RecorderError(std::string("Не удалось создать папку записи: ") + e.what());
    }

    const fs::path microphone_path = folder / tolvern::u8path(MICROPHONE_FILE);
    const fs::path system_path = folder / tolvern::u8path(SYSTEM_FILE);
    timing_ = StartTiming{std::chrono::steady_clock::now(), {}};
    try {
        for (const auto& [device, path] :
             {std::pair{&microphone, &microphone_path}, std::pair{&system, &system_path}}) {
            // The writer is stored before it is started, so the rollback also calls stop() on the
            // one whose start threw.
            writers_.push_back(factory_());
            writers_.back()->start(*device, *path);
        }
        // One clock: the recording begins with the earliest first frame; a
        // track whose sound came later is given silence for the gap.
        for (auto& writer : writers_) {
            timing_.first_frames.push_back(writer->first_sound());
        }
        std::optional<capture::TrackWriter::Moment> earliest;
        for (const auto& first : timing_.first_frames) {
            if (first && (!earliest || *first < *earliest)) {
                earliest = first;
            }
        }
        // First frames at 100 ms and 340 ms give leads of 0 and 240 ms. A track without a known
        // first frame gets zero.
        for (std::size_t i = 0; i < writers_.size(); ++i) {
            const auto& first = timing_.first_frames[i];
            writers_[i]->begin_with_silence(first && earliest ? *first - *earliest
                                                              : std::chrono::nanoseconds(0));
        }
    } catch (...) {
        // Roll back: nothing may keep recording after a failed start.
        for (auto& writer : writers_) {
            // Each stop has its own try, so a failure in one writer does not skip the other, and
            // the rethrow below still carries the original start error.
            try {
                writer->stop();
            } catch (const std::exception& e) {
                tolvern::journal::error(
                    COMPONENT,
                    std::string("Не удалось остановить дорожку при откате старта: ") + e.what());
            }
        }
        writers_.clear();
        throw;
    }
    // Set last, so active() turns true only after both tracks have started.
    current_ = Current{id, folder, microphone_path, system_path, started_at, started};
    watch_ = silent_side::Watch();
    tolvern::journal::info(COMPONENT, "Запись начата: " + tolvern::path_text(folder) + gap_text());
    return id;
}

Recording Recorder::stop() {
    if (!current_) {
        throw RecorderError("Запись не идёт");
    }
    // The last word of the rule, while the levels are still there.
    look_for_silence();
    std::vector<std::string> errors;
    // Errors are collected instead of thrown here, so the second writer is stopped even when the
    // first one fails.
    for (auto& writer : writers_) {
        try {
            writer->stop();
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        }
    }
    writers_.clear();
    // Must be read before current_ is reset, because elapsed_seconds() returns 0 while idle.
    const std::int64_t seconds = elapsed_seconds();
    Current c = std::move(*current_);
    current_.reset();

    Recording r{c.folder, c.microphone, c.system, c.started_at, seconds, c.id, watch_.findings()};
    if (!errors.empty()) {
        std::string text;
        for (const std::string& e : errors) {
            text += (text.empty() ? "" : "; ") + e;
        }
        tolvern::journal::error(COMPONENT, "Запись остановлена с ошибкой: " + text);
        throw RecorderError(text, r);
    }
    tolvern::journal::info(COMPONENT, "Запись остановлена: " + std::to_string(seconds) + " с");
    return r;
}

// Compares at the clock's full precision: exactly 14400 s is not yet overdue, anything beyond is.
// It only reports; stopping is up to the caller.
bool Recorder::overdue() const {
    if (!current_) {
        return false;
    }
    return monotonic_() - current_->started > std::chrono::seconds(MAX_SECONDS);
}

std::optional<QDateTime> Recorder::started_at() const {
    if (!current_) {
        return std::nullopt;
    }
    return current_->started_at;
}

std::string Recorder::recording_id() const {
    return current_ ? current_->id : std::string();
}

std::optional<fs::path> Recorder::current_folder() const {
    if (!current_) {
        return std::nullopt;
    }
    return current_->folder;
}

std::string Recorder::track_problem() const {
    std::string text;
    for (const auto& writer : writers_) {
        const std::string problem = writer->ошибка();
        if (!problem.empty()) {
            text += (text.empty() ? "" : "; ") + problem;
        }
    }
    return text;
}

// The sign tells which track was late: microphone at 100 ms and system at 340 ms give +240, the
// system sound later. A gap under one millisecond truncates to 0 and yields no text.
std::string Recorder::gap_text() const {
    if (timing_.first_frames.size() != 2 || !timing_.first_frames[0] || !timing_.first_frames[1]) {
        return {};
    }
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                         *timing_.first_frames[1] - *timing_.first_frames[0])
                         .count();
    if (gap == 0) {
        return {};
    }
    return gap > 0 ? " (системный звук пришёл на " + std::to_string(gap) + " мс позже микрофона)"
                   : " (микрофон пришёл на " + std::to_string(-gap) + " мс позже системного звука)";
}

std::pair<capture::Hearing, capture::Hearing> Recorder::hearing() const {
    if (!current_ || writers_.size() != 2) {
        return {};
    }
    return {writers_[0]->hearing(), writers_[1]->hearing()};
}

// Advances the watch, so a side returned here is not returned again during this recording; stop()
// makes one last call and drops the result.
std::optional<silent_side::Side> Recorder::look_for_silence() {
    if (!current_) {
        return std::nullopt;
    }
    const auto [microphone, system] = hearing();
    return watch_.update(elapsed_seconds(), microphone, system);
}

std::int64_t Recorder::elapsed_seconds() const {
    if (!current_) {
        return 0;
    }
    const auto ran = monotonic_() - current_->started;
    // The cast drops the fraction, so 59.9 s counts as 59, and the lower bound covers an injected
    // clock that steps back.
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(ran).count());
}

}  // namespace nostrel::recorder
