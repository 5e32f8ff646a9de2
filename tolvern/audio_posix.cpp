/*
 * Answers the audio module's system questions on Linux and macOS: where the running program lies,
 * what the environment holds, and whether a file can be run or two folders match. Failures come
 * back as empty or false values, not as exceptions from the file system.
 */
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "tolvern/audio.h"
#include "tolvern/audio_platform.h"
#include "tolvern/files.h"

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace fs = std::filesystem;

namespace tolvern::audio {

#ifdef __APPLE__
const char* const INSTALL_HINT = "brew install ffmpeg";
#else
const char* const INSTALL_HINT = "sudo apt install ffmpeg";
#endif

namespace platform {

fs::path program_file() {
#ifdef __APPLE__
    uint32_t size = 0;
    // Called without a buffer, it only stores the needed size.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buf(size + 1, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) {
        return {};
    }
    std::error_code ec;
    // Resolves links, so that the parent folder is where the program really lies.
    fs::path exe = fs::canonical(fs::path(buf.data()), ec);
    return ec ? fs::path(buf.data()) : exe;
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
#endif
}

std::optional<std::string> get_env(const char* name) {
    if (const char* v = std::getenv(name)) {
        // Copied at once, as a later setenv may invalidate the pointer.
        return std::string(v);
    }
    return std::nullopt;
}

void set_env(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
}

bool is_program(const fs::path& file) {
    std::error_code ec;
    // Folders can carry the execute bit too, hence the check for a regular file.
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    auto norm = [](const fs::path& p) {
        // Compares text only, without following links: "/opt/a/../b/" equals "/opt/b". The loop
        // leaves the root "/" intact.
        std::string s = path_text(p.lexically_normal());
        while (s.size() > 1 && s.back() == '/') {
            s.pop_back();
        }
        return s;
    };
    return norm(a) == norm(b);
}

bool end_with_this_process(long long) {
    return true;
}

}  // namespace platform
}  // namespace tolvern::audio
