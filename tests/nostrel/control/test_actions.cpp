/*
 * Records each executed action and answers it from a script held in its arguments. A background
 * action goes through prepare on the calling thread, and the job it returns later enters execute;
 * other actions can call execute directly. execute logs the call first, then tries the
 * misbehaviours in a fixed order, then the canned answers, and otherwise echoes its input. mutex_
 * guards only the call log and the gate, so the other public fields should be read when no job is
 * running.
 */
#include "tests/nostrel/control/test_actions.h"

#include <cstdlib>

namespace control_test {

using nostrel::control::ControlError;
using tolvern::Json;

Json TestActions::execute(const std::string& action, const Json& arguments) {
    int run = 0;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({action, arguments});
        // The new call is already in the log, so run starts at 1; a second "record.start" gives 2,
        // which shows whether a repeat really ran again.
        for (const Call& c : calls_) {
            run += c.action == action ? 1 : 0;
        }
    }
    if (arguments.value("exit_now", false)) {
        std::_Exit(0);
    }
    // The call is logged and the lock released before this wait, so a test can see through count
    // that the job has started and then open the gate.
    if (arguments.value("wait_gate", false)) {
        std::unique_lock lock(mutex_);
        gate_changed_.wait(lock, [this] { return gate_open_; });
    }
    if (arguments.contains("fail")) {
        const Json& f = arguments["fail"];
        throw ControlError(f.value("code", "FAILED"), f.value("message", ""),
                           f.value("retryable", false), f.value("details", Json::object()));
    }
    if (arguments.contains("server_error")) {
        throw FakeServerError(arguments["server_error"].get<std::string>());
    }
    if (arguments.contains("crash")) {
        throw std::runtime_error(arguments["crash"].get<std::string>());
    }
    if (arguments.contains("big")) {
        return Json{{"text", std::string(arguments["big"].get<std::size_t>(), 'x')}};
    }
    if (action == "status") {
        return Json{{"running", true}, {"version", "test"}};
    }
    if (action == "updates.install") {
        return Json{{"state", "prepared"}, {"available", "9.9.9"}, {"staging", "/tmp/staging"}};
    }
    // Without on_quit the action falls through to the echo below.
    if (action == "app.quit" && on_quit) {
        on_quit();
        return Json{{"quitting", true}};
    }
    return Json{{"action", action}, {"arguments", arguments}, {"run", run}};
}

TestActions::Job TestActions::prepare(const std::string& action, const Json& arguments) {
    prepared_on = std::this_thread::get_id();
    if (arguments.contains("refuse_early")) {
        throw ControlError("REFUSED", arguments["refuse_early"].get<std::string>());
    }
    // Action and arguments are captured by copy because the job may outlive the caller's
    // references; this object must outlive the job.
    return [this, action, arguments] {
        ran_on = std::this_thread::get_id();
        return execute(action, arguments);
    };
}

bool TestActions::background(const std::string& action) const {
    // rfind with position 0 is a prefix test: "record.stop" is not background, while "letter.send"
    // and "updates.install" are.
    return !(action == "status" || action == "app.quit" || action.rfind("record.", 0) == 0 ||
             action.rfind("outbox.", 0) == 0 || action == "updates.status");
}

Json TestActions::activate_prepared_update(const Json& prepared) {
    activated.push_back(prepared);
    if (activate) {
        return activate(prepared);
    }
    return Json{
        {"state", "restarting"}, {"current", "0.3.23"}, {"available", prepared["available"]}};
}

void TestActions::quit_for_update() {
    ++quits_for_update;
}

std::optional<std::string> TestActions::server_error_text(const std::exception_ptr& error) const {
    try {
        // Rethrowing is how the type behind an exception_ptr is found; other errors give nullopt.
        std::rethrow_exception(error);
    } catch (const FakeServerError& e) {
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<TestActions::Call> TestActions::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int TestActions::count(const std::string& action) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Call& c : calls_) {
        n += c.action == action ? 1 : 0;
    }
    return n;
}

void TestActions::close_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = false;
}

void TestActions::open_gate() {
    {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
    }
    gate_changed_.notify_all();
}

}  // namespace control_test
