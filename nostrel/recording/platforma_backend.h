// What each platform's capture back end provides to the platform module.
// Exactly one platform file defines these: capture_win.cpp (WASAPI),
// pulse_linux.cpp (PulseAudio) or the macOS bridge to the capture helper.
#pragma once

#include <vector>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/platforma.h"

namespace nostrel::платформа::back_end {

capture::WriterFactory writers();
capture::ListenerFactory listeners();
std::vector<capture::Device> all_devices();
std::vector<capture::Device> find_devices();
Разрешения request_permissions();
// Makes ready what the first recording would otherwise wait for, opening no
// device. Throws CaptureError.
void prepare();

}  // namespace nostrel::платформа::back_end
