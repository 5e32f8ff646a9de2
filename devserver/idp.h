// The identity provider: the realm's authorisation form, token, revocation
// and key endpoints, as an OpenID Connect provider answers them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "devserver/app.h"

namespace devserver {

class Idp {
public:
    explicit Idp(App& app) : app_(app) {}
    void install(Router& router);
    // Forgets browser sessions, waiting forms and codes (test reset).
    void forget();

private:
    struct Pending {  // an authorisation request waiting for the form
        std::string client, redirect_uri, state, nonce, challenge, scope;
        std::int64_t created = 0;
    };
    struct Browser {  // a browser that signed in (cookie)
        std::int64_t employee_id = 0;
        std::int64_t auth_time = 0;
    };
    struct Code {
        std::string client, redirect_uri, challenge, nonce, scope;
        std::int64_t employee_id = 0, auth_time = 0, expires = 0;
        bool used = false;
        std::int64_t session_id = 0;  // what the code was exchanged for
    };

    Reply auth(Ctx& ctx);
    Reply authenticate(Ctx& ctx);
    Reply token(Ctx& ctx);
    Reply revoke(Ctx& ctx);
    Reply certs(Ctx& ctx);
    Reply discovery(Ctx& ctx);
    Reply logout(Ctx& ctx);

    Reply login_page(const std::string& tab, const std::string& error, const std::string& login,
                     int status = 200);
    Reply finish(const Pending& p, std::int64_t employee_id, std::int64_t auth_time,
                 const std::string& cookie);
    std::string client_of(Ctx& ctx, bool& authenticated);
    std::string base() const;

    App& app_;
    std::mutex mutex_;
    std::map<std::string, Pending> pending_;
    std::map<std::string, Browser> browsers_;
    std::map<std::string, Code> codes_;
};

}  // namespace devserver
