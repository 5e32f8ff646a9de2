// Bytes as they could arrive on one control connection.
#include <cstdint>
#include <cstdlib>

#include "nostrel/control/operations.h"
#include "nostrel/wire/frames.h"

using namespace nostrel::control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        auto [object, rest] = decode_frame(input);
        if (!object) {
            if (rest != input) {
                std::abort();  // an incomplete frame must leave the buffer as it was
            }
            return 0;
        }
        std::size_t length = *announced_length(input);
        if (!object->is_object() || rest != input.substr(4 + length)) {
            std::abort();
        }
        // What the server does next with a request: its fingerprint walks
        // every level, and an answer around it is framed again.
        (void)fingerprint("record.start", *object);
        try {
            std::string again = encode_frame(success(*object));
            auto [back, none] = decode_frame(again);
            if (!back || !none.empty()) {
                std::abort();
            }
        } catch (const ProtocolError&) {
            // numbers may grow when written back (1e2 → 100.0)
        }
    } catch (const ProtocolError&) {
    }
    return 0;
}
