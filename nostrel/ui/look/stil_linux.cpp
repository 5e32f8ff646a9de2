#include "nostrel/ui/look/stil_platform.h"

namespace nostrel::ui::стиль::платформа {

const char* замена_шрифта() {
    return "DejaVu Sans";  // installed with the program's packages
}

}  // namespace nostrel::ui::стиль::платформа
