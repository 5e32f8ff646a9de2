// The command-line client orvanta-rec: parses its words with the command
// grammar, sends one request to the running widget and prints the answer.
// It never repeats a request on its own.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "nostrel/cli/client/connection.h"
#include "tolvern/json_format.h"

namespace nostrel::cli {

enum ExitCode : int {
    EXIT_DONE = 0,         // the widget carried it out
    EXIT_REFUSED = 1,      // the widget answered with a failure
    EXIT_USAGE = 2,        // the command line is wrong; nothing was sent
    EXIT_UNREACHABLE = 3,  // no widget, another user's widget, or no answer
    EXIT_PENDING = 4,      // a repeated request whose first run has no stored answer yet
};

// Sends one request to the widget listening at control_endpoint() and returns
// its answer envelope. Throws Unreachable, ForeignPeer, NoAnswer, ProtocolError.
tolvern::Json send_request(const std::string& action, const tolvern::Json& arguments,
                           const Timeouts& timeouts = {});

// The whole program: words without the program name; returns the exit code.
int run_client(const std::vector<std::string>& words, std::istream& in, std::ostream& out,
               std::ostream& err);

}  // namespace nostrel::cli
