/*
 * Turns the words of a command line into an action name, a JSON object of arguments and output
 * options. parse_command picks the longest matching key of the two tables and hands the remaining
 * words to a CommandParser built from that entry. It then lays the parsed values over the object
 * read through "--input", so what is typed wins over the file. The same tables supply the usage
 * and help texts and decide which action names is_exposed_action admits. Bad input is reported by
 * throwing UsageError, and a request for help by throwing HelpRequested.
 */
#include "nostrel/cli/grammar.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <iterator>
#include <sstream>

#include "nostrel/cli/manual.h"
#include "tolvern/files.h"

namespace nostrel::cli {

using tolvern::Json;

namespace {

constexpr Kind TEXT = Kind::Text;
constexpr Kind NUMBER = Kind::Number;
constexpr Kind FLAG = Kind::Flag;

// Deepest nesting accepted from "--input"; the widget refuses deeper bodies anyway.
constexpr int MAX_INPUT_DEPTH = 256;

}  // namespace

// CommandParser::parse recognises these three by their argument names and moves them into fields
// of their own, so a name changed here must change there too.
const std::vector<Option>& COMMON_OPTIONS() {
    static const std::vector<Option> options{
        {"--input", "input", TEXT},
        {"--request-id", "request_id", TEXT},
        {"--json", "json", FLAG},
    };
    return options;
}

namespace {

std::string joined(const Words& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) {
            out += ' ';
        }
        out += w;
    }
    return out;
}

// A word that reads as a negative number is a value, not an option.
bool looks_negative_number(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') {
        return false;
    }
    return std::all_of(word.begin() + 1, word.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// A lone "-" is not an option, which lets "--input -" name the standard input. "-5" and "-.5" pass
// as values, while "-5a" counts as an option.
bool looks_like_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !looks_negative_number(word);
}

// Shifts only ASCII a to z, whatever the locale: "recording_id" becomes "RECORDING_ID" as the
// placeholder in usage and help.
std::string upper_name(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return name;
}

// The callback sees each object or array as it opens, so nesting is refused while parsing and not
// after the whole value is built. The outermost container has depth 0: 256 levels pass and the
// 257th is refused.
Json parse_input(const std::string& text) {
    Json::parser_callback_t limit = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= MAX_INPUT_DEPTH) {
            // UsageError is not a Json::exception, so this one passes the catch below with its own
            // text.
            throw UsageError("Входные данные вложены слишком глубоко");
        }
        // Returning false would drop the value from the result.
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit);
    } catch (const Json::exception& e) {
        // Syntax errors, and numbers too large for a double (1e400).
        throw UsageError(std::string("Входные данные не являются JSON: ") + e.what());
    }
}

}  // namespace

// Keys are the words as typed, values the action and its parameters. Positionals are matched by
// their order here, and an option's second string is its key in the arguments: "--recording x" is
// sent as "recording_id". The table is built on the first call and lives to the end of the
// program, so pointers to its keys stay valid.
const Table& SPECS() {
    static const Table table{
        {{"status"}, {"status", {}, {}}},
        {{"app", "launch"}, {"app.launch", {}, {{"--background", "background", FLAG}}}},
        {{"record", "start"}, {"record.start", {}, {}}},
        {{"record", "stop"},
         {"record.stop",
          {},
          {{"--recording", "recording_id", TEXT}, {"--save-only", "save_only", FLAG}}}},
        {{"record", "finalize"}, {"record.finalize", {{"recording_id", TEXT}}, {}}},
        {{"record", "import"}, {"record.import", {{"path", TEXT}}, {}}},
        {{"outbox", "list"}, {"outbox.list", {}, {}}},
        {{"outbox", "retry"}, {"outbox.retry", {}, {{"--recording", "recording_id", TEXT}}}},
        {{"meetings", "list"},
         {"meetings.list",
          {},
          {{"--query", "query", TEXT},
           {"--status", "status", TEXT},
           {"--ownership", "ownership", TEXT},
           {"--limit", "limit", NUMBER},
           {"--offset", "offset", NUMBER}}}},
        {{"meetings", "get"}, {"meetings.get", {{"meeting_id", NUMBER}}, {}}},
        {{"meetings", "transcript"},
         {"meetings.transcript",
          {{"meeting_id", NUMBER}},
          {{"--output", "output", TEXT}, {"--overwrite", "overwrite", FLAG}}}},
        {{"speakers", "list"}, {"speakers.list", {{"meeting_id", NUMBER}}, {}}},
        {{"speakers", "set"}, {"speakers.set", {{"meeting_id", NUMBER}}, {}}},
        {{"letter", "get"},
         {"letter.get",
          {{"meeting_id", NUMBER}},
          {{"--output", "output", TEXT}, {"--overwrite", "overwrite", FLAG}}}},
        {{"letter", "update"},
         {"letter.update",
          {{"meeting_id", NUMBER}},
          {{"--content", "content", TEXT}, {"--if-match", "if_match", TEXT}}}},
        {{"letter", "send"},
         {"letter.send",
          {{"meeting_id", NUMBER}},
          {{"--to", "to", TEXT}, {"--allow-unresolved", "allow_unresolved", FLAG}}}},
        {{"letter", "send-preview"},
         {"letter.send_preview", {{"meeting_id", NUMBER}}, {{"--to", "to", TEXT}}}},
        {{"updates", "check"}, {"updates.check", {}, {}}},
        {{"updates", "install"}, {"updates.install", {}, {}}},
        {{"updates", "status"}, {"updates.status", {}, {}}},
    };
    return table;
}

// parse_command and is_exposed_action accept this entry, but command_help, the completion and the
// manual page walk only SPECS and do not list it.
const Table& INTERNAL_SPECS() {
    static const Table table{{{"app", "quit"}, {"app.quit", {}, {}}}};
    return table;
}

// Compares action names, not command words: "letter.send_preview" is found, "send-preview" is not.
// The control server refuses a request whose action is not found here.
bool is_exposed_action(const std::string& action) {
    for (const Table* table : {&SPECS(), &INTERNAL_SPECS()}) {
        for (const auto& [words, spec] : *table) {
            if (spec.action == action) {
                return true;
            }
        }
    }
    return false;
}

// The returned reader keeps a reference to the stream, so the stream must outlive it.
InputReader standard_input_reader(std::istream& in) {
    return [&in](const std::string& path) -> std::string {
        if (path == "-") {
            return std::string(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
        try {
            return tolvern::read_file(tolvern::u8path(path));
        } catch (const std::exception& e) {
            // A file that cannot be read is reported like any other mistake on the command line.
            throw UsageError("Не удалось прочитать " + path + ": " + e.what());
        }
    };
}

// Copies what it needs from the spec. The common options go last, which sets their place in usage
// and help; parse takes the first match, so a command's own flag would win over a common one
// spelled the same.
CommandParser::CommandParser(std::string program, const Spec& spec)
    : program_(std::move(program)), positionals_(spec.positionals), options_(spec.options) {
    options_.insert(options_.end(), COMMON_OPTIONS().begin(), COMMON_OPTIONS().end());
}

// For "letter send" the line begins with "[--to TO] [--allow-unresolved]", goes on with the common
// options and ends with "meeting_id".
std::string CommandParser::usage() const {
    std::string out = "Использование: " + program_;
    for (const Option& o : options_) {
        out += " [" + o.flag;
        if (o.kind != FLAG) {
            out += " " + upper_name(o.name);
        }
        out += "]";
    }
    for (const Positional& p : positionals_) {
        out += " " + p.name;
    }
    return out;
}

std::string CommandParser::help() const {
    std::string out = usage() + "\n\nПараметры:";
    for (const Option& o : options_) {
        std::string flag = o.flag;
        if (o.kind != FLAG) {
            flag += " " + upper_name(o.name);
        }
        out += "\n  " + flag;
        // Flag and padding together fill 26 characters: "--limit LIMIT" has 13, so 13 spaces
        // follow. From 26 characters on, two spaces separate the text instead.
        const std::string summary = option_summary(o.flag);
        if (!summary.empty()) {
            // Descriptions line up in one column where the flags allow it.
            out += std::string(flag.size() < 26 ? 26 - flag.size() : 2, ' ') + summary;
        }
    }
    return out;
}

void CommandParser::fail(const std::string& message) const {
    throw UsageError(program_ + ": " + message);
}

// Text comes back unchanged as a JSON string; a number must be a whole value that fits 64 signed
// bits. The name serves only the error message.
Json CommandParser::convert(const std::string& name, Kind kind, const std::string& text) const {
    if (kind != NUMBER) {
        return text;
    }
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars understands a leading minus but not a plus, so "+7" is read from the 7.
    if (begin != end && *begin == '+') {
        ++begin;
    }
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // A conversion that stops early is refused as well: "12x" and "7.0" leave ptr short of the
    // end, and a number out of range sets ec.
    if (text.empty() || begin == end || ec != std::errc() || ptr != end) {
        fail(name + ": ожидается целое число, получено '" + text + "'");
    }
    return value;
}

// One pass from left to right gathers options by name and positionals by position; only then are
// they copied into the result. Missing positionals are noticed after the pass, so "--help" works
// without them, unless an earlier word has already failed.
CommandParser::Parsed CommandParser::parse(const Words& words) const {
    Parsed parsed;
    std::map<std::string, Json> given;
    std::vector<Json> positional_values;
    bool only_positionals = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only the first "--" is a separator. Later words are positionals even with a leading
        // dash, a second "--" included.
        if (!only_positionals && word == "--") {
            only_positionals = true;
            continue;
        }
        if (!only_positionals && (word == "-h" || word == "--help")) {
            throw HelpRequested(help());
        }
        if (!only_positionals && looks_like_option(word)) {
            std::string flag = word;
            std::optional<std::string> inline_value;
            // Splits long options at the first "=" only: "--to=a=b" gives the flag "--to" and the
            // value "a=b". "--to=" gives an empty value, which still counts as given.
            if (std::size_t eq = word.find('=');
                word.rfind("--", 0) == 0 && eq != std::string::npos) {
                flag = word.substr(0, eq);
                inline_value = word.substr(eq + 1);
            }
            auto option = std::find_if(options_.begin(), options_.end(),
                                       [&](const Option& o) { return o.flag == flag; });
            if (option == options_.end()) {
                fail("неизвестный параметр: " + flag);
            }
            Json value;
            if (option->kind == FLAG) {
                if (inline_value) {
                    fail("параметр " + flag + " не принимает значения");
                }
                value = true;
            } else if (inline_value) {
                value = convert(flag, option->kind, *inline_value);
            } else {
                // A following option is not swallowed as the value: "--content --json" fails,
                // while "--offset -5" is taken because -5 reads as a number. A text that starts
                // with a dash needs the "--content=-x" form.
                if (i + 1 >= words.size() || looks_like_option(words[i + 1]) ||
                    words[i + 1] == "--") {
                    fail("параметру " + flag + " нужно значение");
                }
                // The increment also steps over the value, so the loop does not read it again as a
                // positional.
                value = convert(flag, option->kind, words[++i]);
            }
            // When an option is repeated, the last value stays.
            given[option->name] = std::move(value);
            continue;
        }
        if (positional_values.size() >= positionals_.size()) {
            fail("лишний параметр: " + word);
        }
        const Positional& p = positionals_[positional_values.size()];
        positional_values.push_back(convert(p.name, p.kind, word));
    }
    if (positional_values.size() < positionals_.size()) {
        std::string missing;
        for (std::size_t k = positional_values.size(); k < positionals_.size(); ++k) {
            missing += (missing.empty() ? "" : ", ") + positionals_[k].name;
        }
        fail("не хватает параметров: " + missing);
    }
    for (std::size_t k = 0; k < positionals_.size(); ++k) {
        parsed.values[positionals_[k].name] = positional_values[k];
    }
    // Goes through options_ and not through the map of given values, so that the arguments are
    // added in table order, however they were typed.
    for (const Option& o : options_) {
        auto it = given.find(o.name);
        if (it == given.end()) {
            continue;
        }
        if (o.name == "input") {
            parsed.input = it->second.get<std::string>();
        } else if (o.name == "request_id") {
            parsed.request_id = it->second.get<std::string>();
        } else if (o.name == "json") {
            parsed.as_json = true;
        } else {
            parsed.values[o.name] = it->second;
        }
    }
    return parsed;
}

Command parse_command(const Words& words, const InputReader& read_input) {
    // Longest command first, so that "letter send-preview" is not taken for
    // "letter send" and two words win over one.
    const Table* chosen_table = nullptr;
    const Words* chosen_words = nullptr;
    for (const Table* table : {&SPECS(), &INTERNAL_SPECS()}) {
        for (const auto& [key, spec] : *table) {
            // The size check must come first: std::equal would otherwise read past the end of a
            // short command line. For "letter send 42 --to self" the key "letter send" matches and
            // leaves "42 --to self" to the parser.
            bool matches =
                key.size() <= words.size() && std::equal(key.begin(), key.end(), words.begin());
            if (matches && (chosen_words == nullptr || key.size() > chosen_words->size())) {
                chosen_table = table;
                chosen_words = &key;
            }
        }
    }
    if (chosen_words == nullptr) {
        throw UsageError("Неизвестная команда");
    }
    const Spec& spec = chosen_table->at(*chosen_words);
    CommandParser parser("orvanta-rec " + joined(*chosen_words), spec);
    CommandParser::Parsed parsed = parser.parse(
        Words(words.begin() + static_cast<std::ptrdiff_t>(chosen_words->size()), words.end()));

    Json arguments = Json::object();
    if (parsed.input) {
        // An empty reader, the default, means std::cin and the file system.
        std::string text =
            read_input ? read_input(*parsed.input) : standard_input_reader(std::cin)(*parsed.input);
        arguments = parse_input(text);
        // Values are stored by key below, so a JSON array or a bare number cannot serve as the
        // base.
        if (!arguments.is_object()) {
            throw UsageError("Входные данные должны быть JSON-объектом");
        }
    }
    // Typed values replace those of the input: {"to": "all"} together with "--to self" sends
    // "self". Keys that were not typed stay as they were read.
    for (auto& [name, value] : parsed.values.items()) {
        arguments[name] = value;
    }
    // An empty "--request-id" leaves a request_id from the input in place.
    if (parsed.request_id && !parsed.request_id->empty()) {
        arguments["request_id"] = *parsed.request_id;
    }
    return {spec.action, std::move(arguments), OutputOptions{parsed.as_json}};
}

std::string command_help() {
    // The table is keyed by word lists, so it is already in the order of the words.
    std::string out = "Команды Orvanta Rec:";
    for (const auto& [words, spec] : SPECS()) {
        out += "\n  " + joined(words);
    }
    return out;
}

}  // namespace nostrel::cli
