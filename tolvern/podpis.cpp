/*
 * Builds the closing signature of a letter as plain text and as HTML, and supplies the logo bytes
 * behind it. The chosen path and the bytes share one process-wide state under a mutex: the first
 * request resolves a path, reads the file and keeps the result. The markup asks for those bytes to
 * decide whether it refers to the image at all.
 */
#include "tolvern/podpis.h"

#include <mutex>
#include <optional>

#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace tolvern::подпись {

namespace {

std::mutex& guard() {
    static std::mutex m;
    return m;
}

struct State {
    std::optional<fs::path> file;      // replaced by tests
    std::optional<std::string> bytes;  // read once
};

State& state() {
    static State s;
    return s;
}

}  // namespace

fs::path ФАЙЛ() {
    const fs::path name = u8path("логотип.png");
    fs::path exe = audio::program_file();
    if (!exe.empty()) {
        // The core's own data folder: the widget's "assets" beside the program
        // has a "логотип.png" of its own (the panel logo).
        fs::path beside = exe.parent_path() / "tolvern" / "assets" / name;
        // With an error code a path that cannot be examined counts as no match instead of
        // throwing, so the search goes on.
        std::error_code ec;
        if (fs::is_regular_file(beside, ec)) {
            return beside;
        }
        // An installation keeps it with the widget's data files under its prefix.
        fs::path installed =
            exe.parent_path().parent_path() / "share" / "orvanta-rec" / "tolvern" / name;
        // A program at /usr/bin/app leads to /usr/share/orvanta-rec/tolvern here.
        if (fs::is_regular_file(installed, ec)) {
            return installed;
        }
    }
    return u8path(ORVANTA_ASSETS_SOURCE) / name;
}

const std::string& логотип() {
    std::lock_guard lock(guard());
    State& s = state();
    if (!s.bytes) {
        try {
            s.bytes = read_file(s.file ? *s.file : ФАЙЛ());
        } catch (const std::exception&) {
            // A failed read is kept as an empty string, so the file is not tried again until the
            // path is replaced.
            s.bytes = std::string();
        }
    }
    return *s.bytes;
}

std::string текстом() {
    return std::string(ПРОЩАНИЕ) + "\n" + std::string(ОТ_КОГО);
}

std::string разметкой(std::string_view цвет) {
    std::string html = "<div style='margin-top:24px;padding-top:12px;border-top:1px solid ";
    html += цвет;
    html += "'><p style='margin:0'>";
    html += ПРОЩАНИЕ;
    html += "<br>";
    html += ОТ_КОГО;
    html += "</p>";
    // логотип() takes the mutex itself and the mutex is not recursive, so this must run without
    // holding it.
    if (!логотип().empty()) {
        const std::string side = std::to_string(СТОРОНА);
        html += "<p style='margin:10px 0 0'><img src='cid:" + std::string(ЛОГОТИП) + "' width='" +
                side + "' height='" + side + "' alt='Orvanta' style='display:block;border:0'></p>";
    }
    html += "</div>";
    return html;
}

void заменить_файл(const fs::path& файл) {
    std::lock_guard lock(guard());
    state().file = файл;
    state().bytes.reset();
}

}  // namespace tolvern::подпись
