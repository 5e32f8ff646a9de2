// macOS: the packaged application keeps the refresh token through the
// credential helper "vessora"; a development build (not inside an application
// bundle) talks to the Keychain directly, never prompting.
#include "nostrel/signin/credential_helper.h"
#include "nostrel/signin/keychain_macos.h"
#include "nostrel/signin/vault_backend.h"
#include "nostrel/system/app.h"
#include "tolvern/oidc.h"

namespace nostrel::auth {

namespace {

// Running from "<name>.app/Contents/MacOS".
bool packaged_application() {
    const std::filesystem::path folder = executable_folder();
    return folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents" &&
           folder.parent_path().parent_path().extension() == ".app";
}

class HelperBackend final : public VaultBackend {
public:
    std::optional<std::string> get_password(const std::string& service,
                                            const std::string& account) override {
        return helper_.get_password(service, account);
    }
    void set_password(const std::string& service, const std::string& account,
                      const std::string& text) override {
        helper_.set_password(service, account, text);
    }
    void delete_password(const std::string& service, const std::string& account) override {
        helper_.delete_password(service, account);
    }

private:
    credential_helper::CredentialHelper helper_;
};

class KeychainBackend final : public VaultBackend {
public:
    std::optional<std::string> get_password(const std::string& service,
                                            const std::string& account) override {
        return keychain_.get_password(service, account);
    }
    void set_password(const std::string& service, const std::string& account,
                      const std::string& text) override {
        keychain_.set_password(service, account, text);
    }
    void delete_password(const std::string& service, const std::string& account) override {
        keychain_.delete_password(service, account);
    }

private:
    keychain_mac::MacKeychain keychain_;
};

}  // namespace

std::unique_ptr<VaultBackend> system_vault_backend() {
    if (packaged_application()) {
        // Throws HelperUnavailable, an AuthError "Недоступно системное
        // хранилище учётных данных", without a valid release description.
        return std::make_unique<HelperBackend>();
    }
    return std::make_unique<KeychainBackend>();
}

}  // namespace nostrel::auth
