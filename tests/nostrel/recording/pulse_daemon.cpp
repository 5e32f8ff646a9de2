/*
 * Starts a PulseAudio server as a child process with its own script, home and socket, then waits
 * in stages until recordings from it behave like those from real hardware. The constructor writes
 * the script, launches the daemon, points PULSE_SERVER at the socket, keeps a recorder running on
 * each monitor, and returns once sound has arrived from the probed sources. Everything after the
 * launch goes through the command line clients, which find the server by that variable, so it has
 * to be set before the first of them runs. Teardown goes the other way: players, keepers, the
 * variable, and the daemon last.
 */
#include "tests/nostrel/recording/pulse_daemon.h"

#include <QProcessEnvironment>
#include <QThread>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/nostrel/recording/sound_support.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

QString qpath(const fs::path& p) {
    return QString::fromStdString(tolvern::path_text(p));
}

}  // namespace

PulseDaemon::PulseDaemon() {
    const fs::path run = dir_.path() / "run";
    const fs::path home = dir_.path() / "home";
    fs::create_directories(run);
    fs::create_directories(home);
    // Replacing the mode leaves only the owner's bits (0700), whatever the umask gave the new
    // folder.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path socket = run / "native";
    {
        // The block closes the stream, so the whole script is on disk before the daemon is told to
        // read it.
        std::ofstream script(dir_.path() / "daemon.pa");
        script << "load-module module-native-protocol-unix auth-anonymous=1 socket="
               << socket.string() << "\n"
               << "load-module module-null-sink sink_name=speakers rate=48000 channels=2 "
                  "sink_properties=device.description=Динамики\n"
               << "load-module module-null-sink sink_name=micfeed rate=44100 channels=1 "
                  "sink_properties=device.description=Подача\n"
               << "load-module module-remap-source source_name=mic master=micfeed.monitor "
                  "channels=1 source_properties=device.description=Микрофон\n"
               << "load-module module-null-sink sink_name=surround rate=48000 channels=6 "
                  "sink_properties=device.description=Объёмный\n"
               << "set-default-sink speakers\n"
               << "set-default-source mic\n";
    }
    // Everything the daemon keeps lives in the private folder; as root it
    // needs nothing more than being told not to act as the system daemon.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", qpath(home));
    env.insert("XDG_RUNTIME_DIR", qpath(run));
    env.insert("XDG_CONFIG_HOME", qpath(home / ".config"));
    env.insert("PULSE_RUNTIME_PATH", qpath(run / "pulse"));
    env.insert("PULSE_STATE_PATH", qpath(home / "state"));
    // The inherited value may name another server. When a second PulseDaemon is made while one is
    // alive, it is the socket of the first.
    env.remove("PULSE_SERVER");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    // If the constructor throws from here on, the destructor body does not run. The members are
    // still destroyed, and QProcess kills its process when it is destroyed.
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(env);
    daemon_->setProcessChannelMode(QProcess::MergedChannels);
    // The daemon logs to stderr, which the merged channels send into this file. The text is read
    // back for the error message when the server does not come up.
    daemon_->setStandardOutputFile(qpath(dir_.path() / "daemon.log"));
    // The daemon stays in the foreground, so the process id QProcess holds is the daemon's own.
    // With -n the machine's default script is skipped and only daemon.pa is loaded; the idle time
    // of -1 keeps the server up while no client is connected.
    daemon_->start(
        "pulseaudio",
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "--system=no",
         "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--no-cpu-limit=yes",
         "--disable-shm=yes", "--log-target=stderr", "-F", qpath(dir_.path() / "daemon.pa")});
    if (!daemon_->waitForStarted(10000)) {
        throw std::runtime_error("pulseaudio did not start (is it installed?)");
    }
    server_env_.emplace("PULSE_SERVER", "unix:" + socket.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        std::string out;
        // The socket file alone is not enough: the server counts as up only when it answers a
        // request over it.
        if (fs::exists(socket) && testing_support::run("pactl", {"info"}, &out) == 0) {
            break;
        }
        if (daemon_->state() == QProcess::NotRunning ||
            std::chrono::steady_clock::now() > deadline) {
            std::string log;
            // A log that cannot be read must not replace the real error, so the message then goes
            // out without it.
            try {
                log = tolvern::read_file(dir_.path() / "daemon.log");
            } catch (...) {
            }
            throw std::runtime_error("pulseaudio did not come up:\n" + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A null sink sleeps as long as the latency its listeners ask for allows,
    // up to two seconds, and only then notices a new listener that wants
    // less: the first second or two of a new recording would be missing, as
    // no real device behaves. A quiet listener with a short latency on each
    // monitor keeps the sinks awake.
    const char* const monitors[] = {"speakers.monitor", "micfeed.monitor", "surround.monitor"};
    for (const char* monitor : monitors) {
        auto keeper = std::make_unique<QProcess>();
        keeper->setStandardOutputFile(QProcess::nullDevice());
        keeper->setStandardErrorFile(QProcess::nullDevice());
        keeper->start("parecord",
                      {"--raw", "--latency-msec=5", QString("--device=") + monitor, "/dev/null"});
        if (!keeper->waitForStarted(5000)) {
            throw std::runtime_error("parecord did not start");
        }
        // Keepers are held until the destructor, because a sink may fall back to its long latency
        // once its listener leaves.
        keepers_.push_back(std::move(keeper));
    }
    // Ready when every monitor runs with the short latency.
    const auto awake = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
        const std::string text = pactl({"list", "sources"});
        int short_latency = 0;
        for (const char* monitor : monitors) {
            // The line break after the name makes the whole name match, and the latency is looked
            // for from that place on. For "configured 5000 usec" the number starts 11 characters
            // after the match; stol stops at the space and gives 5000, below 100000 (0.1 s), so
            // the monitor counts. At 2000000 it would not.
            const std::size_t at = text.find(std::string("Name: ") + monitor + "\n");
            const std::size_t conf = text.find("configured ", at);
            if (at != std::string::npos && conf != std::string::npos &&
                std::stol(text.substr(conf + 11)) < 100000) {
                ++short_latency;
            }
        }
        if (short_latency == 3) {
            break;
        }
        if (std::chrono::steady_clock::now() > awake) {
            throw std::runtime_error("the null sinks never took the short latency:\n" + text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A sink that went to sleep before takes the short latency only when it
    // wakes: ready once sound flows from every source a test records.
    for (const char* source : {"mic", "speakers.monitor", "surround.monitor"}) {
        const fs::path sample = dir_.path() / (std::string(source) + ".raw");
        QProcess probe;
        probe.setStandardErrorFile(QProcess::nullDevice());
        probe.start("parecord",
                    {"--raw", "--latency-msec=5", QString("--device=") + source, qpath(sample)});
        if (!probe.waitForStarted(5000)) {
            throw std::runtime_error("parecord did not start");
        }
        std::error_code none;
        while (!fs::exists(sample) || fs::file_size(sample, none) == 0) {
            // This is the same deadline as in the latency loop above, so both stages share 20
            // seconds.
            if (std::chrono::steady_clock::now() > awake) {
                throw std::runtime_error(std::string("no sound from ") + source);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        probe.terminate();
        // The recorder has to be gone before its file is removed.
        probe.waitForFinished(3000);
        fs::remove(sample, none);
    }
}

PulseDaemon::~PulseDaemon() {
    stop_playing();
    for (auto& k : keepers_) {
        k->terminate();
        if (!k->waitForFinished(3000)) {
            k->kill();
            k->waitForFinished(1000);
        }
    }
    // The clients started above are finished by now, so the variable can go before the server
    // does.
    server_env_.reset();
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();  // SIGTERM to its process id
        if (!daemon_->waitForFinished(5000)) {
            daemon_->kill();
            daemon_->waitForFinished(2000);
        }
    }
}

std::string PulseDaemon::server() const {
    return "unix:" + (dir_.path() / "run" / "native").string();
}

qint64 PulseDaemon::pid() const {
    return daemon_ ? daemon_->processId() : 0;
}

void PulseDaemon::play(const std::string& sink, const fs::path& wav) {
    auto p = std::make_unique<QProcess>();
    // Errors of paplay appear in the test's own error output.
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start("paplay", {"--device=" + QString::fromStdString(sink), qpath(wav)});
    if (!p->waitForStarted(5000)) {
        throw std::runtime_error("paplay did not start");
    }
    // Taken before the new player is added, this is the number of streams expected from earlier
    // calls. With one tone already playing, before is 1 and the wait ends at two rows. An earlier
    // player that has reached the end of its file no longer has a row, so start the second sound
    // while the first still plays.
    const std::size_t before = players_.size();
    players_.push_back(std::move(p));
    // Wait until the server plays it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string inputs = pactl({"list", "short", "sink-inputs"});
        std::size_t lines = 0;
        for (char c : inputs) {
            lines += c == '\n';
        }
        if (lines > before) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("paplay never reached the sound server");
}

void PulseDaemon::stop_playing() {
    for (auto& p : players_) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(1000);
            }
        }
    }
    // Besides freeing the processes, this brings the count that play() starts from back to zero.
    players_.clear();
}

void PulseDaemon::unplug(const std::string& device) {
    const std::string modules = pactl({"list", "short", "modules"});
    std::size_t line = 0;
    while (line < modules.size()) {
        std::size_t end = modules.find('\n', line);
        if (end == std::string::npos) {
            end = modules.size();
        }
        const std::string row = modules.substr(line, end - line);
        // The space after the name keeps "mic" from matching "sink_name=micfeed". It also means
        // the name must not be the last argument in the module's line of the script.
        if (row.find("source_name=" + device + " ") != std::string::npos ||
            row.find("sink_name=" + device + " ") != std::string::npos) {
            // Columns are separated by tabs and the first is the module's number, which is what
            // unload-module takes.
            pactl({"unload-module", row.substr(0, row.find('\t'))});
            return;
        }
        line = end + 1;
    }
    throw std::runtime_error("no module made the device " + device);
}

std::string PulseDaemon::pactl(const std::vector<std::string>& args) const {
    std::string out;
    std::string err;
    // Any non-zero exit becomes an exception carrying pactl's error text, so callers can use the
    // returned output without checking it.
    if (testing_support::run("pactl", args, &out, &err) != 0) {
        throw std::runtime_error("pactl failed: " + err);
    }
    return out;
}

}  // namespace testing_support
