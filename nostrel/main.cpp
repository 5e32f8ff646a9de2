#include "nostrel/ui/shell/startup.h"

#ifdef ORVANTA_TEST_HOOKS
#include <cstdlib>
#include <string>

#include "tolvern/oidc.h"
#endif

int main() {
#ifdef ORVANTA_TEST_HOOKS
    // Test builds only (CMake option ORVANTA_TEST_HOOKS, on in the dev preset):
    // the end-to-end tests run the stand-in identity provider on a free port
    // of their own. Only a loopback address over plain HTTP is taken.
    if (const char* issuer = std::getenv("ORVANTA_TEST_ISSUER"); issuer != nullptr) {
        const std::string text = issuer;
        if (text.rfind("http://127.0.0.1:", 0) == 0 || text.rfind("http://[::1]:", 0) == 0) {
            tolvern::oidc::use_issuer(text);
        }
    }
#endif
    return nostrel::ui::main();
}
