// The command words of orvanta-rec, such as "letter send 42 --to self", and
// the public command table, which is also the list of actions the running
// widget accepts over the control channel. No widgets: the widget and the
// command-line client share it.
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tolvern/json_format.h"

namespace nostrel::cli {

// A wrong command line; the text says what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "--help" asked for the usage of one command; what() is that usage.
class HelpRequested : public UsageError {
public:
    using UsageError::UsageError;
};

enum class Kind { Text, Number, Flag };

struct Positional {
    std::string name;
    Kind kind;
};

struct Option {
    std::string flag;
    std::string name;
    Kind kind;
};

// One entry of a command table.
struct Spec {
    std::string action;
    std::vector<Positional> positionals;
    std::vector<Option> options;
};

using Words = std::vector<std::string>;
using Table = std::map<Words, Spec>;

// The public command table (twenty commands) and the internal one ("app quit").
const Table& SPECS();
const Table& INTERNAL_SPECS();

// The options every command takes: "--input", "--request-id", "--json".
const std::vector<Option>& COMMON_OPTIONS();

// How the client prints the answer; never sent.
struct OutputOptions {
    bool as_json = false;
    bool operator==(const OutputOptions&) const = default;
};

// The action of some entry of either table.
bool is_exposed_action(const std::string& action);

// Reads the text named by "--input": "-" is the standard input, anything else
// a UTF-8 file. Throws on failure.
using InputReader = std::function<std::string(const std::string& path)>;
InputReader standard_input_reader(std::istream& in);

struct Command {
    std::string action;
    tolvern::Json arguments;
    OutputOptions output;
};

// The command line without the program name. Throws UsageError (HelpRequested
// for "--help"). The reader defaults to the standard input and the file system.
Command parse_command(const Words& words, const InputReader& read_input = {});

// "Команды Orvanta Rec:" and one indented line per public command.
std::string command_help();

// The argument parser of one command. Where a usual parser would print its
// usage and end the program, it throws UsageError carrying the message.
class CommandParser {
public:
    CommandParser(std::string program, const Spec& spec);

    // The usage line of the command.
    std::string usage() const;
    // The usage line, then one line per option with what it means ("--help").
    std::string help() const;

    struct Parsed {
        // Positionals and options given, under their argument names, in table order.
        tolvern::Json values = tolvern::Json::object();
        std::optional<std::string> input;
        std::optional<std::string> request_id;
        bool as_json = false;
    };
    Parsed parse(const Words& words) const;

private:
    [[noreturn]] void fail(const std::string& message) const;
    tolvern::Json convert(const std::string& name, Kind kind, const std::string& text) const;

    std::string program_;
    std::vector<Positional> positionals_;
    std::vector<Option> options_;
};

}  // namespace nostrel::cli
