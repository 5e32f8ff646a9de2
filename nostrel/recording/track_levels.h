// How loud one track has been while it records, measured in the capture
// callback. The callback runs on the sound system's thread, which must never
// wait: everything here is a handful of atomics, no allocation, no lock. The
// UI thread (the panel, the status, the silent-side rule) reads a snapshot.
//
// The measure is the existing `level` (the largest absolute sample), kept
// per second of sound: the peak of the last whole second, how many seconds
// were heard at all and how many were loud, when the track was last heard.
// Digital silence (nothing but zero samples, or a buffer the system marked
// silent) is told apart from a quiet room, whose noise is never exactly zero.
//
// Free of Qt: the Windows back end uses it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace nostrel::capture {

// Peaks in 16-bit sample values. A second is "heard" above −60 dBFS and
// "loud" above −40 dBFS.
inline constexpr int FULL_SCALE = 32768;
inline constexpr int HEARD_PEAK = 33;  // 10^(−60/20) × 32768
inline constexpr int LOUD_PEAK = 328;  // 10^(−40/20) × 32768

// A track's sound so far.
struct Hearing {
    std::int64_t seconds = 0;        // whole seconds of sound measured
    std::int64_t heard_seconds = 0;  // of them, seconds whose peak was above −60 dBFS
    std::int64_t loud_seconds = 0;   // of them, seconds whose peak was above −40 dBFS
    // The second (counted from the track's start) last heard, −1: never.
    std::int64_t last_heard = -1;
    // Nothing but zero samples so far (or buffers the system marked silent).
    bool digital_silence = true;
    double level = 0;  // peak of the last whole second, 0..1

    bool heard() const { return heard_seconds > 0; }
    bool operator==(const Hearing&) const = default;
};

class TrackLevels {
public:
    // Before the first sound: the bytes of one second of this track's format.
    void begin(std::uint32_t bytes_per_second) {
        bytes_per_second_ = std::max<std::uint32_t>(2, bytes_per_second & ~1u);
        into_second_ = 0;
        peak_ = 0;
    }

    // Capture thread: a chunk of signed 16-bit little-endian samples.
    void add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes &= ~std::size_t{1};
        for (std::size_t i = 0; i < bytes; i += 2) {
            const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[i]) |
                                                     static_cast<std::uint16_t>(p[i + 1]) << 8);
            peak_ = std::max(peak_, std::abs(static_cast<int>(v)));
            if ((into_second_ += 2) >= bytes_per_second_) {
                close_second();
            }
        }
    }

    // Capture thread: `bytes` of digital silence (a buffer the system marked
    // silent, a gap it reported).
    void add_silence(std::size_t bytes) {
        while (bytes > 0) {
            const std::size_t n = std::min<std::size_t>(bytes, bytes_per_second_ - into_second_);
            into_second_ += static_cast<std::uint32_t>(n);
            bytes -= n;
            if (into_second_ >= bytes_per_second_) {
                close_second();
            }
        }
    }

    // Any thread.
    Hearing hearing() const {
        Hearing h;
        h.seconds = seconds_.load(std::memory_order_acquire);
        h.heard_seconds = heard_.load(std::memory_order_relaxed);
        h.loud_seconds = loud_.load(std::memory_order_relaxed);
        h.last_heard = last_heard_.load(std::memory_order_relaxed);
        h.digital_silence = !nonzero_.load(std::memory_order_relaxed);
        h.level = std::min(
            1.0, last_peak_.load(std::memory_order_relaxed) / static_cast<double>(FULL_SCALE));
        return h;
    }

private:
    void close_second() {
        const std::int64_t second = seconds_.load(std::memory_order_relaxed);
        if (peak_ > 0) {
            nonzero_.store(true, std::memory_order_relaxed);
        }
        if (peak_ > HEARD_PEAK) {
            heard_.fetch_add(1, std::memory_order_relaxed);
            last_heard_.store(second, std::memory_order_relaxed);
        }
        if (peak_ > LOUD_PEAK) {
            loud_.fetch_add(1, std::memory_order_relaxed);
        }
        last_peak_.store(peak_, std::memory_order_relaxed);
        seconds_.store(second + 1, std::memory_order_release);
        peak_ = 0;
        into_second_ = 0;
    }

    // Capture thread only.
    std::uint32_t bytes_per_second_ = 2 * 16000;
    std::uint32_t into_second_ = 0;
    int peak_ = 0;
    // Read by any thread.
    std::atomic<std::int64_t> seconds_{0};
    std::atomic<std::int64_t> heard_{0};
    std::atomic<std::int64_t> loud_{0};
    std::atomic<std::int64_t> last_heard_{-1};
    std::atomic<int> last_peak_{0};
    std::atomic<bool> nonzero_{false};
};

}  // namespace nostrel::capture
