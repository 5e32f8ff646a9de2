/*
 * Appended sound collects in waiting_ under the mutex; run, on its own thread, swaps the whole
 * buffer out and writes it with the mutex released, so file work never holds up the capture side.
 * release and finish set the flags that run waits for. A failing sink sets broken_: from then on
 * batches are still taken out of memory but thrown away.
 */
#include "nostrel/recording/track_spool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>

namespace nostrel {

void TrackSink::write_silence(std::size_t bytes) {
    static const std::array<unsigned char, 4096> zeros{};
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, zeros.size());
        write(zeros.data(), n);
        bytes -= n;
    }
}

TrackSpool::TrackSpool(std::unique_ptr<TrackSink> sink, Problem problem, bool held)
    : sink_(std::move(sink)), problem_(std::move(problem)), held_(held) {
    // Last step of construction: run uses the mutex, the flags and the sink at once, so they must
    // exist before the thread starts.
    writer_ = std::thread([this] { run(); });
}

TrackSpool::~TrackSpool() {
    try {
        finish();
    } catch (...) {
    }
}

void TrackSpool::append(const void* data, std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (finishing_) {
            return;
        }
        const std::size_t before = waiting_.size();
        // Counts the new chunk too, so a chunk is taken whole or dropped whole; a buffer of
        // exactly MAX_WAITING is still allowed.
        if (before + bytes > MAX_WAITING) {
            overflow_ = true;  // dropped while the disk stands still
        } else {
            const std::size_t at = waiting_.size();
            waiting_.resize(at + bytes);
            if (data) {
                std::memcpy(waiting_.data() + at, data, bytes);
            } else {
                std::memset(waiting_.data() + at, 0, bytes);
            }
        }
        // Only the chunk that fills a batch wakes the writer; the rest wait
        // for it or for its clock.
        wake = before < WAKE_BYTES && waiting_.size() >= WAKE_BYTES;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void TrackSpool::release(std::size_t lead) {
    {
        std::lock_guard lock(mutex_);
        if (!held_) {
            return;
        }
        held_ = false;
        lead_ = lead;
    }
    wake_.notify_one();
}

void TrackSpool::run() {
    std::vector<unsigned char> batch;
    bool told_overflow = false;
    while (true) {
        bool last = false;
        bool overflow = false;
        std::size_t lead = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, WRITE_EVERY, [this] {
                return finishing_ || (!held_ && (lead_ > 0 || waiting_.size() >= WAKE_BYTES));
            });
            if (held_ && !finishing_) {
                continue;  // kept in memory until released
            }
            // Taken and reset in one step, so the leading silence is written once, ahead of the
            // first batch.
            lead = std::exchange(lead_, 0);
            batch.swap(waiting_);
            waiting_.clear();
            last = finishing_;
            overflow = overflow_;
        }
        if ((lead > 0 || !batch.empty()) && !broken_) {
            try {
                if (lead > 0) {
                    sink_->write_silence(lead);
                }
                if (!batch.empty()) {
                    sink_->write(batch.data(), batch.size());
                }
            } catch (const std::exception& e) {
                broken_ = true;
                tell(e.what());
            }
        }
        batch.clear();
        if (overflow && !told_overflow && !broken_) {
            told_overflow = true;
            tell("диск не успевает за записью, звук пропущен");
        }
        // last was read together with the swap, and append refuses sound once finishing_ is set,
        // so this batch was the final one.
        if (last) {
            return;
        }
    }
}

void TrackSpool::tell(const std::string& what) {
    if (problem_) {
        problem_(what);
    }
}

void TrackSpool::finish() {
    if (finished_) {
        return;
    }
    // Set before anything can throw: if closing the sink fails, the destructor's own finish
    // returns at once instead of closing again.
    finished_ = true;
    {
        std::lock_guard lock(mutex_);
        // Also overrides held_: sound that was never released is written, without leading silence.
        finishing_ = true;
    }
    wake_.notify_one();
    if (writer_.joinable()) {
        writer_.join();
    }
    sink_->close();
}

}  // namespace nostrel
