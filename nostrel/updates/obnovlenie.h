// Self-update of an installed Windows widget from the published build: which
// files differ, downloading them into a staging folder, the attempt files of
// command-line installs, and the one lock that keeps two updates apart. The
// swap script itself is in pomoshchnik.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nostrel/system/file_failure.h"
#include "nostrel/updates/pomoshchnik.h"
#include "tolvern/json_format.h"
#include "tolvern/versii.h"

namespace nostrel::client {
class Client;
}

namespace nostrel::обновление {

// Bytes read at a time when a local file is checksummed.
inline constexpr std::size_t КУСОК = 1048576;
inline constexpr const char* СОСТОЯНИЕ = "update-state.json";
inline constexpr const char* РЕЗУЛЬТАТ = "update-result.txt";
// The installer leaves this file beside the executable; a development build
// has none and never updates itself.
inline constexpr const char* МЕТКА_УСТАНОВКИ = "orvanta-installed";

// The person cancelled the download; the installation is untouched.
class Отменено : public std::runtime_error {
public:
    Отменено() : std::runtime_error("Загрузка обновления отменена") {}
};

// A build file list that cannot be trusted: the whole list is refused.
class ОшибкаОписи : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file of the published build.
struct Файл {
    std::string path;                   // relative to the program folder, as the server wrote it
    std::optional<std::uint64_t> size;  // bytes
    std::optional<std::string> sha256;  // 64 lower-case hex digits
};

// The published build's file list.
struct Опись {
    std::string version;
    std::vector<Файл> files;

    // Reads the server's answer. Throws ОшибкаОписи for a list with a path
    // that may not be joined to a folder ("Опись сборки содержит недопустимый
    // путь: " and the path), a path named twice (letter case aside), a size
    // that is not a whole number ≥ 0 or a checksum that is not 64 hex digits.
    // Entries with an empty path are left out.
    static Опись из(const tolvern::Json& ответ);
};

using tolvern::новее;

enum class Платформа { windows, macos, linux };
Платформа эта_платформа();

// The folder of the running executable, links resolved.
std::filesystem::path папка_программы();
// Whether the running program is an installed build: on Windows and Linux the
// installer's marker lies beside the executable; on macOS the executable runs
// inside an application bundle ("<name>.app/Contents/MacOS").
bool установлено();
bool установлено(Платформа платформа, const std::filesystem::path& папка);

// Where the updates stand, given to the tray and the windows (tests set it).
struct Среда {
    Платформа платформа = эта_платформа();
    bool установлено = обновление::установлено();
};
// Updates by changed files: an installed Windows build only (macOS updates
// through its updater library, Linux through its package).
inline bool по_файлам(const Среда& среда) {
    return среда.платформа == Платформа::windows && среда.установлено;
}

// Lower-case hex SHA-256 of a file, read in pieces of КУСОК. Throws
// std::system_error when it cannot be read.
std::string сумма(const std::filesystem::path& файл);

// The entries, in list order, whose files under `корень` are absent or differ
// (size first, then checksum; a file of another size is never read).
std::vector<Файл> чего_не_хватает(const std::filesystem::path& корень, const Опись& опись);

// bytes received over all files, total bytes, the current file's path
using Ход = std::function<void(std::uint64_t, std::uint64_t, const std::string&)>;

// Fetches the entries into `куда`, keeping their relative paths, each through
// "<name>.part" renamed over the target when whole and checked. `отменено`
// is asked before every file and after every piece, and by the transport
// while it waits, so a silent server does not hold a cancel. Throws Отменено,
// client::ServerError, std::runtime_error ("Неверный размер файла ",
// "Не совпала контрольная сумма файла " and the path), and ОшибкаФайла for a
// file or folder of the staging folder that cannot be made or written (a
// full disk says so). The failing file's ".part" is removed; earlier files
// stay for the caller to tidy.
void скачать(const client::Client& клиент, const std::vector<Файл>& нужно,
             const std::filesystem::path& куда, const Ход& ход = {},
             const std::function<bool()>& отменено = {});

// Removes a staging folder with everything in it, ignoring errors.
void прибраться(const std::filesystem::path& папка);

// A new empty staging folder in the temporary folder (ПРИСТАВКА_ЗАГРУЗКИ and
// a random tail). Throws ОшибкаФайла, its text in Russian.
std::filesystem::path новая_папка_загрузки(
    const std::filesystem::path& временная = std::filesystem::temp_directory_path());
// Removes staging folders that earlier runs left behind (after a script gave
// up or failed to copy); returns how many went.
int убрать_старые_загрузки(
    const std::filesystem::path& временная = std::filesystem::temp_directory_path());

// The attempt files of command-line installs, in the profile folder.
std::filesystem::path путь_состояния();
std::filesystem::path путь_результата();
void начать_попытку(const std::string& версия);
void завершить_попытку(const std::string& причина);
// {state, current, target[, reason]} of the last command-line install.
tolvern::Json состояние_cli(const std::string& своя);
tolvern::Json состояние_cli();

// One update at a time in the whole program: the download window and the
// command-line install both write "обновить.cmd". Only ever tried, never
// waited for; a hold may be released on another thread than it was taken.
class Захват {
public:
    Захват(Захват&& другой) noexcept : держит_(std::exchange(другой.держит_, false)) {}
    Захват& operator=(Захват&&) = delete;
    Захват(const Захват&) = delete;
    ~Захват() { отпустить(); }
    void отпустить();

private:
    friend std::optional<Захват> занять_обновление();
    Захват() : держит_(true) {}
    bool держит_;
};
// The hold, or nothing while another update holds it.
std::optional<Захват> занять_обновление();

}  // namespace nostrel::обновление
