#include "tolvern/rounding.h"

#include <cmath>
#include <limits>

namespace tolvern {

long long округлить(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double предел = 9223372036854775808.0;
    if (value >= предел) {
        return std::numeric_limits<long long>::max();
    }
    if (value <= -предел) {
        return std::numeric_limits<long long>::min();
    }
    const double вниз = std::floor(value);
    const double остаток = value - вниз;  // exact for doubles in range
    double итог = вниз;
    if (остаток > 0.5) {
        итог = вниз + 1;
    } else if (остаток == 0.5) {
        итог = std::fmod(вниз, 2.0) == 0 ? вниз : вниз + 1;
    }
    return static_cast<long long>(итог);
}

}  // namespace tolvern
