// The Keychain module's calls bound to the CoreFoundation and Security
// frameworks.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include "nostrel/signin/keychain_macos.h"

// kSecUseAuthenticationUI is deprecated, yet it is the attribute that makes an
// item call fail instead of showing a dialog on every supported system.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace nostrel::keychain_mac {

namespace {

// Holds no state of its own: framework statuses go back unchanged for the caller to judge. Objects
// made by string, data, dictionary and copy_matching belong to the caller, who gives them back
// through release.
class Security final : public Binding {
public:
    Object constant(Константа constant) override {
        switch (constant) {
            case Константа::kSecClass:
                return ::kSecClass;
            case Константа::kSecClassGenericPassword:
                return ::kSecClassGenericPassword;
            case Константа::kSecAttrService:
                return ::kSecAttrService;
            case Константа::kSecAttrAccount:
                return ::kSecAttrAccount;
            case Константа::kSecUseAuthenticationUI:
                return ::kSecUseAuthenticationUI;
            case Константа::kSecUseAuthenticationUIFail:
                return ::kSecUseAuthenticationUIFail;
            case Константа::kSecReturnData:
                return ::kSecReturnData;
            case Константа::kSecMatchLimit:
                return ::kSecMatchLimit;
            case Константа::kSecMatchLimitOne:
                return ::kSecMatchLimitOne;
            case Константа::kSecValueData:
                return ::kSecValueData;
        }
        // Reached only by a value outside the enumeration. Without a default label the compiler
        // can warn when a new constant has no case.
        return nullptr;
    }

    Object boolean(bool value) override { return value ? kCFBooleanTrue : kCFBooleanFalse; }

    Object string(std::string_view utf8) override {
        // The length is passed explicitly, so the view needs no terminating zero. Bytes that are
        // not valid UTF-8 give nullptr.
        return CFStringCreateWithBytes(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    }

    Object data(std::string_view bytes) override {
        return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                            static_cast<CFIndex>(bytes.size()));
    }

    Object dictionary(const std::vector<Object>& keys, const std::vector<Object>& values) override {
        // Only the number of keys is passed, so values must be at least as long. The CFType
        // callbacks retain every entry, which lets the caller release its own references once the
        // dictionary exists.
        return CFDictionaryCreate(kCFAllocatorDefault, const_cast<const void**>(keys.data()),
                                  const_cast<const void**>(values.data()),
                                  static_cast<CFIndex>(keys.size()), &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    }

    void release(Object object) override {
        // CFRelease crashes on null, and a failed creation or lookup can leave a null object.
        if (object != nullptr) {
            CFRelease(object);
        }
    }

    std::optional<std::string> bytes(Object object) override {
        // The null test must come first, because CFGetTypeID needs a real object.
        if (object == nullptr || CFGetTypeID(object) != CFDataGetTypeID()) {
            return std::nullopt;
        }
        const auto data = static_cast<CFDataRef>(object);
        // Copies by length, so zero bytes inside survive and an empty data object gives an empty
        // string rather than nullopt. The object still has to be released.
        return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                           static_cast<std::size_t>(CFDataGetLength(data)));
    }

    std::int32_t copy_matching(Object query, Object* result) override {
        // Starts as null so that *result is defined even when the lookup fails and writes nothing.
        CFTypeRef found = nullptr;
        const OSStatus status = SecItemCopyMatching(static_cast<CFDictionaryRef>(query), &found);
        *result = found;
        return status;
    }

    std::int32_t add(Object attributes) override {
        return SecItemAdd(static_cast<CFDictionaryRef>(attributes), nullptr);
    }

    std::int32_t update(Object query, Object changes) override {
        return SecItemUpdate(static_cast<CFDictionaryRef>(query),
                             static_cast<CFDictionaryRef>(changes));
    }

    std::int32_t remove(Object query) override {
        return SecItemDelete(static_cast<CFDictionaryRef>(query));
    }
};

}  // namespace

std::shared_ptr<Binding> security_binding() {
    // Built on the first call; the language makes that initialisation happen once even with
    // concurrent callers.
    static const std::shared_ptr<Binding> binding = std::make_shared<Security>();
    return binding;
}

MacKeychain::MacKeychain() : MacKeychain(security_binding()) {}

}  // namespace nostrel::keychain_mac

#pragma clang diagnostic pop
