// The one place that knows how the system writes JSON.
//
// Every JSON file and wire format keeps its keys in the order they were set,
// stores non-ASCII characters as they are, and is either indented by two
// spaces (files) or compact (frames and request bodies).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tolvern {

using Json = nlohmann::ordered_json;

// Two-space indentation, unescaped UTF-8, no newline after the closing brace.
std::string json_pretty(const Json& value);

// No blanks at all: {"a":1,"b":[1,2]}; unescaped UTF-8.
std::string json_compact(const Json& value);

// Compact like json_compact, but with every non-ASCII character escaped as
// \uXXXX (surrogate pairs beyond the basic plane). Throws Json::type_error on
// text that is not UTF-8 instead of replacing it.
std::string json_ascii(const Json& value);

// Parses UTF-8 JSON text; throws Json::parse_error (a std::exception) on bad input.
Json json_parse(std::string_view text);

// Text of a JSON value the way a scripting language's str() would show a
// scalar: strings as they are, numbers and booleans in JSON spelling, null as
// empty; arrays and objects compact.
std::string json_to_text(const Json& value);

// The member of an object as json_to_text shows it; `fallback` when the
// member is missing or null (or `object` is not an object).
std::string member_text(const Json& object, std::string_view key, std::string_view fallback = {});

// The member of an object when it is a string; the empty text otherwise.
std::string string_member(const Json& object, std::string_view key);

}  // namespace tolvern
