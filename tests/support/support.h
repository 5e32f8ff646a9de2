// Small helpers shared by the tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder, removed at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Collects every journal line written during its life.
class JournalCapture {
public:
    JournalCapture();
    ~JournalCapture();
    std::string text() const;
    bool contains(const std::string& needle) const {
        return text().find(needle) != std::string::npos;
    }

private:
    int id_;
    mutable std::mutex mutex_;
    std::string text_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Folders given by the build (ORVANTA_SOURCE_DIR, ORVANTA_BUILD_DIR).
std::filesystem::path source_dir();
std::filesystem::path build_dir();
// A program built by the project, in build/bin.
std::filesystem::path program(const std::string& name);

}  // namespace testing_support
