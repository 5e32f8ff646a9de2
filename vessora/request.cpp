/*
 * Reads a JSON object of string members into a map and writes a reply out as JSON, all in memory.
 * parse_request drives a Reader that only moves forward over the text, and turns its first false
 * into nullopt, so no half-filled map gets out. utf8_sequence is the byte check behind both the
 * string reader and is_utf8, and hex_value serves both the u escapes and the store key. The writer
 * does not check UTF-8: bytes from 0x80 up go out as they came in.
 */
#include "vessora/request.h"

namespace vessora {

// The sign is kept, so ITEM_NOT_FOUND reads "код -25300".
std::string keychain_text(std::int32_t status) {
    return "Keychain недоступен (код " + std::to_string(status) + "); повторите вход";
}

namespace {

// Length of the UTF-8 sequence that starts at `text[i]`, or 0 when it is not
// a well-formed one.
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the c < 0x80 test; the
    // cast prevents that.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could start only overlong forms, so they fall through to 0, as do stray
    // continuation bytes 0x80 to 0xBF.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (c == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) {
            // A second byte below 0x90 would encode a value under U+10000, which fits in three
            // bytes.
            low = 0x90;
        } else if (c == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of a cut-off
    // sequence. The caller passes i < text.size(), so the subtraction cannot wrap.
    if (text.size() - i < length) {
        return 0;
    }
    // Only the second byte can have a narrowed range: E0 9F 80 fails here because low is 0xA0.
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// Does not refuse surrogates or values above U+10FFFF; escape has ruled both out before calling.
// For example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Failure is -1 because 0 is a valid digit, so callers must test for a negative result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A cursor over the request text. Every reader returns false on the first
// thing that is not allowed; the caller then refuses the whole request.
class Reader {
public:
    // Holds a view, so the text must outlive the Reader.
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }

    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Moves on only when the character matches, so after a failed take the caller can try another
    // one, as parse_request does with '}' and then ','.
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // Decodes a quoted string into out and stops just past the closing quote. On false, out may
    // hold the part read so far and must not be used.
    bool string(std::string& out) {
        out.clear();
        if (!take('"')) {
            return false;
        }
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (!escape(out)) {
                    return false;
                }
                continue;
            }
            // Control characters are accepted only in escaped form; 0x7F is not among them and
            // passes.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            const std::size_t length = utf8_sequence(text_, pos_);
            if (length == 0) {
                return false;
            }
            out.append(text_.substr(pos_, length));
            pos_ += length;
        }
        // The text ended before the closing quote.
        return false;
    }

private:
    bool hex4(std::uint32_t& code) {
        // pos_ never goes beyond the size, so this cannot wrap.
        if (text_.size() - pos_ < 4) {
            return false;
        }
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = hex_value(text_[pos_ + k]);
            if (v < 0) {
                return false;
            }
            code = code * 16 + static_cast<std::uint32_t>(v);
        }
        pos_ += 4;
        return true;
    }

    // Entered with pos_ just past the backslash.
    bool escape(std::string& out) {
        if (pos_ >= text_.size()) {
            return false;
        }
        const char c = text_[pos_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        // Only the u escape gets this far; every other case has returned.
        std::uint32_t code = 0;
        if (!hex4(code)) {
            return false;
        }
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;  // a low surrogate without its high half
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;  // a high surrogate must be followed by its low half
            }
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        // Code 0 is allowed, so a decoded string may contain a NUL byte and its length must come
        // from size().
        append_utf8(out, code);
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Empty input is well formed. A nonzero length is at least 1, so the loop always advances.
bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = utf8_sequence(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// Letter case is accepted but not folded, so two spellings of the same digits remain different
// strings.
bool is_store_key(std::string_view key) {
    if (key.size() != KEY_LENGTH) {
        return false;
    }
    for (char c : key) {
        if (hex_value(c) < 0) {
            return false;
        }
    }
    return true;
}

std::optional<Request> parse_request(std::string_view text) {
    Reader in(text);
    Request members;
    in.skip_blanks();
    if (!in.take('{')) {
        return std::nullopt;
    }
    in.skip_blanks();
    // An empty object gives an empty map, which is distinct from nullopt.
    if (!in.take('}')) {
        std::string name;
        std::string value;
        while (true) {
            // A comma leads back here and a name must follow, so {"a":"1",} is refused.
            in.skip_blanks();
            if (!in.string(name)) {
                return std::nullopt;
            }
            in.skip_blanks();
            if (!in.take(':')) {
                return std::nullopt;
            }
            in.skip_blanks();
            if (!in.peek('"') || !in.string(value)) {
                return std::nullopt;  // every member must be a string
            }
            // Names are compared after their escapes are decoded, so two spellings of one name
            // still collide. The moved-from strings can be reused because Reader::string clears
            // its output first.
            if (!members.emplace(std::move(name), std::move(value)).second) {
                return std::nullopt;  // a name given twice is ambiguous
            }
            in.skip_blanks();
            if (in.take('}')) {
                break;
            }
            if (!in.take(',')) {
                return std::nullopt;
            }
        }
    }
    in.skip_blanks();
    if (!in.at_end()) {
        return std::nullopt;
    }
    return members;
}

namespace {

void write_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up are not negative and mistaken for control
        // characters below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    // Two fixed zeros are enough since u is below 0x20: 0x1F becomes 1 and f.
                    out += "\\u00";
                    out += HEX[u >> 4];
                    out += HEX[u & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

std::string serialise(const Reply& reply) {
    std::string out = "{";
    bool first = true;
    // The map iterates in name order, which is what sorts the keys.
    for (const auto& [name, value] : reply.members) {
        if (!first) {
            out += ',';
        }
        first = false;
        write_string(out, name);
        out += ':';
        if (std::holds_alternative<std::nullptr_t>(value)) {
            out += "null";
        } else if (const bool* b = std::get_if<bool>(&value)) {
            out += *b ? "true" : "false";
        } else if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) {
            out += std::to_string(*n);
        } else {
            // The other three alternatives are ruled out above. A type added to Value needs its
            // own branch, or std::get throws here.
            write_string(out, std::get<std::string>(value));
        }
    }
    out += '}';
    return out;
}

}  // namespace vessora
