// The action layer behind the control channel: the command-line client's
// actions on the running widget, carried out through the tray.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "nostrel/control/action_layer.h"
#include "nostrel/control/server_actions.h"
#include "nostrel/records/recordings_store.h"
#include "tolvern/json_format.h"

namespace nostrel::ui {

class Tray;

class ClientControl : public control::ActionLayer {
public:
    // `updates`: where the command-line update looks and what it starts;
    // nothing: the tray's platform and the running installation.
    explicit ClientControl(Tray& tray, std::optional<control::UpdatePlace> updates = {});

    // On the GUI thread; a server action runs here too, in full.
    tolvern::Json execute(const std::string& action, const tolvern::Json& arguments) override;
    bool background(const std::string& action) const override;
    // A server action's job: the settings and the busy test taken now.
    Job prepare(const std::string& action, const tolvern::Json& arguments) override;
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
    tolvern::Json updates_status(const tolvern::Json& args);

    // A recording, an upload pass or a finishing runs (from any thread).
    bool busy() const;

private:
    // Finalising a manifest, shared by the three record actions.
    tolvern::Json finalize(const recordings_store::Manifest& manifest,
                           const std::filesystem::path& folder, const tolvern::Json& args);

    control::UpdatePlace update_place() const;

    Tray& tray_;
    std::optional<control::UpdatePlace> updates_;
    std::map<std::string, std::function<tolvern::Json(const tolvern::Json&)>> handlers_;
    // The actions that reach the server, run on a worker with a snapshot.
    std::map<std::string, tolvern::Json (*)(const control::Snapshot&, const tolvern::Json&)>
        server_handlers_;
    // The update lock of a prepared install, from its first phase (a worker)
    // to its second (the GUI thread).
    std::mutex prepared_mutex_;
    std::optional<обновление::Захват> prepared_hold_;
};

// Whether any metadata key is among the arguments.
bool has_metadata(const tolvern::Json& args);
// The argument's value; ControlError "INVALID_ARGUMENTS" when it is absent,
// null or an empty text.
const tolvern::Json& required_argument(const tolvern::Json& args, const char* name);

}  // namespace nostrel::ui
