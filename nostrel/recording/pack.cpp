#include "nostrel/recording/pack.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cctype>
#include <system_error>

#include "tolvern/audio.h"
#include "tolvern/files.h"

namespace fs = std::filesystem;
using tolvern::audio::AudioError;

namespace nostrel::pack {

std::uint64_t samples_at_rate(std::uint64_t frames, std::uint32_t rate) {
    if (rate == 0) {
        return 0;
    }
    return (frames * RATE + rate - 1) / rate;
}

std::vector<std::string> arguments(const fs::path& microphone, const fs::path& system,
                                   const fs::path& target, std::uint64_t samples) {
    const std::string n = std::to_string(samples);
    const std::string pad = "apad=whole_len=" + n + ",atrim=end_sample=" + n;
    const std::string mono = "aformat=sample_fmts=s16:channel_layouts=mono,aresample=16000,";
    const std::string graph = "[0:a]" + mono + pad + "[m];" + "[1:a]" + mono + pad + "[s];" +
                              "[m][s]join=inputs=2:channel_layout=stereo[a]";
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

fs::path pack(const fs::path& microphone, const fs::path& system, const fs::path& target) {
    tolvern::audio::ensure_ffmpeg_on_path();
    const auto mic = tolvern::audio::wav_size(microphone);
    const auto sys = tolvern::audio::wav_size(system);
    const std::uint64_t samples =
        std::max(samples_at_rate(mic.frames, mic.rate), samples_at_rate(sys.frames, sys.rate));
    if (samples == 0) {
        throw AudioError("Обе дорожки пусты: отправлять нечего");
    }
    const fs::path out = tolvern::u8path(tolvern::audio::path_argument(target));
    fs::create_directories(out.parent_path());
    tolvern::audio::run_ffmpeg(arguments(microphone, system, target, samples));
    std::error_code error;
    if (!fs::exists(out, error)) {
        throw AudioError("Не удалось упаковать запись в " + tolvern::path_text(target.filename()));
    }
    return target;
}

std::string creation_time_in(std::string_view text) {
    static constexpr std::string_view KEY = "creation_time";
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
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
        const tolvern::audio::Output o = tolvern::audio::run_program(
            tolvern::audio::ffmpeg_exe(),
            {"-hide_banner", "-i", tolvern::audio::path_argument(file)});
        return creation_time_in(o.err + o.out);
    } catch (...) {
        return {};
    }
}

}  // namespace nostrel::pack
