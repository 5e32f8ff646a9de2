// The parts of the macOS capture back end that need no process: version
// test, texts, and checking what the helper prints.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "nostrel/recording/mac_capture.h"
#include "nostrel/recording/mac_capture_answers.h"
#include "nostrel/system/app.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::mac_capture {

namespace {

// Empty text is not a number. Only ASCII digits pass, so a sign or a space fails too.
bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

long long number_of(std::string_view digits) {
    long long n = 0;
    for (char c : digits) {
        // The cap is applied at every digit, so a very long run of digits stays at 1'000'000'000
        // instead of overflowing. The caller must pass digits only.
        n = std::min<long long>(n * 10 + (c - '0'), 1'000'000'000);
    }
    return n;
}

// Gives a rejected line the same shape as an error reported by the helper, so the reader of events
// handles both in one way.
Json error_event(std::string message) {
    return Json{{"event", "error"}, {"message", std::move(message)}};
}

// A whole number above zero; true/false and 48000.0 do not count.
bool positive_whole(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) {
        return false;
    }
    // An unsigned value is compared in its own type, since a huge one could turn negative as long
    // long. The INT32_MAX limit is what lets список_устройств read these fields as int.
    if (it->is_number_unsigned()) {
        return it->get<unsigned long long>() > 0 &&
               it->get<unsigned long long>() <= static_cast<unsigned long long>(INT32_MAX);
    }
    return it->get<long long>() > 0 && it->get<long long>() <= INT32_MAX;
}

bool non_empty_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace

// Compares only the first two dotted parts with 14.4. "14.4.1" gives (14, 4) and passes, "14.3.9"
// gives (14, 3) and fails, and empty text becomes (0, 0) and fails.
bool версия_подходит(std::string_view версия) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (int kept = 0; kept < 2; ++kept) {
        const auto dot = версия.find('.', from);
        // Without a further dot the length is npos, which takes the rest of the text.
        parts.push_back(версия.substr(from, dot == std::string_view::npos ? dot : dot - from));
        if (dot == std::string_view::npos) {
            break;
        }
        from = dot + 1;
    }
    std::vector<long long> numbers;
    for (auto p : parts) {
        // A part with anything but digits is dropped, so "14.x" keeps just 14 and the resize below
        // makes it (14, 0).
        if (all_digits(p)) {
            numbers.push_back(number_of(p));
        }
    }
    numbers.resize(2, 0);
    // Pairs compare the major number first, so "15" passes as (15, 0) although its minor number is
    // below 4.
    return std::pair(numbers[0], numbers[1]) >= std::pair(14LL, 4LL);
}

// Any kind other than the microphone gets the text and the settings hint for system sound.
std::string отказ(std::string_view kind) {
    const bool микрофон = kind == capture::MICROPHONE;
    std::string text = микрофон ? "Доступ к микрофону не разрешён этой программе"
                                : "Запись звука системы не разрешена этой программе";
    return text +
           ". Включите: " + ГДЕ_ВКЛЮЧИТЬ.at(микрофон ? capture::MICROPHONE : capture::SYSTEM) + ".";
}

// The environment variable goes first, but only if it names a regular file; unset, empty or
// pointing elsewhere, it falls through to the bin folder beside the assets. The error_code
// overloads turn an unreadable path into "not found" instead of a filesystem exception.
fs::path найти_помощника() {
    if (const char* value = std::getenv(ПЕРЕМЕННАЯ); value && *value) {
        const fs::path named = tolvern::u8path(value);
        std::error_code ec;
        if (fs::is_regular_file(named, ec)) {
            return named;
        }
    }
    const fs::path installed = assets_folder().parent_path() / "bin" / ИМЯ_ПОМОЩНИКА;
    std::error_code ec;
    if (fs::is_regular_file(installed, ec)) {
        return installed;
    }
    throw CaptureError(std::string("Помощник записи для macOS не собран. Выполните: ") +
                       КАК_СОБРАТЬ);
}

// Returns the event unchanged if it passes, otherwise an error event in its place, so a malformed
// line does not reach the caller as an exception. The value of a "level" event is not checked
// here; answers::уровень does that.
Json проверить_строку(std::string_view line) {
    Json event;
    try {
        event = tolvern::json_parse(line);
    } catch (const std::exception&) {
        return error_event("Не удалось понять событие помощника записи");
    }
    static const std::vector<std::string> known = {"error", "level", "started", "stopped"};
    // A value that is not an object has no keys to search, so end() stands for "no kind". The
    // tests below run in order: the iterator is read only once it is known to point at a string.
    const auto kind = event.is_object() ? event.find("event") : event.end();
    if (!event.is_object() || kind == event.end() || !kind->is_string() ||
        std::find(known.begin(), known.end(), kind->get<std::string>()) == known.end()) {
        return error_event("Не удалось понять событие помощника записи");
    }
    const std::string name = kind->get<std::string>();
    // The sound format must be usable before the start is accepted: a rate of 0, or channels given
    // as 2.0, turns the start into an error.
    if (name == "started" &&
        !(positive_whole(event, "rate") && positive_whole(event, "channels"))) {
        return error_event("Помощник записи вернул неверный формат звука");
    }
    if (name == "error" && !non_empty_text(event, "message")) {
        return error_event("Не удалось понять событие ошибки помощника записи");
    }
    return event;
}

namespace answers {

// Accepts 0 to 1 with both ends included, whole numbers too. On failure the result is empty and
// `problem` says why; on success `problem` is left as it was.
std::optional<double> уровень(const Json& event, std::string& problem) {
    const auto it = event.find("value");
    if (it == event.end()) {
        problem = "в событии нет значения";
        return std::nullopt;
    }
    // The type test comes first, because text or true cannot be read as a double.
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0 ||
        it->get<double>() > 1) {
        problem = "неверное значение " + tolvern::json_compact(*it);
        return std::nullopt;
    }
    return it->get<double>();
}

// Both keys must be present and hold one of the СОСТОЯНИЯ words; a missing key is refused just
// like an unknown word.
void проверить_разрешения(const Json& answer) {
    for (const char* key : {"microphone", "system"}) {
        const auto it = answer.find(key);
        const bool known =
            it != answer.end() && it->is_string() &&
            std::any_of(std::begin(СОСТОЯНИЯ), std::end(СОСТОЯНИЯ),
                        [&](const char* state) { return it->get<std::string>() == state; });
        if (!known) {
            throw CaptureError("Не удалось понять разрешения помощника записи");
        }
    }
}

// All or nothing: one bad entry rejects the whole answer, so callers never get a partly read list.
// An empty array is valid and gives an empty list.
std::vector<Устройство> список_устройств(const Json& answer) {
    const CaptureError bad("Не удалось понять список устройств помощника записи");
    const auto list = answer.find("devices");
    if (list == answer.end() || !list->is_array()) {
        throw bad;
    }
    std::vector<Устройство> out;
    for (const Json& item : *list) {
        if (!item.is_object()) {
            throw bad;
        }
        const auto kind = item.find("kind");
        const auto by_default = item.find("default");
        if (kind == item.end() || !kind->is_string() ||
            (kind->get<std::string>() != capture::MICROPHONE &&
             kind->get<std::string>() != capture::SYSTEM) ||
            !non_empty_text(item, "name") || !positive_whole(item, "index") ||
            !positive_whole(item, "rate") || !positive_whole(item, "channels") ||
            by_default == item.end() || !by_default->is_boolean()) {
            throw bad;
        }
        Device device;
        device.index = item.at("index").get<int>();
        device.name = item.at("name").get<std::string>();
        device.kind = kind->get<std::string>();
        device.rate = item.at("rate").get<int>();
        device.channels = item.at("channels").get<int>();
        out.push_back({std::move(device), by_default->get<bool>()});
    }
    return out;
}

// A refusal matters only when no device of that kind is listed; if one is, "denied" is ignored.
// The microphone is checked first, so with both refused the error speaks of it.
void нужен_доступ(const std::vector<Устройство>& devices, const Json& permissions) {
    for (const char* kind : {capture::MICROPHONE, capture::SYSTEM}) {
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const Устройство& d) { return d.device.kind == kind; });
        // Wrapped in string_view to compare the text, not the pointers.
        const char* key = std::string_view(kind) == capture::MICROPHONE ? "microphone" : "system";
        if (!listed && permissions.value(key, Json()) == "denied") {
            throw CaptureError(отказ(kind));
        }
    }
}

// Takes the first device marked as default for each kind, so a second mark is ignored. Devices are
// copied out and the list stays intact. A kind with no default throws, even if other devices of
// that kind exist.
capture::DevicePair по_умолчанию(const std::vector<Устройство>& devices) {
    auto pick = [&](const char* kind) {
        for (const auto& d : devices) {
            if (d.device.kind == kind && d.по_умолчанию) {
                return d.device;
            }
        }
        throw CaptureError(std::string("Не найдено устройство по умолчанию: ") + kind +
                           ". Проверьте подключение и Системные настройки → Звук.");
    };
    Device microphone = pick(capture::MICROPHONE);
    return {std::move(microphone), pick(capture::SYSTEM)};
}

}  // namespace answers

}  // namespace nostrel::mac_capture
