// A scripted action layer for the control channel's tests. Each action
// answers with what it was given, and a few argument keys make it misbehave:
//   "fail": {"code", "message", "retryable", "details"}  throws a ControlError
//   "server_error": text   throws an error of the agency's server
//   "crash": text          throws std::runtime_error
//   "big": n               answers with a text of n bytes
//   "wait_gate": true      (pool thread) waits until the gate opens
//   "exit_now": true       ends the process on the spot, as a crash would
//   "refuse_early": text   (background) refused with a ControlError by prepare
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nostrel/control/action_layer.h"

namespace control_test {

class FakeServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TestActions : public nostrel::control::ActionLayer {
public:
    tolvern::Json execute(const std::string& action, const tolvern::Json& arguments) override;
    bool background(const std::string& action) const override;
    Job prepare(const std::string& action, const tolvern::Json& arguments) override;
    tolvern::Json activate_prepared_update(const tolvern::Json& prepared) override;
    void quit_for_update() override;
    std::optional<std::string> server_error_text(const std::exception_ptr& error) const override;

    struct Call {
        std::string action;
        tolvern::Json arguments;
    };
    std::vector<Call> calls() const;
    int count(const std::string& action) const;

    void close_gate();
    void open_gate();

    // Second half of "updates.install"; by default it answers "restarting".
    std::function<tolvern::Json(const tolvern::Json&)> activate;
    std::vector<tolvern::Json> activated;
    int quits_for_update = 0;
    // The threads of the last prepare and of its job.
    std::thread::id prepared_on;
    std::thread::id ran_on;
    // Called for "app.quit" (the test widget quits its event loop).
    std::function<void()> on_quit;

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::condition_variable gate_changed_;
    bool gate_open_ = true;
};

}  // namespace control_test
