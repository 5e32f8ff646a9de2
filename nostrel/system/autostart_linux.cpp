/*
 * Keeps one XDG autostart entry that starts the widget at sign-in. The entry file is the only
 * state: switching on rewrites it whole, while switching off and asking whether it is on both read
 * it back and look for MARK. The text written and the strings searched for must therefore change
 * together.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "nostrel/system/app.h"
#include "nostrel/system/autostart.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace nostrel::autostart {

namespace {

// Marks the entry as ours, so that switching off never removes somebody else's file.
constexpr const char* MARK = "X-Orvanta-Rec-Autostart=true";

// A path as one argument of Exec: quoted, with the characters the desktop
// entry format reserves inside quotes escaped, and the backslash of the
// string value escaped once more.
std::string exec_argument(const std::string& path) {
    // Two passes, one for each layer of the format: the first quotes for Exec, the second escapes
    // for the string value. The name a$b becomes "a\$b" and then "a\\$b"; a single backslash ends
    // up as four.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';  // field codes start with it
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        value += c;
        if (c == '\\') {
            value += '\\';
        }
    }
    return value;
}

std::string read_entry() {
    // A file that is absent or cannot be opened gives an empty text, which holds no MARK and so
    // counts as not ours.
    std::ifstream in(entry_path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool offered() {
    return true;
}

fs::path entry_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // A relative value is passed over like an unset one; otherwise the entry's place would depend
    // on the current folder.
    if (config && *config && fs::path(config).is_absolute()) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home ? home : "") / ".config";
    }
    return base / "autostart" / (std::string(DESKTOP_FILE_NAME) + ".desktop");
}

std::string entry_text(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvanta Rec\n"
           "Comment=Отправляет записи из очереди после входа в систему\n"
           "Exec=" +
           exec_argument(tolvern::path_text(program)) +
           "\n"
           "Icon=orvanta-rec\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n" +
           MARK + "\n";
}

bool enabled() {
    const std::string text = read_entry();
    // The leading newline ties each key to the start of a line, so it cannot match as the tail of
    // a longer key.
    return text.find(MARK) != std::string::npos &&
           text.find("\nHidden=true") == std::string::npos &&
           text.find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
}

void apply(bool on, const fs::path& program) {
    const fs::path entry = entry_path();
    try {
        if (on) {
            const fs::path target =
                program.empty() ? executable_folder() / "orvanta-rec-widget" : program;
            // The autostart folder may not exist yet in a fresh profile, and the write needs it.
            fs::create_directories(entry.parent_path());
            tolvern::write_file_atomic(entry, entry_text(target));
        } else if (read_entry().find(MARK) != std::string::npos) {
            fs::remove(entry);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("Не удалось " + std::string(on ? "включить" : "выключить") +
                                 " запуск при входе в систему: " + e.what());
    }
}

}  // namespace nostrel::autostart
