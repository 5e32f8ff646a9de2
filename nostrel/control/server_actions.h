// The control actions that reach the agency's server: meetings, transcripts,
// speakers, the summary letter, and the command-line update of an installed
// Windows widget. They run on pool threads and see the widget only through a
// Snapshot taken on the GUI thread before they start: a server client made
// from the settings of that moment, and a busy test that reads atomic flags.
// Refusals are ControlError; a client::ServerError goes on unchanged (the
// control server answers it as a retryable "SERVER_ERROR"); any other error
// becomes "INTERNAL_ERROR".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "nostrel/server/client.h"
#include "nostrel/updates/obnovlenie.h"
#include "tolvern/json_format.h"

namespace nostrel::control {

// Where the command-line update looks and what it starts; tests replace the
// parts that would touch the installation.
struct UpdatePlace {
    обновление::Среда среда;
    std::filesystem::path программа = обновление::папка_программы();
    std::filesystem::path временная = std::filesystem::temp_directory_path();
    // Writes and starts the swap script (returns its path).
    std::function<std::filesystem::path(
        const std::filesystem::path& программа, const std::filesystem::path& загрузка,
        const std::string& клиент, const std::filesystem::path& результат)>
        применить =
            [](const std::filesystem::path& п, const std::filesystem::path& з, const std::string& к,
               const std::filesystem::path& р) { return обновление::применить(п, з, к, р); };
};

// An attempt stored as "restarting" whose state file and swap script (when
// one is left) are both older than this has ended without a word (the script
// never ran, or it was killed): it no longer blocks a new install. The script
// itself gives up after about a minute.
inline constexpr int ПОПЫТКА_УСТАРЕЛА_С = 300;

// What a server action takes from the widget, made on the GUI thread.
struct Snapshot {
    client::Client client{Settings{}};
    // A recording, an upload pass or a finishing runs; safe from any thread.
    std::function<bool()> busy = [] { return false; };
    UpdatePlace updates;
    // Keeps the update lock of a prepared install for its second phase.
    std::function<void(обновление::Захват&&)> keep_hold = [](обновление::Захват&&) {};
};

// `meeting_id` as a whole number: a JSON integer within 64 bits, a number
// with a fraction cut, or text of decimal digits with an optional sign.
// Missing (absent, null, "") is INVALID_ARGUMENTS; anything else is not a
// ControlError and so an internal error.
long long meeting_number(const tolvern::Json& args);

// The revision of a letter: lower-case hex SHA-256 of its UTF-8 text.
std::string revision_of(const std::string& letter);

// The recognition marks of a letter (markup or plain text), in order,
// sought in its plain text.
tolvern::Json marks_of(const std::string& letter);

// Writes `bytes` into the file the `output` argument names: a leading "~" is
// the home folder, a relative path is taken from the widget's working
// folder, missing folders are made. Something already there is FILE_EXISTS
// unless `overwrite` is JSON true; without it the file is created
// exclusively, so a file that appears meanwhile is never replaced. Answers
// path, size, sha256 and mime of the bytes written.
tolvern::Json write_output(const tolvern::Json& args, const std::string& bytes, const char* mime);

// The server's records as the control channel answers them.
tolvern::Json card_json(const client::MeetingCard& card);
tolvern::Json voice_json(const client::Voice& voice);
tolvern::Json delivery_json(const client::Delivery& delivery);

tolvern::Json meetings_list(const Snapshot& s, const tolvern::Json& args);
tolvern::Json meetings_get(const Snapshot& s, const tolvern::Json& args);
tolvern::Json meetings_transcript(const Snapshot& s, const tolvern::Json& args);
tolvern::Json speakers_list(const Snapshot& s, const tolvern::Json& args);
tolvern::Json speakers_set(const Snapshot& s, const tolvern::Json& args);
tolvern::Json letter_get(const Snapshot& s, const tolvern::Json& args);
tolvern::Json letter_update(const Snapshot& s, const tolvern::Json& args);
tolvern::Json letter_send(const Snapshot& s, const tolvern::Json& args);
tolvern::Json letter_send_preview(const Snapshot& s, const tolvern::Json& args);

// UNSUPPORTED_PLATFORM off Windows, NOT_INSTALLED for a build from sources.
void check_update_place(const UpdatePlace& place);
tolvern::Json updates_check(const Snapshot& s, const tolvern::Json& args);
// The first phase of "updates.install": the changed files downloaded into a
// new staging folder. Answers "up_to_date", or "prepared" with `available`
// and `staging` while the update lock stays held (given to keep_hold). Any
// failure after the staging folder was made removes it; the program folder is
// never touched.
tolvern::Json updates_prepare(const Snapshot& s, const tolvern::Json& args);
// Whether a stored "restarting" attempt may still be under way.
bool attempt_running(const UpdatePlace& place);

}  // namespace nostrel::control
