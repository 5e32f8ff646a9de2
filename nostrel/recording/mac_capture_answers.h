// Checks of what the capture helper answers, shared by the process side of
// the macOS back end and its tests. Internal to mac_capture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nostrel/recording/mac_capture.h"

namespace nostrel::mac_capture::answers {

// The value of a "level" event when it is a finite number from 0 to 1;
// otherwise nothing, with the reason in `problem`.
std::optional<double> уровень(const tolvern::Json& event, std::string& problem);

// Throws CaptureError unless "microphone" and "system" are permission states.
void проверить_разрешения(const tolvern::Json& answer);

struct Устройство {
    Device device;
    bool по_умолчанию = false;
};

// The devices of a "devices" answer; one bad entry rejects the whole list
// (CaptureError).
std::vector<Устройство> список_устройств(const tolvern::Json& answer);

// The refusal of a kind that has no device while its permission is denied.
void нужен_доступ(const std::vector<Устройство>& devices, const tolvern::Json& permissions);

// The first default device of each kind; CaptureError when a kind has none.
capture::DevicePair по_умолчанию(const std::vector<Устройство>& devices);

}  // namespace nostrel::mac_capture::answers
