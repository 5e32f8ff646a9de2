/*
 * Turns the platform macro set at compile time into a system name, and lets capture calls through
 * to the back end only when the name passed in is that of this build. The overloads without an
 * argument pass the build's own name, so both forms share one path. Factories and device lists
 * throw on a mismatch, while the preparation and permission calls return quietly instead.
 */
#include "nostrel/recording/platforma.h"

#include "nostrel/recording/platforma_backend.h"

namespace nostrel::платформа {

namespace {

// A system with a back end in this build.
void нужна_поддержка(std::string_view имя) {
    const std::string своя = система();
    // Both tests are needed: on a Linux build "macos" fails the first, as it is not this system,
    // while on FreeBSD "freebsd" equals its own name and is stopped only by the second.
    if (имя != своя || (своя != "windows" && своя != "macos" && своя != "linux")) {
        throw НетПоддержки(имя);
    }
}

}  // namespace

НетПоддержки::НетПоддержки(std::string_view система)
    : capture::CaptureError("Запись встреч работает на Windows и macOS. Здесь: " +
                            std::string(система)) {}

std::string_view сырое_имя() {
#if defined(_WIN32)
    return "win32";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "unknown";
#endif
}

std::string система(std::string_view сырое) {
    if (сырое.starts_with("win")) {
        return "windows";
    }
    if (сырое == "darwin") {
        return "macos";
    }
    return std::string(сырое);
}

std::string система() {
    return система(сырое_имя());
}

capture::WriterFactory захват(std::string_view имя) {
    нужна_поддержка(имя);
    return back_end::writers();
}
capture::WriterFactory захват() {
    return захват(система());
}

capture::ListenerFactory прослушивание(std::string_view имя) {
    нужна_поддержка(имя);
    return back_end::listeners();
}
capture::ListenerFactory прослушивание() {
    return прослушивание(система());
}

std::vector<capture::Device> устройства(std::string_view имя) {
    нужна_поддержка(имя);
    return back_end::all_devices();
}
std::vector<capture::Device> устройства() {
    return устройства(система());
}

std::vector<capture::Device> найти_устройства(std::string_view имя) {
    нужна_поддержка(имя);
    return back_end::find_devices();
}
std::vector<capture::Device> найти_устройства() {
    return найти_устройства(система());
}

void подготовить() {
    const std::string своя = система();
    if (своя == "windows" || своя == "macos" || своя == "linux") {
        back_end::prepare();
    }
}

// Compares the name alone, without asking which system this is, so "macos" gives true on a Linux
// build too.
bool нужны_разрешения(std::string_view имя) {
    return имя == "macos";
}
bool нужны_разрешения() {
    return нужны_разрешения(система());
}

Разрешения запросить_разрешения(std::string_view имя) {
    // Other systems answer as Windows does: nothing to ask.
    if (имя != система()) {
        // The default members make both permissions "granted".
        return {};
    }
    return back_end::request_permissions();
}
Разрешения запросить_разрешения() {
    return запросить_разрешения(система());
}

}  // namespace nostrel::платформа
