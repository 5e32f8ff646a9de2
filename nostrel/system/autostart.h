// Starting the widget when the person signs in to the computer, so that
// recordings waiting in the queue go out after a reboot without anybody
// opening anything. Off by default; the setting `autostart` switches it.
//
// Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/orvanta-rec.desktop
// (~/.config when unset), that starts this very program file. Windows: the
// value "Orvanta Rec" of the per-user Run key, the program's quoted path.
// macOS has no entry of ours yet: `apply` does nothing there and `offered`
// is false.
#pragma once

#include <filesystem>
#include <string>

namespace nostrel::autostart {

// Whether this system has the switch at all (a settings window shows it only then).
bool offered();

// Where the entry lives.
std::filesystem::path entry_path();

// The entry that starts `program`.
std::string entry_text(const std::filesystem::path& program);

// True when our entry is in place and not switched off.
bool enabled();

// On: writes the entry for `program` (the running widget's own file by
// default), replacing an older one. Off: removes our entry; a file of that
// name that we did not write stays. Throws std::runtime_error with a Russian
// text when the file cannot be written or removed.
void apply(bool on, const std::filesystem::path& program = {});

}  // namespace nostrel::autostart
