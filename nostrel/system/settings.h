// The settings file "settings.json" in the per-user profile folder.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tolvern/json_format.h"

namespace nostrel {

inline constexpr const char* FOLDER = "Мирвена";
inline constexpr const char* FILE = "settings.json";
inline constexpr std::pair<int, int> DEFAULT_PANEL_POSITION{60, 60};

// The built-in server address of this build (a build setting).
std::string СЕРВЕР();

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An immutable value: change a copy with the with_* helpers or designated
// initialisers and save it whole.
struct Settings {
    std::string server = СЕРВЕР();
    std::string owner;
    std::string subject;
    std::string author;
    std::string profile = "letter";
    std::pair<int, int> panel_position = DEFAULT_PANEL_POSITION;
    std::string microphone;
    std::string system;
    std::string zoom_folder;
    bool auto_self = true;
    // Start the widget when the person signs in to the computer (nostrel/system/autostart.h).
    bool autostart = false;

    // Signed in: uploads can be attempted.
    bool ready() const { return !server.empty() && !owner.empty(); }

    // The object written to the file, keys in the file's order.
    tolvern::Json to_payload() const;

    bool operator==(const Settings&) const = default;
};

// The base folder of the profile: LOCALAPPDATA when set and non-empty;
// otherwise the home folder on macOS and Windows, and $XDG_DATA_HOME or
// ~/.local/share on Linux. An unset or relative HOME falls back to the home
// folder of the account database; SettingsError when there is none either.
std::filesystem::path profile_base();
std::filesystem::path profile_folder();
// Creates the profile folder (and its parents) readable by its owner alone;
// an existing folder that others could read is closed to them. True when an
// existing folder had to be closed (worth a journal line). Nothing on
// Windows, where the profile is private already.
bool make_profile_folder(const std::filesystem::path& folder = profile_folder());
std::filesystem::path settings_path();

// Reads the file; a missing file gives the defaults. Throws SettingsError.
Settings load(const std::optional<std::filesystem::path>& path = std::nullopt);

// Writes the whole record through a temporary file and a rename.
// Throws std::system_error / std::filesystem::filesystem_error.
void save(const Settings& settings,
          const std::optional<std::filesystem::path>& path = std::nullopt);

// Removes every trailing "/".
std::string strip_trailing_slashes(std::string text);

}  // namespace nostrel
