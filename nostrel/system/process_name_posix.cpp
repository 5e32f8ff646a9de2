#include "nostrel/system/process_name.h"

namespace nostrel::platform {

// Only Windows groups notifications by an application identity of the process;
// on Linux the desktop file name set by Qt does that job.
bool назвать_процесс(const wchar_t*) {
    return true;
}

}  // namespace nostrel::platform
