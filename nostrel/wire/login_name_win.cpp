/*
 * Windows versions of the login name and environment lookups: each calls the wide-character API
 * and converts the result with to_utf8.
 */
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "nostrel/wire/login_name.h"
#include "nostrel/wire/wide_text.h"

namespace nostrel::control {

std::string login_name() {
    // The name of the account of the process's token, not %USERNAME%.
    std::vector<wchar_t> name(257);
    DWORD size = static_cast<DWORD>(name.size());
    if (!GetUserNameW(name.data(), &size)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            throw std::runtime_error("Не удалось узнать имя пользователя Windows");
        }
        // After this error size holds the length needed, terminating zero included, so one retry
        // is made with exactly that.
        name.resize(size);
        if (!GetUserNameW(name.data(), &size)) {
            throw std::runtime_error("Не удалось узнать имя пользователя Windows");
        }
    }
    // size counts the terminating zero.
    return to_utf8(name.data(), size > 0 ? size - 1 : 0);
}

std::optional<std::string> environment_variable(const char* name) {
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        // Any other zero result counts as a variable that is set but empty.
        return std::string();
    }
    std::vector<wchar_t> value(size);
    DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    // The measuring call counts the terminating zero and this one does not: "abc" gives 4, then 3.
    return to_utf8(value.data(), got);
}

}  // namespace nostrel::control
