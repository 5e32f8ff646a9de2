#include "tolvern/json_format.h"

namespace tolvern {

std::string json_pretty(const Json& value) {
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
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return {};
    }
    return json_compact(value);
}

}  // namespace tolvern
