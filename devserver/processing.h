// Processing of uploaded meetings: queued → transcribing → recognised →
// summarizing → needs_speakers or ready (no_content, failed), with a made-up
// transcript, voices whose samples and clips come from the real upload, and a
// letter holding recognition marks. Runs on its own timer in demo mode, and
// step by step on control calls in test mode.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/api.h"
#include "devserver/app.h"

namespace devserver {

class Processor {
public:
    explicit Processor(App& app);
    ~Processor();
    void start();
    void stop();
    // Nudges the timer thread (a new upload, new names, a changed interval).
    void wake();

    // One step of one meeting; false when it has nothing to do.
    bool step(std::int64_t meeting_id);
    // One step of every meeting in work; the number of meetings that moved.
    int step_all();

    // The directory entry (or employee) a name stands for: {name, company, email} or null.
    tolvern::Json known_person(std::int64_t owner_id, const std::string& name);
    // A WAV clip of the real upload; a voice label picks its channel or track.
    std::string clip(const Meeting& m, double start, double seconds, const std::string& speaker);
    // Runs a job on the timer thread after the given delay.
    void later(int delay_ms, std::function<void()> job);

    // The letter of a meeting by its template (also used for template trials).
    std::string letter(const Meeting& m, const std::string& template_key, std::string& summary);

private:
    void loop();
    void transcribe(Meeting& m);

    App& app_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool woken_ = false;
    std::vector<std::pair<std::int64_t, std::function<void()>>> jobs_;  // due (ms), job
    std::thread thread_;
};

}  // namespace devserver
