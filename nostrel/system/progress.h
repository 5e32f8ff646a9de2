// How far a long piece of work has come (packing a recording, sending it):
// written by the thread that does the work, read by the status clock and the
// control channel's status on the UI thread. Lock-free; a reader sees either
// nothing (no such work runs) or a fraction that never goes back.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include "tolvern/json_format.h"

namespace nostrel::progress {

// A fraction from 0 to 1.
class Fraction {
public:
    void start() { value_ = 0.0; }
    // Values below the last one are ignored, values outside [0, 1] clamped.
    void advance(double fraction) {
        const double next = std::clamp(fraction, 0.0, 1.0);
        double now = value_.load();
        while (now >= 0 && next > now && !value_.compare_exchange_weak(now, next)) {
        }
    }
    void finish() { value_ = -1.0; }
    std::optional<double> fraction() const {
        const double now = value_.load();
        return now < 0 ? std::nullopt : std::optional<double>(now);
    }

private:
    std::atomic<double> value_{-1.0};
};

// Bytes of a transfer: sent so far of the total (0 while the total is
// unknown). It runs from the first report until `finish`.
class Transfer {
public:
    void update(std::uint64_t sent, std::uint64_t total) {
        total_ = total;
        sent_ = sent;
        running_ = true;
    }
    void finish() { running_ = false; }
    bool running() const { return running_.load(); }
    std::uint64_t sent() const { return sent_.load(); }
    std::uint64_t total() const { return total_.load(); }
    std::optional<double> fraction() const {
        const std::uint64_t total = total_.load();
        if (!running_.load() || total == 0) {
            return std::nullopt;
        }
        return std::min(1.0, static_cast<double>(sent_.load()) / static_cast<double>(total));
    }

private:
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<bool> running_{false};
};

// The status of both, for the control channel: {"packing": fraction or null,
// "upload": {"sent", "total", "fraction"} or null}.
inline tolvern::Json to_json(const Fraction& packing, const Transfer& upload) {
    tolvern::Json out = tolvern::Json::object();
    const auto packed = packing.fraction();
    out["packing"] = packed ? tolvern::Json(*packed) : tolvern::Json(nullptr);
    if (upload.running()) {
        const auto part = upload.fraction();
        out["upload"] = {{"sent", upload.sent()},
                         {"total", upload.total()},
                         {"fraction", part ? tolvern::Json(*part) : tolvern::Json(nullptr)}};
    } else {
        out["upload"] = nullptr;
    }
    return out;
}

// A percentage for people: "42 %".
inline int percent(double fraction) {
    return static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
}

}  // namespace nostrel::progress
