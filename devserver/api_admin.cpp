// Administration, diagnostics and the published build.
#include "devserver/api.h"
#include "devserver/tokens.h"

namespace devserver {

void install_admin(App& app, Router& r) {
    (void)app;
    (void)r;
}

}  // namespace devserver
