#include "tolvern/failure_text.h"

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

std::string причина_сбоя(const std::error_code& ошибка) {
    using std::errc;
    struct Слова {
        errc код;
        const char* слова;
    };
    static constexpr Слова СЛОВА[] = {
        {errc::no_such_file_or_directory, "такого файла нет"},
        {errc::not_a_directory, "на пути к файлу стоит файл, а не папка"},
        {errc::is_a_directory, "это папка, а не файл"},
        {errc::permission_denied, "нет прав доступа"},
        {errc::operation_not_permitted, "нет прав доступа"},
        {errc::no_space_on_device, "на диске не осталось места"},
        {errc::read_only_file_system, "диск доступен только для чтения"},
        {errc::filename_too_long, "слишком длинное имя файла"},
        {errc::file_exists, "такой файл уже есть"},
        {errc::io_error, "диск не читается или не пишется"},
        {errc::too_many_files_open, "открыто слишком много файлов"},
        {errc::too_many_files_open_in_system, "открыто слишком много файлов"},
        {errc::device_or_resource_busy, "файл занят другой программой"},
    };
    const char* слова = "сбой системы";
    for (const Слова& с : СЛОВА) {
        if (ошибка == с.код) {
            слова = с.слова;
            break;
        }
    }
    return с_подробностью(слова, ошибка.message());
}

FileError::FileError(std::error_code ошибка, const std::string& что)
    : std::system_error(ошибка, что), text_(что + ": " + причина_сбоя(ошибка)) {}

}  // namespace tolvern
