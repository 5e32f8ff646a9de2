#include <dwmapi.h>
#include <windows.h>

#include "nostrel/ui/look/stil_platform.h"

namespace nostrel::ui::стиль::платформа {

const char* замена_шрифта() {
    return nullptr;  // Segoe UI ships with Windows.
}

bool тёмный_заголовок(std::uintptr_t hwnd) {
    if (hwnd == 0) {
        return false;
    }
    // DWMWA_USE_IMMERSIVE_DARK_MODE; the SDK names it only from Windows 11 on.
    constexpr DWORD ТЁМНЫЙ_РЕЖИМ = 20;
    BOOL да = TRUE;
    HRESULT hr = DwmSetWindowAttribute(reinterpret_cast<HWND>(hwnd), ТЁМНЫЙ_РЕЖИМ, &да, sizeof да);
    return hr == 0;
}

}  // namespace nostrel::ui::стиль::платформа
