/*
 * Turns file-system error codes into Russian sentences for a person. A code is looked up in a
 * table of portable conditions, and the system's own message is appended in brackets. FileError
 * joins both with a description of the operation and keeps the original code for callers that test
 * it.
 */
#include "tolvern/failure_text.h"

#include <string>
#include <utility>

namespace tolvern {

std::string с_подробностью(std::string_view причина, std::string_view подробность) {
    std::string out(причина);
    if (!подробность.empty()) {
        out += " (";
        out += подробность;
        out += ")";
    }
    return out;
}

std::string причина_сбоя(const std::error_code& code) {
    using std::errc;
    static const std::pair<errc, const char*> причины[] = {
        {errc::no_space_on_device, "на диске не осталось места"},
        {errc::file_too_large, "файл слишком велик для этого диска"},
        {errc::no_such_file_or_directory, "такой папки или файла нет"},
        {errc::not_a_directory, "в пути вместо папки стоит файл"},
        {errc::is_a_directory, "на этом месте папка, а не файл"},
        {errc::permission_denied, "нет прав на это место"},
        {errc::operation_not_permitted, "нет прав на это место"},
        {errc::read_only_file_system, "диск открыт только для чтения"},
        {errc::file_exists, "на этом месте уже что-то есть"},
        {errc::filename_too_long, "слишком длинный путь"},
        {errc::invalid_argument, "недопустимое имя файла или папки"},
        {errc::too_many_symbolic_link_levels, "в пути ссылки ведут по кругу"},
        {errc::io_error, "диск не читается или не пишется"},
        {errc::device_or_resource_busy, "файл занят другой программой"},
        {errc::text_file_busy, "файл занят другой программой"},
        {errc::too_many_files_open, "открыто слишком много файлов"},
        {errc::too_many_files_open_in_system, "открыто слишком много файлов"},
        {errc::directory_not_empty, "папка не пуста"},
        {errc::not_enough_memory, "не хватает памяти"},
        {errc::no_such_device, "диск недоступен"},
        {errc::no_such_device_or_address, "диск недоступен"},
    };
    for (const auto& [какая, текст] : причины) {
        // Compares a code with a portable condition, so a Windows system code matches too when its
        // category maps it to that condition. The first match wins.
        if (code == какая) {
            return текст;
        }
    }
    // The number is all that identifies an unlisted cause: timed_out on Linux gives "(код 110)".
    return "сбой файловой системы (код " + std::to_string(code.value()) + ")";
}

// The text is built once here and stored, so what() can hand out a pointer without allocating.
FileError::FileError(std::error_code ошибка, const std::string& что)
    : std::system_error(ошибка, что),
      text_(что + ": " + с_подробностью(причина_сбоя(ошибка), ошибка.message())) {}

}  // namespace tolvern
