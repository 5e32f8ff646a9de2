// The upload queue: a task file "задание.json" in a recording's folder waits
// until the server takes the recording.
//
// An unreachable server is the normal state of a task, not a failure: the task
// stays on disk and the next pass tries again. A recording is never uploaded
// under another employee's account.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "nostrel/server/client.h"
#include "tolvern/json_format.h"

namespace nostrel::outbox {

inline constexpr const char* TASK = "задание.json";

// A per-participant track of a task: the participant's name and the file name
// of the track in the task's folder.
using Дорожка = std::pair<std::string, std::string>;

// A waiting task.
struct Pending {
    std::filesystem::path folder;
    std::string title;
    std::string profile;
    std::string participants;
    std::filesystem::path path;  // folder joined with the stored file name
    std::string started;
    std::string source;
    std::vector<Дорожка> дорожки;
    bool auto_self = false;
    std::string recording_id;
    std::string owner;
    std::string subject;

    bool operator==(const Pending&) const = default;
};

// A task file that cannot be taken as a task: unreadable, not a JSON object,
// without a recording, or naming a file outside its folder.
struct Broken {
    std::filesystem::path file;
    std::string error;
};

// Writes the task file of `folder` (creating the folder with its parents),
// replacing an earlier one, through a temporary file and a rename. Of `path`
// only the file name is kept. Nothing is checked and nothing is sent.
void put(const std::filesystem::path& folder, const std::string& title, const std::string& profile,
         const std::string& participants, const std::filesystem::path& path,
         const std::string& started = {}, const std::string& source = "uploaded",
         const std::vector<Дорожка>& дорожки = {}, bool auto_self = false,
         const std::string& recording_id = {}, const std::string& owner = {},
         const std::string& subject = {});

// Reads one task file. An empty "recording_id", "owner" or "subject" is
// taken from the folder's manifest when it has one. Throws std::runtime_error
// with the reason when the file is not a usable task.
Pending read_task(const std::filesystem::path& folder);

// The tasks in the immediate subfolders of `root`, by folder name. Task files
// that are not usable tasks are left out here without a word; `flush`
// reports them.
std::vector<Pending> waiting(const std::filesystem::path& root);

// The same, with the unusable task files beside.
std::vector<Pending> waiting(const std::filesystem::path& root, std::vector<Broken>& broken);

struct Pass {
    int uploaded = 0;
    int left = 0;
    bool operator==(const Pass&) const = default;
};

// Tries every waiting task once, in the order of `waiting`. Tasks of another
// owner (by the task or by the recording's manifest) and tasks the server did
// not take (ServerError) stay and count as left; unusable task files stay,
// are journalled once and count in neither, like a task whose audio is gone,
// which is removed. Any other failure (an unreadable audio file or a folder
// in its place, an answer without a meeting number) ends the pass and
// reaches the caller. `sent` follows each upload's bytes (each task from 0).
Pass flush(const std::filesystem::path& root, const client::Client& client,
           const client::Sent& sent = {});

}  // namespace nostrel::outbox
