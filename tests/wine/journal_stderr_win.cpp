// The journal of the Windows test programs: standard error (the real journal
// needs a stack-trace library MinGW lacks, and the programs keep no file).
#include <cstdio>
#include <string>

#include "tolvern/journal.h"

namespace tolvern::journal {

void write(Level, std::string_view component, std::string_view message, std::string_view) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(component.size()), component.data(),
                 static_cast<int>(message.size()), message.data());
}

}  // namespace tolvern::journal
