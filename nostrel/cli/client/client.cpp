/*
 * Turns the words of a command line into a request to the widget, prints the answer and maps the
 * outcome to an exit code. run_client answers help and version itself, parses the rest, makes path
 * arguments absolute, encodes the request and hands the frame to exchange; "ok" in the answer then
 * decides between success and refusal, with a separate code for a repeat that still has no result.
 * The launch command takes its own route: it probes with "status" and starts the widget when
 * nothing listens. Failures found on the client's side go through fail.
 */
#include "nostrel/cli/client/client.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "nostrel/cli/client/launch.h"
#include "nostrel/cli/grammar.h"
#include "nostrel/wire/frames.h"
#include "nostrel/wire/launch_name.h"
#include "tolvern/build_config.h"
#include "tolvern/files.h"

namespace nostrel::cli {

using tolvern::Json;
using namespace std::chrono_literals;

namespace {

// Actions that take paths, and their path arguments. The widget resolves a
// relative path against its own folder, so the client sends absolute ones.
const std::vector<std::pair<std::string, std::string>>& path_arguments() {
    static const std::vector<std::pair<std::string, std::string>> list{
        {"record.import", "path"},
        {"meetings.transcript", "output"},
        {"letter.get", "output"},
    };
    return list;
}

// Rewrites the argument in place, so it must run before the request is encoded. With the client
// started in /home/u, the "path" a/../b.wav of "record.import" becomes /home/u/b.wav.
void make_paths_absolute(Command& command) {
    for (const auto& [action, key] : path_arguments()) {
        if (command.action != action) {
            continue;
        }
        auto it = command.arguments.find(key);
        if (it == command.arguments.end() || !it->is_string()) {
            continue;
        }
        std::string text = it->get<std::string>();
        // An empty path counts as relative, so without this check an empty argument would go
        // through absolute() too.
        if (text.empty() || text[0] == '~') {
            continue;  // the widget expands the home folder itself
        }
        std::filesystem::path path = tolvern::u8path(text);
        if (path.is_relative()) {
            std::error_code ec;
            std::filesystem::path absolute = std::filesystem::absolute(path, ec);
            // When the current folder cannot be determined, the path is sent as it was typed.
            if (!ec) {
                *it = tolvern::path_text(absolute.lexically_normal());
            }
        }
    }
}

// The default answer limit is 300000 ms, five minutes; only "updates.install" gets thirty. The
// connect limit stays at two seconds for both.
Timeouts timeouts_for(const std::string& action) {
    Timeouts t;
    // Downloading a whole build may take long.
    if (action == "updates.install") {
        t.answer = 30min;
    }
    return t;
}

// A missing "ok" or one that is not a boolean counts as a refusal. run_client rejects such an
// envelope earlier, as a protocol error.
bool is_success(const Json& answer) {
    auto ok = answer.find("ok");
    return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

// A repeat whose first run has no stored answer: the widget sends the
// operation record of that run instead.
bool is_pending_record(const Json& data, const Json& arguments) {
    // "result" must be present and null: a record with any other result belongs to a finished run.
    if (!data.is_object() || !data.contains("operation_id") || !data.contains("state") ||
        !data.contains("result") || !data["result"].is_null()) {
        return false;
    }
    // The id must be the one this command sent. A command without a request_id that merely fetches
    // some unfinished operation record therefore ends with EXIT_DONE.
    auto sent = arguments.find("request_id");
    return sent != arguments.end() && data.value("request_id", Json()) == *sent;
}

void print_answer(const Json& answer, const OutputOptions& output, std::ostream& out,
                  std::ostream& err) {
    // With "--json" the whole envelope goes to standard output, refusals included; otherwise only
    // the data does, and a refusal goes to standard error.
    if (output.as_json) {
        out << tolvern::json_compact(answer) << '\n';
        return;
    }
    if (is_success(answer)) {
        out << tolvern::json_pretty(answer.value("data", Json())) << '\n';
        return;
    }
    // The error may be missing or not an object; the defaults here and below keep a malformed
    // refusal printable.
    const Json error = answer.value("error", Json::object());
    std::string message =
        error.is_object() ? tolvern::json_to_text(error.value("message", Json())) : std::string();
    std::string code =
        error.is_object() ? tolvern::json_to_text(error.value("code", Json())) : std::string();
    err << (message.empty() ? "Виджет отказал" : message) << " (" << code << ")\n";
    if (error.is_object() && error.contains("details") && error["details"].is_object() &&
        !error["details"].empty()) {
        err << tolvern::json_pretty(error["details"]) << '\n';
    }
}

// A failure of the client itself (a wrong command line, no widget, no
// answer): the message on standard error, and with "--json" also the failure
// envelope on standard output, so that a script reads every outcome as JSON.
int fail(int exit_code, const std::string& code, const std::string& message, bool as_json,
         std::ostream& out, std::ostream& err) {
    // The plain message goes to standard error even with "--json", so standard output holds
    // nothing but JSON.
    err << message << '\n';
    if (as_json) {
        out << tolvern::json_compact(control::failure(code, message)) << '\n';
    }
    return exit_code;
}

// "--json" anywhere among the options, also on a command line that does not parse.
bool asks_for_json(const std::vector<std::string>& words) {
    // Needed because a failed parse leaves no output options to consult. After "--" the words are
    // no longer options, so "x -- --json" gives false.
    for (const std::string& word : words) {
        if (word == "--") {
            return false;
        }
        if (word == "--json") {
            return true;
        }
    }
    return false;
}

// Asks a running widget to show its panel, as a second launch of the widget does.
bool show_panel() {
    // An exception means only that the panel was not shown; it must not turn a launch that found a
    // running widget into a failure.
    try {
        return knock(launch_endpoint(), std::chrono::milliseconds(2000));
    } catch (const std::exception&) {
        return false;
    }
}

// "app launch": the widget does not serve it; the client starts the widget
// found beside itself when none answers.
int launch(const Command& command, std::ostream& out, std::ostream& err) {
    // Five seconds for the answer instead of five minutes, because "status" serves here only as a
    // probe.
    Timeouts quick;
    quick.answer = 5s;
    Json result = Json::object();
    try {
        Json answer = send_request("status", Json::object(), quick);
        result["launched"] = false;
        result["running"] = is_success(answer);
        result["panel_shown"] = show_panel();
    } catch (const Unreachable&) {
        // Only Unreachable leads to a start. ForeignPeer and NoAnswer pass on to run_client,
        // because then something already holds the endpoint.
        std::filesystem::path widget;
        try {
            widget = own_program().parent_path() / WIDGET_PROGRAM;
            if (!std::filesystem::exists(widget)) {
                return fail(EXIT_UNREACHABLE, "WIDGET_NOT_FOUND",
                            "Виджет не найден рядом с orvanta-rec: " + tolvern::path_text(widget),
                            command.output.as_json, out, err);
            }
            start_detached(widget);
        } catch (const std::exception& e) {
            return fail(EXIT_UNREACHABLE, "LAUNCH_FAILED", e.what(), command.output.as_json, out,
                        err);
        }
        result["launched"] = true;
        result["running"] = false;
        // With "background" the client returns at once and reports launched true, running false.
        if (!command.arguments.value("background", false)) {
            // Wait until the new widget answers on its channel.
            auto deadline = std::chrono::steady_clock::now() + 30s;
            // Tries again every 100 ms. The deadline is checked only between attempts, and one
            // attempt may itself take two seconds to connect and five to answer, so the wait can
            // run past 30 seconds.
            while (std::chrono::steady_clock::now() < deadline) {
                try {
                    // Any answer ends the wait, even a refusal; "running" then stays false and the
                    // check below reports NO_ANSWER.
                    result["running"] = is_success(send_request("status", Json::object(), quick));
                    break;
                } catch (const Unreachable&) {
                    std::this_thread::sleep_for(100ms);
                }
            }
            if (!result["running"].get<bool>()) {
                return fail(EXIT_UNREACHABLE, "NO_ANSWER",
                            "Виджет запущен, но канал управления не отвечает",
                            command.output.as_json, out, err);
            }
        }
    }
    print_answer(control::success(result), command.output, out, err);
    return EXIT_DONE;
}

}  // namespace

// Encoding and exchange share one call here, so a ProtocolError may come from either. run_client
// does the two steps separately to tell them apart.
Json send_request(const std::string& action, const Json& arguments, const Timeouts& timeouts) {
    std::string frame = control::encode_frame(control::request(action, arguments));
    return exchange(control::control_endpoint(), frame, timeouts);
}

int run_client(const std::vector<std::string>& words, std::istream& in, std::ostream& out,
               std::ostream& err) {
    // Help counts here only as the single word; beside other words it is left to parse_command,
    // which reports it through HelpRequested.
    if (words.empty() || (words.size() == 1 && (words[0] == "--help" || words[0] == "-h"))) {
        out << command_help() << '\n';
        return EXIT_DONE;
    }
    if (words.size() == 1 && (words[0] == "--version" || words[0] == "version")) {
        out << "orvanta-rec " << tolvern::build::VERSION << '\n';
        return EXIT_DONE;
    }
    Command command;
    try {
        command = parse_command(words, standard_input_reader(in));
    } catch (const HelpRequested& help) {
        out << help.what() << '\n';
        return EXIT_DONE;
    } catch (const UsageError& e) {
        return fail(EXIT_USAGE, "INVALID_ARGUMENTS", e.what(), asks_for_json(words), out, err);
    }
    const bool as_json = command.output.as_json;
    make_paths_absolute(command);
    try {
        if (command.action == "app.launch") {
            return launch(command, out, err);
        }
        std::string frame;
        // The inner handler gives ProtocolError another meaning: here our own request could not be
        // framed and nothing was sent, hence EXIT_USAGE. From exchange onwards the same type means
        // an unreadable answer.
        try {
            frame = control::encode_frame(control::request(command.action, command.arguments));
        } catch (const control::ProtocolError& e) {
            return fail(EXIT_USAGE, "INVALID_ARGUMENTS", e.what(), as_json, out, err);
        }
        Json answer = exchange(control::control_endpoint(), frame, timeouts_for(command.action));
        // Without this check is_success would take a malformed envelope for a refusal and the exit
        // code would be 1 instead of 3.
        if (!answer.contains("ok") || !answer["ok"].is_boolean()) {
            return fail(EXIT_UNREACHABLE, "PROTOCOL_ERROR", "Непонятный ответ виджета", as_json,
                        out, err);
        }
        print_answer(answer, command.output, out, err);
        if (!is_success(answer)) {
            return EXIT_REFUSED;
        }
        // Such an answer has "ok" true and is already printed as ordinary data; only the exit
        // code, and the notice below, tell it from a finished command.
        if (is_pending_record(answer["data"], command.arguments)) {
            // With "--json" the state is already in the printed envelope, so the notice is left
            // out.
            if (!command.output.as_json) {
                err << "Операция с этим request_id ещё выполняется или её исход неизвестен "
                       "(состояние "
                    << tolvern::json_to_text(answer["data"]["state"]) << ")\n";
            }
            return EXIT_PENDING;
        }
        return EXIT_DONE;
    } catch (const control::ProtocolError& e) {
        return fail(EXIT_UNREACHABLE, "PROTOCOL_ERROR",
                    std::string("Непонятный ответ виджета: ") + e.what(), as_json, out, err);
    } catch (const Unreachable& e) {
        // Unreachable, ForeignPeer and NoAnswer all derive from std::runtime_error, so the handler
        // for std::exception must stay last or it would take them too.
        return fail(EXIT_UNREACHABLE, "WIDGET_NOT_RUNNING", e.what(), as_json, out, err);
    } catch (const ForeignPeer& e) {
        return fail(EXIT_UNREACHABLE, "FOREIGN_WIDGET", e.what(), as_json, out, err);
    } catch (const NoAnswer& e) {
        return fail(EXIT_UNREACHABLE, "NO_ANSWER", e.what(), as_json, out, err);
    } catch (const std::exception& e) {
        // No private runtime folder and the like.
        return fail(EXIT_UNREACHABLE, "WIDGET_NOT_RUNNING", e.what(), as_json, out, err);
    }
}

}  // namespace nostrel::cli
