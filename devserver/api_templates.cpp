// Summary templates: the agency's shared ones and each employee's personal ones.
#include "devserver/api.h"
#include "devserver/processing.h"
#include "devserver/rules.h"
#include "devserver/tokens.h"

namespace devserver {

void install_templates(App& app, Router& r, Processor& processor) {
    (void)processor;
    r.get("/profiles", [&app](Ctx& ctx) {
        Caller caller = authenticate(app, ctx);
        auto lock = app.lock();
        std::string fallback =
            app.db()
                .text("SELECT default_template FROM employees WHERE id = ?", {caller.me.id})
                .value_or("");
        if (fallback.empty())
            fallback = "letter";
        tolvern::Json out = tolvern::Json::array();
        auto q = app.db().query(
            "SELECT key, title, description, owner_id IS NOT NULL FROM templates WHERE owner_id "
            "IS NULL OR owner_id = ? ORDER BY owner_id IS NOT NULL, position, created",
            {caller.me.id});
        while (q.next()) {
            tolvern::Json j;
            j["key"] = q.text(0);
            j["title"] = q.text(1);
            j["description"] = q.text(2);
            j["personal"] = q.integer(3) != 0;
            j["default"] = q.text(0) == fallback;
            out.push_back(j);
        }
        return Reply::json(out);
    });
}

}  // namespace devserver
