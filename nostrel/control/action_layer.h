// What the control server needs of the action layer behind the channel: run
// an action by name, tell which actions must leave the GUI thread, and the two
// steps of a command-line update install.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "tolvern/json_format.h"

namespace nostrel::control {

// A refused action: its code and text go to the client as they are.
class ControlError : public std::runtime_error {
public:
    ControlError(std::string code, const std::string& message, bool retryable = false,
                 tolvern::Json details = tolvern::Json::object())
        : std::runtime_error(message),
          code_(std::move(code)),
          retryable_(retryable),
          details_(details.is_null() ? tolvern::Json::object() : std::move(details)) {}

    const std::string& code() const { return code_; }
    bool retryable() const { return retryable_; }
    const tolvern::Json& details() const { return details_; }

private:
    std::string code_;
    bool retryable_;
    tolvern::Json details_;
};

class ActionLayer {
public:
    virtual ~ActionLayer() = default;

    // Runs one action with its arguments object and returns the answer's data.
    // Throws ControlError for a refusal; any other error is an internal one.
    // Called on the GUI thread, or, through the default prepare, on a pool
    // thread for a background action.
    virtual tolvern::Json execute(const std::string& action, const tolvern::Json& arguments) = 0;

    // True when the action talks to the server and must run off the GUI thread.
    virtual bool background(const std::string& action) const = 0;

    // The work of a background action, made on the GUI thread before the
    // worker starts: whatever it needs of the widget (the settings, the busy
    // flags) is taken here, so that the worker never reads the widget's
    // GUI-thread state. Throws as execute does. By default the job is
    // execute itself.
    using Job = std::function<tolvern::Json()>;
    virtual Job prepare(const std::string& action, const tolvern::Json& arguments) {
        return [this, action, arguments] { return execute(action, arguments); };
    }

    // Second half of "updates.install", on the GUI thread, with the prepared
    // data of the first half; returns the final data.
    virtual tolvern::Json activate_prepared_update(const tolvern::Json& prepared) = 0;

    // Quits for the update unless a recording or an upload began meanwhile.
    virtual void quit_for_update() = 0;

    // The text of an error of the agency's server (answered as a retryable
    // "SERVER_ERROR"), or nothing for any other error.
    virtual std::optional<std::string> server_error_text(const std::exception_ptr& error) const {
        (void)error;
        return std::nullopt;
    }
};

}  // namespace nostrel::control
