// What both walks of the road of one recording share: the stand-in server and
// identity provider on free ports, a private PulseAudio daemon with a tone
// for each device, a private profile folder and a sign-in through the
// stand-in's form kept in the credential store as the widget keeps it.
//
//   e2e::Road road;                 // everything started
//   Settings s = road.sign_in();    // ivanova signed in, settings saved
//   road.play_tones();              // 440 Hz into the microphone, 1000 Hz as system sound
//   ...
//   road.check_channels(opus);      // microphone left, system right
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/system/settings.h"
#include "tests/devserver/harness.h"
#include "tests/nostrel/recording/pulse_daemon.h"
#include "tests/support/support.h"
#include "tolvern/json_format.h"

namespace e2e {

// The tone the microphone hears and the tone of the system sound.
inline constexpr double MIC_HZ = 440;
inline constexpr double SYSTEM_HZ = 1000;

// Why the road cannot be walked on this machine, or empty. `widget`: the
// widget program and the command-line client are needed too.
std::string missing_parts(bool widget);

// Turns the event loop until `done` holds; false when `seconds` passed first.
bool eventually(const std::function<bool()>& done, double seconds);

// Lower-case hexadecimal SHA-256 of a file.
std::string sha256_of(const std::filesystem::path& file);

// Occurrences of a text.
std::size_t count(const std::string& text, const std::string& needle);

class Road {
public:
    Road();
    ~Road();
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    testing_support::TempDir dir;
    testing_devserver::DevServer server;

    // The profile: XDG_DATA_HOME of this process and its children.
    std::filesystem::path profile() const;
    std::filesystem::path records() const { return profile() / "Записи"; }
    std::filesystem::path settings_file() const { return profile() / "settings.json"; }
    std::filesystem::path journal_file() const { return profile() / "журнал.txt"; }

    // Signs `login` in through the stand-in's form with the product's own
    // browser sign-in, keeps the refresh token in the credential store
    // (nostrel::auth::remember) and saves the settings to the profile.
    nostrel::Settings sign_in(const std::string& login = "ivanova", bool auto_self = false);

    // Plays the two tones until the end of the road.
    void play_tones();

    // The recording folder whose manifest carries this identifier, or none.
    std::optional<std::filesystem::path> folder_of(const std::string& recording_id) const;
    // A manifest's "state", or empty.
    static std::string state_of(const std::filesystem::path& folder);
    // Waits (at most `within` seconds) until the microphone track holds `seconds` of sound.
    static bool recorded(const std::filesystem::path& wav, double seconds, double within);

    // The stand-in's accepted uploads (POST /meetings with a 2xx answer).
    std::vector<tolvern::Json> uploads();
    // Its sequence number of the last logged request.
    long long last_seq();
    // GET /meetings requests logged after `seq`.
    int meeting_lists_after(long long seq);
    // Letters the stand-in "sent".
    tolvern::Json mails();
    // One processing step after another until the meeting has `status`.
    void process_until(long long meeting_id, const std::string& status);
    // The meeting as its owner sees it.
    tolvern::Json meeting(long long meeting_id, const std::string& login = "ivanova");
    // The uploaded file the stand-in keeps for a meeting.
    std::filesystem::path stored_recording(long long meeting_id) const;

    // The packed file: two Opus channels, the microphone's tone left and the
    // system sound's right (gtest expectations).
    static void check_channels(const std::filesystem::path& opus);
    // The form of an upload: the fields in the order sent, the file part.
    static void check_upload(const tolvern::Json& upload, const std::vector<std::string>& values,
                             const std::filesystem::path& opus);

private:
    std::optional<testing_support::ScopedEnv> data_env_;
    std::optional<testing_support::ScopedEnv> local_env_;
    std::optional<testing_support::PulseDaemon> pulse_;
};

}  // namespace e2e
