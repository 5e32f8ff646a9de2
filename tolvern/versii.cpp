#include "tolvern/versii.h"

#include <algorithm>
#include <vector>

namespace tolvern {

namespace {

// The parts with their leading zeros dropped, so that numbers of any length
// compare by length first and then digit by digit, never overflowing.
bool разобрать(std::string_view v, std::vector<std::string_view>& части) {
    if (v.empty()) {
        return false;
    }
    for (;;) {
        std::size_t dot = v.find('.');
        std::string_view часть = v.substr(0, dot);
        if (часть.empty() ||
            !std::all_of(часть.begin(), часть.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        std::size_t first = часть.find_first_not_of('0');
        части.push_back(first == std::string_view::npos ? std::string_view{} : часть.substr(first));
        if (dot == std::string_view::npos) {
            return true;
        }
        v.remove_prefix(dot + 1);
    }
}

// -1, 0 or 1, as for numbers; an absent part counts as zero.
int сравнить(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool числовая_версия(std::string_view версия) {
    std::vector<std::string_view> части;
    return разобрать(версия, части);
}

bool новее(std::string_view выложенная, std::string_view своя) {
    std::vector<std::string_view> a, b;
    if (!разобрать(выложенная, a) || !разобрать(своя, b)) {
        return !выложенная.empty() && выложенная != своя;
    }
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        int c = сравнить(i < a.size() ? a[i] : std::string_view{},
                         i < b.size() ? b[i] : std::string_view{});
        if (c != 0) {
            return c > 0;
        }
    }
    return false;
}

}  // namespace tolvern
