#include "nostrel/ui/look/stil_platform.h"

namespace nostrel::ui::стиль::платформа {

const char* замена_шрифта() {
    return "Helvetica Neue";  // part of every macOS, with Cyrillic
}

}  // namespace nostrel::ui::стиль::платформа
