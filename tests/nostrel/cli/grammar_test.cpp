// The command grammar: every command with its arguments, input merging,
// errors, and the help text.
#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

#include "nostrel/cli/grammar.h"
#include "tests/support/support.h"

using namespace nostrel::cli;
using testing_support::TempDir;
using tolvern::Json;

namespace {

// Cuts at whitespace and knows no quotes, so an argument with a space in it can't be written in
// these lines. An empty line gives no words at all.
Words split(const std::string& line) {
    std::istringstream in(line);
    Words words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Files named by "--input" come from this map; "-" is the standard input.
InputReader reader(std::map<std::string, std::string> files) {
    // The map is captured by value because the returned reader outlives the parameter; a reference
    // would dangle.
    return [files](const std::string& path) {
        auto it = files.find(path);
        if (it == files.end()) {
            // Throws the type usage_error catches, so the Errors test can compare this text word
            // for word.
            throw UsageError("Не удалось прочитать " + path);
        }
        return it->second;
    };
}

// Without a map every "--input" fails in the reader, so the rows that pass no files can't depend
// on one by accident.
Command parse(const std::string& line, std::map<std::string, std::string> files = {}) {
    return parse_command(split(line), reader(std::move(files)));
}

// Turns the outcome into text, so one EXPECT_EQ covers both cases: a line that parses by mistake
// shows up as "(parsed)" in place of the expected message.
std::string usage_error(const std::string& line, std::map<std::string, std::string> files = {}) {
    try {
        parse(line, std::move(files));
    } catch (const UsageError& e) {
        return e.what();
    }
    return "(parsed)";
}

}  // namespace

// Arguments are compared as compact text, so their order and their types count too: 42 must be a
// number, not "42".
TEST(Grammar, EveryCommand) {
    struct Case {
        std::string line;
        std::string action;
        std::string arguments;  // compact JSON, in order
    };
    // Options come out in a fixed order, not in the typed one: "--offset 5" stands first in its
    // line and last in the result. Absent flags are left out, not set to false, and so is an empty
    // "--request-id=". After "--" the word "-5" is a positional, not an option.
    const std::vector<Case> cases{
        {"status", "status", "{}"},
        {"app launch", "app.launch", "{}"},
        {"app launch --background", "app.launch", R"({"background":true})"},
        {"app quit", "app.quit", "{}"},
        {"record start", "record.start", "{}"},
        {"record stop", "record.stop", "{}"},
        {"record stop --save-only --recording r1", "record.stop",
         R"({"recording_id":"r1","save_only":true})"},
        {"record finalize r1", "record.finalize", R"({"recording_id":"r1"})"},
        {"record import /tmp/запись.opus", "record.import", R"({"path":"/tmp/запись.opus"})"},
        {"outbox list", "outbox.list", "{}"},
        {"outbox retry --recording r2", "outbox.retry", R"({"recording_id":"r2"})"},
        {"meetings list", "meetings.list", "{}"},
        {"meetings list --offset 5 --query план --status ready --ownership mine --limit 20",
         "meetings.list",
         R"({"query":"план","status":"ready","ownership":"mine","limit":20,"offset":5})"},
        {"meetings get 42", "meetings.get", R"({"meeting_id":42})"},
        {"meetings transcript 42 --output t.txt --overwrite", "meetings.transcript",
         R"({"meeting_id":42,"output":"t.txt","overwrite":true})"},
        {"speakers list 7", "speakers.list", R"({"meeting_id":7})"},
        {"speakers set 7", "speakers.set", R"({"meeting_id":7})"},
        {"letter get 3 --output=l.html", "letter.get", R"({"meeting_id":3,"output":"l.html"})"},
        {"letter update 3 --content <p>Привет</p> --if-match abc", "letter.update",
         R"({"meeting_id":3,"content":"<p>Привет</p>","if_match":"abc"})"},
        {"letter send 42 --to self --allow-unresolved", "letter.send",
         R"({"meeting_id":42,"to":"self","allow_unresolved":true})"},
        {"letter send 42", "letter.send", R"({"meeting_id":42})"},
        {"letter send-preview 7 --to all", "letter.send_preview", R"({"meeting_id":7,"to":"all"})"},
        {"updates check", "updates.check", "{}"},
        {"updates install", "updates.install", "{}"},
        {"updates status", "updates.status", "{}"},
        // Common options.
        {"record start --request-id r-9 --json", "record.start", R"({"request_id":"r-9"})"},
        {"record start --request-id=", "record.start", "{}"},
        {"meetings get -- -5", "meetings.get", R"({"meeting_id":-5})"},
        {"meetings get +5", "meetings.get", R"({"meeting_id":5})"},
    };
    for (const Case& c : cases) {
        Command command = parse(c.line);
        EXPECT_EQ(command.action, c.action) << c.line;
        EXPECT_EQ(tolvern::json_compact(command.arguments), c.arguments) << c.line;
        // "--json" chooses the output form and must not show up among the arguments. Searching the
        // line for it gives the expected value, so no row may hold that text for another purpose.
        EXPECT_EQ(command.output.as_json, c.line.find("--json") != std::string::npos) << c.line;
    }
    // A reminder to extend the table: a new public command changes this number. "app quit" is
    // parsed above too, but it is not among the commands the help lists.
    EXPECT_EQ(SPECS().size(), 20u);
}

// The input object is the base and the command line is laid over it: a key already there keeps its
// place and takes the new value, a new key goes to the end. Keys the command has no option for,
// such as "extra", pass through untouched.
TEST(Grammar, InputMerging) {
    std::map<std::string, std::string> files{
        {"meta.json", R"({"title":"Планёрка","profile":"letter","recording_id":"из-файла"})"},
        {"flags.json", R"({"allow_unresolved":true,"to":"all","extra":[1,2]})"},
        {"-", R"({"names":{"SPEAKER_00":"Анна"}})"},
    };
    // The positional wins over the file's value and keeps the file's order.
    EXPECT_EQ(
        tolvern::json_compact(parse("record finalize abc --input meta.json", files).arguments),
        R"({"title":"Планёрка","profile":"letter","recording_id":"abc"})");
    // An option on the command line wins; an absent flag leaves the file's true.
    EXPECT_EQ(
        tolvern::json_compact(parse("letter send 5 --input flags.json --to self", files).arguments),
        R"({"allow_unresolved":true,"to":"self","extra":[1,2],"meeting_id":5})");
    // The name "-" reaches the reader like any other path; telling it from a file is the reader's
    // work, here the map's.
    EXPECT_EQ(
        tolvern::json_compact(parse("speakers set 7 --input - --request-id r1", files).arguments),
        R"({"names":{"SPEAKER_00":"Анна"},"meeting_id":7,"request_id":"r1"})");

    // The real standard input and a real file.
    std::istringstream in(R"({"content":"из stdin"})");
    Command command =
        parse_command({"letter", "update", "3", "--input", "-"}, standard_input_reader(in));
    EXPECT_EQ(command.arguments["content"], "из stdin");
    TempDir dir;
    // The file starts with a UTF-8 byte order mark, which has to be skipped or the text wouldn't
    // parse as JSON.
    testing_support::write_text(dir / "вход.json", "\xEF\xBB\xBF{\"title\":\"Т\"}");
    std::istringstream none;
    // The words are given one by one, not through split, because a temporary folder's path may
    // contain spaces. The stream is empty, so the title can only come from the file.
    command = parse_command({"record", "stop", "--input", (dir / "вход.json").string()},
                            standard_input_reader(none));
    EXPECT_EQ(command.arguments["title"], "Т");
    // A missing file has to end in a UsageError here as well, which ties the map reader above to
    // the behaviour of the real one.
    EXPECT_THROW(parse_command({"record", "stop", "--input", (dir / "нет.json").string()},
                               standard_input_reader(none)),
                 UsageError);
}

// Until a command is recognised the message stands alone; after that, errors in its parameters
// start with the program and command names. Errors about the input's contents carry no such
// prefix.
TEST(Grammar, Errors) {
    EXPECT_EQ(usage_error("capabilities"), "Неизвестная команда");
    EXPECT_EQ(usage_error("ui show"), "Неизвестная команда");
    // The first word of a two-word command isn't a command by itself.
    EXPECT_EQ(usage_error("letter"), "Неизвестная команда");
    EXPECT_EQ(usage_error(""), "Неизвестная команда");
    EXPECT_EQ(usage_error("meetings get abc"),
              "orvanta-rec meetings get: meeting_id: ожидается целое число, получено 'abc'");
    EXPECT_EQ(usage_error("meetings get 4.5"),
              "orvanta-rec meetings get: meeting_id: ожидается целое число, получено '4.5'");
    // Twenty digits exceed even an unsigned 64-bit number, whose maximum is about 1.8e19. The
    // value must be refused like any other non-integer, not wrapped or clamped.
    EXPECT_EQ(usage_error("meetings get 99999999999999999999"),
              "orvanta-rec meetings get: meeting_id: ожидается целое число, получено "
              "'99999999999999999999'");
    // Options are named with their dashes, positionals by their argument key, as in the messages
    // above.
    EXPECT_EQ(usage_error("meetings list --limit ten"),
              "orvanta-rec meetings list: --limit: ожидается целое число, получено 'ten'");
    EXPECT_EQ(usage_error("letter send"),
              "orvanta-rec letter send: не хватает параметров: meeting_id");
    EXPECT_EQ(usage_error("letter send 1 2"), "orvanta-rec letter send: лишний параметр: 2");
    EXPECT_EQ(usage_error("letter send 1 --bcc x"),
              "orvanta-rec letter send: неизвестный параметр: --bcc");
    // "--recording" is known to other commands, but each command accepts only its own options and
    // the common ones.
    EXPECT_EQ(usage_error("status --recording r"),
              "orvanta-rec status: неизвестный параметр: --recording");
    EXPECT_EQ(usage_error("letter send 1 --to"),
              "orvanta-rec letter send: параметру --to нужно значение");
    // A following option isn't swallowed as the value; otherwise "--json" would become the
    // addressee.
    EXPECT_EQ(usage_error("letter send 1 --to --json"),
              "orvanta-rec letter send: параметру --to нужно значение");
    EXPECT_EQ(usage_error("letter send 1 --allow-unresolved=yes"),
              "orvanta-rec letter send: параметр --allow-unresolved не принимает значения");
    // Valid JSON isn't enough: the arguments are merged into the input by key, so the top level
    // must be an object.
    EXPECT_EQ(usage_error("record stop --input list.json", {{"list.json", "[1,2]"}}),
              "Входные данные должны быть JSON-объектом");
    EXPECT_EQ(usage_error("record stop --input s.json", {{"s.json", "\"текст\""}}),
              "Входные данные должны быть JSON-объектом");
    // Only the start is compared, since the rest of the message depends on the parser's own
    // wording.
    EXPECT_EQ(usage_error("record stop --input bad.json", {{"bad.json", "{title"}})
                  .rfind("Входные данные не являются JSON: ", 0),
              0u);
    // 1e400 is beyond the range of a double, about 1.8e308, and must be reported as bad input, not
    // turned into infinity.
    EXPECT_EQ(usage_error("record stop --input huge.json", {{"huge.json", "{\"n\":1e400}"}})
                  .rfind("Входные данные не являются JSON: ", 0),
              0u);
    // 100000 nested arrays would cost a recursive parser a stack frame per level, so depth has its
    // own limit and its own message.
    EXPECT_EQ(usage_error("record stop --input deep.json",
                          {{"deep.json", std::string(100000, '[') + std::string(100000, ']')}}),
              "Входные данные вложены слишком глубоко");
    EXPECT_EQ(usage_error("record stop --input missing.json"), "Не удалось прочитать missing.json");

    try {
        // meeting_id is missing here, yet help must win over the missing-parameter error. FAIL is
        // reached only if parsing returns normally.
        parse("letter send --help");
        FAIL() << "no help";
    } catch (const HelpRequested& help) {
        // The usage, then a line per option.
        const std::string text = help.what();
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  "Использование: orvanta-rec letter send [--to TO] [--allow-unresolved] "
                  "[--input INPUT] [--request-id REQUEST_ID] [--json] meeting_id");
        // The number of line feeds follows the option list, so a new option for this command, or a
        // new common one, changes it.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
        EXPECT_NE(text.find("\n  --request-id REQUEST_ID   имя запроса"), std::string::npos)
            << text;
    }
}

// Action names use an underscore where the command word has a hyphen: "send-preview" is typed,
// "letter.send_preview" is the action, and the typed form must not pass for it.
TEST(Grammar, ExposedActions) {
    EXPECT_TRUE(is_exposed_action("status"));
    EXPECT_TRUE(is_exposed_action("app.quit"));
    EXPECT_TRUE(is_exposed_action("app.launch"));
    EXPECT_TRUE(is_exposed_action("letter.send_preview"));
    EXPECT_FALSE(is_exposed_action("letter.send-preview"));
    EXPECT_FALSE(is_exposed_action("ui.show"));
    EXPECT_FALSE(is_exposed_action("capabilities"));
    EXPECT_FALSE(is_exposed_action(""));
    int count = 0;
    // Pointers keep the tables from being copied into the braced list.
    for (const Table* t : {&SPECS(), &INTERNAL_SPECS()}) {
        for (const auto& [words, spec] : *t) {
            EXPECT_TRUE(is_exposed_action(spec.action));
            ++count;
        }
    }
    // The 20 public commands and one internal one; together with the loop this ties
    // is_exposed_action to both tables.
    EXPECT_EQ(count, 21);
}

TEST(Grammar, HelpText) {
    // Commands are sorted by their words, not by the order of declaration, and the last line has
    // no line feed. "app quit" is left out although it parses.
    EXPECT_EQ(command_help(),
              "Команды Orvanta Rec:\n"
              "  app launch\n"
              "  letter get\n"
              "  letter send\n"
              "  letter send-preview\n"
              "  letter update\n"
              "  meetings get\n"
              "  meetings list\n"
              "  meetings transcript\n"
              "  outbox list\n"
              "  outbox retry\n"
              "  record finalize\n"
              "  record import\n"
              "  record start\n"
              "  record stop\n"
              "  speakers list\n"
              "  speakers set\n"
              "  status\n"
              "  updates check\n"
              "  updates install\n"
              "  updates status");
}
