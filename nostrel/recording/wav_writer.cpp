/*
 * Puts down a header that claims no sound, then appends samples behind it and patches the two size
 * fields in place as data_ grows. since_header_ counts the bytes since the last patch; one
 * second's worth triggers the next. Silence takes the same path as sound, so the size limit and
 * the patches hold for it too. open must come before write, which ignores sound while no file is
 * open.
 */
#include "nostrel/recording/wav_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace nostrel {

namespace {

// WAV numbers are little-endian; writing them byte by byte makes the machine's own order
// irrelevant: 44100 (0xAC44) becomes 44 AC.
void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

}  // namespace

WavWriter::~WavWriter() {
    try {
        close();
    } catch (...) {
    }
}

void WavWriter::open(const std::filesystem::path& path, int channels, int rate) {
    if (channels < 1 || rate < 1) {
        throw std::invalid_argument("неверный формат звука");
    }
    // A file still open gets its final sizes here, before the counters they come from are reset.
    close();
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    // Two bytes per sample: 48000 Hz stereo gives block_ 4, byte_rate_ 192000 and limit_
    // 4294967256.
    block_ = static_cast<std::uint32_t>(channels) * 2;
    byte_rate_ = static_cast<std::uint32_t>(rate) * block_;
    data_ = 0;
    since_header_ = 0;
    full_ = false;
    // The largest data size whose RIFF size (data + 36) still fits, in whole frames.
    limit_ = (0xFFFFFFFFu - 36) / block_ * block_;

    std::array<unsigned char, HEADER_BYTES> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, 36);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);  // size of the format chunk
    put16(h.data() + 20, 1);   // PCM
    put16(h.data() + 22, static_cast<std::uint32_t>(channels));
    put32(h.data() + 24, static_cast<std::uint32_t>(rate));
    put32(h.data() + 28, byte_rate_);
    put16(h.data() + 32, block_);
    put16(h.data() + 34, 16);  // bits per sample
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, 0);
    file_.create(path);
    file_.append(h.data(), h.size());
}

void WavWriter::write(const void* data, std::size_t bytes) {
    if (!file_.is_open() || bytes == 0) {
        return;
    }
    if (data_ + bytes > limit_) {
        full_ = true;
        // Keeps the part that still fits. limit_ is a multiple of block_, so with whole frames
        // coming in the file also ends on a whole frame.
        bytes = static_cast<std::size_t>(limit_ - data_);
        if (bytes == 0) {
            return;
        }
    }
    file_.append(data, bytes);
    data_ += bytes;
    since_header_ += bytes;
    if (since_header_ >= byte_rate_) {
        // Sound first, then the sizes that describe it: the sizes on the disk
        // never claim more than the disk holds.
        file_.sync();
        write_sizes();
        since_header_ = 0;
    }
}

void WavWriter::write_silence(std::size_t bytes) {
    static const std::array<unsigned char, 4096> zeros{};
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, zeros.size());
        write(zeros.data(), n);
        bytes -= n;
    }
}

void WavWriter::write_sizes() {
    std::array<unsigned char, 4> v{};
    put32(v.data(), static_cast<std::uint32_t>(data_ + 36));
    // Offset 4 is the RIFF size, which counts everything after its own field (data plus 36);
    // offset 40 is the size of the sound alone.
    file_.write_at(4, v.data(), v.size());
    put32(v.data(), static_cast<std::uint32_t>(data_));
    file_.write_at(40, v.data(), v.size());
}

void WavWriter::close() {
    if (!file_.is_open()) {
        return;
    }
    try {
        write_sizes();
        file_.sync();
    } catch (...) {
        // A second failure while closing is swallowed so that the first one reaches the caller.
        try {
            file_.close();
        } catch (...) {
        }
        throw;
    }
    file_.close();
}

}  // namespace nostrel
