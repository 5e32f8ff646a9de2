// The agency server's API, as the widget calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devserver/app.h"

namespace devserver {

class Processor;

struct Meeting {
    std::int64_t id = 0;
    std::int64_t owner_id = 0;
    std::string recording_id, title, status, profile, created, started, source, participants;
    bool auto_self = false;
    std::string sent_at;
    std::optional<double> duration;
    std::optional<std::string> error;
    double progress = 0;
    std::string note;
    bool no_worker = false;
    std::string audio;
    tolvern::Json tracks = tolvern::Json::array();
    std::int64_t size = 0;
    std::string transcript, summary, letter;
    tolvern::Json speakers = tolvern::Json::array();
    bool named = false;
    std::string work_started, finished;
};

struct Participant {
    std::string name, company, email;
};

std::optional<Meeting> load_meeting(App& app, std::int64_t id);
// A meeting the caller may see (own or shared with them); 404 otherwise.
Meeting visible_meeting(App& app, const Caller& caller, const std::string& id_text);
void save_meeting(App& app, const Meeting& m);
// The card of a meeting as the given employee sees it.
tolvern::Json card_json(App& app, const Meeting& m, std::int64_t viewer);
std::vector<Participant> parse_participants(const std::string& text);
bool in_work(const std::string& status);

void install_meetings(App& app, Router& router, Processor& processor);
void install_people(App& app, Router& router);
void install_templates(App& app, Router& router, Processor& processor);
void install_admin(App& app, Router& router);

// Shared helpers of the route files.
std::int64_t number(const std::string& text, const char* what);
void require_admin(const Caller& caller);
std::string summary_address(const Employee& e);
// Records a letter as sent; returns false for an address the stand-in cannot reach.
bool send_mail(App& app, std::optional<std::int64_t> meeting, const std::string& kind,
               const std::string& to, const std::string& subject, const std::string& body);

}  // namespace devserver
