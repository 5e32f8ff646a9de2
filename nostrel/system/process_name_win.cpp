/*
 * Hands the identity to the Windows shell and reports its HRESULT as a bool.
 */
#include <shobjidl.h>
#include <windows.h>

#include "nostrel/system/process_name.h"

namespace nostrel::platform {

bool назвать_процесс(const wchar_t* app_user_model_id) {
    return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(app_user_model_id));
}

}  // namespace nostrel::platform
