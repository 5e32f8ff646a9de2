/*
 * Decides from the levels of two tracks whether one side of a call goes unheard, and words the
 * result. judge() looks at a single moment and keeps no state. Watch::update() compares its answer
 * with the previous one in now_, opens a finding the first time a side falls silent and closes it
 * when the answer changes, so it needs repeated calls with a growing elapsed time. verdict() later
 * turns the findings into text.
 */
#include "nostrel/recording/silent_side.h"

#include <algorithm>

namespace nostrel::silent_side {

namespace {

// Gives "2 мин 15 с" for 135, "2 мин" for 120 and "0 с" for zero or less.
std::string length_text(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(0, seconds);
    const std::int64_t minutes = seconds / 60;
    const std::int64_t rest = seconds % 60;
    if (minutes == 0) {
        return std::to_string(rest) + " с";
    }
    if (rest == 0) {
        return std::to_string(minutes) + " мин";
    }
    return std::to_string(minutes) + " мин " + std::to_string(rest) + " с";
}

const char* who(Side side) {
    return side == Side::system ? "Собеседников" : "Микрофона";
}

}  // namespace

const char* key(Side side) {
    return side == Side::system ? "system" : "microphone";
}

std::optional<Side> judge(std::int64_t elapsed, const capture::Hearing& microphone,
                          const capture::Hearing& system) {
    if (elapsed < GRACE_SECONDS) {
        return std::nullopt;
    }
    // A side is blamed only when the other one has been loud long enough, so two quiet tracks give
    // no answer.
    if (!microphone.heard() && system.loud_seconds >= LOUD_SECONDS) {
        return Side::microphone;
    }
    if (!system.heard() && microphone.loud_seconds >= LOUD_SECONDS) {
        return Side::system;
    }
    return std::nullopt;
}

std::optional<Side> Watch::update(std::int64_t elapsed, const capture::Hearing& microphone,
                                  const capture::Hearing& system) {
    const std::optional<Side> silent = judge(elapsed, microphone, system);
    std::optional<Side> announce;
    if (now_ && now_ != silent) {
        // The side came back (or the other one went quiet: that is no
        // longer a one-sided recording either).
        for (Finding& f : findings_) {
            // A negative back_at marks an open finding; a closed one keeps its first return time.
            if (f.side == *now_ && f.back_at < 0) {
                f.back_at = elapsed;
            }
        }
    }
    if (silent && now_ != silent) {
        // A side gets one finding per watch, so falling silent again neither adds nor announces
        // anything.
        const bool seen = std::any_of(findings_.begin(), findings_.end(),
                                      [&](const Finding& f) { return f.side == *silent; });
        if (!seen) {
            const capture::Hearing& quiet = *silent == Side::microphone ? microphone : system;
            findings_.push_back({*silent, elapsed, -1, quiet.digital_silence});
            announce = silent;
        }
    }
    now_ = silent;
    return announce;
}

std::string warning(Side side) {
    if (side == Side::system) {
        return "Не слышно собеседников — звук звонка может идти на другое устройство. "
               "Откройте настройки звука";
    }
    return "Не слышно микрофона — возможно, он выключен. Проверьте микрофон в настройках звука";
}

std::string verdict(const std::vector<Finding>& findings, std::int64_t seconds) {
    std::string text;
    for (const Finding& f : findings) {
        std::string part = std::string(who(f.side)) + " не было слышно ";
        if (f.back_at < 0) {
            part += "всю запись (" + length_text(seconds) + ")";
        } else {
            // Counted from the start of the recording, not from the detection: found at 90 and
            // back at 130 reads "первые 2 мин 10 с".
            part += "первые " + length_text(f.back_at);
        }
        if (f.digital) {
            part += ", дорожка пуста";
        }
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

}  // namespace nostrel::silent_side
