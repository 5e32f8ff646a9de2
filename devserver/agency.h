// A large agency at once, for the administrator's views and their
// benchmarks: POST /_test/agency (test control only).
#pragma once

#include "devserver/app.h"

namespace devserver {

// Body: "count" generated employees (logins "staff0001"...) spread over the
// four stages of the funnel (never signed in, signed in only, tried, uses it)
// with "meetings" meetings among those who recorded, and "people": employees
// given one by one ({"login", "name", "version", "last_seen", "signed_in",
// "meetings", "minutes", "phone", "queued"}) and "events": access-journal
// lines ({"event", "login", "detail"}). Meetings have no audio: status,
// duration, source, created and work start only. Answers the numbers made.
tolvern::Json seed_agency(App& app, const tolvern::Json& body);

void install_agency(App& app, Router& router);

}  // namespace devserver
