/*
 * Gives the tests resources tied to a scope: a temporary folder, an environment variable and a
 * journal listener, each undone by its destructor, plus helpers for files and build paths. Guards
 * on the same variable must end in reverse order of creation, since each puts back the value it
 * found. The build paths come from the environment, with the current folder as the fallback.
 */
#include "tests/support/support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        fs::path p = fs::temp_directory_path() / ("orvanta-test-" + std::to_string(rd()));
        std::error_code ec;
        // False also means that the name is taken, so another number is tried and a folder that
        // already exists is never adopted and later deleted.
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::operator/(const std::string& name) const {
    return path_ / tolvern::u8path(name);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) {
        // Copied, because the setenv below may invalidate the pointer from getenv.
        old_ = v;
    }
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

JournalCapture::JournalCapture() {
    id_ = tolvern::journal::add_sink([this](const std::string& line) {
        std::lock_guard lock(mutex_);
        text_ += line;
    });
}

JournalCapture::~JournalCapture() {
    tolvern::journal::remove_sink(id_);
}

std::string JournalCapture::text() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, as a journal line may arrive from another thread
    // meanwhile.
    return text_;
}

std::string read_text(const fs::path& path) {
    return tolvern::read_file(path);
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

fs::path source_dir() {
    const char* v = std::getenv("ORVANTA_SOURCE_DIR");
    return v ? fs::path(v) : fs::current_path();
}

fs::path build_dir() {
    const char* v = std::getenv("ORVANTA_BUILD_DIR");
    return v ? fs::path(v) : fs::current_path();
}

fs::path program(const std::string& name) {
    return build_dir() / "bin" / name;
}

}  // namespace testing_support
