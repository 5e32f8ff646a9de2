// Windows Credential Manager. One generic credential per (service, account):
// target "<service>:<account>", user name the account, the text as UTF-8
// bytes, persistence "local machine" (it outlives the logon session and
// stays on this computer).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include <stdexcept>
#include <string>

#include "nostrel/signin/vault_backend.h"

namespace nostrel::auth {

namespace {

// Converts in two passes, the first for the length and the second for the text: the two UTF-8
// bytes of "é" give one wide character. Empty input returns early because the API reports a zero
// length as a failure, and invalid UTF-8 throws.
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                                nullptr, 0);
    if (n <= 0) {
        throw std::runtime_error("text is not UTF-8");
    }
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(),
                        n);
    return out;
}

[[noreturn]] void fail(const char* what, DWORD code) {
    throw std::runtime_error(std::string(what) + " failed, error " + std::to_string(code));
}

// Reading, writing and deleting all build the name here, "app" and "anna" giving "app:anna", so a
// change of form would leave stored credentials unfound.
std::wstring target(const std::string& service, const std::string& account) {
    return wide(service + ":" + account);
}

class CredentialManagerVault : public VaultBackend {
public:
    std::optional<std::string> get_password(const std::string& service,
                                            const std::string& account) override {
        PCREDENTIALW cred = nullptr;
        std::wstring name = target(service, account);
        if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            DWORD code = GetLastError();
            // A missing credential is a normal answer; any other code throws.
            if (code == ERROR_NOT_FOUND) {
                return std::nullopt;
            }
            fail("CredReadW", code);
        }
        // The blob has a size but no terminating zero, so the length is passed explicitly.
        std::string text(reinterpret_cast<const char*>(cred->CredentialBlob),
                         cred->CredentialBlobSize);
        // Wiped before CredFree, so that the secret does not linger in freed memory.
        SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
        CredFree(cred);
        return text;
    }

    void set_password(const std::string& service, const std::string& account,
                      const std::string& text) override {
        // The limit is in bytes, not characters; a text exactly at the limit is accepted.
        if (text.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
            throw std::runtime_error("credential too long");
        }
        std::wstring name = target(service, account);
        std::wstring user = wide(account);
        // The structure wants writable pointers, and this copy can be wiped afterwards without
        // touching the caller's text.
        std::string blob = text;
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        // The structure only points at these buffers, so they must live until CredWriteW returns.
        cred.TargetName = name.data();
        cred.UserName = user.data();
        cred.CredentialBlobSize = DWORD(blob.size());
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        BOOL ok = CredWriteW(&cred, 0);
        // Taken right after the write, before another call can change it.
        DWORD code = GetLastError();
        SecureZeroMemory(blob.data(), blob.size());
        if (!ok) {
            fail("CredWriteW", code);
        }
    }

    void delete_password(const std::string& service, const std::string& account) override {
        std::wstring name = target(service, account);
        if (!CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0)) {
            DWORD code = GetLastError();
            // Deleting what is not there counts as success, as the interface promises.
            if (code != ERROR_NOT_FOUND) {
                fail("CredDeleteW", code);
            }
        }
    }
};

}  // namespace

std::unique_ptr<VaultBackend> system_vault_backend() {
    return std::make_unique<CredentialManagerVault>();
}

}  // namespace nostrel::auth
