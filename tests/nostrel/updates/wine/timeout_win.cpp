// "timeout /t 1 /nobreak" for the swap tests (Wine has none): a short pause,
// so that the script's minute of waiting passes in seconds.
#include <windows.h>

int wmain() {
    Sleep(50);
    return 0;
}
