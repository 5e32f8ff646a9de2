/*
 * Turns the server's build manifest into a staging folder of verified files and keeps the record
 * of an update attempt. Опись::из parses the manifest, чего_не_хватает picks the entries whose
 * installed file is missing or different, and скачать fetches those, checking size and SHA-256
 * before a file gets its final name. Manifest paths pass путь_сборки_подходит before they are
 * joined to a folder. An attempt is described by two files in the profile, the state with its
 * target version and a result word, which состояние_cli combines into one status. A process-wide
 * flag lets one update run at a time.
 */
#include "nostrel/updates/obnovlenie.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "nostrel/server/client.h"
#include "nostrel/system/app.h"
#include "nostrel/system/file_failure.h"
#include "nostrel/system/settings.h"
#include "tolvern/crypto.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::обновление {

namespace {

constexpr std::string_view ЖУРНАЛ = "обновление";

// Collects a digest piece by piece. hex() finishes the hash, so it is called once, after the last
// add().
class Sha256 {
public:
    void add(const char* data, std::size_t size) { hash_.add(data, size); }
    std::string hex() { return tolvern::crypto::hex(hash_.finish()); }

private:
    tolvern::crypto::Sha256 hash_;
};

// A SHA-256 digest is 32 bytes, hence 64 hex digits; either letter case is accepted.
bool шестнадцатеричная_сумма(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Sums are compared as text, so one spelling is kept. Only ASCII letters change, independent of
// the locale.
std::string строчными(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return s;
}

const char* const НЕДОПУСТИМЫЙ_ПУТЬ = "Опись сборки содержит недопустимый путь: ";

// Twelve hex digits that make a folder name unlikely to repeat. The generator is per thread, so no
// lock is needed, and 16 divides its range evenly, so every digit is equally likely.
std::string случайный_хвост() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char цифры[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 12; ++i) {
        out += цифры[rng() % 16];
    }
    return out;
}

}  // namespace

// A missing or null "files" gives an empty manifest, while a wrong shape throws. One bad entry
// rejects the whole manifest, so an update is never built from part of a list.
Опись Опись::из(const Json& ответ) {
    if (!ответ.is_object()) {
        throw ОшибкаОписи("Сервер прислал опись сборки не в том виде");
    }
    Опись опись;
    if (auto it = ответ.find("version"); it != ответ.end() && it->is_string()) {
        опись.version = it->get<std::string>();
    }
    auto it = ответ.find("files");
    if (it == ответ.end() || it->is_null()) {
        return опись;
    }
    if (!it->is_array()) {
        throw ОшибкаОписи("Сервер прислал опись сборки не в том виде");
    }
    // Keys of the paths met so far. A second entry with the same ключ_пути is refused just like an
    // unsuitable path.
    std::set<std::string> были;
    for (const Json& запись : *it) {
        if (!запись.is_object() || !запись.contains("path") || !запись["path"].is_string()) {
            throw ОшибкаОписи("Сервер прислал опись сборки не в том виде");
        }
        Файл файл;
        файл.path = запись["path"].get<std::string>();
        if (файл.path.empty()) {
            continue;
        }
        if (!путь_сборки_подходит(файл.path) || !были.insert(ключ_пути(файл.path)).second) {
            throw ОшибкаОписи(НЕДОПУСТИМЫЙ_ПУТЬ + файл.path);
        }
        // A missing or null size stays unset. A negative, fractional or text value throws; the
        // signed branch takes a non-negative number that the JSON value stores as signed.
        if (auto s = запись.find("size"); s != запись.end() && !s->is_null()) {
            if (s->is_number_unsigned()) {
                файл.size = s->get<std::uint64_t>();
            } else if (s->is_number_integer() && s->get<std::int64_t>() >= 0) {
                файл.size = static_cast<std::uint64_t>(s->get<std::int64_t>());
            } else {
                throw ОшибкаОписи("Опись сборки содержит неверный размер файла: " + файл.path);
            }
        }
        // A missing sum stays unset as well. чего_не_хватает then lists the file as needed, and
        // скачать refuses to fetch it without a sum to check.
        if (auto h = запись.find("sha256"); h != запись.end() && !h->is_null()) {
            if (!h->is_string() || !шестнадцатеричная_сумма(h->get<std::string>())) {
                throw ОшибкаОписи("Опись сборки содержит неверную контрольную сумму файла: " +
                                  файл.path);
            }
            файл.sha256 = строчными(h->get<std::string>());
        }
        опись.files.push_back(std::move(файл));
    }
    return опись;
}

Платформа эта_платформа() {
#if defined(_WIN32)
    return Платформа::windows;
#elif defined(__APPLE__)
    return Платформа::macos;
#else
    return Платформа::linux;
#endif
}

// Symbolic links are resolved, so a program started through a link finds its real folder; if that
// fails, the unresolved path is used.
fs::path папка_программы() {
    std::error_code ec;
    fs::path папка = fs::canonical(executable_folder(), ec);
    return ec ? executable_folder() : папка;
}

// On macOS the bundle layout decides: a folder like Имя.app/Contents/MacOS counts as installed.
// Elsewhere the marker file must lie beside the program; an error while looking for it counts as
// not installed.
bool установлено(Платформа платформа, const fs::path& папка) {
    if (платформа == Платформа::macos) {
        return папка.filename() == "MacOS" && папка.parent_path().filename() == "Contents" &&
               папка.parent_path().parent_path().extension() == ".app";
    }
    std::error_code ec;
    return fs::is_regular_file(папка / МЕТКА_УСТАНОВКИ, ec);
}

bool установлено() {
    return установлено(эта_платформа(), папка_программы());
}

std::string сумма(const fs::path& файл) {
    std::ifstream in(файл, std::ios::binary);
    if (!in) {
        // A stream need not set errno when it fails to open; ENOENT stands in, because a code of
        // zero would mean success.
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                "Не удалось прочитать файл " + tolvern::path_text(файл));
    }
    Sha256 sha;
    std::string буфер(КУСОК, '\0');
    // The last read usually comes up short and sets the fail bit, which ends the loop, so gcount()
    // tells how much to hash. A file of two and a half pieces adds two whole ones and then the
    // half.
    while (in) {
        in.read(буфер.data(), static_cast<std::streamsize>(буфер.size()));
        sha.add(буфер.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end also sets the fail bit; only bad() tells a real read error from it.
    if (in.bad()) {
        throw std::system_error(EIO, std::generic_category(),
                                "Не удалось прочитать файл " + tolvern::path_text(файл));
    }
    return sha.hex();
}

// Cheap tests come first: presence, then size, and the file is read and hashed only when the sizes
// agree. An entry lacking a size or a sum cannot be confirmed, so it counts as needed.
std::vector<Файл> чего_не_хватает(const fs::path& корень, const Опись& опись) {
    std::vector<Файл> нужно;
    for (const Файл& файл : опись.files) {
        if (файл.path.empty()) {
            continue;
        }
        if (!путь_сборки_подходит(файл.path)) {
            throw ОшибкаОписи(НЕДОПУСТИМЫЙ_ПУТЬ + файл.path);
        }
        const fs::path где = корень / путь_сборки(файл.path);
        std::error_code ec;
        if (!fs::is_regular_file(где, ec)) {
            нужно.push_back(файл);
            continue;
        }
        const std::uintmax_t размер = fs::file_size(где, ec);
        if (ec || !файл.size || размер != *файл.size) {
            нужно.push_back(файл);
            continue;
        }
        std::string своя;
        try {
            своя = сумма(где);
        } catch (const std::system_error&) {
            // Unreadable counts as different: the download will replace it.
        }
        if (!файл.sha256 || своя != *файл.sha256) {
            нужно.push_back(файл);
        }
    }
    return нужно;
}

void скачать(const client::Client& клиент, const std::vector<Файл>& нужно, const fs::path& куда,
             const Ход& ход, const std::function<bool()>& отменено) {
    const auto отмена = [&] { return отменено && отменено(); };
    // Every size and path is checked before the first request, so a manifest with a bad one
    // creates no files. The total is the basis for progress.
    std::uint64_t всего = 0;
    for (const Файл& файл : нужно) {
        if (!файл.size) {
            throw std::runtime_error("В описи сборки не указан размер файла " + файл.path);
        }
        if (!путь_сборки_подходит(файл.path)) {
            throw ОшибкаОписи(НЕДОПУСТИМЫЙ_ПУТЬ + файл.path);
        }
        всего += *файл.size;
    }
    std::uint64_t получено = 0;
    for (const Файл& файл : нужно) {
        if (отмена()) {
            throw Отменено();
        }
        if (!файл.sha256) {
            throw std::runtime_error("В описи сборки не указана контрольная сумма файла " +
                                     файл.path);
        }
        const fs::path цель = куда / путь_сборки(файл.path);
        // Data goes to a ".part" name beside the target, so the final name appears only once size
        // and sum have matched.
        fs::path часть = цель;
        часть += ".part";
        {
            std::error_code ec;
            fs::create_directories(цель.parent_path(), ec);
            if (ec) {
                throw сбой_файла(
                    ЖУРНАЛ, "Не удалось создать папку " + tolvern::path_text(цель.parent_path()),
                    ec);
            }
        }
        // Declared outside the try block so that the handler can close the file before removing
        // it.
        std::optional<tolvern::FileWriter> out;
        try {
            // Created before the first piece: a file of no bytes gets none.
            try {
                out.emplace(часть, tolvern::FileWriter::Mode::replace);
            } catch (const std::system_error& e) {
                throw сбой_файла(ЖУРНАЛ, "Не удалось создать файл " + tolvern::path_text(часть),
                                 e.code());
            }
            Sha256 sha;
            std::uint64_t байт = 0;
            const std::uint64_t размер = *файл.size;
            try {
                клиент.части_файла_сборки(
                    файл.path,
                    [&](std::string_view кусок) {
                        if (отмена()) {
                            throw Отменено();
                        }
                        // байт never exceeds размер, so the subtraction cannot wrap, whereas
                        // adding the piece size could. With a size of 100 and 90 received, 10 more
                        // pass and 11 are refused before being written.
                        if (кусок.size() > размер - байт) {
                            throw std::runtime_error("Неверный размер файла " + файл.path);
                        }
                        try {
                            out->write(кусок);
                        } catch (const std::system_error& e) {
                            throw сбой_файла(
                                ЖУРНАЛ, "Не удалось записать файл " + tolvern::path_text(часть),
                                e.code());
                        }
                        sha.add(кусок.data(), кусок.size());
                        байт += кусок.size();
                        // байт counts this file, получено the whole download; the progress report
                        // needs the latter.
                        получено += кусок.size();
                        if (ход) {
                            ход(получено, всего, файл.path);
                        }
                    },
                    отменено);
            } catch (const client::ServerError&) {
                // A cancel that stopped the transport while it waited.
                if (отмена()) {
                    throw Отменено();
                }
                throw;
            }
            // Catches a cancel made after the last piece, or during a file that delivered none.
            if (отмена()) {
                throw Отменено();
            }
            try {
                // Closing can report a write error that buffering held back, and it has to come
                // before the rename.
                out->close();
            } catch (const std::system_error& e) {
                throw сбой_файла(ЖУРНАЛ, "Не удалось записать файл " + tolvern::path_text(часть),
                                 e.code());
            }
            // Too much data was already stopped in the callback; this finds a transfer that ended
            // early.
            if (байт != размер) {
                throw std::runtime_error("Неверный размер файла " + файл.path);
            }
            if (sha.hex() != *файл.sha256) {
                throw std::runtime_error("Не совпала контрольная сумма файла " + файл.path);
            }
            // Replaces a file already there, on Windows too.
            std::error_code ec;
            fs::rename(часть, цель, ec);
            if (ec) {
                throw сбой_файла(ЖУРНАЛ, "Не удалось записать файл " + tolvern::path_text(цель),
                                 ec);
            }
        } catch (...) {
            // Windows normally refuses to delete a file that is open, so the writer goes first.
            // Files finished earlier stay in the staging folder, which the caller removes.
            out.reset();
            std::error_code ec;
            fs::remove(часть, ec);
            throw;
        }
    }
}

// Cleaning up is best effort: errors are dropped, and a folder that is already gone is no error.
void прибраться(const fs::path& папка) {
    if (папка.empty()) {
        return;
    }
    std::error_code ec;
    fs::remove_all(папка, ec);
}

// create_directory returns false without an error when the folder exists, and then a new tail is
// tried, up to eleven names in all. A real error throws at once. The folder returned is therefore
// always one made by this call.
fs::path новая_папка_загрузки(const fs::path& временная) {
    for (int i = 0;; ++i) {
        fs::path папка = временная / tolvern::u8path(ПРИСТАВКА_ЗАГРУЗКИ + случайный_хвост());
        std::error_code ec;
        const bool made = fs::create_directory(папка, ec);
        if (ec || (!made && i >= 10)) {
            throw сбой_файла(ЖУРНАЛ,
                             "Не удалось создать папку загрузки " + tolvern::path_text(папка),
                             ec ? ec : std::make_error_code(std::errc::file_exists));
        }
        if (made) {
            return папка;
        }
    }
}

int убрать_старые_загрузки(const fs::path& временная) {
    int убрано = 0;
    std::error_code ec;
    for (fs::directory_iterator it(временная, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string имя = tolvern::path_text(it->path().filename());
        std::error_code ec2;
        // is_directory follows links, so links are ruled out separately: only real folders with
        // the download prefix are cleared.
        if (имя.rfind(ПРИСТАВКА_ЗАГРУЗКИ, 0) == 0 && it->is_directory(ec2) &&
            !it->is_symlink(ec2)) {
            прибраться(it->path());
            ++убрано;
        }
    }
    return убрано;
}

fs::path путь_состояния() {
    return profile_folder() / СОСТОЯНИЕ;
}

fs::path путь_результата() {
    return profile_folder() / РЕЗУЛЬТАТ;
}

// The old result goes before the new state is written; otherwise a leftover "copied" could be read
// as the outcome of this attempt.
void начать_попытку(const std::string& версия) {
    const fs::path состояние = путь_состояния();
    fs::create_directories(состояние.parent_path());
    std::error_code ec;
    fs::remove(путь_результата(), ec);
    fs::path временный = состояние;
    временный.replace_extension(".tmp");
    tolvern::write_file_atomic(
        состояние, tolvern::json_pretty(Json{{"state", "restarting"}, {"target", версия}}),
        временный);
}

void завершить_попытку(const std::string& причина) {
    const fs::path результат = путь_результата();
    fs::create_directories(результат.parent_path());
    std::ofstream out(результат, std::ios::binary | std::ios::trunc);
    out << причина << '\n';
    // Closed before the test, so that a failure while flushing is noticed too.
    out.close();
    if (!out) {
        throw std::runtime_error("Не удалось записать " + tolvern::path_text(результат));
    }
}

// Without a readable state file, or with one that is not an object, the answer is "idle" with an
// empty target. Without a result file the stored stage is reported, such as "restarting".
Json состояние_cli(const std::string& своя) {
    Json ответ{{"state", "idle"}, {"current", своя}, {"target", ""}};
    Json состояние;
    try {
        состояние = tolvern::json_parse(tolvern::read_file(путь_состояния()));
    } catch (const std::exception&) {
        return ответ;
    }
    if (!состояние.is_object()) {
        return ответ;
    }
    const auto текст = [&](const char* ключ) {
        auto it = состояние.find(ключ);
        return it != состояние.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string цель = текст("target");
    const std::string стадия = текст("state");
    ответ["target"] = цель;
    ответ["state"] = стадия.empty() ? "idle" : стадия;
    std::string слово;
    try {
        слово = tolvern::read_file(путь_результата());
    } catch (const std::exception&) {
        return ответ;
    }
    // завершить_попытку ends the word with a line break, so white space is trimmed from both ends
    // before comparing.
    const auto край = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!слово.empty() && край(слово.back())) {
        слово.pop_back();
    }
    слово.erase(слово.begin(), std::find_if_not(слово.begin(), слово.end(), край));
    // Copied files alone do not prove success: the running version must equal the target. With
    // target "2.1" and "2.0" running, the answer is "failed" with "version_mismatch".
    if (слово == "copied") {
        if (цель == своя) {
            ответ["state"] = "succeeded";
        } else {
            ответ["state"] = "failed";
            ответ["reason"] = "version_mismatch";
        }
    } else if (слово == "copy_failed" || слово == "wait_timeout" || слово == "launch_failed") {
        // The word itself becomes the reason. A word that is not recognised leaves the stored
        // stage unchanged.
        ответ["state"] = "failed";
        ответ["reason"] = слово;
    }
    return ответ;
}

Json состояние_cli() {
    return состояние_cli(ВЕРСИЯ());
}

namespace {
std::atomic<bool> занято_обновлением{false};
}

// The exchange makes a second call harmless: it cannot clear the flag after somebody else has
// taken it.
void Захват::отпустить() {
    if (std::exchange(держит_, false)) {
        занято_обновлением.store(false);
    }
}

// The compare and the set are one atomic step, so of two simultaneous callers exactly one gets the
// claim. The other gets nullopt at once instead of waiting.
std::optional<Захват> занять_обновление() {
    bool свободно = false;
    if (!занято_обновлением.compare_exchange_strong(свободно, true)) {
        return std::nullopt;
    }
    return Захват();
}

}  // namespace nostrel::обновление
