/*
 * Turns the settings record into a JSON file and back, and works out the per-user folder that
 * holds it. Loading fills a fresh record key by key with a fallback for what is missing or of the
 * wrong kind, and reports a file it cannot read as SettingsError. Saving goes through to_payload
 * and replaces the file whole. The default path grows in steps from base folder to profile folder
 * to file; a path given by the caller replaces all of it.
 */
#include "nostrel/system/settings.h"

#include <cmath>
#include <cstdlib>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tolvern/build_config.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel {

// Stripped here too, so the default already has the form that load and save give an address.
std::string СЕРВЕР() {
    return strip_trailing_slashes(tolvern::build::SERVER);
}

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

Json Settings::to_payload() const {
    Json j = Json::object();
    j["server"] = server;
    j["author"] = author;
    j["profile"] = profile;
    j["panel_position"] = Json::array({panel_position.first, panel_position.second});
    j["microphone"] = microphone;
    j["system"] = system;
    j["zoom_folder"] = zoom_folder;
    j["auto_self"] = auto_self;
    j["owner"] = owner;
    j["subject"] = subject;
    // Only when on: a file of somebody who never switched it on stays as it was.
    if (autostart) {
        j["autostart"] = true;
    }
    return j;
}

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path home() {
#ifdef _WIN32
    return tolvern::u8path(env("USERPROFILE"));
#else
    // A profile relative to whatever folder the program was started in would
    // scatter recordings: an unset or relative HOME falls back to the home
    // the account database names.
    const std::string h = env("HOME");
    if (!h.empty() && h.front() == '/') {
        return tolvern::u8path(h);
    }
    // The entry belongs to the C library and a later lookup may overwrite it, so it is used at
    // once and not kept.
    if (const passwd* account = ::getpwuid(::getuid());
        account && account->pw_dir && account->pw_dir[0] == '/') {
        return tolvern::u8path(account->pw_dir);
    }
    throw SettingsError(
        "Не удалось найти домашнюю папку: переменная HOME не задана, а у учётной "
        "записи нет домашней папки");
#endif
}

// A pair of numbers becomes the position; anything else the default corner.
std::pair<int, int> position_of(const Json& data) {
    auto it = data.find("panel_position");
    if (it == data.end() || !it->is_array() || it->size() != 2) {
        return DEFAULT_PANEL_POSITION;
    }
    const Json& x = (*it)[0];
    const Json& y = (*it)[1];
    if (!x.is_number() || !y.is_number()) {
        return DEFAULT_PANEL_POSITION;
    }
    // The range is checked before rounding, because lround has no defined result for a number its
    // type cannot hold. 99.6 becomes 100 and 2e6 is refused.
    auto whole = [](const Json& v) -> std::optional<int> {
        double d = v.get<double>();
        if (!std::isfinite(d) || d < -1e6 || d > 1e6) {
            return std::nullopt;
        }
        return static_cast<int>(std::lround(d));
    };
    // One bad coordinate discards both: [120, 2e6] gives the default corner, not a mix.
    auto wx = whole(x);
    auto wy = whole(y);
    if (!wx || !wy) {
        return DEFAULT_PANEL_POSITION;
    }
    return {*wx, *wy};
}

}  // namespace

fs::path profile_base() {
    std::string local = env("LOCALAPPDATA");
    if (!local.empty()) {
        return tolvern::u8path(local);
    }
#if defined(__linux__)
    // A relative value is ignored, as the XDG base directory specification asks.
    std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty() && xdg.front() == '/') {
        return tolvern::u8path(xdg);
    }
    return home() / ".local" / "share";
#else
    return home();
#endif
}

fs::path profile_folder() {
    return profile_base() / tolvern::u8path(FOLDER);
}

bool make_profile_folder(const fs::path& folder) {
#ifdef _WIN32
    fs::create_directories(folder);
    return false;
#else
    // Recordings of private meetings live here: only the owner may look in.
    if (folder.has_parent_path()) {
        fs::create_directories(folder.parent_path());
    }
    // The mode goes into mkdir itself, so the folder never exists with wider rights, not even for
    // a moment. The umask can only take bits away.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return false;
    }
    if (errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), tolvern::path_text(folder));
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), tolvern::path_text(folder));
    }
    // 077 picks out the bits of the group and of others: 0755 leaves 055 and the folder gets
    // closed, 0700 leaves 0 and it stays untouched.
    if ((st.st_mode & 077) == 0) {
        return false;
    }
    // The owner's own bits are kept as they were: 0750 becomes 0700, 0550 becomes 0500.
    if (::chmod(folder.c_str(), st.st_mode & 0700) != 0) {
        throw std::system_error(errno, std::generic_category(), tolvern::path_text(folder));
    }
    return true;
#endif
}

fs::path settings_path() {
    return profile_folder() / tolvern::u8path(FILE);
}

Settings load(const std::optional<fs::path>& path) {
    fs::path file = path.value_or(settings_path());
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        return Settings{};
    }
    const std::string name = tolvern::path_text(file.filename());
    Json data;
    try {
        data = tolvern::json_parse(tolvern::read_file(file));
    } catch (const std::exception& e) {
        throw SettingsError("Не удалось прочитать " + name + ": " + e.what());
    }
    // Valid JSON may still be a list or a number, and the lookups by key below need an object.
    if (!data.is_object()) {
        throw SettingsError("Не удалось прочитать " + name + ": ожидался объект JSON");
    }
    Settings s;
    s.server = strip_trailing_slashes(tolvern::member_text(data, "server", СЕРВЕР()));
    s.author = tolvern::member_text(data, "author");
    s.microphone = tolvern::member_text(data, "microphone");
    s.system = tolvern::member_text(data, "system");
    s.zoom_folder = tolvern::member_text(data, "zoom_folder");
    s.owner = tolvern::member_text(data, "owner");
    s.subject = tolvern::member_text(data, "subject");
    s.profile = tolvern::member_text(data, "profile");
    if (s.profile.empty()) {
        s.profile = "letter";
    }
    s.panel_position = position_of(data);
    auto flag = data.find("auto_self");
    // A missing or non-boolean key reads as false, while a record made without a file starts with
    // true.
    s.auto_self = flag != data.end() && flag->is_boolean() && flag->get<bool>();
    auto start = data.find("autostart");
    s.autostart = start != data.end() && start->is_boolean() && start->get<bool>();
    return s;
}

void save(const Settings& settings, const std::optional<fs::path>& path) {
    fs::path file = path.value_or(settings_path());
    Json payload = settings.to_payload();
    payload["server"] = strip_trailing_slashes(settings.server);
    // The folder is created and closed to others only for the default path; for a path of its own
    // the caller answers for the folder.
    if (!path) {
        make_profile_folder(file.parent_path());
    }
    tolvern::write_file_atomic(file, tolvern::json_pretty(payload));
}

}  // namespace nostrel
