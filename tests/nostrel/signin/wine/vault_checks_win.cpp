// The Credential Manager back end of the sign-in vault under Wine: what it
// stores, replaces and deletes, the size limit of a credential, and a token
// that outlives the process that wrote it (the test on the Linux side runs
// StoredByAnEarlierRun again in a process of its own).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "nostrel/signin/vault_backend.h"
#include "tests/wine/wine_check.h"

using nostrel::auth::system_vault_backend;

namespace {

const std::string SERVICE = "orvanta-rec-wine-test";
const std::string ACCOUNT = "анна.петрова@агентство";

std::string shown(const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : std::string("nothing");
}

}  // namespace

WINE_TEST(WriteReadReplaceDelete) {
    auto vault = system_vault_backend();
    vault->delete_password(SERVICE, ACCOUNT);
    CHECK_EQ(shown(vault->get_password(SERVICE, ACCOUNT)), "nothing");
    vault->set_password(SERVICE, ACCOUNT, "первый-токен");
    CHECK_EQ(shown(vault->get_password(SERVICE, ACCOUNT)), "\"первый-токен\"");
    vault->set_password(SERVICE, ACCOUNT, "второй");
    CHECK_EQ(shown(vault->get_password(SERVICE, ACCOUNT)), "\"второй\"");
    // Another account and another service are other credentials.
    vault->set_password(SERVICE, "другой", "чужой");
    vault->set_password(SERVICE + "-2", ACCOUNT, "третий");
    CHECK_EQ(shown(vault->get_password(SERVICE, ACCOUNT)), "\"второй\"");
    vault->delete_password(SERVICE, ACCOUNT);
    CHECK_EQ(shown(vault->get_password(SERVICE, ACCOUNT)), "nothing");
    CHECK_EQ(shown(vault->get_password(SERVICE, "другой")), "\"чужой\"");
    // Deleting what is not there is no error.
    vault->delete_password(SERVICE, ACCOUNT);
    vault->delete_password(SERVICE, "другой");
    vault->delete_password(SERVICE + "-2", ACCOUNT);
}

WINE_TEST(TheCredentialsLayout) {
    auto vault = system_vault_backend();
    vault->set_password(SERVICE, ACCOUNT, "токен");
    const std::wstring target = L"orvanta-rec-wine-test:анна.петрова@агентство";
    PCREDENTIALW cred = nullptr;
    CHECK(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred));
    if (cred) {
        CHECK(std::wstring(cred->UserName) == L"анна.петрова@агентство");
        CHECK_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
        CHECK_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob),
                             cred->CredentialBlobSize),
                 "токен");
        CredFree(cred);
    }
    vault->delete_password(SERVICE, ACCOUNT);
}

WINE_TEST(ATokenAtTheSizeLimit) {
    auto vault = system_vault_backend();
    // Every byte value, to the largest credential the store takes.
    std::string largest(CRED_MAX_CREDENTIAL_BLOB_SIZE, '\0');
    for (std::size_t i = 0; i < largest.size(); ++i) {
        largest[i] = static_cast<char>(i * 7 + 1);
    }
    vault->set_password(SERVICE, ACCOUNT, largest);
    CHECK(vault->get_password(SERVICE, ACCOUNT) == largest);
    // One byte more is refused and leaves the stored one as it was.
    bool refused = false;
    try {
        vault->set_password(SERVICE, ACCOUNT, largest + "x");
    } catch (const std::runtime_error&) {
        refused = true;
    }
    CHECK(refused);
    CHECK(vault->get_password(SERVICE, ACCOUNT) == largest);
    vault->delete_password(SERVICE, ACCOUNT);
}

WINE_TEST(StoresForALaterRun) {
    system_vault_backend()->set_password(SERVICE, "позже", "сохранён");
}

WINE_TEST(StoredByAnEarlierRun) {
    auto vault = system_vault_backend();
    CHECK_EQ(shown(vault->get_password(SERVICE, "позже")), "\"сохранён\"");
}

int wmain(int argc, wchar_t** argv) {
    return testing_wine::run_wine_tests(argc, argv);
}
