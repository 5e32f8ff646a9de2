/*
 * Finds the meeting folder that fits a recording span and lists the participant tracks inside it,
 * working from names and file types without opening a sound file. A folder name is parsed into a
 * local time and compared with the widened span; inside the chosen folder, files are filtered by
 * extension and by the names of mixed recordings. Filesystem errors lead to an empty or shorter
 * result rather than an exception. A system clock moment is converted to the same zoneless local
 * time, so both sides can be compared.
 */
#include "tolvern/zum.h"

#include <QString>
#include <algorithm>
#include <ctime>

#include "tolvern/files.h"

namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace tolvern::зум {

namespace {

bool digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return out;
}

// Expects digits only and does not check for overflow; the callers pass slices of two or four
// characters already matched as digits.
int number(std::string_view s) {
    int v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

bool служебный(std::string_view имя) {
    std::string n = ascii_lower(имя);
    // The view points into n, so n has to outlive it.
    std::string_view v = n;
    if (v == "audio_only" || v == "playback") {
        return true;
    }
    if (v.starts_with("audio")) {
        std::string_view rest = v.substr(5);
        // "audio" and "audio12" match, while "audiobook" stays a participant's name.
        return rest.empty() || digits(rest);
    }
    if (v.starts_with("zoom_")) {
        return digits(v.substr(5));
    }
    return false;
}

std::optional<Время> время_папки(std::string_view имя) {
    // YYYY-MM-DD HH.MM.SS
    static constexpr std::string_view form = "dddd-dd-dd dd.dd.dd";
    if (имя.size() < form.size()) {
        return std::nullopt;
    }
    // Checks the first 19 characters only, so a meeting title may follow the time.
    for (size_t i = 0; i < form.size(); ++i) {
        char c = имя[i];
        bool ok = form[i] == 'd' ? (c >= '0' && c <= '9') : c == form[i];
        if (!ok) {
            return std::nullopt;
        }
    }
    chr::year_month_day day{chr::year{number(имя.substr(0, 4))},
                            chr::month{unsigned(number(имя.substr(5, 2)))},
                            chr::day{unsigned(number(имя.substr(8, 2)))}};
    int h = number(имя.substr(11, 2));
    int m = number(имя.substr(14, 2));
    int s = number(имя.substr(17, 2));
    // The pattern proves digits, not ranges: "2024-02-30 10.00.00" gets this far and is refused by
    // day.ok().
    if (!day.ok() || h > 23 || m > 59 || s > 59) {
        return std::nullopt;
    }
    return Время{chr::local_days{day}} + chr::hours{h} + chr::minutes{m} + chr::seconds{s};
}

std::vector<Дорожка> дорожки(const fs::path& папка) {
    std::vector<Дорожка> out;
    fs::path place = папка / u8path(ЗАПИСЬ);
    std::error_code ec;
    if (!fs::is_directory(place, ec)) {
        return out;
    }
    std::vector<std::pair<std::string, fs::path>> entries;
    for (fs::directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
        entries.emplace_back(path_text(it->path().filename()), it->path());
    }
    // Directory order is unspecified; sorting by name makes the result repeatable.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, file] : entries) {
        std::error_code fe;
        if (!fs::is_regular_file(file, fe)) {
            continue;
        }
        std::string ext = ascii_lower(path_text(file.extension()));
        if (std::find(ЗВУК.begin(), ЗВУК.end(), ext) == ЗВУК.end()) {
            continue;
        }
        // Trimmed before the test below, so spaces around a mixed file's name do not turn it into
        // a participant.
        std::string stem = QString::fromStdString(path_text(file.stem())).trimmed().toStdString();
        if (stem.empty() || служебный(stem)) {
            continue;
        }
        out.push_back({stem, file});
    }
    return out;
}

std::optional<fs::path> найти_папку(const fs::path& корень, Время начало, Время конец,
                                    chr::seconds запас) {
    std::error_code ec;
    if (!fs::is_directory(корень, ec)) {
        return std::nullopt;
    }
    // With 300 seconds of tolerance, a span from 10:00:00 to 11:00:00 accepts starts from 09:55:00
    // to 11:05:00, both ends included.
    Время from = начало - запас;
    Время to = конец + запас;
    std::optional<std::pair<Время, std::string>> best;
    fs::path found;
    for (fs::directory_iterator it(корень, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, since an error on one entry would otherwise end the whole walk.
        std::error_code de;
        if (!it->is_directory(de)) {
            continue;
        }
        std::string name = path_text(it->path().filename());
        std::optional<Время> when = время_папки(name);
        if (!when || *when < from || *when > to) {
            continue;
        }
        // Pairs compare by time first and by name on a tie, which gives the promised choice
        // whatever order the entries come in.
        std::pair<Время, std::string> key{*when, name};
        if (!best || key < *best) {
            best = key;
            found = it->path();
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return found;
}

Время местное(chr::system_clock::time_point момент) {
    auto ms = chr::floor<chr::milliseconds>(момент);
    // floor rounds down before 1970 too, so the remainder stays within 0 to 999 ms: -1 ms becomes
    // second -1 plus 999 ms.
    auto secs = chr::floor<chr::seconds>(ms);
    std::time_t t = chr::system_clock::to_time_t(secs);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    chr::year_month_day day{chr::year{tm.tm_year + 1900}, chr::month{unsigned(tm.tm_mon + 1)},
                            chr::day{unsigned(tm.tm_mday)}};
    // tm holds whole seconds only; the milliseconds are carried around the conversion and added
    // back.
    auto frac = ms - secs;
    return Время{chr::local_days{day}} + chr::hours{tm.tm_hour} + chr::minutes{tm.tm_min} +
           chr::seconds{tm.tm_sec} + frac;
}

}  // namespace tolvern::зум
