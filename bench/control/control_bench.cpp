// Round trips over the local control channel, side by side with bare
// local-socket echo round trips, in one run.
//
//   control_bench measure <orvanta-rec> [count]   prints the table
//   control_bench widget <name> <operations.db>     a control server answering "status"
//   control_bench echo <name>                       a local server sending every frame back
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "nostrel/cli/client/client.h"
#include "nostrel/control/control_server.h"
#include "nostrel/wire/frames.h"

// Times four kinds of trip one after another: a raw socket echo, a "status" request made
// in-process, the same request made by a spawned program, and the spawn of a program that does
// nothing. One executable plays every part: the measuring process starts two copies of itself as
// servers and begins timing once both have reported "ready" on their standard output. The servers
// need processes of their own because the timed calls block and the measuring process runs no
// event loop. ORVANTA_REC_CONTROL_NAME carries the control socket's name to the request code and
// to spawned programs, so it is set before the first request.
extern char** environ;

namespace {

using tolvern::Json;
using Clock = std::chrono::steady_clock;

// What the widget's "status" answers, in its shape.
class StatusOnly : public nostrel::control::ActionLayer {
public:
    // The answer is a constant and the parameters are ignored, so the measured time is that of the
    // channel and not of gathering a status. Any other action ends in ControlError.
    Json execute(const std::string& action, const Json&) override {
        if (action != "status") {
            throw nostrel::control::ControlError("UNKNOWN_ACTION",
                                                 "Неизвестное действие: " + action);
        }
        return Json{
            {"running", true},
            {"version", "0.3.23"},
            {"recording", {{"active", false}, {"started_at", nullptr}}},
            {"outbox", {{"waiting", 0}}},
            {"session",
             {{"owner", "ivanova@orvanta.test"}, {"author", "Иванова"}, {"configured", true}}},
            {"ui", {{"panel_visible", true}}}};
    }
    bool background(const std::string&) const override { return false; }
    Json activate_prepared_update(const Json& prepared) override { return prepared; }
    void quit_for_update() override {}
};

int run_widget(int argc, char** argv, const char* name, const char* db) {
    QCoreApplication app(argc, argv);
    // The server's constructor takes no name, so the name goes through the environment and has to
    // be there before the server is built.
    qputenv("ORVANTA_REC_CONTROL_NAME", name);
    StatusOnly actions;
    nostrel::control::ControlServer server(actions, std::filesystem::path(db));
    server.listen();
    std::cout << "ready" << std::endl;
    return app.exec();
}

int run_echo(int argc, char** argv, const char* name) {
    QCoreApplication app(argc, argv);
    QLocalServer server;
    // A socket file left behind by a killed process would make listen() fail on the same name.
    QLocalServer::removeServer(name);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(name)) {
        return 1;
    }
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            // Each connection has its own buffer, since a frame may arrive in several pieces; the
            // disconnected handler frees it along with the socket.
            auto* buffer = new QByteArray;
            QObject::connect(socket, &QLocalSocket::readyRead, [socket, buffer] {
                buffer->append(socket->readAll());
                if (buffer->size() >= 4) {
                    auto* b = reinterpret_cast<const unsigned char*>(buffer->constData());
                    // The first four bytes are the body's length, highest byte first: 00 00 01 2C
                    // gives 300, so the echo waits until 304 bytes are there. The length is read
                    // only once all four have arrived.
                    qint64 length = (qint64(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
                    if (buffer->size() >= 4 + length) {
                        socket->write(*buffer);
                        socket->flush();
                        // Closes only after the pending bytes are written, so the client still
                        // gets the whole frame.
                        socket->disconnectFromServer();
                    }
                }
            });
            QObject::connect(socket, &QLocalSocket::disconnected, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
        }
    });
    // Printed after listen(), so the parent never connects too early. endl flushes: standard
    // output is a pipe here, and an unflushed line would leave the parent waiting until its
    // timeout.
    std::cout << "ready" << std::endl;
    return app.exec();
}

// One bare round trip: connect, write the bytes, read as many back, close.
void echo_once(const std::string& path, const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    (void)::write(fd, bytes.data(), bytes.size());
    std::string back(bytes.size(), '\0');
    std::size_t got = 0;
    // A stream socket may return the echo in parts. End of stream or an error before the last byte
    // ends the whole run, so a broken trip never enters the figures.
    while (got < back.size()) {
        ssize_t n = ::read(fd, back.data() + got, back.size() - got);
        if (n <= 0) {
            std::exit(1);
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void run_program(const std::string& program, const char* word = "status") {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child's answer is discarded so that it doesn't mix with the table; its error output
    // stays visible.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(word), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv, environ) != 0) {
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&files);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A program that fails early would look like a fast round trip, so anything but a normal exit
    // with code 0 stops the run.
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
        std::cerr << program << " " << word << " failed\n";
        std::exit(1);
    }
}

struct Figures {
    double median_ms;
    double p99_ms;
};

// Runs once() count / 20 times untimed, then count times timed: 2000 gives 100 warm-up calls, and
// a count under 20 gives none.
template <class F>
Figures measure(int count, F once) {
    for (int i = 0; i < count / 20; ++i) {
        once();  // warm-up
    }
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        once();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // Takes the sample at rank q * size without interpolation: of 2000 sorted times, 0.5 picks
    // index 1000 and 0.99 picks index 1980. The min keeps the index inside the vector.
    auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    return {at(0.5), at(0.99)};
}

// Starts this program in a server mode and waits for its "ready".
std::unique_ptr<QProcess> start_server(const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // applicationFilePath() needs a live QCoreApplication, which run_measure creates first.
    process->start(QCoreApplication::applicationFilePath(), arguments);
    if (!process->waitForReadyRead(20000) || !process->readLine().startsWith("ready")) {
        std::cerr << "server did not start\n";
        std::exit(1);
    }
    return process;
}

int run_measure(int argc, char** argv, const std::string& client, int count) {
    QCoreApplication app(argc, argv);
    char folder_template[] = "/tmp/orvanta-bench-XXXXXX";
    std::string folder = ::mkdtemp(folder_template);
    std::string widget_name = folder + "/control.sock";
    std::string echo_name = folder + "/echo.sock";
    auto widget = start_server({"widget", QString::fromStdString(widget_name),
                                QString::fromStdString(folder + "/operations.db")});
    auto echo = start_server({"echo", QString::fromStdString(echo_name)});
    ::setenv("ORVANTA_REC_CONTROL_NAME", widget_name.c_str(), 1);

    // The echo carries the very bytes of a "status" request, so the bare trip sends as much as the
    // real one.
    std::string frame =
        nostrel::control::encode_frame(nostrel::control::request("status", Json::object()));
    Figures bare = measure(count, [&] { echo_once(echo_name, frame); });
    Figures library = measure(count, [&] {
        Json answer = nostrel::cli::send_request("status", Json::object());
        if (!answer.value("ok", false)) {
            std::exit(1);
        }
    });
    Figures program = measure(count, [&] { run_program(client); });
    // The floor under any program: creating a process that does nothing.
    Figures spawn = measure(count, [&] { run_program("/bin/true", "x"); });

    std::printf("%d round trips each                     median ms   p99 ms   median ratio\n",
                count);
    std::printf("bare local-socket echo                   %9.3f %8.3f   %6.2f\n", bare.median_ms,
                bare.p99_ms, 1.0);
    // Ratios are taken against the bare echo's median: 0.120 ms over 0.050 ms prints 2.40.
    std::printf("\"status\" via orvanta-rec's request code  %9.3f %8.3f   %6.2f\n",
                library.median_ms, library.p99_ms, library.median_ms / bare.median_ms);
    std::printf("\"status\" via the orvanta-rec program     %9.3f %8.3f   %6.2f\n",
                program.median_ms, program.p99_ms, program.median_ms / bare.median_ms);
    std::printf("(for scale: starting /bin/true)         %9.3f %8.3f   %6.2f\n", spawn.median_ms,
                spawn.p99_ms, spawn.median_ms / bare.median_ms);

    // The servers' event loops don't end on their own. Both processes are waited for before the
    // folder with their sockets and database is removed.
    widget->kill();
    echo->kill();
    widget->waitForFinished();
    echo->waitForFinished();
    std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "widget" && argc > 3) {
        return run_widget(argc, argv, argv[2], argv[3]);
    }
    if (mode == "echo" && argc > 2) {
        return run_echo(argc, argv, argv[2]);
    }
    if (mode == "measure" && argc > 2) {
        return run_measure(argc, argv, argv[2], argc > 3 ? std::atoi(argv[3]) : 2000);
    }
    // Names only "measure", as the two server modes are started by the program itself.
    std::cerr << "usage: control_bench measure <orvanta-rec> [count]\n";
    return 2;
}
