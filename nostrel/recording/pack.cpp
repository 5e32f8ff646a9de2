/*
 * Joins a microphone track and a system sound track into one stereo Opus file with ffmpeg, and
 * separately reads the creation time of a media file. For packing, the longer track sets a common
 * length in samples; the filter graph brings both channels to it, and progress is measured against
 * it. The target must exist after ffmpeg has run, or packing fails with an exception. The creation
 * time is taken from the text ffmpeg prints about a file, and there a failure only gives an empty
 * result.
 */
#include "nostrel/recording/pack.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::audio::AudioError;

namespace nostrel::pack {

// Rounds up, so a partial last sample is not cut off: with a RATE of 16000, 44101 frames at 44100
// Hz are 16000.4 samples and give 16001. A rate of 0 counts as an empty track.
std::uint64_t samples_at_rate(std::uint64_t frames, std::uint32_t rate) {
    if (rate == 0) {
        return 0;
    }
    return (frames * RATE + rate - 1) / rate;
}

std::vector<std::string> arguments(const fs::path& microphone, const fs::path& system,
                                   const fs::path& target, std::uint64_t samples) {
    const std::string n = std::to_string(samples);
    // apad fills a shorter track with silence up to n samples and atrim cuts a longer one there,
    // so both channels end together. They come after the resampling, because n counts samples at
    // the output rate.
    const std::string pad = "apad=whole_len=" + n + ",atrim=end_sample=" + n;
    const std::string mono = "aformat=sample_fmts=s16:channel_layouts=mono,aresample=16000,";
    const std::string graph = "[0:a]" + mono + pad + "[m];" + "[1:a]" + mono + pad + "[s];" +
                              "[m][s]join=inputs=2:channel_layout=stereo[a]";
    // The input order matters: the first file is [0:a] in the graph and becomes the left channel,
    // the second is [1:a] and becomes the right.
    return {"-i",
            tolvern::audio::path_argument(microphone),
            "-i",
            tolvern::audio::path_argument(system),
            "-filter_complex",
            graph,
            "-map",
            "[a]",
            "-c:a",
            "libopus",
            "-b:a",
            BITRATE,
            tolvern::audio::path_argument(target)};
}

// Returns a fraction from 0 to 1, or -1 for a line that tells no progress. With a RATE of 16000
// and 160000 samples, "out_time_us=5000000" is 80000 samples, so 0.5. The cap covers a reported
// time slightly past the expected length.
double progress_in(std::string_view line, std::uint64_t samples) {
    static constexpr std::string_view KEY = "out_time_us=";
    if (line.substr(0, KEY.size()) != KEY || samples == 0) {
        return -1;
    }
    const std::string_view value = line.substr(KEY.size());
    std::int64_t us = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), us);
    if (error != std::errc() || end != value.data() + value.size() || us < 0) {
        return -1;  // "N/A" before the first packet
    }
    const double done = static_cast<double>(us) * RATE / 1e6;
    return std::min(1.0, done / static_cast<double>(samples));
}

fs::path pack(const fs::path& microphone, const fs::path& system, const fs::path& target,
              const Progress& progress) {
    tolvern::audio::ensure_ffmpeg_on_path();
    const auto mic = tolvern::audio::wav_size(microphone);
    const auto sys = tolvern::audio::wav_size(system);
    // One empty track is accepted and becomes silence; only two empty ones are refused.
    const std::uint64_t samples =
        std::max(samples_at_rate(mic.frames, mic.rate), samples_at_rate(sys.frames, sys.rate));
    if (samples == 0) {
        throw AudioError("Обе дорожки пусты: отправлять нечего");
    }
    // The folder and the later existence check use the same path form that ffmpeg receives, while
    // the caller gets its own target back.
    const fs::path out = tolvern::u8path(tolvern::audio::path_argument(target));
    fs::create_directories(out.parent_path());
    if (!progress) {
        tolvern::audio::run_ffmpeg(arguments(microphone, system, target, samples));
    } else {
        // ffmpeg reports the time written so far; the length is known, so
        // that is a fraction. Reports never go back.
        double reached = 0;
        progress(0);
        // A report about every quarter of a second: the status shows it each second.
        std::vector<std::string> args{"-nostats", "-stats_period", "0.25", "-progress", "pipe:1"};
        const auto rest = arguments(microphone, system, target, samples);
        args.insert(args.end(), rest.begin(), rest.end());
        tolvern::audio::run_ffmpeg(args, [&](std::string_view line) {
            const double fraction = progress_in(line, samples);
            // The -1 of other lines and repeated values both fail this test, so the callback sees
            // only rising fractions.
            if (fraction > reached) {
                reached = fraction;
                progress(reached);
            }
        });
    }
    std::error_code error;
    if (!fs::exists(out, error)) {
        throw AudioError("Не удалось упаковать запись в " + tolvern::path_text(target.filename()));
    }
    // Full progress is reported only once the file is known to exist.
    if (progress) {
        progress(1.0);
    }
    return target;
}

std::string creation_time_in(std::string_view text) {
    static constexpr std::string_view KEY = "creation_time";
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Goes from one occurrence of the key to the next until one is followed by a colon, with
    // blanks allowed around it.
    for (std::size_t at = text.find(KEY); at != std::string_view::npos;
         at = text.find(KEY, at + 1)) {
        std::size_t i = at + KEY.size();
        while (i < text.size() && blank(text[i])) {
            ++i;
        }
        if (i >= text.size() || text[i] != ':') {
            continue;
        }
        ++i;
        while (i < text.size() && blank(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) ||
                                   text[i] == 'T' || text[i] == ':' || text[i] == '-')) {
            ++i;
        }
        std::string value(text.substr(start, i - start));
        while (!value.empty() && value.back() == 'Z') {
            value.pop_back();
        }
        // 19 characters are a date and time down to the second; an offset such as "+03:00" or
        // "-05:00" is not applied.
        if (value.size() > 19) {
            value.resize(19);
        }
        // A fraction of a second, then "Z": the time is UTC (MP4 files store it
        // so). The caller reads the value as local time.
        std::size_t j = i;
        if (j < text.size() && text[j] == '.') {
            ++j;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
                ++j;
            }
        }
        if (j < text.size() && text[j] == 'Z' && value.size() == 19) {
            QDateTime utc = QDateTime::fromString(QString::fromStdString(value), Qt::ISODate);
            if (utc.isValid()) {
                // The parsed value carries no zone, so it is first labelled UTC with its clock
                // reading unchanged and then converted: 10:20:30 becomes 13:20:30 where local time
                // is UTC+3.
                utc.setTimeZone(QTimeZone::utc());
                return utc.toLocalTime()
                    .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                    .toStdString();
            }
        }
        return value;
    }
    return {};
}

std::string creation_time(const fs::path& file) {
    try {
        tolvern::audio::ensure_ffmpeg_on_path();
        // Given an input and no output, ffmpeg prints the file's details and ends with an error
        // code, so the code is not looked at. The details go to its error stream, which is
        // searched first.
        const tolvern::audio::Output o = tolvern::audio::run_program(
            tolvern::audio::ffmpeg_exe(),
            {"-hide_banner", "-i", tolvern::audio::path_argument(file)});
        return creation_time_in(o.err + o.out);
    } catch (...) {
        return {};
    }
}

}  // namespace nostrel::pack
