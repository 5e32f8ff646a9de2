// The widget's side of Zoom's per-participant recordings: find the Zoom
// meeting recorded together with the widget's own recording, wait for Zoom
// to write the participant files, and copy them into the recording folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tolvern/zum.h"

namespace tolvern::дорожки_zoom {

// Longest wait for Zoom to write the participant files, and the interval
// between looks.
inline constexpr std::chrono::seconds ЖДАТЬ{180};
inline constexpr std::chrono::seconds ПАУЗА{3};

// The recording folder's own entries, never overwritten by a participant file.
inline constexpr std::string_view СВОИ[] = {"микрофон.wav", "система.wav", "запись.opus",
                                            "управление.json", "задание.json"};

// How the waiting functions pass time: a sleep (the tray's keeps the UI
// responsive) and a monotonic clock. Empty members mean the thread's sleep
// and std::chrono::steady_clock.
struct Ход {
    std::function<void(std::chrono::milliseconds)> спать;
    std::function<std::chrono::steady_clock::time_point()> часы;
};

// A participant's name and the path of the copied file.
using Взятая = std::pair<std::string, std::filesystem::path>;

// Where Zoom puts recordings unless the person changed it: "Documents/Zoom"
// in the home folder.
std::filesystem::path папка_по_умолчанию();

// The tracks of a meeting folder once there are any, or an empty result after
// `ждать`, looking every `пауза`.
std::vector<зум::Дорожка> дождаться(const std::filesystem::path& папка,
                                    std::chrono::seconds ждать = ЖДАТЬ,
                                    std::chrono::seconds пауза = ПАУЗА, const Ход& ход = {});

// Finds the Zoom meeting of the recording [начало, конец] under `корень`,
// waits for its tracks and copies them (with their timestamps) into
// `назначение`. Returns (participant, copy) pairs in track order; empty when
// there is nothing to take. File-system errors while copying are thrown.
std::vector<Взятая> взять(const std::filesystem::path& корень, зум::Время начало, зум::Время конец,
                          const std::filesystem::path& назначение,
                          std::chrono::seconds ждать = ЖДАТЬ, const Ход& ход = {});

}  // namespace tolvern::дорожки_zoom
