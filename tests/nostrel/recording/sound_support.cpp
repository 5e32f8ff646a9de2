/*
 * Gives the recording tests tracks without a sound card and ways to measure the sound that comes
 * out. The fake writers act out a FakePlan shared with the test: they read the planned failures
 * and tones from it and report back through its log and running count. Their tracks are real WAV
 * files, written whole at the start. For other formats the helpers run ffmpeg and ffprobe as child
 * processes and turn their output into samples or stream facts, which the tone and peak functions
 * then measure by frame and channel.
 */
#include "tests/nostrel/recording/sound_support.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include "nostrel/recording/wav_writer.h"
#include "tolvern/files.h"
#include "tolvern/json_format.h"

namespace fs = std::filesystem;
using nostrel::capture::CaptureError;
using nostrel::capture::Device;

namespace testing_support {

namespace {

// An empty `kind_` means the writer is not running. It is set as the last part of a successful
// start and cleared by stop.
class FakeWriter final : public nostrel::capture::TrackWriter {
public:
    explicit FakeWriter(std::shared_ptr<FakePlan> plan) : plan_(std::move(plan)) {}

    void start(const Device& device, const fs::path& wav) override {
        plan_->log.push_back("start " + device.kind);
        // The attempt is already in the log, but no file is written and `kind_` stays empty, so a
        // later stop of this writer does nothing and logs nothing.
        if (plan_->fail_start.count(device.kind)) {
            throw CaptureError("Не удалось начать запись с «" + device.name + "»: сломано");
        }
        // A kind without a planned tone gets 0 Hz, which write_tone_wav turns into silence.
        auto it = plan_->tone.find(device.kind);
        write_tone_wav(wav, device.rate, device.channels, plan_->seconds,
                       it == plan_->tone.end() ? 0.0 : it->second);
        kind_ = device.kind;
        name_ = device.name;
        ++plan_->running;
    }

    void stop() override {
        if (kind_.empty()) {
            return;
        }
        plan_->log.push_back("stop " + kind_);
        --plan_->running;
        // Cleared before the planned failure is thrown, so a track whose stop fails still counts
        // as stopped, and a second stop has no effect.
        std::string kind = std::exchange(kind_, {});
        if (plan_->fail_stop.count(kind)) {
            throw CaptureError("Дорожка «" + name_ + "» не закрылась");
        }
    }

private:
    std::shared_ptr<FakePlan> plan_;
    std::string kind_;
    std::string name_;
};

QStringList qargs(const std::vector<std::string>& args) {
    QStringList out;
    for (const auto& a : args) {
        out << QString::fromStdString(a);
    }
    return out;
}

}  // namespace

nostrel::capture::WriterFactory fake_writers(std::shared_ptr<FakePlan> plan) {
    // Each call makes a new writer, but all of them hold the same plan, so its log shows the order
    // of events across tracks.
    return [plan] { return std::make_unique<FakeWriter>(plan); };
}

void write_tone_wav(const fs::path& path, int rate, int channels, double seconds, double hz) {
    nostrel::WavWriter wav;
    wav.open(path, channels, rate);
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
    std::vector<std::int16_t> chunk;
    for (std::int64_t f = 0; f < frames; ++f) {
        // 16384 is half of full scale. The phase comes from the frame number, not from a running
        // sum, so no error builds up over a long file.
        const double v =
            hz > 0 ? 16384.0 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / rate)
                   : 0.0;
        for (int c = 0; c < channels; ++c) {
            chunk.push_back(static_cast<std::int16_t>(std::lround(v)));
        }
        // Tested only after a whole frame, so a write never splits one; it keeps memory small for
        // long files.
        if (chunk.size() >= 8192) {
            wav.write(chunk.data(), chunk.size() * 2);
            chunk.clear();
        }
    }
    wav.write(chunk.data(), chunk.size() * 2);
    wav.close();
}

WavHeader read_wav_header(const fs::path& path) {
    const std::string bytes = tolvern::read_file(path);
    // The fields are read at the fixed places of the plain 44-byte header, without walking the
    // chunks, so this suits only files whose data chunk follows a 16-byte format chunk directly.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) {
        throw std::runtime_error("no WAV header in " + tolvern::path_text(path));
    }
    auto u16 = [&](std::size_t at) {
        // Going through unsigned char matters: a byte such as 0x80 could otherwise be negative and
        // fill the upper bits with ones.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    WavHeader h;
    h.riff_size = u32(4);
    h.channels = static_cast<int>(u16(22));
    h.rate = static_cast<int>(u32(24));
    h.bits = static_cast<int>(u16(34));
    h.data_size = u32(40);
    h.file_size = bytes.size();
    return h;
}

void write_tone_file(const std::filesystem::path& path, double hz, double seconds,
                     const std::string& creation_time) {
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::string> args = {
        "-v",
        "error",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=" + std::to_string(hz) + ":duration=" + std::to_string(seconds),
        "-map_metadata",
        "-1"};
    // Added after the option that drops all metadata, so this is the one tag asked for.
    if (!creation_time.empty()) {
        args.insert(args.end(), {"-metadata", "creation_time=" + creation_time});
    }
    args.insert(args.end(), {"-y", tolvern::path_text(path)});
    std::string err;
    if (run("ffmpeg", args, nullptr, &err) != 0) {
        throw std::runtime_error("ffmpeg could not write " + tolvern::path_text(path) + ": " + err);
    }
}

int run(const std::string& program, const std::vector<std::string>& args, std::string* out,
        std::string* err) {
    QProcess p;
    p.start(QString::fromStdString(program), qargs(args));
    if (!p.waitForStarted(10000)) {
        throw std::runtime_error("cannot start " + program);
    }
    // The child sees the end of its input at once, so a program that reads standard input does not
    // wait for more.
    p.closeWriteChannel();
    // Five minutes. After that the child is killed and waited for, so that the QProcess is not
    // destroyed while it still runs.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        throw std::runtime_error(program + " did not finish");
    }
    if (out) {
        *out = p.readAllStandardOutput().toStdString();
    }
    if (err) {
        *err = p.readAllStandardError().toStdString();
    }
    // A crashed program has no exit code of its own; -1 makes it count as a failure for callers
    // that compare with 0.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::vector<std::int16_t> decode(const fs::path& file, int channels, int rate) {
    std::string raw;
    std::string err;
    int code = run("ffmpeg",
                   {"-hide_banner", "-loglevel", "error", "-i", tolvern::path_text(file), "-f",
                    "s16le", "-ac", std::to_string(channels), "-ar", std::to_string(rate), "-"},
                   &raw, &err);
    if (code != 0) {
        throw std::runtime_error("ffmpeg could not decode: " + err);
    }
    // Whole samples only: an odd last byte would be dropped by the division.
    std::vector<std::int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    return samples;
}

Probe probe(const fs::path& file) {
    std::string out;
    run("ffprobe",
        {"-v", "error", "-print_format", "json", "-show_streams", tolvern::path_text(file)}, &out);
    const tolvern::Json j = tolvern::json_parse(out);
    const tolvern::Json& s = j.at("streams").at(0);
    Probe p;
    p.channels = s.value("channels", 0);
    // ffprobe prints the sample rate as a JSON string but the channel count as a number, hence the
    // conversion here alone.
    p.rate = std::stoi(s.value("sample_rate", std::string("0")));
    p.codec = s.value("codec_name", std::string());
    return p;
}

double tone_db(const std::vector<std::int16_t>& samples, int channels, int channel, int rate,
               double hz, std::size_t from, std::size_t to) {
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    // The default end is SIZE_MAX, so it is cut to the frames there are.
    to = std::min(to, frames);
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0;
    double s2 = 0;
    for (std::size_t f = from; f < to; ++f) {
        const double s0 = samples[f * channels + channel] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Not divided by the length: for a steady tone, twice as many frames give four times the
    // power, about 6 dB more. Compare only ranges of equal length.
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // The small term keeps the logarithm finite for pure silence, which comes out as −120 dB.
    return 10 * std::log10(power + 1e-12);
}

int peak(const std::vector<std::int16_t>& samples, int channels, int channel, std::size_t from,
         std::size_t to) {
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    to = std::min(to, frames);
    int p = 0;
    for (std::size_t f = from; f < to; ++f) {
        // Widened to int first, so that -32768 gives 32768. An empty range leaves the result at 0.
        p = std::max(p, std::abs(static_cast<int>(samples[f * channels + channel])));
    }
    return p;
}

}  // namespace testing_support
