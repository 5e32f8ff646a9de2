// The recordings still on this computer that have not gone to the server, as
// the history window lists them below the meetings: saved drafts, recordings
// cut off, recordings waiting in the queue or still running, and old upload
// tasks from before manifests existed. No widgets: the rows are plain data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nostrel::локальные {

// Longer row texts are cut to their first ДО_ОБРЕЗКИ characters and "…".
inline constexpr std::size_t ДЛИНА_СТРОКИ = 34;
inline constexpr std::size_t ДО_ОБРЕЗКИ = 31;

// What the row of an old task says instead of a state.
inline constexpr const char* ЖДЁТ_ВЛАДЕЛЬЦА = "ждёт подтверждения владельца";

struct Строка {
    // The recording_id, or "legacy:" and the folder of an old task.
    std::string id;
    // The label, " · " and the state's description, not cut; when a side of
    // the meeting was not heard, " · " and that verdict after them.
    std::string текст;
    // "draft", "interrupted", "queued" or "recording" (an old task: "queued").
    std::string состояние;
    // The manifest's owner; empty for an old task or a recording without one.
    std::string owner;
    bool старое_задание = false;

    bool operator==(const Строка&) const = default;
};

// The description of a listed state; empty for a state that is not listed.
std::string описание(std::string_view state);

// "04.05 14:00" for an ISO start time (one with an offset on the local clock);
// empty when the text is no ISO date and time.
std::string метка_времени(std::string_view started_at);

// The rows in list order: the listed manifests of the recordings folder
// (folder names descending), then the waiting tasks whose folder none of
// those manifests names.
std::vector<Строка> строки(const std::filesystem::path& root);

// A text of more than ДЛИНА_СТРОКИ characters (code points, so no character
// is split) cut to ДО_ОБРЕЗКИ characters and "…"; a shorter one unchanged.
std::string подрезать(std::string_view text);

// What "Расшифровать" does with a row: prepare it for sending (drafts,
// recordings cut off or running, old tasks and queued recordings without an
// owner), or send the queue now (a queued recording with its owner).
enum class Дело { подготовить, отправить_очередь };
Дело что_делать(const Строка& строка);

}  // namespace nostrel::локальные
