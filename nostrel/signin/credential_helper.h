// The widget's side of the credential helper program "vessora": the back end
// of the sign-in vault in the packaged macOS application. Each operation runs
// the helper once: the request goes to its standard input, the reply comes
// from its standard output. The helper file is checked against the digest of
// the release before every run, so a replaced helper never sees a token.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tolvern/json_format.h"
#include "tolvern/oidc.h"

namespace nostrel::credential_helper {

inline constexpr const char* ИМЯ_ПОМОЩНИКА = "vessora";
// The release description, under the application's resource root.
inline constexpr const char* ОПИСАНИЕ_ВЫПУСКА = "macos/release.json";
inline constexpr const char* ЧЛЕН_ДАЙДЖЕСТА = "credential_helper_sha256";
inline constexpr std::chrono::milliseconds СРОК{10000};

inline constexpr const char* ПОВРЕЖДЁН = "Помощник входа повреждён. Переустановите приложение";
inline constexpr const char* НЕДОСТУПНО = "Хранилище входа недоступно. Повторите вход в настройках";
inline constexpr const char* НЕ_ОТВЕТИЛ = "Помощник входа не ответил. Повторите вход в настройках";
inline constexpr const char* НЕВЕРНЫЙ_ОТВЕТ = "Неверный ответ хранилища входа";
// The back end cannot be made: no release description or no valid digest in it.
inline constexpr const char* НЕТ_ХРАНИЛИЩА = "Недоступно системное хранилище учётных данных";

// Every failure of this module: a sign-in failure whose text names no token.
class CredentialHelperError : public tolvern::oidc::AuthError {
public:
    using tolvern::oidc::AuthError::AuthError;
};

// The back end cannot be made at all (text НЕТ_ХРАНИЛИЩА).
class HelperUnavailable : public CredentialHelperError {
public:
    HelperUnavailable() : CredentialHelperError(НЕТ_ХРАНИЛИЩА) {}
};

// The application's resource root: "Contents/Resources" of the bundle when the
// executable lies in "Contents/MacOS", otherwise the executable's folder.
std::filesystem::path resource_root();

// The expected digest of the helper, from "macos/release.json" under the
// resource root, in lower case. A missing or unreadable file, or a member that
// is not 64 hexadecimal digits, raises HelperUnavailable: the helper is then
// never run.
std::string release_config(const std::filesystem::path& resource_root);

// SHA-256 of a file's bytes in lower-case hexadecimal. Throws std::system_error.
std::string file_sha256(const std::filesystem::path& path);

class CredentialHelper {
public:
    // The helper "vessora" beside the main executable, the digest from the
    // application's resource root.
    CredentialHelper();
    // The helper file and the folder that holds "macos/release.json". The
    // release description is read here, once. Throws HelperUnavailable.
    CredentialHelper(std::filesystem::path helper, const std::filesystem::path& resource_root);

    // The service is not sent: the helper keeps its own fixed service.
    std::optional<std::string> get_password(std::string_view service, std::string_view account);
    void set_password(std::string_view service, std::string_view account, std::string_view text);
    void delete_password(std::string_view service, std::string_view account);

    const std::filesystem::path& helper() const { return helper_; }

private:
    // One run of the helper; returns its reply, an object without "error".
    tolvern::Json request(std::string_view operation, std::string_view key,
                          const std::optional<std::string_view>& value = std::nullopt);

    std::filesystem::path helper_;
    std::string expected_digest_;
};

}  // namespace nostrel::credential_helper
