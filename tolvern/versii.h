// The order of the widget's versions: dotted decimal numbers such as
// "0.3.23", compared part by part as numbers ("0.3.23" is newer than
// "0.3.9", unlike the order of the texts).
#pragma once

#include <string_view>

namespace tolvern {

// True when the text is a version of dotted decimal parts: ASCII digits only,
// no empty part, not empty. Parts may be of any length.
bool числовая_версия(std::string_view версия);

// Whether `выложенная` (the published version) should be offered over `своя`
// (the own one). Both numeric: newer only when strictly greater, the shorter
// padded with zeros (1.2 equals 1.2.0). Otherwise: newer when the published
// text is not empty and differs from the own text.
bool новее(std::string_view выложенная, std::string_view своя);

}  // namespace tolvern
