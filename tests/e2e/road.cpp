/*
 * Sets up one complete environment for end-to-end tests of a recording and checks what arrives at
 * the server. Constructing a Road makes the private folders and tone files, starts the sound
 * daemon and directs sign-in to the test server's issuer; sign_in then stores credentials and
 * settings, and play_tones feeds the devices. Tests follow progress by polling with eventually or
 * by filtering the server's request log. Environment and issuer belong to the whole process, so
 * two Roads alive together would disturb each other.
 */
#include "tests/e2e/road.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "nostrel/records/recordings_store.h"
#include "nostrel/signin/auth.h"
#include "nostrel/signin/login.h"
#include "tests/nostrel/recording/sound_support.h"
#include "tolvern/files.h"
#include "tolvern/oidc.h"

namespace fs = std::filesystem;
using tolvern::Json;

namespace e2e {

namespace {

// `command -v` is built into the shell, hence the detour through sh. The name is pasted into the
// command unquoted, so it must be a plain program name.
bool on_path(const std::string& program) {
    std::string out;
    try {
        return testing_support::run("sh", {"-c", "command -v " + program}, &out) == 0;
    } catch (const std::exception&) {
        // Failing to run the shell at all counts as the program being absent, so the caller gets a
        // reason and not an exception.
        return false;
    }
}

// The tones, long enough for any wait before the recording stops.
constexpr double TONE_SECONDS = 120;

}  // namespace

// Returns the first obstacle found, so after it is removed another one may be reported. The sound
// programs and the Secret Service are needed with or without the widget.
std::string missing_parts(bool widget) {
    if (!fs::exists(testing_support::program("orvanta-devserver"))) {
        return "orvanta-devserver is not built";
    }
    if (widget && !fs::exists(testing_support::program("orvanta-rec-widget"))) {
        return "orvanta-rec-widget is not built";
    }
    if (widget && !fs::exists(testing_support::program("orvanta-rec"))) {
        return "orvanta-rec is not built";
    }
    for (const char* p : {"pulseaudio", "pactl", "paplay", "parecord", "ffmpeg", "ffprobe"}) {
        if (!on_path(p)) {
            return std::string(p) + " is not installed (scripts/install-deps.sh)";
        }
    }
    const char* secrets = std::getenv("ORVANTA_TEST_SECRET_SERVICE");
    if (secrets == nullptr || std::string(secrets) != "1") {
        return "no test Secret Service (run under scripts/with-test-services.sh)";
    }
    return {};
}

// The condition is tested before the clock, so it runs at least once even with zero seconds. It is
// called repeatedly and should be cheap and free of lasting effects.
bool eventually(const std::function<bool()>& done, double seconds) {
    // Fractions count down to the millisecond: 0.5 becomes 500 ms. The steady clock keeps the
    // deadline unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Queued Qt events are handled between checks; with a bare sleep, a condition that depends
        // on a signal or timer in this thread would never become true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

std::string sha256_of(const fs::path& file) {
    QFile f(QString::fromStdString(tolvern::path_text(file)));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads from the open device itself, so a long recording is not loaded into one
    // buffer.
    hash.addData(&f);
    return hash.result().toHex().toStdString();
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes behind each hit, so overlaps are not counted: "aa" occurs twice in
    // "aaaa". The needle must not be empty, since the position would then never advance.
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

Road::Road() {
    fs::create_directories(dir / "data");
    data_env_.emplace("XDG_DATA_HOME", tolvern::path_text(dir / "data"));
    local_env_.emplace("LOCALAPPDATA", std::nullopt);
    fs::create_directories(records());
    fs::create_directories(dir / "zoom");
    // The microphone tone is mono at 44100 Hz, the format recorded() assumes for its track; the
    // system tone is stereo at 48000 Hz.
    testing_support::write_tone_wav(dir / "микрофон-тон.wav", 44100, 1, TONE_SECONDS, MIC_HZ);
    testing_support::write_tone_wav(dir / "система-тон.wav", 48000, 2, TONE_SECONDS, SYSTEM_HZ);
    pulse_.emplace();
    tolvern::oidc::use_issuer(server.issuer());
}

// The daemon goes first, while its folder and the environment still exist. The remaining members
// are destroyed in reverse order of declaration, so `dir` outlives the server and the daemon.
Road::~Road() {
    pulse_.reset();
    tolvern::oidc::use_issuer("");
}

fs::path Road::profile() const {
    return dir / "data" / nostrel::FOLDER;
}

nostrel::Settings Road::sign_in(const std::string& login, bool auto_self) {
    nostrel::Settings current;
    current.server = server.server();

    // The browser: the stand-in's form filled in, then the address it sends
    // the browser back to opened, as a browser would.
    std::stop_source give_up;
    // The browser thread writes this text and the code below reads it after join, so no lock is
    // needed. It is declared before the thread so that it outlives it.
    std::string browser_failure;
    std::jthread browser;
    nostrel::login::Options options;
    options.wait_seconds = 120;
    // The browser gets its own thread and the callback returns at once, leaving login() free to
    // wait for the answer while the form is filled in.
    options.open_browser = [&](const std::string& url) {
        // The address is captured by copy because the reference may be gone once the callback has
        // returned.
        browser = std::jthread([&, url] {
            try {
                testing_devserver::Browser b;
                const std::string back = b.authorize(url, login, "demo");
                const auto page = testing_devserver::get(back);
                if (page.status != 200) {
                    browser_failure = "the callback page answered " + std::to_string(page.status);
                }
            } catch (const std::exception& e) {
                browser_failure = e.what();
                // Stopping the sign-in here spares the test the full 120 seconds of waiting for a
                // browser that has already failed.
                give_up.request_stop();
            }
        });
        return true;
    };
    std::pair<nostrel::Settings, Json> signed_in;
    try {
        signed_in = nostrel::login::login(current, give_up.get_token(), options);
    } catch (const std::exception& e) {
        // Joining before the message is built makes the browser's own error complete, and that is
        // often the real cause.
        if (browser.joinable()) {
            browser.join();
        }
        throw std::runtime_error(std::string("sign-in failed: ") + e.what() +
                                 " / browser: " + browser_failure);
    }
    if (browser.joinable()) {
        browser.join();
    }
    // Even a completed sign-in fails when the callback page did not answer 200.
    if (!browser_failure.empty()) {
        throw std::runtime_error("browser: " + browser_failure);
    }
    nostrel::Settings s = signed_in.first;
    // Both values are set before saving, so the file in the profile and the returned settings
    // agree.
    s.zoom_folder = tolvern::path_text(dir / "zoom");
    s.auto_self = auto_self;
    nostrel::auth::remember(s, signed_in.second);
    nostrel::save(s, settings_file());
    return s;
}

void Road::play_tones() {
    pulse_->play("micfeed", dir / "микрофон-тон.wav");
    pulse_->play("speakers", dir / "система-тон.wav");
}

std::optional<fs::path> Road::folder_of(const std::string& recording_id) const {
    auto found = nostrel::recordings_store::find(records(), recording_id);
    if (!found) {
        return std::nullopt;
    }
    return found->folder;
}

std::string Road::state_of(const fs::path& folder) {
    auto m = nostrel::recordings_store::load(folder);
    // A manifest that cannot be loaded and one without a state both give an empty string, so a
    // test can poll this before the state is written.
    return m ? m->value("state", std::string()) : std::string();
}

bool Road::recorded(const fs::path& wav, double seconds, double within) {
    // The microphone track: 44100 Hz, one 16-bit channel, behind a 44-byte header.
    const auto wanted = static_cast<std::uintmax_t>(44 + seconds * 44100 * 2);
    return eventually(
        [&] {
            std::error_code ec;
            // For a missing file file_size returns the largest possible number, which would pass
            // the comparison; the error code rules that out.
            return fs::file_size(wav, ec) >= wanted && !ec;
        },
        within);
}

std::vector<Json> Road::uploads() {
    std::vector<Json> out;
    for (const Json& e : server.log()) {
        const long status = e.value("status", 0L);
        // The path has to match exactly, so a POST to /meetings/5 is not counted. A 201 counts and
        // a 401 does not; an entry without a status reads as 0 and is left out.
        if (e.value("method", "") == "POST" && e.value("path", "") == "/meetings" &&
            status >= 200 && status < 300) {
            out.push_back(e);
        }
    }
    return out;
}

long long Road::last_seq() {
    // An empty log gives 0. Take this number before an action and pass it to meeting_lists_after
    // to count the requests that followed.
    long long seq = 0;
    for (const Json& e : server.log()) {
        seq = std::max(seq, e.value("seq", 0LL));
    }
    return seq;
}

int Road::meeting_lists_after(long long seq) {
    int n = 0;
    for (const Json& e : server.log(seq)) {
        n += e.value("method", "") == "GET" && e.value("path", "") == "/meetings" ? 1 : 0;
    }
    return n;
}

Json Road::mails() {
    return server.control("GET", "/_test/mails");
}

void Road::process_until(long long meeting_id, const std::string& status) {
    Json r = server.control("POST", "/_test/process",
                            Json{{"meeting_id", meeting_id}, {"until", status}});
    const Json& meetings = r.at("meetings");
    // ASSERT leaves just this function, so the calling test goes on unless it checks for a fatal
    // failure itself.
    ASSERT_EQ(meetings.size(), 1u);
    ASSERT_EQ(meetings[0].value("status", ""), status) << meetings[0];
}

Json Road::meeting(long long meeting_id, const std::string& login) {
    auto r =
        server.api("GET", "/meetings/" + std::to_string(meeting_id), server.access_token(login));
    if (r.status != 200) {
        // Throwing ends the test with the server's answer, where returning an empty object would
        // fail later and less clearly.
        throw std::runtime_error("GET /meetings/" + std::to_string(meeting_id) + ": " +
                                 std::to_string(r.status) + " " + r.body);
    }
    return r.json();
}

fs::path Road::stored_recording(long long meeting_id) const {
    return server.data() / "meetings" / std::to_string(meeting_id) / "recording.opus";
}

void Road::check_channels(const fs::path& opus) {
    using testing_support::tone_db;
    const auto p = testing_support::probe(opus);
    EXPECT_EQ(p.codec, "opus");
    EXPECT_EQ(p.channels, 2);
    const auto pcm = testing_support::decode(opus, 2, 16000);
    // The samples are interleaved, so half their number is the count of frames: more than 32000 at
    // 16000 Hz means over two seconds.
    ASSERT_GT(pcm.size() / 2, 16000u * 2) << "less than two seconds packed";
    const double left_mic = tone_db(pcm, 2, 0, 16000, MIC_HZ);
    const double left_system = tone_db(pcm, 2, 0, 16000, SYSTEM_HZ);
    const double right_mic = tone_db(pcm, 2, 1, 16000, MIC_HZ);
    const double right_system = tone_db(pcm, 2, 1, 16000, SYSTEM_HZ);
    // Comparing the two tones within one channel makes the check independent of volume: -20 dB
    // against -40 dB passes, -20 against -30 does not. Swapped or mixed channels fail.
    EXPECT_GT(left_mic, left_system + 15) << "left is the microphone";
    EXPECT_GT(right_system, right_mic + 15) << "right is the system sound";
}

void Road::check_upload(const Json& upload, const std::vector<std::string>& values,
                        const fs::path& opus) {
    static const std::vector<std::string> names = {"title",  "profile",   "participants", "started",
                                                   "source", "auto_self", "recording_id"};
    std::vector<std::string> got_names;
    std::vector<std::string> got_values;
    // The form is logged as a list of pairs, which keeps the order of sending. `values` must
    // follow the order of `names`.
    for (const Json& pair : upload.at("form")) {
        got_names.push_back(pair.at(0).get<std::string>());
        got_values.push_back(pair.at(1).get<std::string>());
    }
    EXPECT_EQ(got_names, names);
    EXPECT_EQ(got_values, values);
    const Json& files = upload.at("files");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].value("field", ""), "recording");
    EXPECT_EQ(files[0].value("filename", ""), "запись.opus");
    EXPECT_EQ(files[0].value("type", ""), "audio/ogg");
    // Equal hashes show that the server received the packed file byte for byte.
    EXPECT_EQ(files[0].value("sha256", ""), sha256_of(opus));
    EXPECT_FALSE(upload.at("bearer_sha256").is_null()) << "the upload is signed in";
}

}  // namespace e2e
