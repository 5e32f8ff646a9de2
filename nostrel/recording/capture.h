// Audio devices and the two roles every capture back end plays: the track
// writer, which records one device into one WAV file, and the level listener,
// which only reports how loud a device is. The back ends live in platform
// files (capture_win.cpp, pulse_linux.cpp, the macOS helper bridge); the
// platform module picks the one of the running system.
//
// This header is free of Qt: the Windows back end includes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nostrel/recording/track_levels.h"

namespace nostrel::capture {

// Device kinds. The words are also the stems of the track file names
// ("микрофон.wav", "система.wav") and appear in messages.
inline constexpr const char* MICROPHONE = "микрофон";
inline constexpr const char* SYSTEM = "система";

inline constexpr int RATE = 16000;
inline constexpr int CHANNELS = 1;
// A track never has more channels than this, whatever the device offers.
inline constexpr int MAX_CHANNELS = 2;

// One recording device. The format fields are always the device's own
// format: a loopback only delivers sound in the format its output runs in.
struct Device {
    int index = 0;            // the platform's device number
    std::string name;         // as the system shows it; settings remember this
    std::string kind;         // MICROPHONE or SYSTEM
    int rate = RATE;          // Hz
    int channels = CHANNELS;  // at most MAX_CHANNELS

    bool operator==(const Device&) const = default;
};

// Every user-facing failure of capture; the text can be shown unchanged.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Records one device into one 16-bit PCM WAV file. The recorder makes a new
// writer for every track.
class TrackWriter {
public:
    virtual ~TrackWriter() = default;
    // Creates the file's folder, begins writing and returns once sound is
    // being captured. Throws CaptureError when it cannot.
    virtual void start(const Device& device, const std::filesystem::path& wav) = 0;
    // Ends the track and completes the WAV header. A second call does
    // nothing. Throws CaptureError when the track could not be finished
    // cleanly (the file is closed all the same).
    virtual void stop() = 0;
    // The first problem met while the track ran, or empty.
    virtual std::string ошибка() const { return {}; }

    // One clock for both tracks. A started writer keeps its sound in memory
    // until `begin_with_silence`; the recorder first waits for the first
    // sound of every track, then gives the tracks whose sound came later
    // leading silence for the gap, so that the same moment sits at the same
    // place in both files.
    using Moment = std::chrono::steady_clock::time_point;
    // Waits until the device delivers sound and returns when its first frame
    // was captured. Nothing: this writer cannot tell (its file starts with
    // the sound as it comes). Throws CaptureError when no sound comes.
    virtual std::optional<Moment> first_sound() { return std::nullopt; }
    // Lets the kept sound go to the file after `lead` of silence.
    virtual void begin_with_silence(std::chrono::nanoseconds /*lead*/) {}

    // The levels of the sound so far; any thread.
    virtual Hearing hearing() const { return {}; }
};

// Reports the level (0..1) of every chunk of sound of one device, without
// writing anything. The callback runs on a capture thread, never on the UI
// thread; it should only store the number.
class LevelListener {
public:
    using Callback = std::function<void(double level)>;
    virtual ~LevelListener() = default;
    // Throws CaptureError when the device cannot be opened.
    virtual void start(const Device& device, Callback callback) = 0;
    // Never fails; safe to call when nothing runs.
    virtual void stop() noexcept = 0;
    // The first problem met while listening, or empty (the sound check shows it).
    virtual std::string ошибка() const { return {}; }
};

// The platform's writer and listener types: every call makes a new object.
using WriterFactory = std::function<std::unique_ptr<TrackWriter>()>;
using ListenerFactory = std::function<std::unique_ptr<LevelListener>()>;

// The (microphone, system device) pair of a recording.
using DevicePair = std::pair<Device, Device>;

// The pair for a recording from a device list: the first microphone (or the
// first whose name contains `preference`, ignoring case) and the first
// system device. Throws CaptureError when a kind is missing.
DevicePair pick_devices(const std::vector<Device>& devices,
                        const std::optional<std::string>& preference = std::nullopt);

// The device of `kind` named exactly `name`; when that name is gone, the
// first device of the kind. Throws CaptureError when the kind has none.
Device by_name(const std::vector<Device>& devices, std::string_view name, std::string_view kind);

// Loudness of a chunk of signed 16-bit little-endian samples: the largest
// absolute sample over 32768, at most 1.0. An empty chunk is 0.
double level(const void* data, std::size_t bytes);
inline double level(std::string_view chunk) {
    return level(chunk.data(), chunk.size());
}

// A system-sound device needs something playing to keep delivering frames.
bool needs_keepalive(const Device& device);

}  // namespace nostrel::capture
