// Rounding to whole numbers the way every shown figure is rounded.
#pragma once

namespace tolvern {

// The nearest whole number; a half goes to the even neighbour, so 12.5 gives
// 12, 13.5 gives 14 and 76.5 gives 76 (unlike qRound and std::round, which
// push halves away from zero). Not a number gives 0; values beyond the range
// of long long are clamped to it.
long long округлить(double value);

}  // namespace tolvern
