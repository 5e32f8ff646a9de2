#include "nostrel/recording/pulse_linux.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "nostrel/recording/platforma_backend.h"
#include "nostrel/recording/pulse_api_linux.h"
#include "nostrel/recording/track_spool.h"
#include "nostrel/recording/wav_writer.h"
#include "tolvern/journal.h"

namespace nostrel::pulse {

using capture::CaptureError;
using capture::Device;

namespace {

constexpr const char* COMPONENT = "capture";
constexpr const char* CLIENT_NAME = "Orvanta Rec";
// How long the sound server may take to answer one request.
constexpr std::chrono::milliseconds ANSWER_WAIT{10000};

std::string wait_text() {
    return "звуковой сервер не ответил за " + std::to_string(ANSWER_WAIT.count() / 1000) + " с";
}

// One connection to the sound server, served by a main loop on its own thread.
class Connection {
public:
    Connection() {
        loop_ = pulse_api().threaded_mainloop_new();
        if (!loop_) {
            throw std::runtime_error("не удалось создать цикл событий PulseAudio");
        }
        context_ =
            pulse_api().context_new(pulse_api().threaded_mainloop_get_api(loop_), CLIENT_NAME);
        if (!context_) {
            pulse_api().threaded_mainloop_free(loop_);
            throw std::runtime_error("не удалось создать подключение к PulseAudio");
        }
        pulse_api().context_set_state_callback(context_, &Connection::on_state, this);
        // Never start a sound server of our own: the session's server is the one
        // that hears the microphone and plays the call.
        if (pulse_api().context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pulse_api().threaded_mainloop_start(loop_) < 0) {
            std::string text = failure();
            release();
            throw std::runtime_error(text);
        }
        Lock lock(*this);
        bool ready =
            wait([this] { return pulse_api().context_get_state(context_) == PA_CONTEXT_READY; });
        if (!ready) {
            std::string text =
                pulse_api().context_get_state(context_) == PA_CONTEXT_CONNECTING ||
                        pulse_api().context_get_state(context_) == PA_CONTEXT_AUTHORIZING ||
                        pulse_api().context_get_state(context_) == PA_CONTEXT_SETTING_NAME
                    ? "нет связи со звуковым сервером: " + wait_text()
                    : failure();
            lock.unlock();
            release();
            throw std::runtime_error(text);
        }
    }

    ~Connection() { release(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }

    class Lock {
    public:
        explicit Lock(Connection& c) : loop_(c.loop_) { pulse_api().threaded_mainloop_lock(loop_); }
        ~Lock() { unlock(); }
        void unlock() {
            if (loop_) {
                pulse_api().threaded_mainloop_unlock(loop_);
                loop_ = nullptr;
            }
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: waits until `done` holds, the connection breaks or
    // the time-out passes. True when `done` holds.
    bool wait(const std::function<bool()>& done) {
        bool timed_out = false;
        struct Alarm {
            Connection* self;
            bool* flag;
        } alarm{this, &timed_out};
        pa_time_event* event = pulse_api().context_rttime_new(
            context_,
            pulse_api().rtclock_now() + static_cast<pa_usec_t>(ANSWER_WAIT.count()) * 1000,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* a = static_cast<Alarm*>(data);
                *a->flag = true;
                pulse_api().threaded_mainloop_signal(a->self->loop_, 0);
            },
            &alarm);
        bool result = false;
        while (true) {
            if (done()) {
                result = true;
                break;
            }
            const pa_context_state_t state = pulse_api().context_get_state(context_);
            if (!PA_CONTEXT_IS_GOOD(state) || timed_out) {
                break;
            }
            pulse_api().threaded_mainloop_wait(loop_);
        }
        if (event) {
            pulse_api().threaded_mainloop_get_api(loop_)->time_free(event);
        }
        return result;
    }

    // Waits for an operation started with the lock held; cancels it on failure.
    bool finish(pa_operation* op, const bool& done) {
        if (!op) {
            return false;
        }
        bool ok = wait([&] { return done; });
        if (!ok) {
            pulse_api().operation_cancel(op);
        }
        pulse_api().operation_unref(op);
        return ok;
    }

    // The text of the last failure, or of a broken connection.
    std::string failure() const {
        int code = pulse_api().context_errno(context_);
        if (code == PA_OK) {
            code = PA_ERR_CONNECTIONTERMINATED;
        }
        return std::string("звуковой сервер PulseAudio: ") + pulse_api().strerror(code);
    }

    void signal() { pulse_api().threaded_mainloop_signal(loop_, 0); }

    // Still connected (a server that went away leaves the context failed).
    bool good() {
        Lock lock(*this);
        return pulse_api().context_get_state(context_) == PA_CONTEXT_READY;
    }

private:
    static void on_state(pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }

    void release() {
        if (!loop_) {
            return;
        }
        pulse_api().threaded_mainloop_lock(loop_);
        if (context_) {
            pulse_api().context_set_state_callback(context_, nullptr, nullptr);
            pulse_api().context_disconnect(context_);
            pulse_api().context_unref(context_);
            context_ = nullptr;
        }
        pulse_api().threaded_mainloop_unlock(loop_);
        pulse_api().threaded_mainloop_stop(loop_);
        pulse_api().threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Connections made ahead of need: loading libpulse (which brings its codec
// and D-Bus libraries) and greeting the sound server can take more than a
// second on a busy machine, and a recording must not lose that second. A
// connection opens no device (no microphone light comes on); a stream or a
// listing takes one from here, and a listing gives it back.
class Prepared {
public:
    static constexpr std::size_t KEEP = 2;  // the two tracks of a recording

    static Prepared& instance() {
        // Made after libpulse's table, so that it goes (and its connections
        // with it) before the table at exit.
        static Prepared p((pulse_api(), 0));
        return p;
    }

    // A connection to the server the environment names now that still
    // stands, or a new one. Throws std::runtime_error.
    std::unique_ptr<Connection> take() {
        const std::string server = named_server();
        while (true) {
            Kept kept;
            {
                std::lock_guard guard(mutex_);
                if (ready_.empty()) {
                    break;
                }
                kept = std::move(ready_.back());
                ready_.pop_back();
            }
            // One made for another server (PULSE_SERVER changed) is let go.
            if (kept.server == server && kept.connection->good()) {
                return std::move(kept.connection);
            }
        }
        return std::make_unique<Connection>();
    }

    // Keeps a connection made while the environment named `server`.
    void give_back(std::unique_ptr<Connection> c, const std::string& server) {
        if (!c || !c->good()) {
            return;
        }
        std::unique_ptr<Connection> spare;
        {
            std::lock_guard guard(mutex_);
            if (ready_.size() < KEEP) {
                ready_.push_back({server, std::move(c)});
            } else {
                spare = std::move(c);  // closed outside the lock
            }
        }
    }

    void fill() {
        const std::string server = named_server();
        while (true) {
            {
                std::lock_guard guard(mutex_);
                if (ready_.size() >= KEEP) {
                    return;
                }
            }
            give_back(std::make_unique<Connection>(), server);
        }
    }

    // The server a new connection reaches: the environment's, or the
    // session's default.
    static std::string named_server() {
        const char* server = std::getenv("PULSE_SERVER");
        return server ? server : "";
    }

private:
    explicit Prepared(int) {}

    struct Kept {
        std::string server;
        std::unique_ptr<Connection> connection;
    };
    std::mutex mutex_;
    std::vector<Kept> ready_;
};

// One source as the server describes it.
struct Source {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;         // the server's own name, used to connect
    std::string description;  // what the person sees
    bool monitor = false;
    int rate = 0;
    int channels = 0;
};

Device as_device(const Source& s) {
    Device d;
    d.index = static_cast<int>(s.index);
    d.name = s.description.empty() ? s.name : s.description;
    d.kind = s.monitor ? capture::SYSTEM : capture::MICROPHONE;
    d.rate = std::min(s.rate, MAX_RATE);
    d.channels = std::min(s.channels, capture::MAX_CHANNELS);
    return d;
}

// What the server says about its sources and defaults. Lock held.
struct Overview {
    std::vector<Source> sources;
    std::string default_source;
    std::string default_sink_monitor;  // the server's name of the default sink's monitor
};

std::vector<Source> list_sources(Connection& c) {
    struct State {
        std::vector<Source> list;
        bool done = false;
        Connection* c;
    } state{{}, false, &c};
    pa_operation* op = pulse_api().context_get_source_info_list(
        c.context(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* st = static_cast<State*>(data);
            if (eol != 0 || !info) {
                st->done = true;
                st->c->signal();
                return;
            }
            if (info->sample_spec.channels < 1 || info->sample_spec.rate < 1) {
                return;
            }
            Source s;
            s.index = info->index;
            s.name = info->name ? info->name : "";
            s.description = info->description ? info->description : "";
            s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            s.rate = static_cast<int>(info->sample_spec.rate);
            s.channels = info->sample_spec.channels;
            st->list.push_back(std::move(s));
        },
        &state);
    if (!c.finish(op, state.done)) {
        throw std::runtime_error(op ? c.failure() : "не удалось спросить список устройств");
    }
    return state.list;
}

Overview overview(Connection& c) {
    Overview o;
    struct Names {
        std::string source;
        std::string sink;
        bool done = false;
        Connection* c;
    } names{{}, {}, false, &c};
    pa_operation* op = pulse_api().context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* n = static_cast<Names*>(data);
            if (info) {
                n->source = info->default_source_name ? info->default_source_name : "";
                n->sink = info->default_sink_name ? info->default_sink_name : "";
            }
            n->done = true;
            n->c->signal();
        },
        &names);
    if (!c.finish(op, names.done)) {
        throw std::runtime_error(c.failure());
    }
    o.default_source = names.source;
    if (!names.sink.empty()) {
        struct Sink {
            std::string monitor;
            bool done = false;
            Connection* c;
        } sink{{}, false, &c};
        op = pulse_api().context_get_sink_info_by_name(
            c.context(), names.sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto* s = static_cast<Sink*>(data);
                if (eol == 0 && info && info->monitor_source_name) {
                    s->monitor = info->monitor_source_name;
                    return;
                }
                if (eol != 0) {
                    s->done = true;
                    s->c->signal();
                }
            },
            &sink);
        // A default output that vanished meanwhile simply has no monitor.
        if (!c.finish(op, sink.done) &&
            !PA_CONTEXT_IS_GOOD(pulse_api().context_get_state(c.context()))) {
            throw std::runtime_error(c.failure());
        }
        o.default_sink_monitor = sink.monitor;
    }
    o.sources = list_sources(c);
    return o;
}

template <typename F>
auto listing(F&& body) {
    try {
        const std::string server = Prepared::named_server();
        std::unique_ptr<Connection> c = Prepared::instance().take();
        auto result = [&] {
            Connection::Lock lock(*c);
            return body(*c);
        }();
        Prepared::instance().give_back(std::move(c), server);
        return result;
    } catch (const std::exception& e) {
        throw CaptureError(std::string("Не удалось перечислить звуковые устройства: ") + e.what());
    }
}

std::string start_failure(const Device& d, const std::string& error) {
    return "Не удалось начать запись с «" + d.name + "»: " + error;
}

}  // namespace

std::vector<Device> all_devices() {
    return listing([](Connection& c) {
        std::vector<Device> out;
        for (const Source& s : list_sources(c)) {
            out.push_back(as_device(s));
        }
        return out;
    });
}

std::vector<Device> find_devices() {
    return listing([](Connection& c) {
        const Overview o = overview(c);
        std::vector<Device> out;
        const Source* microphone = nullptr;
        for (const Source& s : o.sources) {
            if (!s.monitor && s.name == o.default_source) {
                microphone = &s;
            }
        }
        if (!microphone) {
            for (const Source& s : o.sources) {
                if (!s.monitor) {
                    microphone = &s;
                    break;
                }
            }
        }
        if (microphone) {
            out.push_back(as_device(*microphone));
        }
        for (const Source& s : o.sources) {
            if (s.monitor && s.name == o.default_sink_monitor) {
                out.push_back(as_device(s));
                break;
            }
        }
        return out;
    });
}

// One record stream on its own connection; hands every chunk to a consumer
// on the loop's thread (a null pointer stands for a gap of silence).
class Stream {
public:
    using Consumer = std::function<void(const void* data, std::size_t bytes)>;

    Stream() = default;
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Returns once the server delivers sound. Throws std::runtime_error.
    void open(const Device& device, int rate, int channels, const char* title, Consumer consumer) {
        close();
        device_ = device.name;
        consumer_ = std::move(consumer);
        {
            std::lock_guard guard(mutex_);
            error_.clear();
        }
        closing_ = false;
        first_frame_ = 0;
        bytes_per_second_ =
            static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(channels) * 2;
        connection_ = Prepared::instance().take();
        Connection& c = *connection_;
        Connection::Lock lock(c);
        const std::string source = resolve(c, device);

        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = static_cast<std::uint32_t>(rate);
        spec.channels = static_cast<std::uint8_t>(channels);
        pa_channel_map map;
        pulse_api().channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pulse_api().stream_new(c.context(), title, &spec, &map);
        if (!stream_) {
            throw std::runtime_error(c.failure());
        }
        pulse_api().stream_set_state_callback(stream_, &Stream::on_state, this);
        pulse_api().stream_set_read_callback(stream_, &Stream::on_read, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(CHUNK_FRAMES * pulse_api().frame_size(&spec));
        // Never follow the sound server to another device: when this one goes
        // away, the track must end with an error rather than go on with
        // whatever the server picks instead (the system sound, as often as not).
        if (pulse_api().stream_connect_record(
                stream_, source.c_str(), &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) <
            0) {
            throw std::runtime_error(c.failure());
        }
        bool ready = c.wait([this] {
            pa_stream_state_t s = pulse_api().stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!ready) {
            throw std::runtime_error(wait_text());
        }
        if (pulse_api().stream_get_state(stream_) != PA_STREAM_READY) {
            throw std::runtime_error(c.failure());
        }
    }

    void close() noexcept {
        if (!connection_) {
            return;
        }
        closing_ = true;
        {
            Connection::Lock lock(*connection_);
            if (stream_) {
                pulse_api().stream_set_state_callback(stream_, nullptr, nullptr);
                pulse_api().stream_set_read_callback(stream_, nullptr, nullptr);
                pulse_api().stream_disconnect(stream_);
                pulse_api().stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        // Ends the loop's thread: no consumer call runs after this.
        connection_.reset();
        consumer_ = nullptr;
    }

    // Keeps the first problem; every one goes to the journal.
    void record(const std::string& text) {
        tolvern::journal::error(COMPONENT, text);
        std::lock_guard guard(mutex_);
        if (error_.empty()) {
            error_ = text;
        }
    }

    std::string error() const {
        std::lock_guard guard(mutex_);
        return error_;
    }

    bool running() const { return connection_ != nullptr; }

    // Waits for the first sound of an opened stream; returns when its first
    // frame was captured. Throws std::runtime_error.
    std::chrono::steady_clock::time_point first_sound() {
        if (!connection_) {
            throw std::runtime_error("запись не идёт");
        }
        Connection& c = *connection_;
        Connection::Lock lock(c);
        const bool came = c.wait([this] {
            return first_frame_.load() != 0 ||
                   !PA_STREAM_IS_GOOD(pulse_api().stream_get_state(stream_));
        });
        if (first_frame_.load() != 0) {
            return std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(first_frame_.load()));
        }
        if (!came) {
            throw std::runtime_error("звук не пришёл: " + wait_text());
        }
        const std::string problem = error();
        throw std::runtime_error(problem.empty() ? c.failure() : problem);
    }

private:
    // The server's name of the device: by its number when that still is the
    // device of that name, otherwise the first source of that name and kind
    // (numbers change when devices come and go).
    static std::string resolve(Connection& c, const Device& device) {
        const bool monitor = device.kind == capture::SYSTEM;
        std::optional<std::string> by_name;
        for (const Source& s : list_sources(c)) {
            const std::string shown = s.description.empty() ? s.name : s.description;
            if (s.monitor != monitor || shown != device.name) {
                continue;
            }
            if (s.index == static_cast<std::uint32_t>(device.index)) {
                return s.name;
            }
            if (!by_name) {
                by_name = s.name;
            }
        }
        if (!by_name) {
            throw std::runtime_error("устройство не найдено");
        }
        return *by_name;
    }

    static void on_state(pa_stream* s, void* data) {
        auto* self = static_cast<Stream*>(data);
        const pa_stream_state_t state = pulse_api().stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !self->closing_ &&
            self->ready_seen(s)) {
            // The connection still stands: the server killed this stream
            // because its device went away.
            if (PA_CONTEXT_IS_GOOD(pulse_api().context_get_state(self->connection_->context()))) {
                self->record("Устройство «" + self->device_ + "» отключилось во время записи");
            } else {
                self->record("Запись с «" + self->device_ +
                             "» оборвалась: " + self->connection_->failure());
            }
        }
        self->connection_->signal();
    }

    // Failures before the stream was ready are the business of open().
    bool ready_seen(pa_stream* s) {
        if (pulse_api().stream_get_state(s) == PA_STREAM_READY) {
            started_ = true;
        }
        return started_;
    }

    static void on_read(pa_stream* s, std::size_t, void* data) {
        auto* self = static_cast<Stream*>(data);
        self->started_ = true;
        if (self->first_frame_.load(std::memory_order_relaxed) == 0) {
            // What waits now was captured over the time it lasts: its first
            // frame is that much older than this moment.
            const std::uint64_t waiting = pulse_api().stream_readable_size(s);
            const auto age = std::chrono::nanoseconds(
                self->bytes_per_second_ ? waiting * 1000000000ull / self->bytes_per_second_ : 0);
            const auto first = std::chrono::steady_clock::now() -
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
            self->first_frame_.store(
                std::max<std::chrono::steady_clock::rep>(1, first.time_since_epoch().count()));
            self->connection_->signal();
        }
        while (pulse_api().stream_readable_size(s) > 0) {
            const void* chunk = nullptr;
            std::size_t bytes = 0;
            if (pulse_api().stream_peek(s, &chunk, &bytes) < 0) {
                self->record("Запись с «" + self->device_ +
                             "» оборвалась: " + self->connection_->failure());
                return;
            }
            if (bytes == 0) {
                return;
            }
            if (self->consumer_) {
                self->consumer_(chunk, bytes);
            }
            pulse_api().stream_drop(s);
        }
    }

    std::unique_ptr<Connection> connection_;
    pa_stream* stream_ = nullptr;
    Consumer consumer_;
    std::string device_;
    std::atomic<bool> closing_{false};
    bool started_ = false;  // touched only on the loop's thread
    std::uint64_t bytes_per_second_ = 0;
    // When the first frame was captured (steady clock ticks); 0: not yet.
    std::atomic<std::chrono::steady_clock::rep> first_frame_{0};
    mutable std::mutex mutex_;
    std::string error_;
};

namespace {

int track_rate(const Device& d) {
    return d.rate > 0 ? std::min(d.rate, MAX_RATE) : capture::RATE;
}

int track_channels(const Device& d) {
    return std::clamp(d.channels, 1, capture::MAX_CHANNELS);
}

}  // namespace

void prepare() {
    try {
        Prepared::instance().fill();
    } catch (const std::exception& e) {
        throw CaptureError(std::string("Звуковой сервер не готов: ") + e.what());
    }
}

// --- track writer

PulseCapture::PulseCapture() = default;
PulseCapture::~PulseCapture() {
    try {
        stop();
    } catch (...) {
    }
}

void PulseCapture::start(const Device& device, const std::filesystem::path& path) {
    if (stream_ && stream_->running()) {
        throw CaptureError(start_failure(device, "запись уже идёт"));
    }
    device_ = device;
    auto file = std::make_unique<WavWriter>();
    try {
        file->open(path, track_channels(device), track_rate(device));
    } catch (const std::exception& e) {
        throw CaptureError(start_failure(device, e.what()));
    }
    file_ = file.get();
    stream_ = std::make_unique<Stream>();
    Stream* stream = stream_.get();
    // Held until the recorder knows how far this track's first sound lags
    // behind the other's.
    spool_ = std::make_unique<TrackSpool>(
        std::move(file),
        [stream, name = device.name](const std::string& what) {
            stream->record("Не удалось записать дорожку «" + name + "»: " + what);
        },
        true);
    block_ = static_cast<std::uint32_t>(track_channels(device) * 2);
    rate_ = static_cast<std::uint32_t>(track_rate(device));
    levels_ = std::make_unique<capture::TrackLevels>();
    levels_->begin(rate_ * block_);
    try {
        stream_->open(
            device, track_rate(device), track_channels(device), device.kind.c_str(),
            [spool = spool_.get(), levels = levels_.get()](const void* data, std::size_t bytes) {
                if (data) {
                    levels->add(data, bytes);
                } else {
                    levels->add_silence(bytes);
                }
                spool->append(data, bytes);
            });
    } catch (const std::exception& e) {
        stream_->close();  // no sound reaches the spool after this
        spool_.reset();
        file_ = nullptr;
        stream_.reset();
        throw CaptureError(start_failure(device, e.what()));
    }
}

void PulseCapture::stop() {
    if (!stream_) {
        return;
    }
    stream_->close();
    std::string closing;
    if (spool_) {
        try {
            spool_->finish();
        } catch (const std::exception& e) {
            closing = std::string("Не удалось закрыть дорожку: ") + e.what();
        }
        if (file_->full()) {
            tolvern::journal::warning(COMPONENT, "Дорожка достигла наибольшего размера WAV");
        }
    }
    // Problems of the stream and of the writer thread come first.
    std::string problem = stream_->error();
    if (problem.empty()) {
        problem = closing;
    }
    keep_error_ = problem;
    spool_.reset();
    file_ = nullptr;
    stream_.reset();
    if (!problem.empty()) {
        throw CaptureError(problem);
    }
}

std::string PulseCapture::ошибка() const {
    return stream_ ? stream_->error() : keep_error_;
}

std::optional<capture::TrackWriter::Moment> PulseCapture::first_sound() {
    if (!stream_) {
        return std::nullopt;
    }
    try {
        return stream_->first_sound();
    } catch (const std::exception& e) {
        throw CaptureError(start_failure(device_, e.what()));
    }
}

void PulseCapture::begin_with_silence(std::chrono::nanoseconds lead) {
    if (!spool_) {
        return;
    }
    const auto frames = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(
               std::llround(std::chrono::duration<double>(lead).count() * rate_)));
    spool_->release(static_cast<std::size_t>(frames) * block_);
}

capture::Hearing PulseCapture::hearing() const {
    return levels_ ? levels_->hearing() : capture::Hearing{};
}

// --- level listener

PulseListener::PulseListener() = default;
PulseListener::~PulseListener() {
    stop();
}

void PulseListener::start(const Device& device, Callback callback) {
    stop();
    stream_ = std::make_unique<Stream>();
    Stream* stream = stream_.get();
    try {
        stream_->open(
            device, track_rate(device), track_channels(device), "уровень",
            [callback = std::move(callback), stream](const void* data, std::size_t bytes) {
                try {
                    callback(data ? capture::level(data, bytes) : 0.0);
                } catch (const std::exception& e) {
                    stream->record(std::string("Не удалось получить уровень звука: ") + e.what());
                }
            });
    } catch (const std::exception& e) {
        stream_.reset();
        throw CaptureError("Не удалось послушать «" + device.name + "»: " + e.what());
    }
}

void PulseListener::stop() noexcept {
    if (stream_) {
        stream_->close();
        last_error_ = stream_->error();
        stream_.reset();
    }
}

std::string PulseListener::ошибка() const {
    return stream_ ? stream_->error() : last_error_;
}

}  // namespace nostrel::pulse

// --- what the platform module takes from this back end

namespace nostrel::платформа::back_end {

capture::WriterFactory writers() {
    return [] { return std::make_unique<pulse::PulseCapture>(); };
}

capture::ListenerFactory listeners() {
    return [] { return std::make_unique<pulse::PulseListener>(); };
}

std::vector<capture::Device> all_devices() {
    return pulse::all_devices();
}

std::vector<capture::Device> find_devices() {
    return pulse::find_devices();
}

Разрешения request_permissions() {
    return {};
}

void prepare() {
    pulse::prepare();
}

}  // namespace nostrel::платформа::back_end
