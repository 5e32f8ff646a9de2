// The credential helper's protocol: the request, its strict JSON reader, the
// reply and its writer. No I/O and nothing of any system here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vessora {

inline constexpr const char* SERVICE = "Orvanta Rec SSO Stable";
inline constexpr std::size_t MAX_REQUEST = 1048576;
inline constexpr std::size_t MAX_TOKEN = 262144;
inline constexpr std::size_t KEY_LENGTH = 64;
// errSecItemNotFound.
inline constexpr std::int32_t ITEM_NOT_FOUND = -25300;

inline constexpr const char* ТЕКСТ_ПОДПИСЬ = "Неверная подпись вызывающего приложения";
inline constexpr const char* ТЕКСТ_ЗАПРОС = "Неверный запрос хранилища";
inline constexpr const char* ТЕКСТ_ТОКЕН = "Пустой или слишком длинный токен";
inline constexpr const char* ТЕКСТ_ОПЕРАЦИЯ = "Неизвестная операция хранилища";

// "Keychain недоступен (код N); повторите вход".
std::string keychain_text(std::int32_t status);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// Exactly 64 characters, each a hexadecimal digit of either case.
bool is_store_key(std::string_view key);

// The members of a request: a JSON object whose values are all strings.
using Request = std::map<std::string, std::string>;

// Reads one JSON object whose members are all strings, and nothing else:
// RFC 8259 syntax, escapes including surrogate pairs, UTF-8 checked inside
// and outside strings. Anything else (another value, a non-string member,
// a duplicate member name, a lone surrogate, text after the object) gives
// nullopt.
std::optional<Request> parse_request(std::string_view text);

// A value of a reply member.
using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::string>;

// One reply: its members (kept sorted by name) and the exit code.
struct Reply {
    std::map<std::string, Value> members;
    int code = 0;

    bool operator==(const Reply&) const = default;
};

// The reply's bytes: keys sorted, no blanks, no trailing line feed, UTF-8
// unescaped; quotes, backslashes and control characters escaped.
std::string serialise(const Reply& reply);

}  // namespace vessora
