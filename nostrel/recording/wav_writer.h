// The WAV file of one track, written as the sound arrives: 16-bit PCM with
// the usual 44-byte header.
//
// The header's sizes are brought up to date about once a second of sound and
// the file is flushed to the disk then, so a crash, a kill or a power cut
// leaves a playable file holding all but the last second. Sizes are unsigned
// 32-bit; sound beyond what they can describe (about 6 hours of 48 kHz
// stereo) is dropped rather than written into a file no reader would accept.
//
// Free of Qt: the Windows back end uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "nostrel/recording/disk_file.h"
#include "nostrel/recording/track_spool.h"

namespace nostrel {

class WavWriter final : public TrackSink {
public:
    static constexpr std::size_t HEADER_BYTES = 44;

    WavWriter() = default;
    ~WavWriter() override;  // closes, ignoring errors
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates the file (and its folder) with a header for `channels` and
    // `rate`. Throws std::system_error or std::filesystem::filesystem_error.
    void open(const std::filesystem::path& path, int channels, int rate);
    // Appends sound (whole frames). Throws std::system_error.
    void write(const void* data, std::size_t bytes) override;
    // Appends `bytes` of silence (a gap the sound system reported).
    void write_silence(std::size_t bytes) override;
    // Writes the final header, flushes and closes; a second call does nothing.
    // Throws std::system_error.
    void close() override;

    bool is_open() const { return file_.is_open(); }
    // Sound bytes written so far.
    std::uint64_t data_bytes() const { return data_; }
    // Bytes of one second of sound.
    std::uint32_t byte_rate() const { return byte_rate_; }
    // Sound was dropped because the file reached the largest size WAV allows.
    bool full() const { return full_; }

private:
    void write_sizes();

    DiskFile file_;
    std::uint32_t byte_rate_ = 0;
    std::uint32_t block_ = 0;
    std::uint64_t data_ = 0;
    std::uint64_t since_header_ = 0;
    std::uint32_t limit_ = 0;
    bool full_ = false;
};

}  // namespace nostrel
