// A private PulseAudio daemon for tests that need real sound: its own runtime
// folder and socket, nothing shared with a sound server of the machine.
// Works as root and as a normal user. While it lives, PULSE_SERVER points
// every client of this process (and its children) at it.
//
// Devices:
//   sink "speakers"  "Динамики"   48000 Hz stereo, the default output; its
//                                 monitor is the system sound
//   sink "micfeed"   "Подача"     44100 Hz mono: what is played into it, the
//                                 microphone hears
//   source "mic"     "Микрофон"   remapped from the monitor of "micfeed";
//                                 the default source
//   sink "surround"  "Объёмный"   48000 Hz, 6 channels
#pragma once

#include <QProcess>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/support.h"

namespace testing_support {

class PulseDaemon {
public:
    PulseDaemon();   // starts it and waits until it answers; throws on failure
    ~PulseDaemon();  // stops it by its process id
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    std::string server() const;  // "unix:<socket>"
    qint64 pid() const;

    // Plays a WAV file into a sink until stop_playing (or the end of the file).
    void play(const std::string& sink, const std::filesystem::path& wav);
    void stop_playing();

    // Unloads the module that made a source or a sink, as when a device is
    // unplugged.
    void unplug(const std::string& device);

    // pactl with the given arguments; returns its standard output.
    std::string pactl(const std::vector<std::string>& args) const;

private:
    TempDir dir_;
    std::unique_ptr<QProcess> daemon_;
    std::vector<std::unique_ptr<QProcess>> players_;
    std::vector<std::unique_ptr<QProcess>> keepers_;
    std::optional<ScopedEnv> server_env_;
};

}  // namespace testing_support
