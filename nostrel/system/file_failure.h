// A file or folder the program could not make or write, told to a person:
// what failed and why, in Russian ("Не удалось записать файл …: на диске не
// осталось места"). The system's own text for the cause, English on most
// systems, goes only into the journal, beside the same line.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace nostrel {

class ОшибкаФайла : public std::runtime_error {
public:
    ОшибкаФайла(const std::string& текст, std::error_code код)
        : std::runtime_error(текст), код_(код) {}
    const std::error_code& код() const noexcept { return код_; }

private:
    std::error_code код_;
};

// Journals `что` with the system's text under `component` and returns the
// error to throw: `что`, ": " and the cause in Russian (tolvern::причина_сбоя).
ОшибкаФайла сбой_файла(std::string_view component, const std::string& что,
                       const std::error_code& код);

}  // namespace nostrel
