// Which capture back end this system uses. Capture is the only place where
// the program truly depends on the operating system: Windows records through
// WASAPI (the system sound from the loopback of an output device), Linux
// through PulseAudio (also served by PipeWire; the system sound from the
// monitor of an output), macOS through its capture helper program.
//
// Every operation also takes a system name, so that the behaviour on a
// system without a back end can be tried on any machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nostrel/recording/capture.h"

namespace nostrel::платформа {

// Raised by every operation that needs a back end on a system without one.
class НетПоддержки : public capture::CaptureError {
public:
    explicit НетПоддержки(std::string_view система);
};

// Permission states: "granted", "denied", "undetermined", "unknown".
inline constexpr const char* GRANTED = "granted";
inline constexpr const char* DENIED = "denied";
inline constexpr const char* UNDETERMINED = "undetermined";
inline constexpr const char* UNKNOWN = "unknown";

struct Разрешения {
    std::string microphone = GRANTED;
    std::string system = GRANTED;
    bool operator==(const Разрешения&) const = default;
};

// The raw platform identifier of this build: "win32", "darwin" or "linux".
std::string_view сырое_имя();

// "windows" for an identifier starting with "win", "macos" for "darwin",
// otherwise the identifier itself.
std::string система(std::string_view сырое);
std::string система();

// The track-writer and level-listener types: every call of the factory makes
// a new object. Raise НетПоддержки without a back end.
capture::WriterFactory захват(std::string_view система);
capture::WriterFactory захват();
capture::ListenerFactory прослушивание(std::string_view система);
capture::ListenerFactory прослушивание();

// Every recording device; the default (microphone, system device) pair, which
// lacks a device when the system has no default of that kind (pick_devices
// then names what is missing). Raise НетПоддержки without a back end.
std::vector<capture::Device> устройства(std::string_view система);
std::vector<capture::Device> устройства();
std::vector<capture::Device> найти_устройства(std::string_view система);
std::vector<capture::Device> найти_устройства();

// Loads the capture library and greets the sound server ahead of the first
// recording, without opening any device. Nothing on a system without a back
// end. Throws CaptureError.
void подготовить();

// Only macOS asks the person for permission to record.
bool нужны_разрешения(std::string_view система);
bool нужны_разрешения();
Разрешения запросить_разрешения(std::string_view система);
Разрешения запросить_разрешения();

}  // namespace nostrel::платформа
