// The Linux capture back end: PulseAudio through libpulse, which PipeWire
// serves as well. The monitor of an output (a sink) is a system-sound
// device; every other source is a microphone.
//
// Every writer and listener opens its own connection with a threaded main
// loop; the sound arrives on that loop's thread in chunks of about 1024
// frames, in the device's own rate (at most 48000 Hz) and at most two
// channels, as signed 16-bit samples. Nothing is resampled: packing does that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nostrel/recording/capture.h"

namespace nostrel {
class TrackSpool;
class WavWriter;
}  // namespace nostrel

namespace nostrel::pulse {

inline constexpr int MAX_RATE = 48000;
// Frames per chunk the server is asked for.
inline constexpr int CHUNK_FRAMES = 1024;

class Stream;

// Every source: the monitors as SYSTEM, the rest as MICROPHONE, in the
// server's order. Throws CaptureError.
std::vector<capture::Device> all_devices();

// The default source (or, when that is a monitor, the first other source)
// and the monitor of the default output; a kind the system lacks is left
// out. Throws CaptureError.
std::vector<capture::Device> find_devices();

// Loads libpulse and connects to the sound server ahead of the first
// recording, opening no device. Throws CaptureError.
void prepare();

class PulseCapture final : public capture::TrackWriter {
public:
    PulseCapture();
    ~PulseCapture() override;
    void start(const capture::Device& device, const std::filesystem::path& wav) override;
    void stop() override;
    std::string ошибка() const override;
    std::optional<Moment> first_sound() override;
    void begin_with_silence(std::chrono::nanoseconds lead) override;
    capture::Hearing hearing() const override;

private:
    capture::Device device_;
    std::uint32_t block_ = 2;  // bytes of one frame
    std::uint32_t rate_ = capture::RATE;
    std::unique_ptr<capture::TrackLevels> levels_;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<TrackSpool> spool_;
    WavWriter* file_ = nullptr;  // the spool's sink
    std::string keep_error_;
};

class PulseListener final : public capture::LevelListener {
public:
    PulseListener();
    ~PulseListener() override;
    // Started again while listening, it first stops the previous listening.
    void start(const capture::Device& device, Callback callback) override;
    void stop() noexcept override;
    std::string ошибка() const override;

private:
    std::unique_ptr<Stream> stream_;
    std::string last_error_;
};

}  // namespace nostrel::pulse
