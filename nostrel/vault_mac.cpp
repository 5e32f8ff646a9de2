// macOS: the Keychain back ends (the credential helper for the packaged
// application, direct Keychain calls for development builds) plug in here.
// Until they are present the vault cannot be made on macOS.
#include "nostrel/vault_backend.h"
#include "tolvern/oidc.h"

namespace nostrel::auth {

std::unique_ptr<VaultBackend> system_vault_backend() {
    throw tolvern::oidc::AuthError("Недоступно системное хранилище учётных данных");
}

}  // namespace nostrel::auth
