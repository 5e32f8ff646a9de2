/*
 * Builds two texts from one failure: a journal line that also carries the code's category and
 * number, and the returned error, which the caller throws itself.
 */
#include "nostrel/system/file_failure.h"

#include "tolvern/failure_text.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace nostrel {

ОшибкаФайла сбой_файла(std::string_view component, const std::string& что,
                       const std::error_code& код) {
    tolvern::journal::warning(component, что + ": " + код.message() + " (" + код.category().name() +
                                             " " + std::to_string(код.value()) + ")");
    return ОшибкаФайла(что + ": " + tolvern::причина_сбоя(код), код);
}

}  // namespace nostrel
