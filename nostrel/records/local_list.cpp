/*
 * Builds plain-data rows for recordings that are still local, in two passes over the same root:
 * first the manifests, then the waiting upload tasks. The passes share a set of folder keys,
 * filled by the first and consulted by the second, so a folder with a listed manifest gets no
 * second row from its task. The remaining functions work on a single row: its label, its
 * shortening for display and the action it leads to.
 */
#include "nostrel/records/local_list.h"

#include <QDateTime>
#include <QString>
#include <set>

#include "nostrel/records/finishing.h"
#include "nostrel/records/outbox.h"
#include "nostrel/records/recordings_store.h"
#include "tolvern/files.h"

namespace nostrel::локальные {

namespace fs = std::filesystem;
namespace store = recordings_store;

namespace {

struct Описание {
    std::string_view state;
    std::string_view слова;
};

constexpr Описание ОПИСАНИЯ[] = {
    {store::DRAFT, "сохранено, ждёт оформления"},
    {store::INTERRUPTED, "запись оборвалась, файл сохранён"},
    {store::QUEUED, "ждёт отправки"},
    {store::RECORDING, "идёт запись"},
};

// A folder as a comparable text: the same folder written two ways (a "."
// part, a trailing separator) is still one folder.
std::string ключ_папки(const fs::path& folder) {
    return tolvern::path_text(folder.lexically_normal());
}

std::string имя_папки(const fs::path& folder) {
    fs::path f = folder;
    // A path ending in a separator has an empty last element, so "records/a/" steps up to
    // "records/a" and yields "a".
    if (!f.has_filename()) {
        f = f.parent_path();
    }
    return tolvern::path_text(f.filename());
}

}  // namespace

std::string описание(std::string_view state) {
    for (const auto& o : ОПИСАНИЯ) {
        if (o.state == state) {
            return std::string(o.слова);
        }
    }
    return {};
}

std::string метка_времени(std::string_view started_at) {
    const QString text =
        QString::fromUtf8(started_at.data(), static_cast<qsizetype>(started_at.size()));
    QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    if (!when.isValid()) {
        when = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    if (!when.isValid()) {
        return {};
    }
    // Text with an offset is shifted for display: "2024-05-04T11:00:00Z" reads "04.05 14:00" on a
    // clock at UTC+3. Text without one already counts as local and stays as written.
    if (when.timeSpec() != Qt::LocalTime) {
        when = when.toLocalTime();
    }
    return when.toString(QStringLiteral("dd.MM HH:mm")).toStdString();
}

std::vector<Строка> строки(const fs::path& root) {
    std::vector<Строка> out;
    std::set<std::string> named;
    for (const store::Found& found : store::all(root)) {
        const store::Manifest& m = found.manifest;
        const std::string state = store::Manifest::text(m.state);
        const std::string слова = описание(state);
        // A state without a description or a missing identifier drops the row before its folder is
        // recorded, so a task waiting in that folder can still be listed by the second loop.
        if (слова.empty() || !m.recording_id || m.recording_id->empty()) {
            continue;
        }
        if (m.folder) {
            named.insert(ключ_папки(*m.folder));
        }
        // Both paths are kept, since the folder stored in the manifest may differ from the one it
        // was found in.
        named.insert(ключ_папки(found.folder));
        std::string label = store::Manifest::text(m.title);
        if (label.empty()) {
            label = метка_времени(store::Manifest::text(m.started_at));
        }
        if (label.empty()) {
            label = имя_папки(found.folder);
        }
        std::string текст = label + " · " + слова;
        if (const std::string тишина = finishing::silence_verdict(found.folder); !тишина.empty()) {
            текст += " · " + тишина;
        }
        out.push_back({.id = *m.recording_id,
                       .текст = текст,
                       .состояние = state,
                       .owner = store::Manifest::text(m.owner)});
    }
    for (const outbox::Pending& task : outbox::waiting(root)) {
        if (named.count(ключ_папки(task.folder)) != 0) {
            continue;
        }
        const std::string label = task.title.empty() ? имя_папки(task.folder) : task.title;
        out.push_back({.id = std::string(finishing::LEGACY) + tolvern::path_text(task.folder),
                       .текст = label + " · " + ЖДЁТ_ВЛАДЕЛЬЦА,
                       .состояние = store::QUEUED,
                       .owner = {},
                       .старое_задание = true});
    }
    return out;
}

std::string подрезать(std::string_view text) {
    // Code points: the start of every character that is not a continuation byte.
    std::size_t characters = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // At this point i is the byte offset of character 32, the first to drop; with 35
            // two-byte Cyrillic letters that is 62. Texts of 32 to 34 characters set it too but
            // are returned whole below.
            if (characters == ДО_ОБРЕЗКИ) {
                cut = i;
            }
            ++characters;
        }
    }
    if (characters <= ДЛИНА_СТРОКИ) {
        return std::string(text);
    }
    return std::string(text.substr(0, cut)) + "…";
}

Дело что_делать(const Строка& строка) {
    // Rows of old tasks carry the queued state too, so the flag keeps them on the preparation
    // path.
    if (!строка.старое_задание && строка.состояние == store::QUEUED && !строка.owner.empty()) {
        return Дело::отправить_очередь;
    }
    return Дело::подготовить;
}

}  // namespace nostrel::локальные
