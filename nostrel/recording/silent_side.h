// A side of the meeting that is not heard. The failure people report most
// about recorders like this one: the call's sound goes to another device, or
// the system delivers digital silence, or the microphone is muted, and the
// meeting is recorded with one voice only; nobody learns it until the
// transcript comes back without the other people. This rule finds it while
// the meeting is still on, from the levels of the two tracks.
//
// A recording has a silent side when, after its first GRACE_SECONDS, one track
// has not been heard (digital silence, or never above −60 dBFS) for the whole
// time while the other has been loud (above −40 dBFS) for at least
// LOUD_SECONDS. Both silent is no finding: nobody talks. A side that comes
// back is cleared; each side is announced at most once per recording.
//
// No Qt, no windows: the tray, the panel, the status and the stop all ask
// here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/recording/track_levels.h"

namespace nostrel::silent_side {

inline constexpr std::int64_t GRACE_SECONDS = 20;
inline constexpr std::int64_t LOUD_SECONDS = 5;

enum class Side { microphone, system };

// "microphone" or "system" (the status' words).
const char* key(Side side);

// The side the rule finds silent now, from the recording's elapsed seconds
// and both tracks' levels so far; nothing when all is well.
std::optional<Side> judge(std::int64_t elapsed, const capture::Hearing& microphone,
                          const capture::Hearing& system);

// One finding during a recording.
struct Finding {
    Side side = Side::system;
    // The elapsed second at which it was found, and at which the side came
    // back (−1: not back).
    std::int64_t found_at = 0;
    std::int64_t back_at = -1;
    // The silent track delivered nothing but zeros (not a quiet room).
    bool digital = false;

    bool operator==(const Finding&) const = default;
};

// The rule over one recording: fed on every look, it remembers what was found.
class Watch {
public:
    // Returns the side found silent just now, the first time for that side in
    // this recording (to be announced); nothing otherwise.
    std::optional<Side> update(std::int64_t elapsed, const capture::Hearing& microphone,
                               const capture::Hearing& system);
    // The side not heard now.
    std::optional<Side> now() const { return now_; }
    const std::vector<Finding>& findings() const { return findings_; }

private:
    std::optional<Side> now_;
    std::vector<Finding> findings_;
};

// What the panel, the notification and the tooltip say while it lasts: which
// side is not heard and what to check.
std::string warning(Side side);

// The verdict kept with a stopped recording of `seconds`: which side was not
// heard and for how long; empty when nothing was found.
std::string verdict(const std::vector<Finding>& findings, std::int64_t seconds);

}  // namespace nostrel::silent_side
