// Small file helpers shared by the modules that keep state on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace tolvern
