#include "nostrel/cli/client/client.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "nostrel/cli/client/launch.h"
#include "nostrel/cli/grammar.h"
#include "nostrel/control/wire/frames.h"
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
        if (text.empty() || text[0] == '~') {
            continue;  // the widget expands the home folder itself
        }
        std::filesystem::path path = tolvern::u8path(text);
        if (path.is_relative()) {
            std::error_code ec;
            std::filesystem::path absolute = std::filesystem::absolute(path, ec);
            if (!ec) {
                *it = tolvern::path_text(absolute.lexically_normal());
            }
        }
    }
}

Timeouts timeouts_for(const std::string& action) {
    Timeouts t;
    // Downloading a whole build may take long.
    if (action == "updates.install") {
        t.answer = 30min;
    }
    return t;
}

bool is_success(const Json& answer) {
    auto ok = answer.find("ok");
    return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

// A repeat whose first run has no stored answer: the widget sends the
// operation record of that run instead.
bool is_pending_record(const Json& data, const Json& arguments) {
    if (!data.is_object() || !data.contains("operation_id") || !data.contains("state") ||
        !data.contains("result") || !data["result"].is_null()) {
        return false;
    }
    auto sent = arguments.find("request_id");
    return sent != arguments.end() && data.value("request_id", Json()) == *sent;
}

void print_answer(const Json& answer, const OutputOptions& output, std::ostream& out,
                  std::ostream& err) {
    if (output.as_json) {
        out << tolvern::json_compact(answer) << '\n';
        return;
    }
    if (is_success(answer)) {
        out << tolvern::json_pretty(answer.value("data", Json())) << '\n';
        return;
    }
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

// "app launch": the widget does not serve it; the client starts the widget
// found beside itself when none answers.
int launch(const Command& command, std::ostream& out, std::ostream& err) {
    Timeouts quick;
    quick.answer = 5s;
    Json result = Json::object();
    try {
        Json answer = send_request("status", Json::object(), quick);
        result["launched"] = false;
        result["running"] = is_success(answer);
    } catch (const Unreachable&) {
        std::filesystem::path widget;
        try {
            widget = own_program().parent_path() / WIDGET_PROGRAM;
            if (!std::filesystem::exists(widget)) {
                err << "Виджет не найден рядом с orvanta-rec: " << tolvern::path_text(widget)
                    << '\n';
                return EXIT_UNREACHABLE;
            }
            start_detached(widget);
        } catch (const std::exception& e) {
            err << e.what() << '\n';
            return EXIT_UNREACHABLE;
        }
        result["launched"] = true;
        result["running"] = false;
        if (!command.arguments.value("background", false)) {
            // Wait until the new widget answers on its channel.
            auto deadline = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < deadline) {
                try {
                    result["running"] = is_success(send_request("status", Json::object(), quick));
                    break;
                } catch (const Unreachable&) {
                    std::this_thread::sleep_for(100ms);
                }
            }
            if (!result["running"].get<bool>()) {
                err << "Виджет запущен, но канал управления не отвечает\n";
                return EXIT_UNREACHABLE;
            }
        }
    }
    print_answer(control::success(result), command.output, out, err);
    return EXIT_DONE;
}

}  // namespace

Json send_request(const std::string& action, const Json& arguments, const Timeouts& timeouts) {
    std::string frame = control::encode_frame(control::request(action, arguments));
    return exchange(control::control_endpoint(), frame, timeouts);
}

int run_client(const std::vector<std::string>& words, std::istream& in, std::ostream& out,
               std::ostream& err) {
    if (words.empty() || (words.size() == 1 && (words[0] == "--help" || words[0] == "-h"))) {
        out << command_help() << '\n';
        return EXIT_DONE;
    }
    Command command;
    try {
        command = parse_command(words, standard_input_reader(in));
    } catch (const HelpRequested& help) {
        out << help.what() << '\n';
        return EXIT_DONE;
    } catch (const UsageError& e) {
        err << e.what() << '\n';
        return EXIT_USAGE;
    }
    make_paths_absolute(command);
    try {
        if (command.action == "app.launch") {
            return launch(command, out, err);
        }
        std::string frame;
        try {
            frame = control::encode_frame(control::request(command.action, command.arguments));
        } catch (const control::ProtocolError& e) {
            err << e.what() << '\n';
            return EXIT_USAGE;
        }
        Json answer = exchange(control::control_endpoint(), frame, timeouts_for(command.action));
        if (!answer.contains("ok") || !answer["ok"].is_boolean()) {
            err << "Непонятный ответ виджета\n";
            return EXIT_UNREACHABLE;
        }
        print_answer(answer, command.output, out, err);
        if (!is_success(answer)) {
            return EXIT_REFUSED;
        }
        if (is_pending_record(answer["data"], command.arguments)) {
            if (!command.output.as_json) {
                err << "Операция с этим request_id ещё выполняется или её исход неизвестен "
                       "(состояние "
                    << tolvern::json_to_text(answer["data"]["state"]) << ")\n";
            }
            return EXIT_PENDING;
        }
        return EXIT_DONE;
    } catch (const control::ProtocolError& e) {
        err << "Непонятный ответ виджета: " << e.what() << '\n';
        return EXIT_UNREACHABLE;
    } catch (const std::exception& e) {
        // Unreachable, ForeignPeer, NoAnswer, no private runtime folder.
        err << e.what() << '\n';
        return EXIT_UNREACHABLE;
    }
}

}  // namespace nostrel::cli
