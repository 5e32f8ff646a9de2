// The action layer behind the control channel: the command-line client's
// actions on the running widget, carried out through the tray.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "nostrel/control/action_layer.h"
#include "nostrel/records/recordings_store.h"
#include "tolvern/json_format.h"

namespace nostrel::ui {

class Tray;

class ClientControl : public control::ActionLayer {
public:
    explicit ClientControl(Tray& tray);

    tolvern::Json execute(const std::string& action, const tolvern::Json& arguments) override;
    bool background(const std::string& action) const override;
    tolvern::Json activate_prepared_update(const tolvern::Json& prepared) override;
    void quit_for_update() override;
    std::optional<std::string> server_error_text(const std::exception_ptr& error) const override;

    // The actions of the recordings and the upload queue.
    tolvern::Json status(const tolvern::Json& args);
    tolvern::Json app_quit(const tolvern::Json& args);
    tolvern::Json record_start(const tolvern::Json& args);
    tolvern::Json record_stop(const tolvern::Json& args);
    tolvern::Json record_finalize(const tolvern::Json& args);
    tolvern::Json record_import(const tolvern::Json& args);
    tolvern::Json outbox_list(const tolvern::Json& args);
    tolvern::Json outbox_retry(const tolvern::Json& args);

private:
    // Finalising a manifest, shared by the three record actions.
    tolvern::Json finalize(const recordings_store::Manifest& manifest,
                           const std::filesystem::path& folder, const tolvern::Json& args);

    Tray& tray_;
    std::map<std::string, std::function<tolvern::Json(const tolvern::Json&)>> handlers_;
    std::mutex update_lock_;
};

// Whether any metadata key is among the arguments.
bool has_metadata(const tolvern::Json& args);
// The argument's value; ControlError "INVALID_ARGUMENTS" when it is absent,
// null or an empty text.
const tolvern::Json& required_argument(const tolvern::Json& args, const char* name);

}  // namespace nostrel::ui
