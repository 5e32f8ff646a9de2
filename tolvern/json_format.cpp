/*
 * Writes and parses JSON through nlohmann's dump and parse with fixed settings, and reads single
 * members of an object as text without throwing when they are missing.
 */
#include "tolvern/json_format.h"

namespace tolvern {

std::string json_pretty(const Json& value) {
    // With the replace handler, bytes that are not UTF-8 come out as U+FFFD instead of raising an
    // exception.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string json_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_ascii(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::strict);
}

Json json_parse(std::string_view text) {
    return Json::parse(text.begin(), text.end());
}

std::string json_to_text(const Json& value) {
    if (value.is_string()) {
        // Taken directly because dump would add quotes and escapes.
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return {};
    }
    return json_compact(value);
}

std::string member_text(const Json& object, std::string_view key, std::string_view fallback) {
    if (!object.is_object()) {
        return std::string(fallback);
    }
    auto it = object.find(std::string(key));
    // An empty string counts as present: "" is returned as it is, not replaced by the fallback.
    if (it == object.end() || it->is_null()) {
        return std::string(fallback);
    }
    return json_to_text(*it);
}

std::string string_member(const Json& object, std::string_view key) {
    if (!object.is_object()) {
        return {};
    }
    auto it = object.find(std::string(key));
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tolvern
