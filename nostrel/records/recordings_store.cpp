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

std::string random_hex32() {
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

std::string state_of(const Json& manifest) {
    auto it = manifest.find("state");
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) {
            out.push_back(it->path());
        }
    }
    std::sort(out.begin(), out.end(), name_after);
    return out;
}

Json build(const RecordingFacts& r, std::string_view state, const std::string& owner,
           const std::string& subject, const std::string& server) {
    fs::path microphone = r.microphone_path.empty() ? r.folder / tolvern::u8path(MICROPHONE_TRACK)
                                                    : r.microphone_path;
    fs::path system =
        r.system_path.empty() ? r.folder / tolvern::u8path(SYSTEM_TRACK) : r.system_path;
    Json m = Json::object();
    m["version"] = VERSION;
    m["recording_id"] = r.recording_id;
    m["state"] = std::string(state);
    m["folder"] = tolvern::path_text(r.folder);
    m["started_at"] = local_time_text(r.started_at);
    if (r.seconds) {
        m["seconds"] = *r.seconds;
    }
    m["microphone_path"] = tolvern::path_text(microphone);
    m["system_path"] = tolvern::path_text(system);
    m["owner"] = owner;
    m["subject"] = subject;
    m["server"] = server;
    return m;
}

}  // namespace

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

void save(const fs::path& folder, const Json& manifest) {
    if (auto old = load(folder)) {
        std::string before = state_of(*old);
        std::string after = state_of(manifest);
        int rank_before = state_rank(before);
        int rank_after = state_rank(after);
        if (rank_before >= 0 && rank_after >= 0 && rank_after < rank_before) {
            throw ManifestError("Состояние записи не возвращается назад: «" + before +
                                "» не сменяется на «" + after + "» (" + tolvern::path_text(folder) +
                                ")");
        }
    }
    fs::path target = folder / tolvern::u8path(MANIFEST);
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
        auto manifest = load(folder);
        if (manifest && text_member(*manifest, "recording_id") == recording_id) {
            return Found{folder, std::move(*manifest)};
        }
    }
    return std::nullopt;
}

std::vector<Found> all(const fs::path& root) {
    std::vector<Found> out;
    for (const fs::path& folder : subfolders(root)) {
        if (auto manifest = load(folder)) {
            out.push_back(Found{folder, std::move(*manifest)});
        }
    }
    return out;
}

std::string local_time_text(const QDateTime& when) {
    QDateTime local = when.toLocalTime();
    QDateTime fixed = local.toOffsetFromUtc(local.offsetFromUtc());
    QString text = fixed.toString(Qt::ISODate);
    // Qt writes "Z" for a zero offset; the manifest always carries the offset.
    if (text.endsWith(u'Z')) {
        text.chop(1);
        text += QStringLiteral("+00:00");
    }
    return text.toStdString();
}

Json active(const RecordingFacts& recording, const Settings& settings) {
    RecordingFacts running = recording;
    running.seconds.reset();
    Json m = build(running, RECORDING, settings.owner, settings.subject, settings.server);
    save(recording.folder, m);
    return m;
}

Json draft(const RecordingFacts& recording, const Settings& settings, std::string_view state) {
    std::string owner = settings.owner;
    std::string subject = settings.subject;
    std::string server = settings.server;
    // The owner fields of one recording come from one employee: from the
    // manifest when it names an owner, else all three from the settings.
    if (auto old = load(recording.folder); old && !text_member(*old, "owner").empty()) {
        owner = text_member(*old, "owner");
        subject = text_member(*old, "subject");
        if (std::string kept = text_member(*old, "server"); !kept.empty()) {
            server = kept;
        }
    }
    Json m = build(recording, state, owner, subject, server);
    save(recording.folder, m);
    return m;
}

}  // namespace nostrel::recordings_store
