/*
 * Waits for the participant tracks of a Zoom meeting and copies them beside the widget's own
 * recording. The meeting folder is found first, then polled until it has tracks or time runs out,
 * and only then is anything written. Copies get names that clash neither with the recording's own
 * entries nor with each other.
 */
#include "tolvern/dorozhki_zoom.h"

#include <QDir>
#include <QString>
#include <set>
#include <thread>

#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace tolvern::дорожки_zoom {

namespace {

constexpr std::string_view ЖУРНАЛ = "дорожки_zoom";

// File names compared as a case-insensitive file system would.
std::string folded(const std::string& name) {
    return QString::fromStdString(name).toCaseFolded().toStdString();
}

// The name a participant file gets in the recording folder: its own, unless
// that is one of the folder's own entries or already given to another track.
std::string имя_копии(const fs::path& file, std::set<std::string>& занятые) {
    // The set is updated on each return, so one set must serve the whole batch. If "запись.opus"
    // is taken, the first such file becomes "zoom-запись.opus" and the next "zoom-запись-2.opus".
    std::string name = path_text(file.filename());
    if (!занятые.contains(folded(name))) {
        занятые.insert(folded(name));
        return name;
    }
    std::string stem = path_text(file.stem());
    std::string ext = path_text(file.extension());
    for (int n = 1;; ++n) {
        std::string candidate =
            "zoom-" + stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ext;
        if (!занятые.contains(folded(candidate))) {
            занятые.insert(folded(candidate));
            return candidate;
        }
    }
}

}  // namespace

fs::path папка_по_умолчанию() {
    fs::path home = u8path(QDir::homePath().toStdString());
    return home / "Documents" / "Zoom";
}

std::vector<зум::Дорожка> дождаться(const fs::path& папка, chr::seconds ждать, chr::seconds пауза,
                                    const Ход& ход) {
    auto now = [&] { return ход.часы ? ход.часы() : chr::steady_clock::now(); };
    auto sleep = [&](chr::milliseconds d) {
        if (ход.спать) {
            ход.спать(d);
        } else {
            std::this_thread::sleep_for(d);
        }
    };
    const auto deadline = now() + ждать;
    for (;;) {
        std::vector<зум::Дорожка> found = зум::дорожки(папка);
        if (!found.empty()) {
            return found;
        }
        // Checked after the look, so even a zero wait looks once. The pause is not shortened to
        // fit: with 10 s and a 3 s pause the looks fall at about 0, 3, 6, 9 and 12 s.
        if (now() >= deadline) {
            return {};
        }
        sleep(пауза);
    }
}

std::vector<Взятая> взять(const fs::path& корень, зум::Время начало, зум::Время конец,
                          const fs::path& назначение, chr::seconds ждать, const Ход& ход) {
    std::optional<fs::path> папка = зум::найти_папку(корень, начало, конец);
    if (!папка) {
        return {};
    }
    std::string имя = path_text(папка->filename());
    journal::info(ЖУРНАЛ, "Рядом запись Zoom: " + имя);
    std::vector<зум::Дорожка> tracks = дождаться(*папка, ждать, ПАУЗА, ход);
    if (tracks.empty()) {
        journal::info(ЖУРНАЛ, "Дорожек в " + имя + " не дождались");
        return {};
    }
    // Made only now, so a meeting without tracks leaves no new folder behind.
    fs::create_directories(назначение);
    // Participants name their own files: none may land on the recording's
    // own tracks, manifest or task.
    std::set<std::string> занятые;
    for (std::string_view own : СВОИ) {
        занятые.insert(folded(std::string(own)));
    }
    std::vector<Взятая> out;
    std::string names;
    for (const зум::Дорожка& t : tracks) {
        fs::path target = назначение / u8path(имя_копии(t.файл, занятые));
        // The set holds only reserved names and those given in this call, so a copy left by an
        // earlier call is replaced, not renamed.
        fs::copy_file(t.файл, target, fs::copy_options::overwrite_existing);
        // Must follow the copy, because writing the target sets its time anew.
        fs::last_write_time(target, fs::last_write_time(t.файл));
        out.emplace_back(t.имя, target);
        names += (names.empty() ? "" : ", ") + t.имя;
    }
    journal::info(ЖУРНАЛ, "Взял дорожки Zoom: " + names);
    return out;
}

}  // namespace tolvern::дорожки_zoom
