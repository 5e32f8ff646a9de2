// The writer thread of a track: a capture callback never waits for the disk.
#include "nostrel/recording/track_spool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using nostrel::TrackSink;
using nostrel::TrackSpool;
using Clock = std::chrono::steady_clock;

namespace {

// A disk that takes 300 ms for every write.
struct SlowSink : TrackSink {
    std::atomic<std::uint64_t>* bytes;
    std::atomic<bool>* closed;
    SlowSink(std::atomic<std::uint64_t>* b, std::atomic<bool>* c) : bytes(b), closed(c) {}
    void write(const void*, std::size_t n) override {
        std::this_thread::sleep_for(300ms);
        *bytes += n;
    }
    void close() override { *closed = true; }
};

// A sound device as the audio engine runs it: frames arrive by the clock into
// a buffer of 200 ms whether or not the callback is ready; what does not fit
// while the callback is busy is lost. Delivers chunks of 10 ms.
struct Device {
    int rate;
    int block;  // bytes per frame
    std::uint64_t delivered = 0;
    std::uint64_t lost = 0;

    template <typename Callback>
    void run(Clock::time_point from, Clock::duration length, Callback&& callback) {
        const std::int64_t capacity = rate / 5;
        std::int64_t taken = 0;  // frames handed out or lost so far
        std::vector<unsigned char> chunk;
        while (true) {
            const auto now = std::min(Clock::now(), from + length);
            const std::int64_t due =
                std::chrono::duration_cast<std::chrono::microseconds>(now - from).count() * rate /
                1000000;
            std::int64_t waiting = due - taken;
            if (waiting > capacity) {
                lost += static_cast<std::uint64_t>(waiting - capacity);
                taken += waiting - capacity;
                waiting = capacity;
            }
            if (waiting > 0) {
                chunk.assign(static_cast<std::size_t>(waiting * block), 1);
                callback(chunk.data(), chunk.size());
                delivered += static_cast<std::uint64_t>(waiting);
                taken += waiting;
            }
            if (now >= from + length) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
};

}  // namespace

TEST(TrackSpool, ASlowDiskLosesNoFrameAndTheTracksStayTogether) {
    std::atomic<std::uint64_t> mic_bytes{0};
    std::atomic<std::uint64_t> sys_bytes{0};
    std::atomic<bool> mic_closed{false};
    std::atomic<bool> sys_closed{false};
    std::vector<std::string> problems;
    std::mutex guard;
    auto problem = [&](const std::string& what) {
        std::lock_guard lock(guard);
        problems.push_back(what);
    };
    TrackSpool mic(std::make_unique<SlowSink>(&mic_bytes, &mic_closed), problem);
    TrackSpool sys(std::make_unique<SlowSink>(&sys_bytes, &sys_closed), problem);

    Device mic_device{44100, 2};
    Device sys_device{48000, 4};
    const auto from = Clock::now();
    std::thread a(
        [&] { mic_device.run(from, 2s, [&](const void* d, std::size_t n) { mic.append(d, n); }); });
    std::thread b(
        [&] { sys_device.run(from, 2s, [&](const void* d, std::size_t n) { sys.append(d, n); }); });
    a.join();
    b.join();
    mic.finish();
    sys.finish();

    EXPECT_EQ(mic_device.lost, 0u);
    EXPECT_EQ(sys_device.lost, 0u);
    EXPECT_EQ(mic_bytes.load(), mic_device.delivered * 2) << "everything reached the disk";
    EXPECT_EQ(sys_bytes.load(), sys_device.delivered * 4);
    EXPECT_TRUE(mic_closed && sys_closed);
    const double mic_s = static_cast<double>(mic_bytes.load()) / (44100 * 2);
    const double sys_s = static_cast<double>(sys_bytes.load()) / (48000 * 4);
    EXPECT_NEAR(mic_s, sys_s, 0.020);
    EXPECT_NEAR(mic_s, 2.0, 0.020);
    EXPECT_TRUE(problems.empty());
}

TEST(TrackSpool, AFailingDiskIsToldOnceAndClosingStillHappens) {
    struct Broken : TrackSink {
        int* writes;
        bool* closed;
        Broken(int* w, bool* c) : writes(w), closed(c) {}
        void write(const void*, std::size_t) override {
            ++*writes;
            throw std::runtime_error("нет места на диске");
        }
        void close() override { *closed = true; }
    };
    int writes = 0;
    bool closed = false;
    std::vector<std::string> problems;
    TrackSpool spool(std::make_unique<Broken>(&writes, &closed),
                     [&](const std::string& what) { problems.push_back(what); });
    const char chunk[4] = {1, 2, 3, 4};
    for (int i = 0; i < 5; ++i) {
        spool.append(chunk, sizeof chunk);
        spool.append(nullptr, 4);  // silence
        std::this_thread::sleep_for(5ms);
    }
    spool.finish();
    spool.finish();  // a second finish does nothing
    EXPECT_EQ(writes, 1) << "nothing more is tried after a failure";
    EXPECT_EQ(problems, std::vector<std::string>{"нет места на диске"});
    EXPECT_TRUE(closed);
}

// A held spool keeps the sound in memory until the recorder knows how much
// silence goes before it; then the silence, then the sound, in that order.
TEST(TrackSpool, HeldSoundGoesAfterTheLeadingSilence) {
    struct Recorded : TrackSink {
        std::vector<unsigned char>* out;
        explicit Recorded(std::vector<unsigned char>* o) : out(o) {}
        void write(const void* data, std::size_t n) override {
            const auto* p = static_cast<const unsigned char*>(data);
            out->insert(out->end(), p, p + n);
        }
        void close() override {}
    };
    for (const std::size_t lead : {std::size_t{0}, std::size_t{6}, std::size_t{10000}}) {
        SCOPED_TRACE(lead);
        std::vector<unsigned char> written;
        TrackSpool spool(std::make_unique<Recorded>(&written), {}, true);
        const std::vector<unsigned char> sound(100, 7);
        spool.append(sound.data(), sound.size());
        std::this_thread::sleep_for(50ms);
        // Nothing reaches the sink while held.
        spool.append(sound.data(), sound.size());
        spool.release(lead);
        spool.release(999);  // only the first release counts
        spool.append(sound.data(), sound.size());
        spool.finish();
        ASSERT_EQ(written.size(), lead + 300);
        for (std::size_t i = 0; i < written.size(); ++i) {
            ASSERT_EQ(written[i], i < lead ? 0 : 7) << i;
        }
    }
}

// A spool that was never released still writes everything at the end (a
// start rolled back, a writer used on its own).
TEST(TrackSpool, HeldSoundIsWrittenAtTheEndWhenNeverReleased) {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> closed{false};
    struct Counting : TrackSink {
        std::atomic<std::uint64_t>* bytes;
        std::atomic<bool>* closed;
        Counting(std::atomic<std::uint64_t>* b, std::atomic<bool>* c) : bytes(b), closed(c) {}
        void write(const void*, std::size_t n) override { *bytes += n; }
        void close() override { *closed = true; }
    };
    TrackSpool spool(std::make_unique<Counting>(&bytes, &closed), {}, true);
    const std::vector<unsigned char> sound(64, 1);
    spool.append(sound.data(), sound.size());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(bytes.load(), 0u);
    spool.finish();
    EXPECT_EQ(bytes.load(), 64u);
    EXPECT_TRUE(closed.load());
}

// Small chunks are written in batches, not one write each, and still reach
// the disk while the track runs (not only at the end).
TEST(TrackSpool, SmallChunksGoToTheDiskInBatchesWhileTheTrackRuns) {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> writes{0};
    struct Counting : TrackSink {
        std::atomic<std::uint64_t>* bytes;
        std::atomic<int>* writes;
        Counting(std::atomic<std::uint64_t>* b, std::atomic<int>* w) : bytes(b), writes(w) {}
        void write(const void*, std::size_t n) override {
            *bytes += n;
            ++*writes;
        }
        void close() override {}
    };
    TrackSpool spool(std::make_unique<Counting>(&bytes, &writes), {});
    const std::vector<unsigned char> chunk(64, 3);
    for (int i = 0; i < 100; ++i) {
        spool.append(chunk.data(), chunk.size());
        std::this_thread::sleep_for(1ms);
    }
    const auto deadline = Clock::now() + 5s;
    while (bytes.load() < 6400 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(bytes.load(), 6400u) << "written before the end";
    EXPECT_LT(writes.load(), 20) << "not one write per chunk";
    // A whole batch at once goes the same way.
    const std::vector<unsigned char> big(TrackSpool::WAKE_BYTES, 5);
    spool.append(big.data(), big.size());
    const auto soon = Clock::now() + 5s;
    while (bytes.load() < 6400 + big.size() && Clock::now() < soon) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(bytes.load(), 6400 + big.size());
    spool.finish();
}
