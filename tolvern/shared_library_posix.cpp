/*
 * Opens a system library through the dynamic loader and looks up its functions by name, turning
 * the loader's error text into LibraryMissing.
 */
#include <dlfcn.h>

#include "tolvern/failure_text.h"
#include "tolvern/shared_library.h"

namespace tolvern {

SharedLibrary::SharedLibrary(std::initializer_list<const char*> names) {
    std::string tried;
    std::string reason;
    for (const char* candidate : names) {
        // RTLD_LOCAL: the library's symbols do not leak into later lookups.
        handle_ = dlopen(candidate, RTLD_NOW | RTLD_LOCAL);
        if (handle_) {
            name_ = candidate;
            return;
        }
        tried += tried.empty() ? candidate : std::string(", ") + candidate;
        const char* error = dlerror();
        // dlerror may give null, which a std::string must not be built from. The last candidate's
        // reason replaces the earlier ones.
        reason = error ? error : "";
    }
    throw LibraryMissing(с_подробностью("Не найдена системная библиотека " + tried, reason));
}

void* SharedLibrary::address(const char* name) const {
    // Clears an older error, so that the text read below belongs to this lookup.
    dlerror();
    void* found = dlsym(handle_, name);
    if (!found) {
        const char* error = dlerror();
        throw LibraryMissing(с_подробностью(
            "В системной библиотеке " + name_ + " нет функции " + name, error ? error : ""));
    }
    return found;
}

}  // namespace tolvern
