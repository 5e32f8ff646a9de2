// The Keychain calls of the helper on macOS: generic passwords of the
// helper's own service, never with a dialog.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include "vessora/helper.h"

// kSecUseAuthenticationUI and SecKeychainSetUserInteractionAllowed are
// deprecated but still the calls that keep every prompt away from a process
// without a user interface.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace vessora {

namespace {

// Holds one reference to a CoreFoundation object and releases it at the end of the scope, so the
// early returns below need no cleanup.
template <typename T>
class Owned {
public:
    Owned() = default;
    explicit Owned(T object) : object_(object) {}
    ~Owned() {
        if (object_ != nullptr) {
            CFRelease(object_);
        }
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T get() const { return object_; }
    // SecItemCopyMatching writes its result as a plain CFTypeRef, hence the cast. The object must
    // still be null, or its reference would be lost.
    CFTypeRef* out() { return reinterpret_cast<CFTypeRef*>(&object_); }

private:
    T object_ = nullptr;
};

// The caller owns the result and has to release it. Null comes back when the bytes are not valid
// UTF-8.
CFStringRef make_string(const std::string& text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// CFDataCreate copies the bytes, so the view need not outlive the call.
CFDataRef make_data(std::string_view bytes) {
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                        static_cast<CFIndex>(bytes.size()));
}

CFMutableDictionaryRef make_dictionary() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// The query common to every operation; nullptr when an object could not be
// made. The dictionary retains what it holds.
CFMutableDictionaryRef common_query(const Item& item) {
    // These two references end with this function; the dictionary keeps its own.
    Owned<CFStringRef> service(make_string(item.service));
    Owned<CFStringRef> account(make_string(item.account));
    // Left as a raw pointer because it is handed to the caller, who must release it; the failure
    // branch below releases it by hand.
    CFMutableDictionaryRef query = make_dictionary();
    if (service.get() == nullptr || account.get() == nullptr || query == nullptr) {
        if (query != nullptr) {
            CFRelease(query);
        }
        return nullptr;
    }
    CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(query, kSecAttrService, service.get());
    CFDictionarySetValue(query, kSecAttrAccount, account.get());
    // An item that would need the user's consent makes the call fail with a status instead of
    // showing a prompt.
    CFDictionarySetValue(query, kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
    return query;
}

// Turns each store operation into one SecItem call on the common query and returns the system's
// status unchanged. When an object for the call cannot be made, the Keychain is not asked and the
// status is errSecAllocate.
class Keychain final : public ItemStore {
public:
    // The setting covers the whole process, so one call ahead of the item operations is enough;
    // serve makes it once the caller has been accepted.
    void disallow_interaction() override { (void)SecKeychainSetUserInteractionAllowed(false); }

    std::int32_t copy_data(const Item& item, std::optional<std::string>& data) override {
        Owned<CFMutableDictionaryRef> query(common_query(item));
        if (query.get() == nullptr) {
            return errSecAllocate;
        }
        // Without this key the search would report only whether the item exists, not its bytes.
        CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
        CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
        Owned<CFTypeRef> result;
        const OSStatus status = SecItemCopyMatching(query.get(), result.out());
        // The result is a generic object, so its type is checked before the cast. If it is not
        // data, `data` stays untouched even though the status is success.
        if (status == errSecSuccess && result.get() != nullptr &&
            CFGetTypeID(result.get()) == CFDataGetTypeID()) {
            const auto bytes = static_cast<CFDataRef>(result.get());
            // Copies the bytes out, since the result is released on return.
            data.emplace(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                         static_cast<std::size_t>(CFDataGetLength(bytes)));
        }
        return status;
    }

    // The query selects the item and the second dictionary holds only what changes. A missing item
    // is not created: the status says so, and set in helper.cpp then calls add.
    std::int32_t update(const Item& item, std::string_view value) override {
        Owned<CFMutableDictionaryRef> query(common_query(item));
        Owned<CFMutableDictionaryRef> changes(make_dictionary());
        Owned<CFDataRef> data(make_data(value));
        if (query.get() == nullptr || changes.get() == nullptr || data.get() == nullptr) {
            return errSecAllocate;
        }
        CFDictionarySetValue(changes.get(), kSecValueData, data.get());
        return SecItemUpdate(query.get(), changes.get());
    }

    std::int32_t add(const Item& item, std::string_view value) override {
        Owned<CFMutableDictionaryRef> query(common_query(item));
        Owned<CFDataRef> data(make_data(value));
        if (query.get() == nullptr || data.get() == nullptr) {
            return errSecAllocate;
        }
        // Adding takes attributes and value in one dictionary, so the service and account that
        // later searches match are stored along with the data.
        CFDictionarySetValue(query.get(), kSecValueData, data.get());
        // Null means that no reference to the new item is wanted back.
        return SecItemAdd(query.get(), nullptr);
    }

    std::int32_t remove(const Item& item) override {
        Owned<CFMutableDictionaryRef> query(common_query(item));
        if (query.get() == nullptr) {
            return errSecAllocate;
        }
        // Deletes whatever the query matches, so service and account in the common query are what
        // confine it to one key.
        return SecItemDelete(query.get());
    }
};

}  // namespace

// Keychain has no fields, so separate instances work on the same system store.
std::unique_ptr<ItemStore> make_item_store() {
    return std::make_unique<Keychain>();
}

}  // namespace vessora

#pragma clang diagnostic pop
