// A command line: words separated by line feeds; what follows a 0x01 byte is
// the text that "--input" reads, whatever it names.
#include <cstdint>
#include <cstdlib>

#include "nostrel/cli/grammar.h"

using namespace nostrel::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string input;
    if (std::size_t mark = text.find('\x01'); mark != std::string::npos) {
        input = text.substr(mark + 1);
        text.resize(mark);
    }
    Words words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    try {
        Command command = parse_command(words, [&](const std::string&) { return input; });
        if (!is_exposed_action(command.action) || !command.arguments.is_object()) {
            std::abort();
        }
        (void)tolvern::json_compact(command.arguments);
    } catch (const UsageError&) {
    }
    return 0;
}
