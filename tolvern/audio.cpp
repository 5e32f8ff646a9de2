/*
 * Converts and cuts sound by running ffmpeg as a child process, and measures WAV tracks by reading
 * their headers directly. A conversion goes from path_argument through run_ffmpeg, which takes the
 * program from ffmpeg_exe and starts it with run_program; a crash or a nonzero exit code becomes
 * an AudioError, and the target file is then checked for. The process's own PATH is the shared
 * state: ffmpeg_exe reads it and ensure_ffmpeg_on_path rewrites it under the same mutex.
 */
#include "tolvern/audio.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>

#include "tolvern/audio_platform.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;

namespace tolvern::audio {

namespace {

// Guards the process's PATH, so that a search in one thread never reads it while
// ensure_ffmpeg_on_path replaces it in another. Being local to the function, it is built on first
// use, whatever the order of static initialization.
std::mutex& environment_mutex() {
    static std::mutex m;
    return m;
}

std::vector<fs::path> split_search_path(const std::string& text) {
    std::vector<fs::path> out;
    size_t begin = 0;
    // With "a:b" the parts begin at 0 and 2, then begin becomes 4 and the loop ends. An empty text
    // makes one pass, whose empty part is dropped below.
    while (begin <= text.size()) {
        size_t end = text.find(platform::PATH_SEPARATOR, begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string part = text.substr(begin, end - begin);
#ifdef _WIN32
        // Windows allows quotes around a PATH element, but they are no part of the folder's name.
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
            part = part.substr(1, part.size() - 2);
        }
#endif
        // POSIX reads an empty element as the current folder; dropping it keeps ffmpeg from being
        // picked up there.
        if (!part.empty()) {
            out.push_back(u8path(part));
        }
        begin = end + 1;
    }
    return out;
}

QString qt_path(const fs::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.wstring());
#else
    return QString::fromStdString(path_text(p));
#endif
}

std::string not_found_text() {
    return std::string("Не найден ffmpeg. Поставьте его и откройте новую консоль: ") + INSTALL_HINT;
}

}  // namespace

fs::path program_file() {
    return platform::program_file();
}

fs::path ffmpeg_exe(const Lookup& lookup) {
    fs::path exe = lookup.executable ? *lookup.executable : platform::program_file();
    // An empty path or a bare file name has no parent folder; both folder steps are then skipped
    // and the search path alone decides.
    fs::path folder = exe.empty() ? fs::path() : exe.parent_path();
    if (!folder.empty()) {
        fs::path beside = folder / FFMPEG_FILE;
        if (platform::is_program(beside)) {
            return beside;
        }
    }
    std::string search;
    if (lookup.search_path) {
        search = *lookup.search_path;
    } else {
        // The lock covers only the copying of PATH. The file checks below work on the copy and
        // hold nobody up.
        std::lock_guard lock(environment_mutex());
        search = platform::get_env("PATH").value_or("");
    }
    for (const fs::path& dir : split_search_path(search)) {
        fs::path candidate = dir / FFMPEG_FILE;
        if (platform::is_program(candidate)) {
            return candidate;
        }
    }
    // Tried after the search path, so an ffmpeg installed on the machine wins over the carried
    // copy.
    if (!folder.empty()) {
        fs::path carried = folder / "ffmpeg" / FFMPEG_FILE;
        if (platform::is_program(carried)) {
            return carried;
        }
    }
    return fs::path("ffmpeg");
}

Output run_program(const fs::path& program, const std::vector<std::string>& args) {
    return run_program(program, args, {});
}

Output run_program(const fs::path& program, const std::vector<std::string>& args,
                   const OutputLines& on_line) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(args.size()));
    for (const auto& a : args) {
        list << QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
    }
    QProcess process;
    process.setProgram(qt_path(program));
    process.setArguments(list);
    // ffmpeg listens for keyboard commands on its standard input; the null device gives it an
    // immediate end of input, so it neither waits for nor swallows anything of the parent's.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    // -1 sets no time limit. The waitFor functions of QProcess do their own reading, which is why
    // no event loop is needed.
    if (!process.waitForStarted(-1)) {
        throw AudioError(not_found_text());
    }
    // ffmpeg is not left packing on its own when the widget ends.
    platform::end_with_this_process(process.processId());
    // canReadLine is true only for a line whose end has arrived, so a half-written line waits for
    // the next round. The view points into a local buffer: on_line must copy what it wants to keep
    // after it returns. trimmed() takes off "\r\n" and also any spaces around the text.
    auto hand_over_lines = [&] {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            on_line(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        }
    };
    if (on_line) {
        // Lines as they come; standard error is collected meanwhile.
        while (process.state() != QProcess::NotRunning) {
            // The 100 ms limit makes the loop look at the state again even when the program prints
            // nothing.
            process.waitForReadyRead(100);
            hand_over_lines();
        }
    }
    // Without on_line this is the whole wait. Qt keeps emptying both pipes into its buffers
    // meanwhile, so a talkative child does not block on a full pipe.
    process.waitForFinished(-1);
    Output result;
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    // Qt's exit code means nothing after a crash, so -1 stands in for it.
    result.exit_code = result.crashed ? -1 : process.exitCode();
    if (on_line) {
        // Takes the lines that came in after the last round of the loop. A last piece without a
        // line end is not handed over and stays in result.out.
        hand_over_lines();
    }
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

void run_ffmpeg(const std::vector<std::string>& args, const Lookup& lookup) {
    run_ffmpeg(args, {}, lookup);
}

void run_ffmpeg(const std::vector<std::string>& args, const OutputLines& on_line,
                const Lookup& lookup) {
    // "-y" lets ffmpeg overwrite the target; its question could get no answer from the empty
    // standard input. "-loglevel error" keeps standard error down to the text that becomes the
    // detail of the exception.
    std::vector<std::string> all{"-y", "-hide_banner", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    Output r = run_program(ffmpeg_exe(lookup), all, on_line);
    if (r.crashed || r.exit_code != 0) {
        std::string detail = QString::fromUtf8(r.err.data(), static_cast<qsizetype>(r.err.size()))
                                 .trimmed()
                                 .toStdString();
        // What ffmpeg managed to write before a crash is preferred; the general text only fills an
        // empty detail.
        if (detail.empty() && r.crashed) {
            detail = "ffmpeg завершился аварийно";
        }
        throw AudioError("ffmpeg не смог обработать файл: " + detail);
    }
}

std::string path_argument(const fs::path& file) {
    std::error_code ec;
    // Works for a file that does not exist yet, so it serves targets too: "-a.wav" in /tmp becomes
    // "/tmp/-a.wav". When the current folder cannot be told, the path is passed on as given.
    fs::path abs = fs::absolute(file, ec);
    return path_text(ec ? file : abs);
}

std::string seconds_text(double seconds) {
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is a point everywhere. A number too long
    // for the buffer, such as 1e300 with its 301 digits, gives "0.00".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 2);
    if (ec != std::errc()) {
        return "0.00";
    }
    return std::string(buf, end);
}

fs::path to_wav(const fs::path& source, const fs::path& target) {
    std::string src = path_argument(source);
    std::string dst = path_argument(target);
    // The folder is taken from the absolute path, since a bare file name has no parent to create.
    // A failure here throws filesystem_error, not AudioError.
    fs::create_directories(u8path(dst).parent_path());
    // "-f wav" fixes the container whatever extension the target has.
    run_ffmpeg({"-i", src, "-ac", "1", "-ar", "16000", "-f", "wav", dst});
    std::error_code ec;
    if (!fs::exists(u8path(dst), ec)) {
        throw AudioError("ffmpeg не создал файл " + dst + " из " + src);
    }
    return target;
}

fs::path cut_wav(const fs::path& source, const fs::path& target, double start, double length) {
    // Changes PATH at most once: later calls find the folder already listed and return.
    ensure_ffmpeg_on_path();
    std::string src = path_argument(source);
    std::string dst = path_argument(target);
    fs::create_directories(u8path(dst).parent_path());
    // NaN compares false: it becomes the bound as well.
    if (!(start > 0)) {
        start = 0;
    }
    // A start of -2 and a length of 0.03 reach ffmpeg as "-ss 0.00 -t 0.10".
    if (!(length >= 0.1)) {
        length = 0.1;
    }
    // The seek stands before the input: ffmpeg then jumps by the index instead
    // of decoding everything up to the start.
    run_ffmpeg({"-ss", seconds_text(start), "-t", seconds_text(length), "-i", src, "-ac", "1",
                "-ar", "16000", "-f", "wav", dst});
    std::error_code ec;
    if (!fs::exists(u8path(dst), ec)) {
        throw AudioError("ffmpeg не вырезал кусок из " + src);
    }
    return target;
}

namespace {

// Builds the number byte by byte, so the machine's byte order does not matter: 80 3E 00 00 gives
// 0x3E80, or 16000. Each byte is widened before its shift to keep the top one out of the sign bit.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Carries only the reason. It does not derive from std::exception, so wav_size has to catch it and
// add the file's name.
struct WavFault {
    std::string text;
};

// Walks the chunks up to "data" and computes the length from the headers and the file size,
// without reading any samples.
WavSize wav_length(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    if (!in) {
        throw WavFault{"файл не открывается"};
    }
    std::error_code ec;
    uint64_t file_size = fs::file_size(wav, ec);
    if (ec) {
        throw WavFault{"файл не открывается"};
    }
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        throw WavFault{"это не файл WAV (нет заголовка RIFF/WAVE)"};
    }
    // The absolute offset of the next unread byte, kept by hand for the seeks and for measuring
    // what follows the data header.
    uint64_t pos = 12;
    bool have_format = false;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t block = 0;
    uint16_t bits = 0;
    uint64_t declared = 0;
    for (;;) {
        unsigned char chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) {
            throw WavFault{have_format ? "нет блока data" : "нет блока fmt"};
        }
        pos += 8;
        uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Only the first 16 bytes are used; the seek at the end of the loop passes over a
            // longer block's remainder.
            if (size < 16) {
                throw WavFault{"испорчен блок fmt"};
            }
            unsigned char fmt[16];
            if (!in.read(reinterpret_cast<char*>(fmt), 16)) {
                throw WavFault{"испорчен блок fmt"};
            }
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            block = le16(fmt + 12);
            bits = le16(fmt + 14);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                throw WavFault{"блок data стоит раньше блока fmt"};
            }
            declared = size;
            break;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6. For a plain header, pos
        // goes from 12 to 20, over 16 bytes of format to 36, and past the data header to 44.
        pos += size + (size & 1u);
        in.seekg(static_cast<std::streamoff>(pos));
    }
    if (channels == 0 || rate == 0) {
        throw WavFault{"в блоке fmt нет числа каналов или частоты"};
    }
    // Bytes per frame, with the bits rounded up to whole bytes: mono at 16 bits gives 1 * (23 / 8)
    // = 2. A format that states no bit depth is measured by its block size instead.
    uint64_t frame = bits ? uint64_t(channels) * ((bits + 7u) / 8u) : block;
    if (frame == 0) {
        throw WavFault{"в блоке fmt нет размера отсчёта"};
    }
    // The comparison keeps the unsigned subtraction from wrapping.
    uint64_t held = file_size > pos ? file_size - pos : 0;
    // A writer that died before closing the file leaves 0 (or a placeholder
    // larger than the file) in the header; the sound is still all there.
    uint64_t bytes = (declared == 0 || declared > held) ? held : declared;
    // A cut-off last frame is dropped by the division. A file of 32044 bytes with data at 44 and a
    // declared size of 0 gives 32000 / 2 = 16000 frames.
    return WavSize{bytes / frame, rate};
}

}  // namespace

WavSize wav_size(const fs::path& wav) {
    try {
        return wav_length(wav);
    } catch (const WavFault& fault) {
        throw AudioError("Не удалось прочитать длительность " + path_text(wav) + ": " + fault.text);
    }
}

double duration_seconds(const fs::path& wav) {
    const WavSize size = wav_size(wav);
    // The rate cannot be 0 here: wav_length has rejected that.
    return double(size.frames) / double(size.rate);
}

void ensure_ffmpeg_on_path(Environment* environment, const std::optional<fs::path>& executable) {
    fs::path exe = executable ? *executable : platform::program_file();
    if (exe.empty()) {
        return;
    }
    fs::path folder = exe.parent_path();
    if (!platform::is_program(folder / FFMPEG_FILE)) {
        return;
    }
    // A given environment's PATH entry (Windows spells it "Path" as well).
    std::string* given = nullptr;
    if (environment) {
        auto it = environment->find("PATH");
#ifdef _WIN32
        if (it == environment->end()) {
            it = environment->find("Path");
        }
#endif
        // A map without the entry gets an empty one, which the code below then fills.
        given = it != environment->end() ? &it->second : &(*environment)["PATH"];
    }
    std::unique_lock<std::mutex> lock;
    if (!given) {
        // Held until the function returns, so that reading, comparing and writing are one step and
        // two threads cannot both add the folder. A caller's own map is not locked.
        lock = std::unique_lock(environment_mutex());
    }
    const std::string current = given ? *given : platform::get_env("PATH").value_or("");
    for (const fs::path& dir : split_search_path(current)) {
        if (platform::same_folder(dir, folder)) {
            return;
        }
    }
    std::string value = path_text(folder);
    // An empty PATH gets no separator, which would leave an empty element behind. Otherwise
    // "/usr/bin" becomes "/opt/t:/usr/bin" for the folder /opt/t.
    if (!current.empty()) {
        value += platform::PATH_SEPARATOR;
        value += current;
    }
    if (given) {
        *given = value;
    } else {
        platform::set_env("PATH", value);
    }
}

}  // namespace tolvern::audio
