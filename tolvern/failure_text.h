// Failures told to a person: the cause in Russian first, whatever the system
// or a library says about it after it, in brackets.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tolvern {

// A failure told to a person: the cause in Russian, then the system's own
// words (often English) in brackets for whoever passes them on to support.
// An empty detail leaves the cause alone.
std::string с_подробностью(std::string_view причина, std::string_view подробность);

// Why a file operation failed, as words for a person, in Russian ("на диске
// не осталось места"). The system's own text for a code (std::error_code's
// message) is English on most systems: FileError adds it in brackets, the
// command-line actions keep it for the journal (nostrel/system/file_failure.h).
std::string причина_сбоя(const std::error_code& ошибка);

// A file operation that failed, told in Russian: std::system_error's own text
// ends in the system's English words. Still a std::system_error, with its code.
class FileError : public std::system_error {
public:
    // "{что}: {причина_сбоя(ошибка)} ({the system's text})", e.g. "Не
    // удалось прочитать файл /путь: такой папки или файла нет (No such file
    // or directory)".
    FileError(std::error_code ошибка, const std::string& что);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace tolvern
