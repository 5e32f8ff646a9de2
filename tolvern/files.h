// Small file helpers shared by the modules that keep state on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvern {

// A path from UTF-8 text, and back. std::filesystem::path's own conversions
// follow the system code page on Windows; these always mean UTF-8.
std::filesystem::path u8path(std::string_view utf8);
std::string path_text(const std::filesystem::path& path);

// Reads a whole file as bytes. Throws std::system_error on failure.
std::string read_file(const std::filesystem::path& path);

// Writes bytes to a temporary file in the same folder, flushes it to disk and
// renames it over `path`, so a reader sees either the old or the new content,
// never a cut-off one. Creates missing parent folders. Throws std::system_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same through a temporary file of the caller's choosing (in the same folder).
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       const std::filesystem::path& temporary);

// Writes bytes into a new file, which must not exist yet (nothing there is
// ever replaced, not even a file that appears meanwhile: that is
// std::errc::file_exists), and flushes it to disk. A file that could not be
// written whole is removed. Throws std::system_error.
void write_file_new(const std::filesystem::path& path, std::string_view bytes);

// A file written piece by piece through the system's own calls, so that every
// failure carries the system's error code: a full disk is ENOSPC, where a
// stream only turns bad. Throws std::system_error. Closed by the destructor
// when close() was not called (errors then go unseen).
class FileWriter {
public:
    enum class Mode {
        replace,     // made anew or emptied
        create_new,  // must not exist yet
    };
    FileWriter(const std::filesystem::path& path, Mode mode);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(std::string_view bytes);
    // Flushes what was written to the disk.
    void sync();
    void close();

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace tolvern
