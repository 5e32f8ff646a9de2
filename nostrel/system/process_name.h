// Naming the process to the operating system, where the system wants it.
#pragma once

namespace nostrel::platform {

// Windows: the explicit AppUserModelID, so notifications show the widget's
// name and icon. Other systems: nothing to do. Returns false on failure.
bool назвать_процесс(const wchar_t* app_user_model_id);

}  // namespace nostrel::platform
