// A system library opened when it is first needed instead of when the program
// starts. Libraries such as libcurl or libsecret pull in dozens of others
// (TLS, LDAP, D-Bus, codecs); linked directly they are all mapped and
// relocated before main, on every start, whether the widget talks to the
// server in this run or not. A module that wraps such a library keeps one
// table of the few functions it calls, filled from here on first use.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace tolvern {

// The library or one of its functions cannot be found. The text names both
// the library and the system's reason.
class LibraryMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SharedLibrary {
public:
    // Opens the first of `names` (file names, e.g. "libcurl.so.4") that the
    // system finds. Throws LibraryMissing naming them all.
    explicit SharedLibrary(std::initializer_list<const char*> names);
    // The library stays loaded for the rest of the process: libraries like
    // these keep threads, atexit handlers and registered types behind.
    ~SharedLibrary() = default;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The function `name` of this library (or of a library it depends on).
    // Throws LibraryMissing.
    template <class Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(address(name));
    }

    const std::string& name() const { return name_; }

private:
    void* address(const char* name) const;

    void* handle_ = nullptr;
    std::string name_;
};

}  // namespace tolvern
