/*
 * Takes one framed JSON request per connection on a local socket and answers it with the outcome
 * of an action. accept admits clients of the same user, read collects bytes until a frame decodes,
 * serve checks the request and consults the operation journal, run executes the action here or as
 * a background job, and complete records the answer and sends it. buffers_ holds the sockets whose
 * request is still awaited. A mutating action with a request_id is entered in the journal before
 * it runs, so that a repeat gets the stored answer. running_ counts background jobs, and the
 * destructor waits for them.
 */
#include "nostrel/control/control_server.h"

#include <QTimer>

#include "nostrel/cli/grammar.h"
#include "nostrel/system/potok.h"
#include "nostrel/system/settings.h"
#include "nostrel/wire/frames.h"
#include "nostrel/wire/peer.h"
#include "tolvern/journal.h"

namespace nostrel::control {

using tolvern::Json;

namespace {

constexpr std::string_view COMPONENT = "control";
constexpr int QUIT_DELAY_MS = 1000;

// Missing, null, false, 0, "" and empty containers all count as nothing.
bool is_empty_value(const Json& value) {
    // In serve this makes "arguments": [] the same as no arguments, and a request_id of 0 or false
    // the same as no id.
    if (value.is_null()) {
        return true;
    }
    if (value.is_boolean()) {
        return !value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() == 0.0;
    }
    if (value.is_string()) {
        return value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        return value.empty();
    }
    return false;
}

// Returns a copy, or null for a missing key. A request that is not an object, such as [1], also
// yields null, and so fails the version check in serve.
Json member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// The value as text (json_to_text); empty for a value that counts as nothing.
std::string given_text(const Json& value) {
    return is_empty_value(value) ? std::string() : tolvern::json_to_text(value);
}

// Only a real boolean true counts; "ok": 1 does not.
bool is_success(const Json& answer) {
    auto ok = answer.find("ok");
    return ok != answer.end() && ok->is_boolean() && ok->get<bool>();
}

// Adds the operation's identifiers to an object result where they are missing.
void stamp(Json& answer, const std::string& operation_id, const std::string& request_id) {
    if (!is_success(answer)) {
        return;
    }
    auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) {
        return;
    }
    // Identifiers that the action itself put into its data are kept.
    if (!data->contains("operation_id")) {
        (*data)["operation_id"] = operation_id;
    }
    if (!data->contains("request_id")) {
        (*data)["request_id"] = request_id;
    }
}

// The frame of an answer; an answer over the limit becomes a failure that fits.
std::string framed(Json& answer) {
    try {
        return encode_frame(answer);
    } catch (const ProtocolError& e) {
        tolvern::journal::warning(COMPONENT, "Ответ не помещается в управляющее сообщение");
        Json details = Json::object();
        details["limit"] = MAX_FRAME;
        // Replaces the caller's answer too, so complete writes to the journal the same failure
        // that the client receives.
        answer = failure(RESPONSE_TOO_LARGE, e.what(), false, std::move(details));
        return encode_frame(answer);
    }
}

// The state of a prepared install, if the answer is one.
std::string data_state(const Json& answer) {
    // A failure, or data without a text "state", gives an empty string, which equals neither
    // "prepared" nor "restarting" in complete.
    if (!is_success(answer)) {
        return {};
    }
    const Json& data = answer["data"];
    if (!data.is_object()) {
        return {};
    }
    auto state = data.find("state");
    return state != data.end() && state->is_string() ? state->get<std::string>() : std::string();
}

// Puts the journal beside the settings file. Finding that folder may throw, which the constructor
// catches.
std::filesystem::path default_operations_path() {
    return settings_path().parent_path() / OPERATIONS_FILE;
}

}  // namespace

// Uses the given store, or works out a path for one to be opened later. If no folder can be found
// the path stays empty and the server still works, but mutating requests that carry a request_id
// are refused.
ControlServer::ControlServer(ActionLayer& control, QObject* parent,
                             std::shared_ptr<OperationStore> operations)
    : QObject(parent),
      control_(control),
      operations_(std::move(operations)),
      server_(new QLocalServer(this)) {
    if (!operations_) {
        try {
            operations_path_ = default_operations_path();
        } catch (const std::exception& e) {
            tolvern::journal::warning(COMPONENT,
                                      std::string("Нет папки для журнала операций: ") + e.what());
        }
    } else {
        operations_path_ = operations_->path();
    }
    // Limits the socket to the current user. The option is applied when listening starts, so it
    // must be set before listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

// Only remembers the path; operations opens the store on first need.
ControlServer::ControlServer(ActionLayer& control, std::filesystem::path operations_path,
                             QObject* parent)
    : QObject(parent),
      control_(control),
      operations_path_(std::move(operations_path)),
      server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

// A background job may still be calling into the action layer, which the default prepare captures
// by pointer, so destruction blocks until the count is 0. The wait releases the mutex while it
// sleeps, which lets workers lower the count.
ControlServer::~ControlServer() {
    std::unique_lock lock(running_->mutex);
    if (running_->count > 0) {
        tolvern::journal::info(COMPONENT, "Выход ждёт фоновые команды канала управления: " +
                                              std::to_string(running_->count));
        running_->ended.wait(lock, [this] { return running_->count == 0; });
    }
}

// The journal is opened when a request first needs it, not at start-up: the
// widget's first second has better things to do than create a database.
OperationStore* ControlServer::operations() {
    // A failed opening leaves operations_ empty, so the next request that needs the journal tries
    // again. Until one succeeds the result is null, and callers must check for that.
    if (!operations_ && !operations_path_.empty()) {
        try {
            operations_ = std::make_shared<OperationStore>(operations_path_);
        } catch (const std::exception& e) {
            tolvern::journal::warning(COMPONENT,
                                      std::string("Журнал операций недоступен: ") + e.what());
        }
    }
    return operations_.get();
}

void ControlServer::listen() {
    std::string name;
    try {
        name = control_endpoint();
    } catch (const std::exception& e) {
        throw ListenError(std::string("Не удалось открыть канал управления: ") + e.what());
    }
#ifdef _WIN32
    QString endpoint = QString::fromUtf8(name);
#else
    QString endpoint = QString::fromLocal8Bit(name);
#endif
    // On Unix a crashed process leaves its socket file behind, and listening on that name would
    // then fail.
    QLocalServer::removeServer(endpoint);
    if (!server_->listen(endpoint)) {
        throw ListenError("Не удалось открыть канал управления: " +
                          server_->errorString().toStdString());
    }
}

void ControlServer::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // The check precedes the entry in buffers_ and the signal connections, so no request of
        // another user is read.
        if (!peer_is_same_user(socket->socketDescriptor(), OurEnd::Server)) {
            tolvern::journal::warning(
                COMPONENT, "Отклонено подключение к каналу управления: чужой пользователь");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // An entry here means that the request is still awaited. It must exist before read can
        // run, because read drops the bytes of a socket without one.
        buffers_.emplace(socket, std::string());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            forget(socket);
            // Deleted later, because this runs inside a signal of the socket itself.
            socket->deleteLater();
        });
        // With the socket as context the timer goes away together with it, so the captured pointer
        // is not used after deletion.
        QTimer::singleShot(request_wait_ms_, socket, [this, socket] {
            if (buffers_.count(socket) == 0) {
                return;  // its request came in time
            }
            tolvern::journal::warning(
                COMPONENT, "Подключение к каналу управления закрыто: запрос не пришёл целиком");
            socket->abort();
        });
        // Bytes may have arrived before the signals were connected.
        if (socket->bytesAvailable() > 0) {
            read(socket);
        }
    }
}

void ControlServer::forget(QLocalSocket* socket) {
    buffers_.erase(socket);
    served_.erase(socket);
}

// Runs for each piece that arrives. A frame split over several pieces grows in buffers_ until it
// decodes.
void ControlServer::read(QLocalSocket* socket) {
    try {
        auto it = buffers_.find(socket);
        if (it == buffers_.end()) {
            // One request per connection: whatever follows is dropped unread.
            socket->readAll();
            return;
        }
        QByteArray bytes = socket->readAll();
        it->second.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        std::optional<Json> request;
        try {
            auto decoded = decode_frame(it->second);
            // No value means the frame is not complete yet: the bytes stay in the buffer for the
            // next signal, and the timer set in accept limits the wait.
            if (!decoded.first) {
                return;
            }
            request = std::move(decoded.first);
        } catch (const ProtocolError& e) {
            // The entry goes before the answer is sent, so that the timer sees the request as
            // received and later bytes are dropped.
            buffers_.erase(it);
            served_.insert(socket);
            Json answer = failure(INVALID_REQUEST, e.what());
            send(socket, framed(answer));
            return;
        }
        buffers_.erase(it);
        served_.insert(socket);
        serve(socket, *request);
    } catch (...) {
        // Exceptions must not pass from a signal handler into Qt's event loop. Closing the socket
        // tells the client not to wait for an answer.
        tolvern::journal::exception(COMPONENT, "Сбой канала управления");
        socket->abort();
    }
}

// Version, action and arguments are checked before the journal is touched, so a malformed request
// leaves no record there. Each refusal is answered at once and ends the connection.
void ControlServer::serve(QLocalSocket* socket, const Json& request) {
    auto answer_now = [&](Json answer) { send(socket, framed(answer)); };

    Json version = member(request, "protocol_version");
    // Compared as a double, so a whole number and the same number written with ".0" both match.
    if (!version.is_number() || version.get<double>() != PROTOCOL_VERSION) {
        answer_now(failure(INCOMPATIBLE_PROTOCOL, "Несовместимая версия протокола"));
        return;
    }
    std::string action = given_text(member(request, "action"));
    Json arguments = member(request, "arguments");
    // Null, "" and [] become an empty object here; a non-empty value of another type, such as [1],
    // is refused below.
    if (is_empty_value(arguments)) {
        arguments = Json::object();
    }
    if (!cli::is_exposed_action(action)) {
        answer_now(failure(UNKNOWN_ACTION, "Действие не входит в интерфейс CLI"));
        return;
    }
    if (!arguments.is_object()) {
        answer_now(failure(INVALID_ARGUMENTS, "Параметры должны быть JSON-объектом"));
        return;
    }
    // A request_id that is not a string (a number) still counts, by its text.
    std::string request_id = given_text(member(arguments, "request_id"));
    bool mutating = is_mutating(action);

    // The empty operation_id means "not in the journal"; complete tests it to decide whether to
    // stamp and store the answer.
    Served served{socket, action, request_id, {}};
    if (!request_id.empty() && mutating) {
        // Without the journal a repeat could not be recognised, so the command is refused as
        // retryable rather than run unrecorded. Mutating commands without a request_id do not come
        // this way and run without a record.
        OperationStore* store = operations();
        if (store == nullptr) {
            answer_now(failure(JOURNAL_UNAVAILABLE,
                               "Журнал операций недоступен, команда не выполнена; повторите позже",
                               true));
            return;
        }
        OperationStore::Begun begun;
        try {
            begun = store->begin(request_id, action, arguments);
        } catch (const std::exception& e) {
            tolvern::journal::warning(COMPONENT,
                                      std::string("Журнал операций недоступен: ") + e.what());
            answer_now(failure(JOURNAL_UNAVAILABLE,
                               "Журнал операций недоступен, команда не выполнена; повторите позже",
                               true));
            return;
        }
        // Three outcomes: no id is a conflict, an id with a record is a repeat, and an id alone is
        // a new operation that goes on to run.
        auto& [operation_id, record] = begun;
        if (!operation_id) {
            answer_now(
                failure(REQUEST_ID_CONFLICT, "request_id уже использован с другими параметрами"));
            return;
        }
        if (record) {
            // Known: never run again. The stored answer, or the record itself
            // while the first run goes on or when its end is unknown.
            const Json& stored = (*record)["result"];
            if (stored.is_object()) {
                // Stamped on a copy, with the request_id kept in the record.
                Json again = stored;
                stamp(again, *operation_id, (*record)["request_id"].get<std::string>());
                answer_now(std::move(again));
            } else {
                answer_now(success(*record));
            }
            return;
        }
        served.operation_id = *operation_id;
    }

    Json handed = arguments;
    // For a mutating action the id has done its work in the journal, so the action does not see
    // it. This comes after begin, which was given the full arguments. Other actions receive
    // request_id as sent.
    if (mutating) {
        handed.erase("request_id");
    }
    run(std::move(served), handed);
}

// Both ways end in complete, with an answer made by success or by failure_of.
void ControlServer::run(Served served, const Json& arguments) {
    if (control_.background(served.action)) {
        ActionLayer::Job job;
        try {
            // Made on the calling thread, before the worker starts. If it throws, no job exists
            // and the count is not raised.
            job = control_.prepare(served.action, arguments);
        } catch (...) {
            complete(served, failure_of(std::current_exception()));
            return;
        }
        {
            std::lock_guard lock(running_->mutex);
            // Raised before the job is handed over: if the worker did it, the destructor could see
            // 0 while a job was still waiting to start.
            ++running_->count;
        }
        // The worker shares ownership of the counter. Once the count is 0 the server may be
        // destroyed before notify_all is reached, and the mutex and condition must outlive that
        // moment.
        std::shared_ptr<Running> running = running_;
        поток::в_потоке(
            this,
            [job, running] {
                // Counted until the action returns, whatever it returns.
                struct Ended {
                    Running& running;
                    // Runs also when the job throws, so a failed action cannot leave the server's
                    // destructor waiting forever.
                    ~Ended() {
                        {
                            std::lock_guard lock(running.mutex);
                            --running.count;
                        }
                        running.ended.notify_all();
                    }
                } ended{*running};
                return job();
            },
            [this, served](Json data) { complete(served, success(std::move(data))); },
            [this, served](std::exception_ptr error) { complete(served, failure_of(error)); });
        return;
    }
    Json answer;
    try {
        // Runs on the calling thread, which handles nothing else until the action returns.
        answer = success(control_.execute(served.action, arguments));
    } catch (...) {
        answer = failure_of(std::current_exception());
    }
    complete(served, std::move(answer));
}

Json ControlServer::failure_of(const std::exception_ptr& error) const {
    // Rethrown to sort the error by type: a refusal keeps its own code and details, an error of
    // the server becomes a retryable SERVER_ERROR, and the rest is written to the log and answered
    // as INTERNAL_ERROR.
    try {
        std::rethrow_exception(error);
    } catch (const ControlError& e) {
        return failure(e.code(), e.what(), e.retryable(), e.details());
    } catch (...) {
        if (std::optional<std::string> text = control_.server_error_text(error)) {
            return failure(SERVER_ERROR, *text, true);
        }
        tolvern::journal::exception(COMPONENT, "Команда локального управления не выполнена", error);
        return failure(INTERNAL_ERROR, поток::текст_ошибки(error));
    }
}

// The order matters: finish an update install, stamp, frame, store, send, and only then plan the
// exit. A failure in activation becomes the answer, while an unexpected one elsewhere closes the
// socket.
void ControlServer::complete(const Served& served, Json answer) {
    try {
        if (served.action == "updates.install" && data_state(answer) == "prepared") {
            // The prepared data itself never leaves the widget.
            try {
                answer = success(control_.activate_prepared_update(answer["data"]));
            } catch (const ControlError& e) {
                answer = failure(e.code(), e.what(), e.retryable(), e.details());
            } catch (...) {
                tolvern::journal::exception(COMPONENT, "Не удалось запустить помощник обновления");
                answer = failure(UPDATE_FAILED, поток::текст_ошибки(std::current_exception()));
            }
        }
        // Done before framing, because the identifiers add to the size that is checked against the
        // limit.
        if (!served.operation_id.empty()) {
            stamp(answer, served.operation_id, served.request_id);
        }
        // Framed before it is stored, since framed may swap an oversized answer for a failure.
        std::string frame = framed(answer);
        if (!served.operation_id.empty()) {
            try {
                if (OperationStore* store = operations()) {
                    // Stored before sending: a client that loses the connection can repeat its
                    // request_id and get this answer. If storing fails, only a warning is logged
                    // and the client is still answered.
                    store->finish(served.operation_id, answer);
                } else {
                    // Thrown only to reach the warning below.
                    throw OperationStoreError("журнал не открыт");
                }
            } catch (const std::exception& e) {
                tolvern::journal::warning(COMPONENT, "Ответ операции " + served.operation_id +
                                                         " не записан в журнал: " + e.what());
            }
        }
        send(served.socket, frame);
        if (served.action == "updates.install" && data_state(answer) == "restarting") {
            // The delay of 1000 ms gives the answer time to leave before the widget quits. The
            // timer is bound to this object and does not fire after its destruction.
            QTimer::singleShot(QUIT_DELAY_MS, this, [this] {
                try {
                    control_.quit_for_update();
                } catch (...) {
                    tolvern::journal::exception(COMPONENT, "Не удалось выйти для обновления");
                }
            });
        }
    } catch (...) {
        tolvern::journal::exception(COMPONENT, "Сбой канала управления");
        if (served.socket) {
            served.socket->abort();
        }
    }
}

// The guarded pointer turns null when the socket is deleted, which can happen while a background
// action is still running.
void ControlServer::send(const QPointer<QLocalSocket>& socket, const std::string& frame) {
    if (!socket || socket->state() != QLocalSocket::ConnectedState) {
        return;  // the client went away; the answer is lost
    }
    socket->write(frame.data(), static_cast<qint64>(frame.size()));
    socket->flush();
    // Graceful: what is still pending is written before the connection closes.
    socket->disconnectFromServer();
}

}  // namespace nostrel::control
