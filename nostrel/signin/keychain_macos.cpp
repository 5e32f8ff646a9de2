/*
 * Keeps passwords as generic items in the macOS keychain, reaching the system through a Binding.
 * Each public method builds a list of attribute and value pairs, starting from query, and passes
 * it to perform. There the list becomes a system dictionary that lives for that one call, and a
 * non-zero status becomes a KeychainError. The public methods catch that error only to give "item
 * not found" its own meaning: no password, add instead of update, or nothing to delete.
 */
#include "nostrel/signin/keychain_macos.h"

#include <QStringDecoder>

namespace nostrel::keychain_mac {

KeychainError::KeychainError(std::int32_t status)
    : std::runtime_error("Keychain: код " + std::to_string(status)), status_(status) {}

// A value outside the listed constants falls through the switch and gives an empty string.
const char* name(Константа constant) {
    switch (constant) {
        case Константа::kSecClass:
            return "kSecClass";
        case Константа::kSecClassGenericPassword:
            return "kSecClassGenericPassword";
        case Константа::kSecAttrService:
            return "kSecAttrService";
        case Константа::kSecAttrAccount:
            return "kSecAttrAccount";
        case Константа::kSecUseAuthenticationUI:
            return "kSecUseAuthenticationUI";
        case Константа::kSecUseAuthenticationUIFail:
            return "kSecUseAuthenticationUIFail";
        case Константа::kSecReturnData:
            return "kSecReturnData";
        case Константа::kSecMatchLimit:
            return "kSecMatchLimit";
        case Константа::kSecMatchLimitOne:
            return "kSecMatchLimitOne";
        case Константа::kSecValueData:
            return "kSecValueData";
    }
    return "";
}

namespace {

// Objects made for one use, released together when the use ends.
class Made {
public:
    explicit Made(Binding& binding) : binding_(binding) {}
    ~Made() {
        // Reverse order releases a dictionary before the keys and values it was built from.
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
            binding_.release(*it);
        }
    }
    // A copy would release the same objects a second time.
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;

    // Takes over the release of the object and hands it back for use. Null is passed through
    // unrecorded, so callers can wrap a call first and check its result afterwards.
    Binding::Object keep(Binding::Object object) {
        if (object != nullptr) {
            objects_.push_back(object);
        }
        return object;
    }

private:
    Binding& binding_;
    std::vector<Binding::Object> objects_;
};

// A dictionary for one use: made from a Запрос, released with everything
// made for it when it goes out of scope, also when making it fails halfway.
class Словарь {
public:
    // If an entry throws halfway, this object's own destructor does not run, but the finished
    // member made_ is still destroyed and releases what was created so far.
    Словарь(Binding& binding, const Запрос& entries) : binding_(binding), made_(binding) {
        std::vector<Binding::Object> keys;
        std::vector<Binding::Object> values;
        for (const auto& [attribute, value] : entries) {
            keys.push_back(required(binding_.constant(attribute)));
            values.push_back(required(make(value)));
        }
        dictionary_ = made_.keep(binding_.dictionary(keys, values));
        if (dictionary_ == nullptr) {
            throw KeychainObjectError(НЕТ_ЗАПРОСА);
        }
    }

    Binding::Object get() const { return dictionary_; }

private:
    static Binding::Object required(Binding::Object object) {
        if (object == nullptr) {
            throw KeychainObjectError(НЕТ_ОБЪЕКТА);
        }
        return object;
    }

    // Constants and booleans are returned without keep and so are not released here; data and
    // strings are created for this dictionary and are.
    Binding::Object make(const Значение& value) {
        if (const auto* constant = std::get_if<Константа>(&value)) {
            return binding_.constant(*constant);
        }
        if (const auto* flag = std::get_if<bool>(&value)) {
            return binding_.boolean(*flag);
        }
        if (const auto* bytes = std::get_if<Байты>(&value)) {
            return made_.keep(binding_.data(bytes->bytes));
        }
        return made_.keep(binding_.string(std::get<std::string>(value)));
    }

    Binding& binding_;
    Made made_;
    Binding::Object dictionary_ = nullptr;
};

bool is_utf8(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call: a lone byte 0xD0 is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on the conversion to QString, so this variable is needed before hasError()
    // can tell anything.
    const QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

}  // namespace

MacKeychain::MacKeychain(std::shared_ptr<Binding> binding) : binding_(std::move(binding)) {}

// Common to all operations. With the last entry the keychain fails a call that would need to ask
// the user, instead of showing a dialog.
Запрос MacKeychain::query(std::string_view service, std::string_view account) {
    return {
        {Константа::kSecClass, Константа::kSecClassGenericPassword},
        {Константа::kSecAttrService, std::string(service)},
        {Константа::kSecAttrAccount, std::string(account)},
        {Константа::kSecUseAuthenticationUI, Константа::kSecUseAuthenticationUIFail},
    };
}

// Only reading returns bytes; the other operations give nullopt on success. `changes` is needed
// for an update and ignored otherwise.
std::optional<std::string> MacKeychain::perform(Операция operation, const Запрос& query,
                                                const Запрос* changes) {
    Binding& binding = *binding_;
    Словарь dictionary(binding, query);
    std::int32_t status = 0;
    std::optional<std::string> bytes;
    switch (operation) {
        case Операция::чтение: {
            Made result(binding);
            Binding::Object object = nullptr;
            status = binding.copy_matching(dictionary.get(), &object);
            // Handed over before the status is looked at, so the object is released on each path;
            // the bytes are taken out while it is still held.
            result.keep(object);
            if (status == 0 && object != nullptr) {
                bytes = binding.bytes(object);
            }
            break;
        }
        case Операция::добавление:
            status = binding.add(dictionary.get());
            break;
        case Операция::изменение: {
            if (changes == nullptr) {
                throw std::logic_error("keychain: update without changes");
            }
            Словарь change(binding, *changes);
            status = binding.update(dictionary.get(), change.get());
            break;
        }
        case Операция::удаление:
            status = binding.remove(dictionary.get());
            break;
    }
    // Reached after the switch for all operations, so status 0 is the only success.
    if (status != 0) {
        throw KeychainError(status);
    }
    return bytes;
}

std::optional<std::string> MacKeychain::get_password(std::string_view service,
                                                     std::string_view account) {
    Запрос read = query(service, account);
    // Without this entry the search would report a match but not return the password bytes.
    read.emplace_back(Константа::kSecReturnData, true);
    read.emplace_back(Константа::kSecMatchLimit, Константа::kSecMatchLimitOne);
    std::optional<std::string> bytes;
    try {
        bytes = perform(Операция::чтение, read);
    } catch (const KeychainError& e) {
        if (e.status() == ERR_SEC_ITEM_NOT_FOUND) {
            return std::nullopt;
        }
        throw;
    }
    // Checked here because callers get the result as text; an absent value passes through as
    // nullopt.
    if (bytes && !is_utf8(*bytes)) {
        throw KeychainObjectError(НЕ_ТЕКСТ);
    }
    return bytes;
}

// Updates first and adds only if there is no such item, because adding over an existing one fails
// as a duplicate.
void MacKeychain::set_password(std::string_view service, std::string_view account,
                               std::string_view text) {
    const Запрос item = query(service, account);
    // Holds the new value alone: `item` selects what to change, and its service and account stay
    // as they are.
    const Запрос change = {{Константа::kSecValueData, Байты{std::string(text)}}};
    try {
        perform(Операция::изменение, item, &change);
        return;
    } catch (const KeychainError& e) {
        if (e.status() != ERR_SEC_ITEM_NOT_FOUND) {
            throw;
        }
    }
    Запрос added = item;
    added.emplace_back(Константа::kSecValueData, Байты{std::string(text)});
    perform(Операция::добавление, added);
}

void MacKeychain::delete_password(std::string_view service, std::string_view account) {
    try {
        perform(Операция::удаление, query(service, account));
    } catch (const KeychainError& e) {
        // An absent item already is the wanted result, so deleting twice succeeds.
        if (e.status() != ERR_SEC_ITEM_NOT_FOUND) {
            throw;
        }
    }
}

}  // namespace nostrel::keychain_mac
