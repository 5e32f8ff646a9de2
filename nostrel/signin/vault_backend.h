// A credential store of the operating system, as the sign-in vault sees it:
// one text per (service, account), read, written and deleted.
//
// Each system's back end lives in a file of its own and is named explicitly,
// never picked at run time, and there is no plain-text fallback:
//   vault_linux.cpp  the Secret Service (libsecret), never prompting;
//   vault_win.cpp    Windows Credential Manager, persistence "local machine";
//   vault_mac.cpp    the macOS Keychain (packaged: through the credential
//                    helper; development builds: directly).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace nostrel::auth {

class VaultBackend {
public:
    virtual ~VaultBackend() = default;
    // The stored text, or nothing. Any failure is an exception.
    virtual std::optional<std::string> get_password(const std::string& service,
                                                    const std::string& account) = 0;
    // Creates or replaces the text.
    virtual void set_password(const std::string& service, const std::string& account,
                              const std::string& text) = 0;
    // Removes the text; no error when nothing is stored.
    virtual void delete_password(const std::string& service, const std::string& account) = 0;
};

// The back end of this system. Throws AuthError "Недоступно системное
// хранилище учётных данных" when it cannot be loaded, and AuthError
// "SSO-виджет поддерживает защищённое хранилище Windows и macOS" on a system
// that has none.
std::unique_ptr<VaultBackend> system_vault_backend();

}  // namespace nostrel::auth
