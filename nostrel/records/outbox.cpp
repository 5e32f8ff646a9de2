/*
 * Keeps upload tasks as JSON files beside the audio they describe and sends them to the server. A
 * task is written by put, turned back into a checked Pending by read_task, and gathered by scan,
 * which both waiting and flush build on. A task file that cannot be read becomes a Broken entry
 * and does not stop the listing. In flush each readable task passes an owner check, a check of its
 * audio, the upload, the manifest update and finally the removal of the task file; that file's
 * presence is what keeps a recording in the queue.
 */
#include "nostrel/records/outbox.h"

#include <QUuid>
#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "nostrel/records/recordings_store.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::outbox {

namespace {

constexpr const char* COMPONENT = "outbox";

// A file name that stays inside the task's folder: one plain path element.
bool plain_file_name(const std::string& name) {
    // The explicit length 3 makes the NUL byte part of the searched set; without it the literal
    // would end before that byte.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
        return false;
    }
    // This catches what the separator search lets through, such as a Windows drive prefix:
    // "C:a.wav" has a root name and is refused.
    fs::path p = tolvern::u8path(name);
    return !p.has_root_name() && !p.has_root_directory() && p.filename() == p;
}

std::string checked_name(const std::string& name, const char* member) {
    if (!plain_file_name(name)) {
        throw std::runtime_error(std::string("«") + member + "» — не имя файла в папке записи: «" +
                                 name + "»");
    }
    return name;
}

std::string folder_name(const fs::path& folder) {
    return tolvern::path_text(folder.filename());
}

using Entry = std::variant<Pending, Broken>;

std::vector<fs::path> task_folders(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A root that is missing or cannot be opened gives an end iterator, so the result is an empty
    // list and no exception. An error midway ends the walk and keeps the folders found so far.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && fs::exists(it->path() / tolvern::u8path(TASK), kind)) {
            out.push_back(it->path());
        }
    }
    // Directory iteration has no defined order; sorting by path text makes the tasks come out the
    // same way on each pass.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return tolvern::path_text(a) < tolvern::path_text(b);
    });
    return out;
}

// All tasks are read before the caller handles the first one, so flush works on a snapshot: a task
// put into another folder during a long upload waits for the next pass.
std::vector<Entry> scan(const fs::path& root) {
    std::vector<Entry> out;
    for (const fs::path& folder : task_folders(root)) {
        try {
            out.emplace_back(read_task(folder));
        } catch (const std::exception& e) {
            out.emplace_back(Broken{folder / tolvern::u8path(TASK), e.what()});
        }
    }
    return out;
}

}  // namespace

void put(const fs::path& folder, const std::string& title, const std::string& profile,
         const std::string& participants, const fs::path& path, const std::string& started,
         const std::string& source, const std::vector<Дорожка>& дорожки, bool auto_self,
         const std::string& recording_id, const std::string& owner, const std::string& subject) {
    Json tracks = Json::array();
    for (const auto& [name, file] : дорожки) {
        // Only the last path element is stored, so "D:/rec/mic.wav" becomes "mic.wav" and is later
        // looked up in the task's own folder. The audio must therefore lie there.
        tracks.push_back(
            {{"name", name}, {"file", tolvern::path_text(tolvern::u8path(file).filename())}});
    }
    Json task = Json::object();
    task["title"] = title;
    task["profile"] = profile;
    task["participants"] = participants;
    task["path"] = tolvern::path_text(path.filename());
    task["started"] = started;
    task["source"] = source;
    task["tracks"] = tracks;
    task["auto_self"] = auto_self;
    task["recording_id"] = recording_id;
    task["owner"] = owner;
    task["subject"] = subject;
    // A random part in the temporary name keeps two writes to the same folder from sharing one
    // temporary file.
    std::string hex = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    tolvern::write_file_atomic(
        folder / tolvern::u8path(TASK), tolvern::json_pretty(task),
        folder / tolvern::u8path(std::string(".") + TASK + "." + hex + ".tmp"));
}

Pending read_task(const fs::path& folder) {
    std::string text = tolvern::read_file(folder / tolvern::u8path(TASK));
    Json task;
    try {
        task = tolvern::json_parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
    if (!task.is_object()) {
        throw std::runtime_error("в файле не объект JSON");
    }
    Pending p;
    p.folder = folder;
    p.title = tolvern::member_text(task, "title");
    p.profile = tolvern::member_text(task, "profile", "letter");
    p.participants = tolvern::member_text(task, "participants");
    p.started = tolvern::member_text(task, "started");
    p.source = tolvern::member_text(task, "source", "uploaded");
    // A missing or null list means a single-file task; a value of another type breaks the task
    // instead of being taken for "no tracks".
    if (auto it = task.find("tracks"); it != task.end() && !it->is_null()) {
        if (!it->is_array()) {
            throw std::runtime_error("«tracks» — не список");
        }
        for (const Json& t : *it) {
            if (!t.is_object()) {
                throw std::runtime_error("в «tracks» не объект");
            }
            // Names are checked on reading as well, because the file may hold something put would
            // not write: "../a.wav" throws, and scan turns the task into a Broken entry.
            p.дорожки.emplace_back(tolvern::member_text(t, "name"),
                                   checked_name(tolvern::member_text(t, "file"), "file"));
        }
    }
    // A task with tracks never sends "path": without one it is the folder,
    // as the default has it. Without tracks it must name the file to send.
    const std::string path = tolvern::member_text(task, "path");
    // A non-empty "path" is checked even when there are tracks, so a bad one still makes the task
    // unreadable.
    p.path = path.empty() && !p.дорожки.empty()
                 ? folder
                 : folder / tolvern::u8path(checked_name(path, "path"));
    auto flag = task.find("auto_self");
    // Only a JSON true switches this on; a string "true" or the number 1 counts as false.
    p.auto_self = flag != task.end() && flag->is_boolean() && flag->get<bool>();
    p.recording_id = tolvern::member_text(task, "recording_id");
    p.owner = tolvern::member_text(task, "owner");
    p.subject = tolvern::member_text(task, "subject");
    if (p.recording_id.empty() || p.owner.empty() || p.subject.empty()) {
        if (auto manifest = recordings_store::read(folder)) {
            using recordings_store::Manifest;
            // The task's own values win and the manifest fills just the gaps: with an owner but no
            // subject in the task, only the subject is taken from it.
            for (auto [value, kept] : {std::pair{&p.recording_id, &manifest->recording_id},
                                       std::pair{&p.owner, &manifest->owner},
                                       std::pair{&p.subject, &manifest->subject}}) {
                if (value->empty()) {
                    *value = Manifest::text(*kept);
                }
            }
        }
    }
    return p;
}

std::vector<Pending> waiting(const fs::path& root) {
    std::vector<Broken> ignored;
    return waiting(root, ignored);
}

// Unreadable tasks are appended to the caller's list, which is not cleared first.
std::vector<Pending> waiting(const fs::path& root, std::vector<Broken>& broken) {
    std::vector<Pending> out;
    for (Entry& e : scan(root)) {
        if (auto* p = std::get_if<Pending>(&e)) {
            out.push_back(std::move(*p));
        } else {
            broken.push_back(std::move(std::get<Broken>(e)));
        }
    }
    return out;
}

Pass flush(const fs::path& root, const client::Client& client, const client::Sent& sent) {
    namespace journal = tolvern::journal;
    const Settings& settings = client.settings();
    Pass pass;
    for (Entry& entry : scan(root)) {
        if (auto* broken = std::get_if<Broken>(&entry)) {
            // Reported here, once a pass; it waits for nobody, so it is not
            // counted as left.
            journal::warning(COMPONENT, "Задание " + tolvern::path_text(broken->file) +
                                            " не читается: " + broken->error);
            continue;
        }
        const Pending& task = std::get<Pending>(entry);

        // 1. Only the owner's own recordings go, under the owner's account.
        // The manifest guards as well: a recording it gives to another
        // employee waits, whatever its task file says.
        std::string kept_owner, kept_subject;
        // The manifest is read again although read_task may have used it, because there it only
        // fills empty members and a different owner in it would go unnoticed.
        if (auto manifest = recordings_store::read(task.folder)) {
            kept_owner = recordings_store::Manifest::text(manifest->owner);
            kept_subject = recordings_store::Manifest::text(manifest->subject);
        }
        // An empty task owner always waits, while an empty subject or an empty manifest value does
        // not block. With the task and the settings naming "a" but the manifest naming "b", the
        // task stays.
        if (task.owner.empty() || task.owner != settings.owner ||
            (!task.subject.empty() && task.subject != settings.subject) ||
            (!kept_owner.empty() && kept_owner != settings.owner) ||
            (!kept_subject.empty() && kept_subject != settings.subject)) {
            journal::warning(
                COMPONENT, "Задание " + folder_name(task.folder) + " ждёт входа владельца записи");
            ++pass.left;
            continue;
        }

        // 2. The audio must still be there.
        std::vector<client::Track> tracks;
        for (const auto& [name, file] : task.дорожки) {
            tracks.push_back({name, task.folder / tolvern::u8path(file)});
        }
        bool gone = false;
        // A failed lookup does not count as missing, since a missing file costs the task its place
        // in the queue; a drive that gives an error must not do that.
        auto missing = [](const fs::path& p) {
            std::error_code ec;
            bool there = fs::exists(p, ec);
            return !ec && !there;
        };
        if (tracks.empty()) {
            gone = missing(task.path);
        } else {
            // One missing track is enough to drop the whole task, as the tracks are sent together.
            gone = std::any_of(tracks.begin(), tracks.end(),
                               [&](const client::Track& t) { return missing(t.file); });
        }
        if (gone) {
            journal::warning(COMPONENT, "Нет записи для задания " +
                                            tolvern::path_text(task.folder) + ", убираю");
            std::error_code ignored;
            fs::remove(task.folder / tolvern::u8path(TASK), ignored);
            continue;
        }
        // A folder in place of the audio would go up as an empty file.
        auto unreadable = [](const fs::path& p) {
            // Here a failed lookup does count, the opposite of the test above: the task is kept,
            // but nothing is sent.
            std::error_code ec;
            return !fs::is_regular_file(p, ec);
        };
        if (tracks.empty() ? unreadable(task.path)
                           : std::any_of(tracks.begin(), tracks.end(), [&](const client::Track& t) {
                                 return unreadable(t.file);
                             })) {
            // The exception leaves flush, so later tasks are not tried in this pass and its counts
            // are not returned.
            throw std::runtime_error("Файл записи не читается: задание " +
                                     folder_name(task.folder));
        }

        // 3. Upload.
        client::MeetingCard card;
        try {
            if (tracks.empty()) {
                card =
                    client.send(task.path, task.title, task.profile, task.participants,
                                task.started, task.source, task.auto_self, task.recording_id, sent);
            } else {
                card = client.send_tracks(tracks, task.title, task.profile, task.participants,
                                          task.started, task.source, task.auto_self,
                                          task.recording_id, sent);
            }
        } catch (const client::ServerError& e) {
            journal::info(COMPONENT, "Задание " + folder_name(task.folder) + " ждёт: " + e.what());
            ++pass.left;
            continue;
        }

        // 4. Done: the manifest says so, the task goes, the audio stays.
        if (auto manifest = recordings_store::read(task.folder)) {
            // The manifest is saved before the task file goes. In the reverse order, a failed save
            // would leave a recording marked as queued with no task behind it.
            manifest->state = recordings_store::UPLOADED;
            manifest->meeting_id = card.id;
            recordings_store::write(task.folder, *manifest);
        }
        std::error_code ec;
        fs::remove(task.folder / tolvern::u8path(TASK), ec);
        // Unlike the removal for missing audio, a failure here is raised: the leftover file would
        // be found by the next scan although its upload is done.
        if (ec) {
            throw std::system_error(ec,
                                    "не удалось убрать задание " +
                                        tolvern::path_text(task.folder / tolvern::u8path(TASK)));
        }
        ++pass.uploaded;
    }
    return pass;
}

}  // namespace nostrel::outbox
