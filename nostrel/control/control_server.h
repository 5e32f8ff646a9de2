// The widget's end of the local control channel: one request frame per
// connection, one answer frame, then the connection is closed.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "nostrel/control/action_layer.h"
#include "nostrel/control/operations.h"
#include "tolvern/json_format.h"

namespace nostrel::control {

// The channel could not be opened.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Answer codes of the channel itself.
inline constexpr const char* INVALID_REQUEST = "INVALID_REQUEST";
inline constexpr const char* INCOMPATIBLE_PROTOCOL = "INCOMPATIBLE_PROTOCOL";
inline constexpr const char* INVALID_ARGUMENTS = "INVALID_ARGUMENTS";
inline constexpr const char* UNKNOWN_ACTION = "UNKNOWN_ACTION";
inline constexpr const char* REQUEST_ID_CONFLICT = "REQUEST_ID_CONFLICT";
inline constexpr const char* SERVER_ERROR = "SERVER_ERROR";
inline constexpr const char* INTERNAL_ERROR = "INTERNAL_ERROR";
inline constexpr const char* UPDATE_FAILED = "UPDATE_FAILED";
// The answer was over the frame limit.
inline constexpr const char* RESPONSE_TOO_LARGE = "RESPONSE_TOO_LARGE";
// A mutating request with a request_id while the operation journal is out of reach.
inline constexpr const char* JOURNAL_UNAVAILABLE = "JOURNAL_UNAVAILABLE";

class ControlServer : public QObject {
    Q_OBJECT
public:
    // A connection that has not delivered a whole request frame by then is
    // closed: a client that sends half a frame or nothing would otherwise
    // hold its connection and buffer for ever.
    static constexpr int REQUEST_WAIT_MS = 10000;

    // Uses the given journal, or opens "operations.db" in the settings folder
    // when a request first needs it.
    explicit ControlServer(ActionLayer& control, QObject* parent = nullptr,
                           std::shared_ptr<OperationStore> operations = nullptr);
    // Opens the journal at this path when a request first needs it. When it
    // cannot be opened the server still serves; the journal is tried again
    // whenever a request needs it.
    ControlServer(ActionLayer& control, std::filesystem::path operations_path,
                  QObject* parent = nullptr);
    // Waits for actions still running on pool threads: they call into the
    // action layer, which goes right after the server at quit.
    ~ControlServer() override;

    // Listens on the control endpoint (removing a socket a crashed run left
    // behind). Throws ListenError "Не удалось открыть канал управления: ...".
    void listen();

    // The full socket name listened on (empty before listen).
    QString endpoint() const { return server_->fullServerName(); }

    // Replaces REQUEST_WAIT_MS for connections accepted from now on (for tests).
    void set_request_wait(int ms) { request_wait_ms_ = ms; }

    // Connections open right now (for tests).
    std::size_t open_connections() const { return buffers_.size() + served_.size(); }

private:
    // What the completion step needs to know of one served request.
    struct Served {
        QPointer<QLocalSocket> socket;
        std::string action;
        std::string request_id;
        std::string operation_id;  // empty when not journalled
    };

    void accept();
    void read(QLocalSocket* socket);
    void serve(QLocalSocket* socket, const tolvern::Json& request);
    void run(Served served, const tolvern::Json& arguments);
    void complete(const Served& served, tolvern::Json answer);
    tolvern::Json failure_of(const std::exception_ptr& error) const;
    OperationStore* operations();
    void send(const QPointer<QLocalSocket>& socket, const std::string& frame);
    void forget(QLocalSocket* socket);

    ActionLayer& control_;
    std::shared_ptr<OperationStore> operations_;
    std::filesystem::path operations_path_;
    QLocalServer* server_;
    std::unordered_map<QLocalSocket*, std::string> buffers_;
    std::unordered_set<QLocalSocket*> served_;
    int request_wait_ms_ = REQUEST_WAIT_MS;
    // Actions running on pool threads right now.
    struct Running {
        std::mutex mutex;
        std::condition_variable ended;
        int count = 0;
    };
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace nostrel::control
