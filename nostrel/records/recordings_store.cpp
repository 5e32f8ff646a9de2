/*
 * Keeps one JSON manifest per recording folder and guards how far its state may move. Reading goes
 * from `load`, which turns the file into a JSON object, through `Manifest::from_json` into typed
 * members; writing goes back through `to_json` into `save`. `active` and `draft` build a fresh
 * record from the recorder's facts and the settings and store it on that same path, so the rank
 * check in `save` covers them too. `find` and `all` scan the subfolders of a root and skip those
 * without a usable manifest. Nothing is cached between calls: the file on disk is the only shared
 * state.
 */
#include "nostrel/records/recordings_store.h"

#include <QUuid>
#include <algorithm>
#include <system_error>

#include "tolvern/files.h"

#ifdef _WIN32
#include <QString>
#endif

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::recordings_store {

namespace {

// Id128 gives the UUID as 32 hex digits without braces or dashes, so it can go straight into a
// file name.
std::string random_hex32() {
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

// A missing state and one that is not a string both come back as empty text, which `state_rank`
// puts at -1.
std::string state_of(const Json& manifest) {
    auto it = manifest.find("state");
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "Greater" comes first, which makes `std::sort` order the folders descending. The comparison must
// stay strict: with >= equal names would break the ordering `std::sort` requires.
bool name_after(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    QString x = QString::fromStdString(tolvern::path_text(a.filename()));
    QString y = QString::fromStdString(tolvern::path_text(b.filename()));
    return QString::compare(x, y, Qt::CaseInsensitive) > 0;
#else
    return tolvern::path_text(a.filename()) > tolvern::path_text(b.filename());
#endif
}

// The immediate subfolders of root, by name descending.
std::vector<fs::path> subfolders(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A root that is missing or cannot be opened sets `ec` and gives an empty list. An error while
    // stepping ends the scan, and the folders found so far are still returned.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one entry whose kind cannot be determined is passed over
        // without ending the whole scan.
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) {
            out.push_back(it->path());
        }
    }
    std::sort(out.begin(), out.end(), name_after);
    return out;
}

// Fills only the members a recorder can know. The rest, such as title or meeting_id, stay unset
// and are therefore not written.
Manifest build(const RecordingFacts& r, std::string_view state, const std::string& owner,
               const std::string& subject, const std::string& server) {
    fs::path microphone = r.microphone_path.empty() ? r.folder / tolvern::u8path(MICROPHONE_TRACK)
                                                    : r.microphone_path;
    fs::path system =
        r.system_path.empty() ? r.folder / tolvern::u8path(SYSTEM_TRACK) : r.system_path;
    Manifest m;
    m.version = VERSION;
    m.recording_id = r.recording_id;
    m.state = std::string(state);
    m.folder = r.folder;
    m.started_at = local_time_text(r.started_at);
    // May be unset, in which case the manifest gets no "seconds" member at all.
    m.seconds = r.seconds;
    m.microphone_path = microphone;
    m.system_path = system;
    m.owner = owner;
    m.subject = subject;
    m.server = server;
    return m;
}

// How one member of the manifest is read and written: a value of the
// expected kind becomes the field, anything else is kept as it is.
bool take(const Json& v, std::optional<std::string>& field) {
    if (!v.is_string()) {
        return false;
    }
    field = v.get<std::string>();
    return true;
}

bool take(const Json& v, std::optional<fs::path>& field) {
    if (!v.is_string()) {
        return false;
    }
    field = tolvern::u8path(v.get<std::string>());
    return true;
}

// A fractional number such as 12.5 is refused, so `from_json` keeps it untouched instead of
// cutting it to 12.
bool take(const Json& v, std::optional<long long>& field) {
    if (!v.is_number_integer()) {
        return false;
    }
    field = v.get<long long>();
    return true;
}

bool take(const Json& v, std::optional<bool>& field) {
    if (!v.is_boolean()) {
        return false;
    }
    field = v.get<bool>();
    return true;
}

Json give(const std::string& v) {
    return v;
}

Json give(const fs::path& v) {
    return tolvern::path_text(v);
}

Json give(long long v) {
    return v;
}

Json give(bool v) {
    return v;
}

// Calls `visit(name, field)` for every member of the record, in the order
// new manifests are written.
template <class M, class Visit>
void members(M& m, Visit&& visit) {
    visit("version", m.version);
    visit("recording_id", m.recording_id);
    visit("state", m.state);
    visit("folder", m.folder);
    visit("started_at", m.started_at);
    visit("seconds", m.seconds);
    visit("microphone_path", m.microphone_path);
    visit("system_path", m.system_path);
    visit("owner", m.owner);
    visit("subject", m.subject);
    visit("server", m.server);
    visit("source", m.source);
    visit("source_path", m.source_path);
    visit("date_exact", m.date_exact);
    visit("error", m.error);
    visit("title", m.title);
    visit("profile", m.profile);
    visit("participants", m.participants);
    visit("path", m.path);
    visit("auto_self", m.auto_self);
    visit("meeting_id", m.meeting_id);
}

}  // namespace

// Each key is recorded in `order_`, and its value lands either in a typed member or in `kept_`.
// For {"seconds": "12", "x": 1} `seconds` stays unset because its value is text, both values go to
// `kept_`, and `order_` is seconds, x.
Manifest Manifest::from_json(const Json& object) {
    Manifest m;
    if (!object.is_object()) {
        return m;
    }
    // Named members, not a structured binding: the lambda below captures
    // them, which clang does not allow for bindings.
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        const Json& value = item.value();
        m.order_.push_back(key);
        bool known = false;
        members(m, [&](const char* name, auto& field) {
            if (!known && key == name) {
                known = take(value, field);
            }
        });
        if (!known) {
            m.kept_[key] = value;
        }
    }
    return m;
}

// Writes in three passes: the recorded order, then the members set since, then leftovers of
// `kept_`. `put` ignores a key that is already out, so the first pass to reach a key fixes its
// place.
Json Manifest::to_json() const {
    Json out = Json::object();
    auto put = [&](const std::string& key) {
        if (out.contains(key)) {
            return;
        }
        bool typed = false;
        members(*this, [&](const char* name, const auto& field) {
            // A set member wins over a kept value of the same name. If "seconds" was read as text
            // and the field is later set to 90, 90 is written in the old position.
            if (!typed && key == name && field) {
                out[key] = give(*field);
                typed = true;
            }
        });
        if (!typed) {
            if (auto it = kept_.find(key); it != kept_.end()) {
                out[key] = *it;
            }
        }
    };
    for (const std::string& key : order_) {
        put(key);
    }
    members(*this, [&](const char* name, const auto&) { put(name); });
    // Matters when `write_in_order` has replaced the recorded order: kept keys missing from the
    // new list would otherwise be lost.
    for (const auto& [key, value] : kept_.items()) {
        put(key);
    }
    return out;
}

int Manifest::rank() const {
    return state ? state_rank(*state) : -1;
}

std::optional<Manifest> read(const fs::path& folder) {
    auto object = load(folder);
    if (!object) {
        return std::nullopt;
    }
    return Manifest::from_json(*object);
}

void write(const fs::path& folder, const Manifest& manifest) {
    save(folder, manifest.to_json());
}

// "draft" and "interrupted" share a rank, so either may replace the other. The order of these
// numbers is what `save` compares.
int state_rank(std::string_view state) {
    if (state == RECORDING) {
        return 0;
    }
    if (state == DRAFT || state == INTERRUPTED) {
        return 1;
    }
    if (state == QUEUED) {
        return 2;
    }
    if (state == UPLOADED) {
        return 3;
    }
    return -1;
}

// The state on disk is checked before anything is written, so a refused save leaves the old
// manifest as it was.
void save(const fs::path& folder, const Json& manifest) {
    if (auto old = load(folder)) {
        std::string before = state_of(*old);
        std::string after = state_of(manifest);
        int rank_before = state_rank(before);
        int rank_after = state_rank(after);
        // Both ranks must be known for a refusal. Replacing "queued" with "draft" compares 1 < 2
        // and throws; "draft" to "interrupted" is 1 against 1 and passes. A missing or unknown
        // state on either side gives -1 and is not held back.
        if (rank_before >= 0 && rank_after >= 0 && rank_after < rank_before) {
            throw ManifestError("Состояние записи не возвращается назад: «" + before +
                                "» не сменяется на «" + after + "» (" + tolvern::path_text(folder) +
                                ")");
        }
    }
    fs::path target = folder / tolvern::u8path(MANIFEST);
    // The temporary file sits in the same folder so that the rename stays within one file system,
    // and its random part keeps two writers from sharing a temporary file.
    fs::path temporary =
        folder / tolvern::u8path(std::string(".") + MANIFEST + "." + random_hex32() + ".tmp");
    tolvern::write_file_atomic(target, tolvern::json_pretty(manifest), temporary);
}

std::optional<Json> load(const fs::path& folder) {
    try {
        std::string text = tolvern::read_file(folder / tolvern::u8path(MANIFEST));
        Json value = tolvern::json_parse(text);
        if (!value.is_object()) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Found> find(const fs::path& root, std::string_view recording_id) {
    for (const fs::path& folder : subfolders(root)) {
        auto manifest = read(folder);
        // A manifest without a recording_id matches nothing, not even an empty id, because an
        // unset optional is unequal to any value. With duplicate ids the folder whose name sorts
        // last wins.
        if (manifest && manifest->recording_id == recording_id) {
            return Found{folder, std::move(*manifest)};
        }
    }
    return std::nullopt;
}

std::vector<Found> all(const fs::path& root) {
    std::vector<Found> out;
    for (const fs::path& folder : subfolders(root)) {
        if (auto manifest = read(folder)) {
            out.push_back(Found{folder, std::move(*manifest)});
        }
    }
    return out;
}

std::string local_time_text(const QDateTime& when) {
    QDateTime local = when.toLocalTime();
    // A plain local time would be printed without its offset. Fixing the offset first makes Qt
    // append it: 07:03:27 UTC in a +03:00 zone becomes 10:03:27+03:00.
    QDateTime fixed = local.toOffsetFromUtc(local.offsetFromUtc());
    QString text = fixed.toString(Qt::ISODate);
    // Qt writes "Z" for a zero offset; the manifest always carries the offset.
    if (text.endsWith(u'Z')) {
        text.chop(1);
        text += QStringLiteral("+00:00");
    }
    return text.toStdString();
}

Manifest active(const RecordingFacts& recording, const Settings& settings) {
    // `seconds` is cleared on a copy, so a value the caller passed does not reach the manifest and
    // the caller's record stays unchanged.
    RecordingFacts running = recording;
    running.seconds.reset();
    Manifest m = build(running, RECORDING, settings.owner, settings.subject, settings.server);
    // Throws ManifestError if the folder already holds a manifest of a later state, for instance
    // "draft".
    write(recording.folder, m);
    return m;
}

Manifest draft(const RecordingFacts& recording, const Settings& settings, std::string_view state) {
    std::string owner = settings.owner;
    std::string subject = settings.subject;
    std::string server = settings.server;
    // The owner fields of one recording come from one employee: from the
    // manifest when it names an owner, else all three from the settings.
    if (auto old = read(recording.folder); old && !Manifest::text(old->owner).empty()) {
        owner = Manifest::text(old->owner);
        // Taken even when empty: the subject in the settings may belong to a different employee
        // than the owner kept here. Only an empty server falls back to the settings.
        subject = Manifest::text(old->subject);
        if (std::string kept = Manifest::text(old->server); !kept.empty()) {
            server = kept;
        }
    }
    Manifest m = build(recording, state, owner, subject, server);
    write(recording.folder, m);
    return m;
}

}  // namespace nostrel::recordings_store
