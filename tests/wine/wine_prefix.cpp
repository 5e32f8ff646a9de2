/*
 * Gives each object a private Wine prefix under the temporary folder and runs Windows programs in
 * it. The constructor copies a master prefix, which boot() makes under a file lock when there is
 * no finished one, and leaves the reason in problem_ if booting or copying fails. run(), start(),
 * wait() and stop() all launch through spawn(), whose environment() reads prefix_ and locales_ at
 * that moment, so these two fields decide which prefix a program lands in. The destructor stops
 * the prefix before it deletes the folder.
 */
#include "wine_prefix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace fs = std::filesystem;

namespace testing_wine {

namespace {

// Searches PATH in order and gives the first executable match, or an empty string when there is
// none.
std::string which(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The test is <= so that an empty last entry still counts: in "/bin:" the second start is 5,
    // equal to the size, and gives an empty folder, which means the current one.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        std::string dir =
            all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // Debian keeps the 64-bit loader outside PATH.
    for (const char* known : {"/usr/lib/wine/wine64"}) {
        // The fixed path answers for wine64 only; a search for another name must not get the
        // loader back.
        if (name == "wine64" && access(known, X_OK) == 0) {
            return known;
        }
    }
    return {};
}

// A server found in PATH wins; the fixed places are tried in turn only while s is still empty.
std::string wineserver_program() {
    std::string s = which("wineserver");
    for (const char* known : {"/usr/lib/wine/wineserver", "/usr/lib/wine/wineserver64"}) {
        if (s.empty() && access(known, X_OK) == 0) {
            s = known;
        }
    }
    return s;
}

}  // namespace

std::string wine_program() {
    return which("wine64");
}

WinePrefix::WinePrefix() {
    std::mt19937_64 rng{std::random_device{}()};
    // A random name keeps test processes that run at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("orvanta-wine-" + std::to_string(rng() % 1000000000ULL));
    prefix_ = root_ / "prefix";
    locales_ = root_ / "locales";
    // Makes root_ only. prefix_ and locales_ must not exist yet, since cp -a would put its copy
    // inside an existing folder instead of creating it under that name.
    fs::create_directories(root_);
    if (wine_program().empty()) {
        problem_ = "wine64 is not installed";
        return;
    }
    // Booting a prefix takes Wine a quarter of a minute or more; a copy of a
    // booted one takes seconds. The first run of this user and this Wine
    // boots the master copy, the others wait for it.
    struct stat wine {};
    stat(wine_program().c_str(), &wine);
    // The user id and the loader's modification time are part of the name, so a changed Wine gets
    // a new master instead of one booted by the old program.
    const fs::path master =
        fs::temp_directory_path() / ("orvanta-wine-master-" + std::to_string(getuid()) + "-" +
                                     std::to_string(static_cast<long long>(wine.st_mtime)));
    // The lock file lies beside the master because remove_all below deletes the master itself.
    // O_CLOEXEC matters: a process that inherited the descriptor would hold the flock on after the
    // close below.
    const int lock = open((master.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) {
        flock(lock, LOCK_EX);
    }
    // The marker is written last, after a successful boot. A master without it was cut short, so
    // it is removed and booted afresh.
    if (!fs::exists(master / "ready")) {
        std::error_code ec;
        fs::remove_all(master, ec);
        problem_ = boot(master);
        if (problem_.empty()) {
            std::ofstream(master / "ready") << "ready";
        }
    }
    if (problem_.empty()) {
        // -a copies symbolic links as links. The prefix's drive links need this, as z: points at
        // the root of the file system.
        const std::string copy = "cp -a '" + (master / "prefix").string() + "' '" +
                                 prefix_.string() + "' && cp -a '" + (master / "locales").string() +
                                 "' '" + locales_.string() + "'";
        if (std::system(copy.c_str()) != 0) {
            problem_ = "the master prefix could not be copied";
        }
    }
    // Closing releases the lock. It is held through the copy so that no other process can rebuild
    // the master meanwhile.
    if (lock >= 0) {
        close(lock);
    }
}

std::string WinePrefix::boot(const fs::path& master) {
    // This object's runner, pointed at the master for the while.
    const fs::path own_prefix = prefix_;
    const fs::path own_locales = locales_;
    // run() and stop() take no prefix of their own but go by these fields, so both must point at
    // the master until stop() below is done.
    prefix_ = master / "prefix";
    locales_ = master / "locales";
    // Also creates the master folder as the parent; the prefix folder is left for wineboot to
    // make.
    fs::create_directories(locales_);
    std::string problem;
    std::string command =
        "localedef -i ru_RU -f UTF-8 '" + (locales_ / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
    // The locale comes before wineboot, which already runs under it. A non-zero exit of localedef
    // counts as a failure only if the locale is missing too.
    if (std::system(command.c_str()) != 0 && !fs::exists(locales_ / "ru_RU.UTF-8")) {
        problem = "localedef could not make ru_RU.UTF-8";
    } else if (run({"wineboot", "-i"}, std::chrono::seconds(300)) != 0) {
        problem = "wineboot failed";
    }
    // Wine's server holds the registry in memory and writes it out when it ends, so it has to be
    // gone before the master is copied.
    stop();
    prefix_ = own_prefix;
    locales_ = own_locales;
    return problem;
}

WinePrefix::~WinePrefix() {
    stop();
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
}

// For example, /tmp/a/prog.exe becomes Z:\tmp\a\prog.exe. A relative path is first resolved
// against the current folder.
std::string WinePrefix::windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

// Builds the list in three layers: the inherited variables without those that would change the
// result, then the runner's own, then those from set_env().
std::vector<std::string> WinePrefix::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        // These are matched as prefixes: "LC_" drops the whole family, while "LANG=" with its sign
        // leaves LANGUAGE alone.
        for (const char* drop : {"WINEPREFIX=", "LOCPATH=", "LANG=", "LC_", "WINEDEBUG=",
                                 "WINEDLLOVERRIDES=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
            if (v.rfind(drop, 0) == 0) {
                v.clear();
                break;
            }
        }
        if (!v.empty()) {
            env.push_back(v);
        }
    }
    env.push_back("WINEPREFIX=" + prefix_.string());
    env.push_back("LOCPATH=" + locales_.string());
    env.push_back("LANG=ru_RU.UTF-8");
    env.push_back("LC_ALL=ru_RU.UTF-8");
    env.push_back("WINEDEBUG=-all");
    // No Mono or Gecko installer prompts in a fresh prefix.
    env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=" +
                  (native_.empty() ? "" : ";" + native_ + "=n"));
    for (const auto& [name, value] : extra_env_) {
        const std::string key = name + "=";
        // The old entry is erased first, because a name listed twice leaves it to the program
        // which value it sees. The "=" in the key spares longer names with the same start.
        std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        env.push_back(key + value);
    }
    return env;
}

void WinePrefix::set_env(const std::string& name, const std::string& value) {
    std::erase_if(extra_env_, [&](const auto& e) { return e.first == name; });
    extra_env_.emplace_back(name, value);
}

pid_t WinePrefix::spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
    // args and envp hold bare pointers into argv and env, so both must live until posix_spawn
    // returns.
    std::vector<std::string> env = environment();
    std::vector<char*> args, envp;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const auto& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input, a program that asks for input sees its end instead of hanging.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        // The copy made by dup2 does not carry close-on-exec, so a descriptor opened with
        // O_CLOEXEC still reaches the child as its output.
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (err_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t WinePrefix::start(const std::vector<std::string>& command, const fs::path& output) {
    std::vector<std::string> argv = {wine_program()};
    argv.insert(argv.end(), command.begin(), command.end());
    int fd = -1;
    if (!output.empty()) {
        fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    pid_t pid = spawn(argv, fd);
    // The child has its own copy by now, so this one is closed whether or not the start worked.
    if (fd >= 0) {
        close(fd);
    }
    return pid;
}

int WinePrefix::finish(pid_t pid, std::chrono::seconds limit) {
    // A pid of -1 must not go further: waitpid would take any child, and kill would signal every
    // process it may.
    if (pid <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // waitpid has no time limit of its own, so it is polled every 20 ms.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed process, which would otherwise stay as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int WinePrefix::run(const std::vector<std::string>& command, std::chrono::seconds limit,
                    std::string* output, std::string* errors) {
    // One pipe per stream that is kept: [0] standard output, [1] standard error.
    std::string* keep[2] = {output, errors};
    int fds[2][2] = {{-1, -1}, {-1, -1}};
    for (int i = 0; i < 2; ++i) {
        // A stream nobody asked for keeps -1, which spawn() turns into /dev/null.
        if (keep[i] && pipe(fds[i]) != 0) {
            return -1;
        }
    }
    std::vector<std::string> argv = {wine_program()};
    argv.insert(argv.end(), command.begin(), command.end());
    pid_t pid = spawn(argv, fds[0][1], fds[1][1]);
    for (auto& fd : fds) {
        if (fd[1] >= 0) {
            close(fd[1]);
            // Reads must not block, or drain() would wait on a quiet program and the deadline
            // would never be looked at.
            fcntl(fd[0], F_SETFL, O_NONBLOCK);
        }
    }
    // Takes what is in the pipes now. It has to run while the program does, since a full pipe
    // would block the program's writes.
    auto drain = [&] {
        for (int i = 0; i < 2; ++i) {
            char buf[4096];
            ssize_t n;
            while (keep[i] && (n = read(fds[i][0], buf, sizeof buf)) > 0) {
                keep[i]->append(buf, static_cast<std::size_t>(n));
            }
        }
    };
    auto close_pipes = [&] {
        for (auto& fd : fds) {
            if (fd[0] >= 0) {
                close(fd[0]);
            }
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        drain();
        pid_t done = waitpid(pid, &status, WNOHANG);
        // The end is taken from waitpid and not from the end of the pipe, which background
        // processes of the prefix may still hold open.
        if (done == pid) {
            break;
        }
        if (pid < 0 || std::chrono::steady_clock::now() > deadline) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            // The kill reached one process only; what it started is ended through the wineserver.
            stop();
            close_pipes();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Fetches what was written between the last drain and the exit.
    drain();
    close_pipes();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Leaves the waiting to wineserver -w. On a time-out only that helper is killed; the programs in
// the prefix go on running.
bool WinePrefix::wait(std::chrono::seconds limit) {
    std::string server = wineserver_program();
    if (server.empty()) {
        return false;
    }
    // wineserver is a Linux program, so it is started without the loader; WINEPREFIX in its
    // environment tells it which prefix is meant.
    pid_t pid = spawn({server, "-w"}, -1);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void WinePrefix::stop() {
    std::string server = wineserver_program();
    // Without a prefix folder nothing has run there, as after a constructor that returned early.
    if (server.empty() || !fs::exists(prefix_)) {
        return;
    }
    pid_t pid = spawn({server, "-k"}, -1);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    // -k returns before the server has gone; -w waits for it.
    wait(std::chrono::seconds(30));
}

}  // namespace testing_wine
