// Recording manifests: the state file "управление.json" of each recording folder.
//
// A manifest names the recording (a stable identifier), its owner and how far
// it got: "recording" → "draft" or "interrupted" → "queued" → "uploaded" (a
// file brought in starts at "draft"). A manifest never moves backwards: `save`
// refuses to replace a manifest with one of an earlier state.
#pragma once

#include <QDateTime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nostrel/system/settings.h"
#include "tolvern/json_format.h"

namespace nostrel::recordings_store {

inline constexpr const char* MANIFEST = "управление.json";
inline constexpr int VERSION = 1;

inline constexpr const char* RECORDING = "recording";
inline constexpr const char* DRAFT = "draft";
inline constexpr const char* INTERRUPTED = "interrupted";
inline constexpr const char* QUEUED = "queued";
inline constexpr const char* UPLOADED = "uploaded";

// The track files of a recording folder.
inline constexpr const char* MICROPHONE_TRACK = "микрофон.wav";
inline constexpr const char* SYSTEM_TRACK = "система.wav";

// A save that would move a manifest back to an earlier state.
class ManifestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How far a state is along the road: 0 "recording", 1 "draft" and
// "interrupted", 2 "queued", 3 "uploaded"; -1 for anything else.
int state_rank(std::string_view state);

// Writes the object to a temporary file ".управление.json.<32 hex>.tmp" in the
// folder and renames it over the manifest. Creates the folder with its
// parents. File-system errors reach the caller; ManifestError when the
// manifest in the folder is further along than `manifest`'s state.
void save(const std::filesystem::path& folder, const tolvern::Json& manifest);

// The manifest object of a folder; nothing when the file is missing, cannot
// be read, is not UTF-8 JSON or holds something other than an object.
// Never throws.
std::optional<tolvern::Json> load(const std::filesystem::path& folder);

// One manifest "управление.json", read into its members. Every member is optional,
// as readers must take them: a member the file lacks stays empty and is not
// written. Members this record does not know, or that carry a value of
// another kind than it expects, are kept as they are, and the members keep
// the order they came in: a manifest read and written back is the same file
// byte for byte. Members set on a record that was not read come after the
// read ones in the order new manifests are written.
struct Manifest {
    std::optional<long long> version;
    std::optional<std::string> recording_id;
    std::optional<std::string> state;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> started_at;
    std::optional<long long> seconds;
    std::optional<std::filesystem::path> microphone_path;
    std::optional<std::filesystem::path> system_path;
    std::optional<std::string> owner;
    std::optional<std::string> subject;
    std::optional<std::string> server;
    std::optional<std::string> source;
    std::optional<std::filesystem::path> source_path;
    std::optional<bool> date_exact;
    std::optional<std::string> error;
    std::optional<std::string> title;
    std::optional<std::string> profile;
    std::optional<std::string> participants;
    std::optional<std::filesystem::path> path;
    std::optional<bool> auto_self;
    std::optional<long long> meeting_id;

    // The one reader: the members of a manifest object (anything but an
    // object reads as an empty manifest).
    static Manifest from_json(const tolvern::Json& object);
    // The one writer: the manifest object, as `save` writes it.
    tolvern::Json to_json() const;

    // For a record that was not read: its members are written in this order
    // (others after them, in the order of the table).
    void write_in_order(std::vector<std::string> keys) { order_ = std::move(keys); }

    // A member's text, empty when the member is missing.
    static std::string text(const std::optional<std::string>& member) {
        return member.value_or(std::string());
    }
    // The rank of `state` (state_rank; -1 without one).
    int rank() const;

    // The same manifest object, members in the same order.
    bool operator==(const Manifest& other) const { return to_json() == other.to_json(); }

private:
    // The members in the order they were read, and those kept as they are.
    std::vector<std::string> order_;
    tolvern::Json kept_ = tolvern::Json::object();
};

// The manifest of a folder, read (`load`); nothing as for `load`.
std::optional<Manifest> read(const std::filesystem::path& folder);
// Writes the manifest (`save`, with its errors and the never-backwards rule).
void write(const std::filesystem::path& folder, const Manifest& manifest);

struct Found {
    std::filesystem::path folder;
    Manifest manifest;
};

// The first immediate subfolder of `root` whose manifest carries this
// recording_id, in the order of `all`.
std::optional<Found> find(const std::filesystem::path& root, std::string_view recording_id);

// The readable manifests of the immediate subfolders of `root`, by folder
// name descending (code points; without regard to case on Windows).
std::vector<Found> all(const std::filesystem::path& root);

// What a manifest says of one recording: the recorder's running recording
// (`seconds` not yet known) or a stopped one.
struct RecordingFacts {
    std::string recording_id;
    std::filesystem::path folder;
    QDateTime started_at;  // local wall-clock time
    std::optional<long long> seconds;
    // Empty: "микрофон.wav" and "система.wav" in the folder.
    std::filesystem::path microphone_path;
    std::filesystem::path system_path;
};

// Local time in ISO 8601 with whole seconds and the local offset,
// e.g. 2026-09-14T10:03:27+03:00.
std::string local_time_text(const QDateTime& when);

// Builds, saves and returns the "recording" manifest of a recording that has
// just started, the owner fields from the settings.
Manifest active(const RecordingFacts& recording, const Settings& settings);

// Builds, saves and returns the manifest of a stopped recording in the given
// state ("draft" or "interrupted"). `owner`, `subject` and `server` come from
// the manifest already in the folder when it has them, else from the
// settings. Keys not listed here are dropped.
Manifest draft(const RecordingFacts& recording, const Settings& settings,
               std::string_view state = DRAFT);

}  // namespace nostrel::recordings_store
