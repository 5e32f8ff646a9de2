// Profile, contacts, the directory in two layers and the glossary of names.
#include <stdexcept>

#include "devserver/api.h"
#include "devserver/rules.h"
#include "devserver/tokens.h"

namespace devserver {

namespace {

tolvern::Json me_json(const Employee& e) {
    tolvern::Json j;
    j["login"] = e.login;
    j["name"] = e.name;
    j["email"] = e.email;
    j["role"] = e.role;
    j["summary_email"] = e.summary_email.empty() ? tolvern::Json() : tolvern::Json(e.summary_email);
    return j;
}

}  // namespace

void install_people(App& app, Router& r) {
    r.get("/me", [&app](Ctx& ctx) { return Reply::json(me_json(authenticate(app, ctx).me)); });

    r.put("/me/summary-email", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        std::string address = rules::trim(ctx.fv("email"));
        if (!address.empty()) {
            try {
                address = rules::normalize_mail(address);
            } catch (const std::invalid_argument& e) {
                throw HttpError(400, e.what());
            }
        }
        {
            auto lock = app.lock();
            app.db().run("UPDATE employees SET summary_email = ? WHERE id = ?",
                         {address, caller.me.id});
        }
        tolvern::Json j;
        j["summary_email"] = address.empty() ? tolvern::Json() : tolvern::Json(address);
        j["address"] = address.empty() ? caller.me.email : address;
        return Reply::json(j);
    });
}

}  // namespace devserver
