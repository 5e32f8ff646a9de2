// orvanta-rec: the command-line client of the running widget.
#include <iostream>

#include "nostrel/cli/client/client.h"
#include "nostrel/cli/client/launch.h"

// Hands the command line to run_client and returns its exit code; an exception that escapes is
// printed and ends the program with EXIT_UNREACHABLE.
int main(int argc, char** argv) {
    try {
        return nostrel::cli::run_client(nostrel::cli::command_line_words(argc, argv), std::cin,
                                        std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return nostrel::cli::EXIT_UNREACHABLE;
    }
}
