// One exchange with the running widget: connect to the control endpoint,
// check that the widget runs as our user, send one request frame and read one
// answer frame. Plain system calls, no Qt, so that the client starts fast.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "tolvern/json_format.h"

namespace nostrel::cli {

// Nothing listens at the endpoint.
class Unreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The endpoint belongs to another user: nothing was sent.
class ForeignPeer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Connected, but no whole answer came (closed early, timed out, malformed).
class NoAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Timeouts {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds answer{300000};
};

// Connects to `endpoint` and closes again at once, sending nothing: the
// launch listener of a running widget takes that as "show the panel".
// True when something accepted the connection within `timeout`.
bool knock(const std::string& endpoint, std::chrono::milliseconds timeout);

// `endpoint` is the full socket name (control_endpoint()); `frame` the encoded request.
tolvern::Json exchange(const std::string& endpoint, const std::string& frame,
                       const Timeouts& timeouts);

}  // namespace nostrel::cli
