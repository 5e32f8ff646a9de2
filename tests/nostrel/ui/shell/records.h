// Server records for the tray tests.
#pragma once

#include <string>
#include <utility>

#include "nostrel/server/client_records.h"

// Records made field by field (designated initialisers would leave members
// without an initialiser, which the warnings refuse).
inline nostrel::client::Profile profile(std::string key, std::string title = {},
                                        std::string description = {}, bool личный = false,
                                        bool основной = false) {
    nostrel::client::Profile p;
    p.key = std::move(key);
    p.title = std::move(title);
    p.description = std::move(description);
    p.личный = личный;
    p.основной = основной;
    return p;
}
inline nostrel::client::Contact contact(std::string name, std::string company = {},
                                        std::string email = {}) {
    nostrel::client::Contact c;
    c.name = std::move(name);
    c.company = std::move(company);
    c.email = std::move(email);
    return c;
}
inline nostrel::client::MeetingCard card(long long id, std::string title, std::string status) {
    nostrel::client::MeetingCard c;
    c.id = id;
    c.title = std::move(title);
    c.status = std::move(status);
    return c;
}
