// The device rules of capture.h that need no Qt: the Windows back end calls
// them, and it is built and run without Qt for its tests under Wine.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "nostrel/recording/capture.h"

namespace nostrel::capture {

Device by_name(const std::vector<Device>& devices, std::string_view name, std::string_view kind) {
    const Device* first = nullptr;
    for (const Device& d : devices) {
        if (d.kind != kind) {
            continue;
        }
        if (d.name == name) {
            return d;
        }
        if (!first) {
            first = &d;
        }
    }
    if (!first) {
        throw CaptureError("Не найдено ни одного устройства: " + std::string(kind));
    }
    return *first;
}

double level(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t samples = bytes / 2;
    int peak = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i]) |
                                                 static_cast<std::uint16_t>(p[2 * i + 1]) << 8);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return std::min(1.0, peak / 32768.0);
}

bool needs_keepalive(const Device& device) {
    return device.kind == SYSTEM;
}

}  // namespace nostrel::capture
