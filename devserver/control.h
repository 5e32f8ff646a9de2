// The test control, served under "/_test" only when the stand-in was started
// with --test: reset, employees, tokens, processing, statuses, faults, the
// request log, sent mail, key rotation and run-time settings.
#pragma once

#include "devserver/app.h"

namespace devserver {

class Idp;
class Processor;

void install_control(App& app, Router& router, Idp& idp, Processor& processor);

}  // namespace devserver
