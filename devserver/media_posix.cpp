/*
 * Runs ffprobe and ffmpeg as child processes and turns their output into a length or the bytes of
 * a clip. run starts the program, drains both of its output pipes until they close and then
 * collects the exit status; duration and clip build the argument lists and interpret the result.
 * An exit code of -1 stands for a program that did not start or did not exit normally.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "devserver/media.h"
#include "tolvern/files.h"

extern char** environ;

namespace devserver::media {

Run run(const std::vector<std::string>& argv) {
    int out[2], err[2];
    // Close-on-exec keeps a child started by another thread from inheriting these ends; its copy
    // of a write end would delay end-of-file here. The copies made as descriptors 1 and 2 do not
    // carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which must stay unchanged until the spawn call
    // returns.
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends, or read would never report end-of-file and the loop
    // below would not finish.
    close(out[1]);
    close(err[1]);
    Run result;
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        result.err = "не удалось запустить " + argv[0];
        return result;
    }
    // Both pipes are watched together: reading one to its end first could hang once the child
    // fills the other and blocks.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so a finished pipe stays in the array
                    // harmlessly.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by a signal has no exit code and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

// A tool's message as the employee may see it: it names the file, never
// where the server keeps it.
std::string without_folder(std::string text, const std::filesystem::path& file) {
    const std::string where = tolvern::path_text(file);
    const std::string name = tolvern::path_text(file.filename());
    for (auto at = text.find(where); at != std::string::npos; at = text.find(where, at)) {
        text.replace(at, where.size(), name);
        // Resumes after the inserted name, so the search moves forward and ends even if the name
        // contained the searched text.
        at += name.size();
    }
    return text;
}

}  // namespace

std::optional<double> duration(const std::filesystem::path& file, std::string& why) {
    Run r = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                 "default=noprint_wrappers=1:nokey=1", tolvern::path_text(file)});
    if (r.exit_code != 0) {
        why = r.err.empty() ? "ffprobe завершился с кодом " + std::to_string(r.exit_code) : r.err;
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();
        why = without_folder(why, file);
        return std::nullopt;
    }
    try {
        // std::stod ignores the trailing newline; output that is not a number throws and becomes
        // the message below.
        return std::stod(r.out);
    } catch (const std::exception&) {
        why = "ffprobe не назвал длительность";
        return std::nullopt;
    }
}

std::string clip(const std::filesystem::path& file, double start, double seconds, int channel,
                 const std::filesystem::path& work) {
    char s[32], t[32];
    // Three decimals give millisecond precision: 1.5 is passed as 1.500.
    std::snprintf(s, sizeof s, "%.3f", start);
    std::snprintf(t, sizeof t, "%.3f", seconds);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-ss",
                                     s,        "-t",       t,    "-i",    tolvern::path_text(file)};
    if (channel >= 0) {
        argv.insert(argv.end(), {"-af", "pan=mono|c0=c" + std::to_string(channel)});
    } else {
        argv.insert(argv.end(), {"-ac", "1"});
    }
    // A seekable file, so that the WAV header carries the real sizes.
    argv.insert(argv.end(),
                {"-ar", "16000", "-c:a", "pcm_s16le", "-f", "wav", "-y", tolvern::path_text(work)});
    Run r = run(argv);
    std::string bytes;
    if (r.exit_code == 0) {
        bytes = tolvern::read_file(work);
    }
    std::error_code ec;
    // Removed before the exit code is judged, so a partial file from a failed run goes too; an
    // error in removing is ignored.
    std::filesystem::remove(work, ec);
    if (r.exit_code != 0) {
        throw std::runtime_error("ffmpeg не вырезал отрывок: " + without_folder(r.err, file));
    }
    return bytes;
}

}  // namespace devserver::media
