// Audio conversion with the external ffmpeg program: any input to the form
// the speech models take (16 kHz, mono, WAV), a piece of a recording, and the
// length of a WAV track. ffmpeg runs as a child process for every operation;
// every call blocks until it ends and needs no event loop, so it may run on
// any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvern::audio {

// The error of this module; its text can be shown to a person.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file name ffmpeg has beside the program and on the search path.
#ifdef _WIN32
inline constexpr const char* FFMPEG_FILE = "ffmpeg.exe";
#else
inline constexpr const char* FFMPEG_FILE = "ffmpeg";
#endif

// The command that installs ffmpeg, named in the "not found" text.
extern const char* const INSTALL_HINT;

// Where ffmpeg is looked for. Each part left empty means the process's own:
// the running program's executable file and the PATH variable.
struct Lookup {
    std::optional<std::filesystem::path> executable;
    std::optional<std::string> search_path;
};

// The ffmpeg to start, from the most reliable source:
// 1. FFMPEG_FILE in the folder of the program's executable;
// 2. FFMPEG_FILE on the search path;
// 3. the copy an installation may carry in the folder "ffmpeg" beside the
//    executable;
// 4. the bare name "ffmpeg", which then fails to start as not found.
std::filesystem::path ffmpeg_exe(const Lookup& lookup = {});

// The outcome of one finished program run.
struct Output {
    int exit_code = 0;
    bool crashed = false;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes
};

// Starts `program` with `args` (UTF-8), standard input empty, waits for it to
// end and collects its output. A program that cannot be started raises the
// AudioError "Не найден ffmpeg. ..." text.
Output run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// Each line a program writes to its standard output, while it runs (without
// the line end). Such lines are not in Output::out.
using OutputLines = std::function<void(std::string_view line)>;
Output run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const OutputLines& on_line);

// Runs ffmpeg_exe() with "-y", "-hide_banner", "-loglevel", "error" and then
// `args`. Raises AudioError when ffmpeg is missing or ends with an error.
void run_ffmpeg(const std::vector<std::string>& args, const Lookup& lookup = {});
// The same, handing over ffmpeg's standard output line by line as it comes
// (its "-progress pipe:1" reports).
void run_ffmpeg(const std::vector<std::string>& args, const OutputLines& on_line,
                const Lookup& lookup = {});

// A file path as an ffmpeg argument: always absolute, so that a name that
// starts with "-" or holds "name:" is never read as an option or a protocol.
std::string path_argument(const std::filesystem::path& file);

// Seconds with two decimals in the C locale ("12.50"), as ffmpeg reads them.
std::string seconds_text(double seconds);

// Converts `source` to 16 kHz mono WAV at `target` (its folder is created).
// Returns `target`.
std::filesystem::path to_wav(const std::filesystem::path& source,
                             const std::filesystem::path& target);

// Cuts `length` seconds from `start` of `source` into a 16 kHz mono WAV at
// `target`. A negative start becomes 0, a length below 0.1 becomes 0.1.
// Returns `target`.
std::filesystem::path cut_wav(const std::filesystem::path& source,
                              const std::filesystem::path& target, double start, double length);

// The length of a WAV file in seconds: its frames divided by its sample rate.
// A data block whose header says 0 bytes or more than the file holds (a track
// whose writer ended without closing it) is measured by the file's size.
double duration_seconds(const std::filesystem::path& wav);

// The same length as whole frames and the sample rate, for exact sums.
struct WavSize {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0;
};
WavSize wav_size(const std::filesystem::path& wav);

// Environment variables, for ensure_ffmpeg_on_path's substitutable form.
using Environment = std::map<std::string, std::string>;

// When FFMPEG_FILE lies in the executable's folder and that folder is not an
// element of PATH yet, puts the folder in front of PATH, so that the name
// "ffmpeg" resolves for this process and the processes it starts. Without
// arguments it changes the process's own environment.
void ensure_ffmpeg_on_path(Environment* environment = nullptr,
                           const std::optional<std::filesystem::path>& executable = std::nullopt);

// The running program's executable file; empty when it cannot be told.
std::filesystem::path program_file();

}  // namespace tolvern::audio
