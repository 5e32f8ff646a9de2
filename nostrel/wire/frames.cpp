/*
 * Turns JSON objects into length-prefixed frames and back, builds the request and answer
 * envelopes, and works out the address of the control socket. A sender hands an envelope to
 * encode_frame; a receiver gathers bytes and calls decode_frame, which reads the length through
 * announced_length and returns the unused bytes for the next call. Nothing is kept between calls,
 * so the caller owns the buffer. The size limit holds in both directions, the depth limit on
 * decoding alone.
 */
#include "nostrel/wire/frames.h"

#include <cstring>

#include "nostrel/wire/local_endpoint_path.h"
#include "nostrel/wire/login_name.h"

namespace nostrel::control {

using tolvern::Json;

namespace {

// UTF-8 byte-order mark.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Thrown from inside the parser when a body nests too deep.
struct TooDeep {};

}  // namespace

std::string encode_frame(const Json& object) {
    std::string body = tolvern::json_compact(object);
    // Checked before the cast to 32 bits below, so the length fits its four bytes. A body of
    // exactly 1048576 bytes still passes.
    if (body.size() > MAX_FRAME) {
        throw ProtocolError(ТЕКСТ_ВЕЛИКО);
    }
    std::string frame;
    frame.reserve(4 + body.size());
    auto n = static_cast<std::uint32_t>(body.size());
    // Most significant byte first: a body of 300 bytes is 0x12C and gives 00 00 01 2C.
    frame.push_back(static_cast<char>((n >> 24) & 0xFF));
    frame.push_back(static_cast<char>((n >> 16) & 0xFF));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
    frame += body;
    return frame;
}

std::optional<std::size_t> announced_length(std::string_view buffer) {
    if (buffer.size() < 4) {
        return std::nullopt;
    }
    auto byte = [&](std::size_t i) {
        // Without the step through unsigned char, a byte such as 0xFF would be sign-extended where
        // char is signed and spoil the OR below.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[i]));
    };
    return static_cast<std::size_t>((byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3));
}

std::pair<std::optional<Json>, std::string> decode_frame(std::string_view buffer) {
    std::optional<std::size_t> length = announced_length(buffer);
    if (!length) {
        return {std::nullopt, std::string(buffer)};
    }
    if (*length > MAX_FRAME) {
        throw ProtocolError(ТЕКСТ_ВЕЛИКО);
    }
    // The subtraction cannot wrap: a length is found when at least four bytes are present.
    if (buffer.size() - 4 < *length) {
        return {std::nullopt, std::string(buffer)};
    }
    std::string_view body = buffer.substr(4, *length);
    // The parser would skip a byte-order mark silently; the channel refuses it.
    if (body.substr(0, BOM.size()) == BOM) {
        throw ProtocolError(ТЕКСТ_НЕ_JSON);
    }
    Json value;
    try {
        // The parser checks UTF-8 inside strings; bytes over 0x7F elsewhere are
        // syntax errors. A body nested too deep is refused before anything
        // recursive (serialising, comparing) ever walks it.
        Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
            // The outermost object is reported at depth 0, so 256 levels pass and the opening of
            // the 257th throws.
            if ((event == Json::parse_event_t::object_start ||
                 event == Json::parse_event_t::array_start) &&
                static_cast<std::size_t>(depth) >= MAX_DEPTH) {
                throw TooDeep{};
            }
            return true;
        };
        value = Json::parse(body.begin(), body.end(), limit);
    } catch (const TooDeep&) {
        throw ProtocolError(ТЕКСТ_НЕ_JSON);
    } catch (const Json::exception&) {
        throw ProtocolError(ТЕКСТ_НЕ_JSON);
    }
    if (!value.is_object()) {
        throw ProtocolError(ТЕКСТ_НЕ_ОБЪЕКТ);
    }
    // For the 2-byte body {} in a buffer of 10 bytes, the last 4 are returned; they may already
    // begin the next frame.
    return {std::move(value), std::string(buffer.substr(4 + *length))};
}

Json success(Json data) {
    Json answer = Json::object();
    answer["protocol_version"] = PROTOCOL_VERSION;
    answer["ok"] = true;
    answer["data"] = std::move(data);
    answer["error"] = nullptr;
    return answer;
}

Json failure(const std::string& code, const std::string& message, bool retryable, Json details) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    error["retryable"] = retryable;
    // Null and an empty array both become {}; details with content go through as given.
    error["details"] = details.is_null() || details.empty() ? Json::object() : std::move(details);
    Json answer = Json::object();
    answer["protocol_version"] = PROTOCOL_VERSION;
    answer["ok"] = false;
    answer["data"] = nullptr;
    answer["error"] = std::move(error);
    return answer;
}

Json request(const std::string& action, Json arguments) {
    Json body = Json::object();
    body["protocol_version"] = PROTOCOL_VERSION;
    body["action"] = action;
    body["arguments"] = std::move(arguments);
    return body;
}

std::string server_name() {
    std::optional<std::string> name = environment_variable("ORVANTA_REC_CONTROL_NAME");
    if (name && !name->empty()) {
        return *name;
    }
    // Hashing gives a short ASCII name of fixed length, whatever letters the login contains.
    return "orvanta-rec-control-v1-" + sha256_hex(login_name()).substr(0, 12);
}

std::string control_endpoint() {
    return local_endpoint_path(server_name());
}

}  // namespace nostrel::control
