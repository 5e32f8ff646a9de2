// Hands the sound of one track from the capture thread to a writer thread of
// its own. A capture callback must never wait for the disk: the sound system
// keeps only a short buffer (WASAPI a few hundred milliseconds) and drops
// what does not fit, so one slow flush would cut frames out of one track and
// the two tracks of a meeting would drift apart. The callback only appends
// to memory; the writer thread does the file work (writes, the header
// rewritten once a second, the flushes), a few times a second.
//
// Free of Qt: the Windows back end uses it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nostrel {

// Where the writer thread puts a track; the WAV file in the product.
class TrackSink {
public:
    virtual ~TrackSink() = default;
    virtual void write(const void* data, std::size_t bytes) = 0;
    // `bytes` of silence.
    virtual void write_silence(std::size_t bytes);
    virtual void close() = 0;
};

class TrackSpool {
public:
    // Sound waiting for the disk beyond this is dropped (a disk that stands
    // still for minutes must not eat the memory): about three minutes of
    // 48 kHz stereo.
    static constexpr std::size_t MAX_WAITING = 32u << 20;
    // The writer thread wakes when this much sound waits, or after
    // WRITE_EVERY at the latest: the sound system hands over chunks of a few
    // milliseconds, and a wake per chunk costs more CPU than the writing.
    static constexpr std::size_t WAKE_BYTES = 64u << 10;
    static constexpr std::chrono::milliseconds WRITE_EVERY{200};

    // Told on the writer thread when the sink fails (later sound is then
    // dropped) and, once, when sound had to be dropped for want of room.
    using Problem = std::function<void(const std::string& what)>;

    // Starts the writer thread. A held spool keeps the sound in memory until
    // `release` (the recorder first learns how much silence goes before it).
    TrackSpool(std::unique_ptr<TrackSink> sink, Problem problem, bool held = false);
    ~TrackSpool();  // finishes, ignoring errors
    TrackSpool(const TrackSpool&) = delete;
    TrackSpool& operator=(const TrackSpool&) = delete;

    // Capture thread: appends sound (a null `data` stands for `bytes` of
    // silence). Never waits for the disk.
    void append(const void* data, std::size_t bytes);

    // Lets a held spool write: `lead` bytes of silence, then the sound.
    // Nothing when it is not held.
    void release(std::size_t lead);

    // Writes what still waits, ends the writer thread and closes the sink. A
    // second call does nothing. Throws what closing the sink throws.
    void finish();

    TrackSink& sink() { return *sink_; }

private:
    void run();
    void tell(const std::string& what);

    std::unique_ptr<TrackSink> sink_;
    Problem problem_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<unsigned char> waiting_;
    bool finishing_ = false;
    bool held_ = false;
    std::size_t lead_ = 0;   // silence to write before the sound
    bool overflow_ = false;  // sound was dropped (told once)
    bool broken_ = false;    // writer thread only: the sink failed
    bool finished_ = false;
    std::thread writer_;
};

}  // namespace nostrel
