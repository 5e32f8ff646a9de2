// One recording: two track writers (the own microphone and the system sound)
// started together into a folder of their own, rolled back together when one
// cannot start, and stopped together so that a failure of one never leaves
// the other open. The recorder knows nothing about windows, the server or
// packing; the tray and the control channel drive it, on the UI thread.
//
// Layout of the records folder ("Записи" in the profile):
//   <start time "YYYY-MM-DD HH-MM-SS">[ <first 8 characters of the id>]/
//       микрофон.wav, система.wav   the tracks
//       управление.json             the manifest (written by the callers)
//       запись.opus                 the packed file (packing)
//       задание.json                the upload task (upload queue)
#pragma once

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/silent_side.h"

namespace nostrel::recorder {

// A recording that has run for more than this many hours is overdue.
inline constexpr int MAX_HOURS = 4;
inline constexpr std::int64_t MAX_SECONDS = MAX_HOURS * 3600;

// Track file names in a recording folder.
inline constexpr const char* MICROPHONE_FILE = "микрофон.wav";
inline constexpr const char* SYSTEM_FILE = "система.wav";

// A stopped recording.
struct Recording {
    std::filesystem::path folder;
    std::filesystem::path microphone_path;
    std::filesystem::path system_path;
    QDateTime started_at;      // the local wall-clock time of the start, whole seconds
    std::int64_t seconds = 0;  // whole seconds recorded, fraction dropped
    std::string recording_id;
    // The sides that were not heard (the silent-side rule), in the order found.
    std::vector<silent_side::Finding> silent_sides;

    bool operator==(const Recording&) const = default;
};

class RecorderError : public std::runtime_error {
public:
    explicit RecorderError(const std::string& text,
                           std::optional<Recording> recording = std::nullopt)
        : std::runtime_error(text), recording(std::move(recording)) {}
    // The recording that was stopped when tracks failed to stop.
    std::optional<Recording> recording;
};

// The folder name of a start time: 2026-09-14 10-03-27.
std::string folder_name(const QDateTime& start);

class Recorder {
public:
    using WallClock = std::function<QDateTime()>;
    using Monotonic = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` gives the local wall-clock time (start times and folder names);
    // `monotonic` measures how long a recording runs, so that a clock
    // correction or a change of daylight-saving time cannot make a recording
    // negative or end it early.
    Recorder(std::filesystem::path records, capture::WriterFactory factory, WallClock clock = {},
             Monotonic monotonic = {});
    ~Recorder();  // stops a running recording, ignoring errors
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts both tracks into a new folder and returns, with the recording
    // identifier, once both deliver sound; the track whose sound came later
    // starts with silence for the gap, so both run on one clock. Throws
    // RecorderError when a recording runs or the folder cannot be
    // made, and the writer's CaptureError when a track cannot start (nothing
    // keeps running then).
    std::string start(const capture::Device& microphone, const capture::Device& system);
    std::string start(const capture::DevicePair& pair) { return start(pair.first, pair.second); }

    // Stops both tracks. The recorder is idle afterwards, also when this
    // throws: RecorderError "Запись не идёт" while idle, or RecorderError with
    // the tracks' errors and the stopped Recording attached.
    Recording stop();

    // True when a recording runs and has passed MAX_HOURS.
    bool overdue() const;

    bool active() const { return current_.has_value(); }
    std::optional<QDateTime> started_at() const;
    std::string recording_id() const;
    std::optional<std::filesystem::path> current_folder() const;
    // What went wrong with a running track (a device that went away, a
    // write that failed), the tracks' texts joined by "; "; empty when all
    // is well or while idle.
    std::string track_problem() const;
    // Whole seconds the current recording has run; 0 while idle.
    std::int64_t elapsed_seconds() const;

    // How the last start went: when it was asked for and when each track's
    // first frame was captured (nothing for a writer that cannot tell).
    struct StartTiming {
        std::chrono::steady_clock::time_point asked;
        std::vector<std::optional<capture::TrackWriter::Moment>> first_frames;
    };
    const StartTiming& start_timing() const { return timing_; }

    // The levels of the microphone and the system track so far; empty
    // levels while idle.
    std::pair<capture::Hearing, capture::Hearing> hearing() const;
    // The silent-side rule brought up to date; the side it found just now
    // for the first time comes back once (to be announced).
    std::optional<silent_side::Side> look_for_silence();
    const silent_side::Watch& silence() const { return watch_; }

private:
    // How far apart the tracks' first sounds came, for the journal.
    std::string gap_text() const;

    struct Current {
        std::string id;
        std::filesystem::path folder;
        std::filesystem::path microphone;
        std::filesystem::path system;
        QDateTime started_at;
        std::chrono::steady_clock::time_point started;
    };

    std::filesystem::path records_;
    capture::WriterFactory factory_;
    WallClock clock_;
    Monotonic monotonic_;
    std::vector<std::unique_ptr<capture::TrackWriter>> writers_;
    std::optional<Current> current_;
    StartTiming timing_;
    silent_side::Watch watch_;
};

}  // namespace nostrel::recorder
