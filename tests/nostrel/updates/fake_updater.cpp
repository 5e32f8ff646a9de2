// A stand-in for the macOS updater library with the same four functions, for
// the bridge's tests on Linux. It calls back from a thread of its own, as the
// real one does; the test drives it through the fake_* functions. Built once
// whole and once without kavri_updater_check (ORVANTA_FAKE_NO_CHECK).
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

using BusyFn = int (*)();
using EventFn = void (*)(int, const char*);

std::mutex m;
BusyFn busy = nullptr;
EventFn event = nullptr;
int creates = 0, authorizations = 0, checks = 0, closes = 0;
bool check_running = false;
std::string token;
double seconds = -1;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void kavri_updater_create(BusyFn b, EventFn e) {
    std::lock_guard lock(m);
    busy = b;
    event = e;
    ++creates;
}

__attribute__((visibility("default"))) void kavri_updater_authorize(const char* t, double s) {
    std::lock_guard lock(m);
    token = t ? t : "";
    seconds = s;
    ++authorizations;
}

#ifndef ORVANTA_FAKE_NO_CHECK
__attribute__((visibility("default"))) int kavri_updater_check() {
    std::lock_guard lock(m);
    ++checks;
    if (check_running) {
        return 0;
    }
    check_running = true;  // runs until the test ends it
    return 1;
}
#endif

__attribute__((visibility("default"))) void kavri_updater_close() {
    std::lock_guard lock(m);
    ++closes;
}

// --- for the test ---

struct FakeState {
    int creates, authorizations, checks, closes;
    char token[4096];
    double seconds;
};

__attribute__((visibility("default"))) void fake_updater_state(FakeState* out) {
    std::lock_guard lock(m);
    *out = {creates, authorizations, checks, closes, {}, seconds};
    token.copy(out->token, sizeof out->token - 1);
}

__attribute__((visibility("default"))) void fake_updater_reset() {
    std::lock_guard lock(m);
    creates = authorizations = checks = closes = 0;
    check_running = false;
    token.clear();
    seconds = -1;
}

// Both answer from a thread of the library's own.
__attribute__((visibility("default"))) void fake_updater_event(int kind, const char* text) {
    EventFn e;
    {
        std::lock_guard lock(m);
        e = event;
    }
    std::string copy = text ? text : "";
    const bool null_text = text == nullptr;
    std::thread([e, kind, copy, null_text] {
        if (e) {
            e(kind, null_text ? nullptr : copy.c_str());
        }
    }).join();
}

__attribute__((visibility("default"))) int fake_updater_busy() {
    BusyFn b;
    {
        std::lock_guard lock(m);
        b = busy;
    }
    int answer = -1;
    std::thread([&] { answer = b ? b() : -1; }).join();
    return answer;
}
}
