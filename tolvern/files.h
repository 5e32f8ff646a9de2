// Small file helpers shared by the modules that keep state on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvern {

// A failure told to a person: the cause in Russian, then the system's own
// words (often English) in brackets for whoever passes them on to support.
// An empty detail leaves the cause alone.
std::string с_подробностью(std::string_view причина, std::string_view подробность);

// Why a file operation failed, in words for a person ("такого файла нет",
// "на диске не осталось места", ...), the system's text in brackets.
std::string причина_сбоя(const std::error_code& ошибка);

// A file operation that failed, told in Russian: std::system_error's own text
// ends in the system's English words. Still a std::system_error, with its code.
class FileError : public std::system_error {
public:
    // "{что}: {причина_сбоя(ошибка)}", e.g. "Не удалось прочитать файл
    // /путь: такого файла нет (No such file or directory)".
    FileError(std::error_code ошибка, const std::string& что);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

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
