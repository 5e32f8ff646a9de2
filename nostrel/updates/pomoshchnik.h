// The Windows half of the self-update that must run without Qt: the rule for
// paths named by a build's file list, the swap script's text, its code page,
// and starting it. A small MinGW-built driver runs exactly this code under
// Wine in the tests, so nothing here may reach for Qt or the journal file.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nostrel::обновление {

// The swap script's file name; it lies beside the staging folder.
inline constexpr const char* ПОМОЩНИК = "обновить.cmd";
// Every staging folder is a direct child of the temporary folder with this
// name prefix, so that the start-up tidying finds our leftovers and only them.
inline constexpr const char* ПРИСТАВКА_ЗАГРУЗКИ = "Мирвена-обновление-";
// The command-line client's executable, which a command-line install waits for.
inline constexpr const char* КЛИЕНТ = "orvanta-rec.exe";

// A path the swap script cannot carry safely (relative, empty, not in code
// page 866, a quote or a line break in it) or a staging folder that is not ours.
class НеподходящийПуть : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Whether a path from a build's file list may be joined to a folder: split at
// "/" and "\", every part must be a plain name: not empty, not "." or "..",
// no ":" (drives, streams), no control characters, no trailing dot or blank,
// not a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension).
// A leading separator gives an empty first part and is refused with it.
bool путь_сборки_подходит(std::string_view путь);

// The parts of such a path (call only for one that fits).
std::filesystem::path путь_сборки(std::string_view путь);

// The key under which two build paths count as the same file on Windows:
// separators made "/", Latin and Cyrillic letters folded to lower case.
std::string ключ_пути(std::string_view путь);

// UTF-8 text in code page 866 (DOS Cyrillic), or nothing when a character
// has no place in it or the UTF-8 is broken.
std::optional<std::string> в_866(std::string_view utf8);

struct Помощник {
    std::filesystem::path программа;       // the installation folder
    std::filesystem::path загрузка;        // the staging folder
    std::string имя_программы;             // the widget's executable file name
    std::string имя_клиента = {};          // the command-line client's, for a command-line install
    std::filesystem::path результат = {};  // the result file, for a command-line install
};

// The swap script as UTF-8 text with CRLF line ends. Throws НеподходящийПуть
// for a relative or empty folder, a staging folder not named as ours, or a
// value that cannot be written into the script as it stands.
std::string помощник(const Помощник& что);

// Writes the swap script, in code page 866, beside the staging folder and
// starts it through the command processor without a console window and
// without inheriting any handle, working in the staging folder's parent (the
// temporary folder). Returns the script's path; the caller quits next. The
// program name is the running executable's. Throws НеподходящийПуть as
// `помощник` does and std::runtime_error when the script cannot be written or
// started (then no script is left behind). Only Windows has it; elsewhere it
// throws std::runtime_error.
std::filesystem::path применить(const std::filesystem::path& программа,
                                const std::filesystem::path& загрузка,
                                const std::string& имя_клиента = {},
                                const std::filesystem::path& результат = {});

// The script's bytes for `применить`: `помощник` in code page 866.
std::string текст_помощника_866(const Помощник& что);

}  // namespace nostrel::обновление
