// vessora: reads and writes the widget's refresh token in the Keychain for a
// correctly signed caller. One JSON request on standard input, one JSON reply
// on standard output, an exit code. Nothing is written to standard error and
// no command-line argument is read.
#include "vessora/helper.h"

namespace {

// Writes the reply and gives the exit code that ends the process.
int reply(const vessora::Reply& answer) {
    vessora::write_standard_output(vessora::serialise(answer));
    return answer.code;
}

}  // namespace

int main() {
    const std::unique_ptr<vessora::CallerCheck> caller = vessora::make_caller_check();
    const std::unique_ptr<vessora::ItemStore> store = vessora::make_item_store();
    return reply(vessora::serve(*caller, *store, vessora::read_standard_input));
}
