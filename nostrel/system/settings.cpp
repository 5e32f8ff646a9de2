#include "nostrel/system/settings.h"

#include <cmath>
#include <cstdlib>

#include "tolvern/build_config.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel {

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
    return j;
}

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path home() {
#ifdef _WIN32
    std::string h = env("USERPROFILE");
#else
    std::string h = env("HOME");
#endif
    return tolvern::u8path(h);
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
    auto whole = [](const Json& v) -> std::optional<int> {
        double d = v.get<double>();
        if (!std::isfinite(d) || d < -1e6 || d > 1e6) {
            return std::nullopt;
        }
        return static_cast<int>(std::lround(d));
    };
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
    s.auto_self = flag != data.end() && flag->is_boolean() && flag->get<bool>();
    return s;
}

void save(const Settings& settings, const std::optional<fs::path>& path) {
    fs::path file = path.value_or(settings_path());
    Json payload = settings.to_payload();
    payload["server"] = strip_trailing_slashes(settings.server);
    tolvern::write_file_atomic(file, tolvern::json_pretty(payload));
}

}  // namespace nostrel
