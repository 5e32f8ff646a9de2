// Zoom's per-participant recordings, read from the folder layout alone: the
// meeting folder whose name starts with the meeting's local start time, its
// sub-folder "Audio Record", and one sound file per participant named after
// the participant. No sound, no network; shared with the server side.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvern::зум {

// A local date and time without zone, as the recorder and Zoom's folder
// names give it.
using Время = std::chrono::local_time<std::chrono::milliseconds>;

// One participant's track.
struct Дорожка {
    std::string имя;  // the participant's name
    std::filesystem::path файл;
    bool operator==(const Дорожка&) const = default;
};

// The sub-folder of a meeting folder that holds the per-participant files.
inline constexpr std::string_view ЗАПИСЬ = "Audio Record";
// Accepted extensions, compared without regard to case.
inline constexpr std::array<std::string_view, 3> ЗВУК = {".m4a", ".mp4", ".wav"};
// Tolerance on both sides of the widget's recording span.
inline constexpr std::chrono::seconds ЗАПАС{300};

// Whether a file name without extension is one of Zoom's own mixed files
// ("audio_only", "audio" + digits, "zoom_" + digits, "playback"; any case).
bool служебный(std::string_view имя);

// The meeting's local start time from a folder name that begins with
// "YYYY-MM-DD HH.MM.SS"; nothing for other names and impossible dates.
std::optional<Время> время_папки(std::string_view имя_папки);

// The participant tracks of one meeting folder, in file name order. Empty
// when the setting is off or Zoom is still writing.
std::vector<Дорожка> дорожки(const std::filesystem::path& папка);

// The meeting folder under `корень` whose meeting started within
// [начало - запас, конец + запас]; the earliest start wins, then the smaller
// name. Nothing when there is none.
std::optional<std::filesystem::path> найти_папку(const std::filesystem::path& корень, Время начало,
                                                 Время конец, std::chrono::seconds запас = ЗАПАС);

// A moment of the system clock as local time without zone.
Время местное(std::chrono::system_clock::time_point момент);

}  // namespace tolvern::зум
