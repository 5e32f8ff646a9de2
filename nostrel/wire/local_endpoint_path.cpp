// The part of nostrel/system/local_endpoint.h that needs no Qt, so that the
// command-line client finds the same socket as the widget without loading Qt.
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "nostrel/wire/local_endpoint_path.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nostrel {

#ifndef _WIN32
namespace {

// A folder owned by us and closed to everybody else.
bool is_private_dir(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// $TMPDIR, or /tmp; without trailing slashes.
std::string temp_path() {
    const char* env = std::getenv("TMPDIR");
    std::string path = env != nullptr && *env != '\0' ? env : "/tmp";
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace
#endif

std::string private_runtime_path() {
#ifdef _WIN32
    return {};
#else
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && is_private_dir(xdg)) {
        return xdg;
    }
    std::string fallback = temp_path() + "/orvanta-rec-" +
                           std::to_string(static_cast<unsigned long long>(::geteuid()));
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("не удалось создать личную папку для локальных соединений");
    }
    if (!is_private_dir(fallback)) {
        throw std::runtime_error("личная папка для локальных соединений занята другим");
    }
    return fallback;
#endif
}

std::string local_endpoint_path(const std::string& name) {
#ifdef _WIN32
    return name;
#else
    if (name.find('/') != std::string::npos) {
        return name;
    }
    return private_runtime_path() + "/" + name;
#endif
}

}  // namespace nostrel
