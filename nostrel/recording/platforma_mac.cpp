// On macOS every capture goes through the capture helper program.
#include <memory>

#include "nostrel/recording/mac_capture.h"
#include "nostrel/recording/platforma_backend.h"

namespace nostrel::платформа::back_end {

capture::WriterFactory writers() {
    return [] { return std::make_unique<mac_capture::MacCapture>(); };
}

capture::ListenerFactory listeners() {
    return [] { return std::make_unique<mac_capture::MacListener>(); };
}

std::vector<capture::Device> all_devices() {
    return mac_capture::all_devices();
}

std::vector<capture::Device> find_devices() {
    auto [microphone, system] = mac_capture::find_devices();
    return {std::move(microphone), std::move(system)};
}

Разрешения request_permissions() {
    const tolvern::Json answer = mac_capture::запросить_разрешения();
    return {answer.at("microphone").get<std::string>(), answer.at("system").get<std::string>()};
}

void prepare() {
    // Each track starts a capture helper of its own; nothing to make ahead.
}

}  // namespace nostrel::платформа::back_end
