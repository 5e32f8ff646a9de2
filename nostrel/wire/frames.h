// What travels over the local control channel: one frame is a 4-byte
// big-endian length followed by a compact UTF-8 JSON object.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tolvern/json_format.h"

namespace nostrel::control {

inline constexpr int PROTOCOL_VERSION = 1;
// The largest body allowed, in both directions.
inline constexpr std::size_t MAX_FRAME = 1048576;
// Deepest nesting of arrays and objects a received body may have.
inline constexpr std::size_t MAX_DEPTH = 256;

inline constexpr const char* ТЕКСТ_ВЕЛИКО = "Управляющее сообщение слишком велико";
inline constexpr const char* ТЕКСТ_НЕ_JSON = "Некорректное JSON-сообщение";
inline constexpr const char* ТЕКСТ_НЕ_ОБЪЕКТ = "Сообщение должно быть JSON-объектом";

// Carries exactly one of the three texts above.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The frame bytes of an object. Throws ProtocolError when the body is over MAX_FRAME.
std::string encode_frame(const tolvern::Json& object);

// Takes every byte received so far on one connection. Returns the first
// object and the bytes after its frame, or nothing and the input unchanged
// when no whole frame is there yet. A length field over MAX_FRAME is refused
// as soon as its 4 bytes are there. Throws ProtocolError.
std::pair<std::optional<tolvern::Json>, std::string> decode_frame(std::string_view buffer);

// The body length announced by the first 4 bytes, or nothing when fewer are there.
std::optional<std::size_t> announced_length(std::string_view buffer);

// The answer envelopes.
tolvern::Json success(tolvern::Json data);
tolvern::Json failure(const std::string& code, const std::string& message, bool retryable = false,
                      tolvern::Json details = nullptr);

// The request envelope.
tolvern::Json request(const std::string& action, tolvern::Json arguments);

// The name under which the widget listens and the client connects:
// ORVANTA_REC_CONTROL_NAME when set and not empty, otherwise
// "orvanta-rec-control-v1-" and 12 hexadecimal digits of the login name's SHA-256.
std::string server_name();

// The full local socket address of that name (a relative name lives in the
// user's private runtime folder, see nostrel/system/local_endpoint.h), UTF-8.
std::string control_endpoint();

// Lower-case hexadecimal SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace nostrel::control
