// The caller check on macOS: the parent process must carry a valid code
// signature that satisfies the fixed requirement (the widget's identifier and
// the hash of the certificate it is signed with).
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <unistd.h>

#include "vessora/helper.h"
#include "vessora/vessora_config.h"

namespace vessora {

namespace {

// Releases a CoreFoundation object at the end of its scope.
template <typename T>
class Owned {
public:
    Owned() = default;
    explicit Owned(T object) : object_(object) {}
    ~Owned() {
        if (object_ != nullptr) {
            // CFRelease must not be given null, hence the test above.
            CFRelease(object_);
        }
    }
    // A copy would hold the same reference and release it a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T get() const { return object_; }
    // For calls that return an object through a pointer. Use it only while the object is still
    // null, because an overwritten one would not be released.
    T* out() { return &object_; }

private:
    T object_ = nullptr;
};

// Both conditions must hold: the identifier and the SHA-1 of the signing certificate itself.
// Signing the widget with another certificate therefore means changing SIGN_LEAF_SHA1 too.
std::string requirement_text() {
    return std::string("identifier \"group.kavri.orvanta-rec\" and certificate leaf = H\"") +
           config::SIGN_LEAF_SHA1 + "\"";
}

class SignatureCheck final : public CallerCheck {
public:
    // Asked anew on each call and not stored, because serve compares a later answer with the
    // first.
    long parent() override { return static_cast<long>(::getppid()); }

    // Compiles the requirement, finds the running process by its number and checks its code
    // against the requirement. A failure at any step answers false, so an error refuses the
    // caller.
    bool trusted(long pid) override {
        const std::string text = requirement_text();
        Owned<CFStringRef> requirement_string(CFStringCreateWithBytes(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
            static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
        if (requirement_string.get() == nullptr) {
            return false;
        }
        Owned<SecRequirementRef> requirement;
        if (SecRequirementCreateWithString(requirement_string.get(), kSecCSDefaultFlags,
                                           requirement.out()) != errSecSuccess ||
            requirement.get() == nullptr) {
            return false;
        }

        // kCFNumberIntType makes CFNumberCreate read an int through the pointer, so the long is
        // narrowed first.
        const int number = static_cast<int>(pid);
        Owned<CFNumberRef> pid_number(
            CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &number));
        if (pid_number.get() == nullptr) {
            return false;
        }
        const void* keys[] = {kSecGuestAttributePid};
        const void* values[] = {pid_number.get()};
        Owned<CFDictionaryRef> attributes(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                             &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks));
        if (attributes.get() == nullptr) {
            return false;
        }

        Owned<SecCodeRef> guest;
        if (SecCodeCopyGuestWithAttributes(nullptr, attributes.get(), kSecCSDefaultFlags,
                                           guest.out()) != errSecSuccess ||
            guest.get() == nullptr) {
            return false;
        }
        // The requirement is passed along because validity alone would accept any program with a
        // valid signature.
        return SecCodeCheckValidity(guest.get(), kSecCSDefaultFlags, requirement.get()) ==
               errSecSuccess;
    }
};

}  // namespace

std::unique_ptr<CallerCheck> make_caller_check() {
    return std::make_unique<SignatureCheck>();
}

}  // namespace vessora
