// orvanta-devserver: the local stand-in of the agency's server and of its
// identity provider, for development, demos and tests. Loopback only.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "devserver/api.h"
#include "devserver/app.h"
#include "devserver/control.h"
#include "devserver/idp.h"
#include "devserver/processing.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;
using namespace devserver;

namespace {

// Goes to standard output for --help and to standard error from usage_error. The defaults quoted
// in it are plain text, not taken from Options, so a changed default has to be changed here as
// well.
const char* const USAGE = R"(Использование: orvanta-devserver --data ПАПКА [параметры]

  --data ПАПКА            где хранить базу и записи (обязательно)
  --host АДРЕС            адрес API (127.0.0.1; только петля: 127.0.0.1, ::1, localhost)
  --port ПОРТ             порт API (47801; 0 — выбрать свободный)
  --idp-host АДРЕС        адрес сервера входа (127.0.0.1)
  --idp-port ПОРТ         порт сервера входа (47802; 0 — выбрать свободный)
  --issuer АДРЕС          издатель токенов (по умолчанию схема://адрес-входа/realms/kavri-ai)
  --config ФАЙЛ           сотрудники, шаблоны и общая база (devserver/demo.json)
  --test                  включить управление для тестов (/_test/...); разбор встреч — по вызову
  --process-ms N          шаг разбора встреч по таймеру, мс (3000; с --test — 0, только по вызову)
  --model-delay-ms N      сколько «модель» сочиняет шаблон, мс (3000; с --test — 0)
  --tls-cert ФАЙЛ         сертификат PEM: оба сервера отвечают по HTTPS
  --tls-key ФАЙЛ          закрытый ключ PEM к сертификату
  --build ПАПКА           выложенная сборка виджета (опись и файлы)
  --build-version ВЕРСИЯ  её версия
  --access-lifetime С     срок токена доступа, с (300)
  --refresh-lifetime С    срок токена обновления, с (2592000)
  --strict-rotation       старый токен обновления после обмена недействителен
  --max-upload-mb N       наибольший загружаемый файл, МиБ (4096); больше — ответ 413
)";

bool loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

// Exits with status 2, which tells a bad command line from a failure at run time, where main
// returns 1. Since it does not return, callers need no fallback value after it.
[[noreturn]] void usage_error(const std::string& text) {
    std::cerr << "orvanta-devserver: " << text << "\n\n" << USAGE;
    std::exit(2);
}

// Accepts a decimal number between low and high, both ends included, and ends the program on
// anything else, so a caller can use the result unchecked.
int to_int(const std::string& name, const std::string& value, int low, int high) {
    try {
        std::size_t used = 0;
        long v = std::stol(value, &used);
        // The whole text must be consumed: for "80x" std::stol returns 80 with used = 2 against a
        // size of 3, and the value is refused.
        if (used == value.size() && v >= low && v <= high) {
            return static_cast<int>(v);
        }
    } catch (const std::exception&) {
    }
    // Reached both when a check above fails and when std::stol throws, for text without digits or
    // a number too large for long.
    usage_error("неверное значение " + name + ": " + value);
}

// Asks Linux for the path of the running binary, so the result does not depend on where the
// program was started from; the current folder is the fallback when the link cannot be read.
fs::path executable_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// Reads options left to right, so a repeated option takes its last value. The checks that involve
// several options wait until after the loop, which lets them be given in any order.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        // Splits at the first equals sign, so a value may hold more of them: "--build-version=a=b"
        // gives the value "a=b".
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        // Yields the inline value or else takes the following argument, advancing i so that the
        // loop does not read that argument as an option. Call it once per option, and not for
        // plain switches, which would swallow their neighbour.
        auto next = [&]() -> std::string {
            if (has_value)
                return value;
            if (i + 1 >= argc)
                usage_error("после " + arg + " нужно значение");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            std::exit(0);
        } else if (arg == "--data") {
            o.data = tolvern::u8path(next());
        } else if (arg == "--host") {
            o.host = next();
        } else if (arg == "--port") {
            o.port = to_int(arg, next(), 0, 65535);
        } else if (arg == "--idp-host") {
            o.idp_host = next();
        } else if (arg == "--idp-port") {
            o.idp_port = to_int(arg, next(), 0, 65535);
        } else if (arg == "--issuer") {
            o.issuer = next();
        } else if (arg == "--config") {
            o.config = tolvern::u8path(next());
        } else if (arg == "--test") {
            o.test = true;
        } else if (arg == "--process-ms") {
            o.process_ms = to_int(arg, next(), 0, INT_MAX);
        } else if (arg == "--model-delay-ms") {
            o.model_delay_ms = to_int(arg, next(), 0, INT_MAX);
        } else if (arg == "--tls-cert") {
            o.tls_cert = tolvern::u8path(next());
        } else if (arg == "--tls-key") {
            o.tls_key = tolvern::u8path(next());
        } else if (arg == "--build") {
            o.build = tolvern::u8path(next());
        } else if (arg == "--build-version") {
            o.build_version = next();
        } else if (arg == "--access-lifetime") {
            o.access_lifetime = to_int(arg, next(), 1, INT_MAX);
        } else if (arg == "--refresh-lifetime") {
            o.refresh_lifetime = to_int(arg, next(), 1, INT_MAX);
        } else if (arg == "--strict-rotation") {
            o.strict_rotation = true;
        } else if (arg == "--max-upload-mb") {
            // Converts MiB to bytes. The cast comes before the shift because 4096 << 20 is
            // 4294967296, which does not fit in a 32-bit int.
            o.max_upload = std::uint64_t(to_int(arg, next(), 1, INT_MAX)) << 20;
        } else {
            usage_error("неизвестный параметр " + arg);
        }
    }
    if (o.data.empty()) {
        usage_error("не указана папка --data");
    }
    // Checked before any socket exists, so a refused address never gets as far as being bound.
    if (!loopback(o.host) || !loopback(o.idp_host)) {
        usage_error("слушать можно только петлевой адрес (127.0.0.1, ::1, localhost)");
    }
    // Both empty means plain HTTP and both set means HTTPS; one without the other is an error here
    // rather than a silent fall back to HTTP.
    if (o.tls_cert.empty() != o.tls_key.empty()) {
        usage_error("для HTTPS нужны оба файла: --tls-cert и --tls-key");
    }
    // Without --config, a demo.json in the devserver folder beside the binary wins; otherwise the
    // one in the source folder fixed at build time is used.
    if (o.config.empty()) {
        fs::path beside = executable_folder() / "devserver" / "demo.json";
        o.config = fs::exists(beside) ? beside : fs::path(DEVSERVER_SOURCE_DIR) / "demo.json";
    }
    return o;
}

// Builds a configured but unbound server; main calls it once for the API and once for sign-in.
// Returning the base type lets the rest of main treat HTTP and HTTPS alike.
std::unique_ptr<httplib::Server> make_server(const Options& o) {
    std::unique_ptr<httplib::Server> server;
    if (!o.tls_cert.empty()) {
        auto ssl = std::make_unique<httplib::SSLServer>(tolvern::path_text(o.tls_cert).c_str(),
                                                        tolvern::path_text(o.tls_key).c_str());
        // SSLServer reports an unusable certificate or key through is_valid instead of throwing.
        // The exception raised here ends up in main's handler, which prints it and returns 1.
        if (!ssl->is_valid()) {
            throw std::runtime_error("Не читается сертификат или ключ для HTTPS");
        }
        server = std::move(ssl);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // Faults that keep a connection silent must not starve the others.
    server->new_task_queue = [] { return new httplib::ThreadPool(48); };
    server->set_read_timeout(120, 0);
    server->set_write_timeout(120, 0);
    server->set_keep_alive_max_count(20);
    server->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // Fills in a body just for a 404 that has none, such as an unknown path. A route that
            // answered 404 with its own text keeps it.
            if (res.status == 404 && res.body.empty()) {
                res.set_content(R"({"detail":"Не найдено"})", "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }));
    return server;
}

int bind_port(httplib::Server& server, const std::string& host, int port) {
    std::string address = host == "localhost" ? "127.0.0.1" : host;
    if (port == 0) {
        return server.bind_to_any_port(address);
    }
    return server.bind_to_port(address, port) ? port : -1;
}

// An IPv6 address needs brackets in a URL, or its colons would run into the port: ::1 becomes
// [::1].
std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    tolvern::journal::set_stderr(true);

    // Signals are taken by the main thread alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before the first thread is created, because threads inherit this mask. A thread
    // with SIGINT unblocked could receive it and end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with an error instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    try {
        // Declaration order matters: idp and processor refer to app, and locals are destroyed in
        // reverse, so app outlives both.
        App app(options);
        Processor processor(app);
        Idp idp(app);
        auto api_server = make_server(options);
        auto idp_server = make_server(options);
        Router api(app, *api_server, "api");
        Router sso(app, *idp_server, "idp");

        // Both ports are bound before the addresses are composed, since with port 0 the number is
        // known only after binding.
        int api_port = bind_port(*api_server, options.host, options.port);
        int idp_port = bind_port(*idp_server, options.idp_host, options.idp_port);
        if (api_port <= 0 || idp_port <= 0) {
            std::cerr << "orvanta-devserver: порт занят или недоступен ("
                      << (api_port <= 0 ? options.port : options.idp_port) << ")\n";
            return 1;
        }
        std::string scheme = options.tls_cert.empty() ? "http" : "https";
        std::string server_url =
            scheme + "://" + url_host(options.host) + ":" + std::to_string(api_port);
        std::string idp_url =
            scheme + "://" + url_host(options.idp_host) + ":" + std::to_string(idp_port);
        // The default issuer carries the port actually bound, so it is right for --idp-port 0 too.
        // It is set before either server starts answering.
        app.set_issuer(options.issuer.empty() ? idp_url + REALM : options.issuer);

        api.get("/", [&](Ctx&) {
            return Reply::json(
                {{"name", "orvanta-devserver"}, {"issuer", app.issuer()}, {"test", options.test}});
        });
        install_meetings(app, api, processor);
        install_people(app, api);
        install_templates(app, api, processor);
        install_admin(app, api);
        if (options.test) {
            install_control(app, api, idp, processor);
        }
        idp.install(sso);

        // Background work and serving start after all routes are installed, so no request meets a
        // half-filled router.
        processor.start();
        std::thread api_thread([&] { api_server->listen_after_bind(); });
        std::thread idp_thread([&] { idp_server->listen_after_bind(); });

        // A program that started this one can read the chosen ports from these lines. std::endl
        // flushes them, so "ready" is not held back in a buffer when output is a pipe.
        std::cout << "server " << server_url << "\n"
                  << "idp " << idp_url << REALM << "\n"
                  << "issuer " << app.issuer() << "\n"
                  << "data " << tolvern::path_text(options.data) << "\n"
                  << "ready" << std::endl;
        tolvern::journal::info("devserver", "Сервер " + server_url + ", вход " + idp_url + REALM +
                                                (options.test ? ", управление для тестов" : ""));

        int sig = 0;
        // Sleeps until SIGINT or SIGTERM. One that arrived during start-up has stayed pending
        // because of the mask, and is taken here at once.
        sigwait(&signals, &sig);
        tolvern::journal::info("devserver", "Останавливаюсь");
        // processor.stop waits for the running job or step to end. Stopping the servers makes
        // listen_after_bind return, which the joins wait for; leaving this scope with a joinable
        // std::thread would terminate the program.
        app.stop();
        processor.stop();
        api_server->stop();
        idp_server->stop();
        api_thread.join();
        idp_thread.join();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "orvanta-devserver: " << e.what() << "\n";
        return 1;
    }
}
