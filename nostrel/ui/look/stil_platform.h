// What the look needs from each system. No Qt here: the Windows file is
// written against the Windows API alone.
#pragma once

#include <cstdint>

namespace nostrel::ui::стиль::платформа {

// A free family with Cyrillic that stands in for the window font where that
// font is missing, or nullptr when the system has the font.
const char* замена_шрифта();

#ifdef _WIN32
// Sets DWMWA_USE_IMMERSIVE_DARK_MODE (20) to 1 on a native window handle;
// true when DwmSetWindowAttribute returns 0.
bool тёмный_заголовок(std::uintptr_t hwnd);
#endif

}  // namespace nostrel::ui::стиль::платформа
