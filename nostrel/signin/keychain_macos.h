// Generic passwords in the macOS Keychain through the Security framework,
// without any system dialog: an operation that would need the user's password
// or confirmation fails instead. The back end of the sign-in vault on macOS in
// a development build (a packaged build goes through the credential helper).
//
// The query and the get/set/delete logic are written against `Binding`, the
// few CoreFoundation and Security calls they need; keychain_security_mac.cpp
// binds it to the frameworks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace nostrel::keychain_mac {

// errSecItemNotFound.
inline constexpr std::int32_t ERR_SEC_ITEM_NOT_FOUND = -25300;

// A Keychain call failed with the Security framework's status.
class KeychainError : public std::runtime_error {
public:
    explicit KeychainError(std::int32_t status);
    std::int32_t status() const { return status_; }

private:
    std::int32_t status_;
};

// A CoreFoundation object or the query itself could not be made.
class KeychainObjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* НЕТ_ОБЪЕКТА = "Не удалось создать объект CoreFoundation";
inline constexpr const char* НЕТ_ЗАПРОСА = "Не удалось создать запрос Keychain";
inline constexpr const char* НЕ_ТЕКСТ = "Keychain вернул данные, которые не являются текстом UTF-8";

// A constant exported by the Security framework, named rather than held.
enum class Константа {
    kSecClass,
    kSecClassGenericPassword,
    kSecAttrService,
    kSecAttrAccount,
    kSecUseAuthenticationUI,
    kSecUseAuthenticationUIFail,
    kSecReturnData,
    kSecMatchLimit,
    kSecMatchLimitOne,
    kSecValueData,
};

// The constant's name as the framework spells it.
const char* name(Константа constant);

// Bytes stored as a data object (a plain std::string becomes a text object).
struct Байты {
    std::string bytes;
    bool operator==(const Байты&) const = default;
};

using Значение = std::variant<Константа, bool, Байты, std::string>;

// Attributes and their values, in the order they are put into a dictionary.
using Запрос = std::vector<std::pair<Константа, Значение>>;

// The calls the module makes. Objects are CoreFoundation objects on macOS.
class Binding {
public:
    using Object = const void*;

    virtual ~Binding() = default;

    // The framework's own objects: never released.
    virtual Object constant(Константа constant) = 0;
    virtual Object boolean(bool value) = 0;

    // New objects, each to be released; nullptr when one cannot be made.
    virtual Object string(std::string_view utf8) = 0;
    virtual Object data(std::string_view bytes) = 0;
    // Retains its keys and values.
    virtual Object dictionary(const std::vector<Object>& keys,
                              const std::vector<Object>& values) = 0;
    virtual void release(Object object) = 0;

    // The bytes of a data object; nullopt when the object is not one.
    virtual std::optional<std::string> bytes(Object object) = 0;

    // The four item operations, each giving the framework's status.
    // copy_matching leaves a new object in `result` (or nullptr).
    virtual std::int32_t copy_matching(Object query, Object* result) = 0;
    virtual std::int32_t add(Object attributes) = 0;
    virtual std::int32_t update(Object query, Object changes) = 0;
    virtual std::int32_t remove(Object query) = 0;
};

// The Security framework (macOS only).
std::shared_ptr<Binding> security_binding();

enum class Операция { чтение, добавление, изменение, удаление };

class MacKeychain {
public:
    // Through the Security framework (macOS only).
    MacKeychain();
    explicit MacKeychain(std::shared_ptr<Binding> binding);

    // The stored text, or nothing when there is no such item.
    std::optional<std::string> get_password(std::string_view service, std::string_view account);
    // Stores the text, creating the item when it does not exist yet.
    void set_password(std::string_view service, std::string_view account, std::string_view text);
    // Removes the item; no error when there is none.
    void delete_password(std::string_view service, std::string_view account);

    // The query of one item: a generic password of the service and account
    // that fails rather than asking the user.
    static Запрос query(std::string_view service, std::string_view account);

    // Makes the dictionaries, runs the operation and releases everything made
    // for it, also on failure. A non-zero status raises KeychainError. "read"
    // gives the data's bytes (nothing when the item has no data object).
    std::optional<std::string> perform(Операция operation, const Запрос& query,
                                       const Запрос* changes = nullptr);

private:
    std::shared_ptr<Binding> binding_;
};

}  // namespace nostrel::keychain_mac
