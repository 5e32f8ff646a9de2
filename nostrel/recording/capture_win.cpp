// The Windows capture back end: WASAPI in shared mode. Every active capture
// endpoint is a microphone; every active render endpoint is a system-sound
// device, recorded through its loopback, which delivers what the device plays.
// The capture endpoints are offered as system-sound sources as well, after
// the render ones, for inputs that carry the computer's sound.
//
// Each writer and listener runs its own capture thread in the COM
// multithreaded apartment; it opens the endpoint, hands every packet of sound
// to its consumer and releases everything when asked to stop. A loopback
// delivers frames only while something plays, so the system track also plays
// silence into the device it records for as long as it runs: the two tracks
// then stay on one clock.
#include <windows.h>
// Defines the property keys below in this file.
#include <initguid.h>
// clang-format off
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/platforma_backend.h"
#include "nostrel/recording/track_spool.h"
#include "nostrel/recording/wav_writer.h"
#include "tolvern/journal.h"

#ifndef E_NOTFOUND
#define E_NOTFOUND HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
#endif

namespace nostrel::wasapi {

using capture::CaptureError;
using capture::Device;

namespace {

constexpr const char* COMPONENT = "capture";
// Frames per buffer asked of the audio engine.
constexpr int CHUNK_FRAMES = 1024;
// How often the capture thread looks for sound when no event comes (a
// loopback on older systems never signals its event).
constexpr DWORD POLL_MS = 10;
// How long a started stream may take to deliver its first packet.
constexpr std::chrono::seconds FIRST_SOUND_WAIT{10};
// The capture buffer holds at least this much: the writer thread may fall
// behind for a moment, the engine must not drop frames meanwhile.
constexpr REFERENCE_TIME MIN_CAPTURE_BUFFER = 2000000;  // 200 ms in 100-ns units
// The silent output's buffer.
constexpr REFERENCE_TIME KEEPALIVE_BUFFER = 1000000;  // 100 ms in 100-ns units

// A COM interface pointer released at the end of its scope.
template <typename T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Com& operator=(Com&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    void reset() {
        if (p_) {
            p_->Release();
            p_ = nullptr;
        }
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Memory the audio engine allocated with CoTaskMemAlloc.
template <typename T>
struct TaskMem {
    T* p = nullptr;
    ~TaskMem() { CoTaskMemFree(p); }
};

std::string utf8(const wchar_t* text) {
    if (!text || !*text) {
        return {};
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The text of a failed call, for the person.
std::string hr_text(HRESULT hr) {
    switch (hr) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
            return "устройство отключено";
        case AUDCLNT_E_DEVICE_IN_USE:
            return "устройство занято другой программой";
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            return "устройство не принимает такой формат звука";
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
            return "служба звука Windows не запущена";
        case E_ACCESSDENIED:
            return "доступ запрещён: проверьте разрешение на микрофон в параметрах "
                   "конфиденциальности Windows";
        case E_NOTFOUND:
            return "устройство не найдено";
        default:
            break;
    }
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        text = utf8(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.')) {
            text.pop_back();
        }
    }
    if (buffer) {
        LocalFree(buffer);
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return text.empty() ? std::string("ошибка ") + code : text + " (" + code + ")";
}

class Failure : public std::runtime_error {
public:
    Failure(HRESULT hr) : std::runtime_error(hr_text(hr)), hr_(hr) {}
    HRESULT code() const { return hr_; }

private:
    HRESULT hr_;
};

void check(HRESULT hr) {
    if (FAILED(hr)) {
        throw Failure(hr);
    }
}

// COM for the calling thread, in the multithreaded apartment.
class Apartment {
public:
    Apartment() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
            throw Failure(hr);
        }
        owned_ = SUCCEEDED(hr);
    }
    ~Apartment() {
        if (owned_) {
            CoUninitialize();
        }
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool owned_ = false;
};

// Runs `body` on a thread of its own with COM ready (the caller's thread may
// be a single-threaded apartment whose objects cannot be shared).
template <typename F>
auto in_apartment(F body) -> decltype(body()) {
    using R = decltype(body());
    std::promise<R> result;
    std::thread worker([&] {
        try {
            Apartment com;
            result.set_value(body());
        } catch (...) {
            result.set_exception(std::current_exception());
        }
    });
    worker.join();
    return result.get_future().get();
}

Com<IMMDeviceEnumerator> enumerator() {
    Com<IMMDeviceEnumerator> e;
    check(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                           __uuidof(IMMDeviceEnumerator), e.put_void()));
    return e;
}

// One endpoint with the device record made of it.
struct Endpoint {
    std::wstring id;
    Device device;
};

std::wstring endpoint_id(IMMDevice* device) {
    TaskMem<wchar_t> id;
    check(device->GetId(&id.p));
    return id.p ? std::wstring(id.p) : std::wstring();
}

std::string friendly_name(IMMDevice* device) {
    Com<IPropertyStore> store;
    check(device->OpenPropertyStore(STGM_READ, store.put()));
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string name;
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR) {
        name = utf8(value.pwszVal);
    }
    PropVariantClear(&value);
    return name;
}

// Every active endpoint: capture endpoints as microphones, then render
// endpoints as system-sound devices; the index is the place in this list.
std::vector<Endpoint> endpoints(IMMDeviceEnumerator* e) {
    std::vector<Endpoint> out;
    const std::pair<EDataFlow, const char*> flows[] = {{eCapture, capture::MICROPHONE},
                                                       {eRender, capture::SYSTEM}};
    for (const auto& [flow, kind] : flows) {
        Com<IMMDeviceCollection> all;
        check(e->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, all.put()));
        UINT count = 0;
        check(all->GetCount(&count));
        for (UINT i = 0; i < count; ++i) {
            Com<IMMDevice> device;
            check(all->Item(i, device.put()));
            Com<IAudioClient> client;
            check(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void()));
            TaskMem<WAVEFORMATEX> mix;
            check(client->GetMixFormat(&mix.p));
            Endpoint ep;
            ep.id = endpoint_id(device.get());
            ep.device.index = static_cast<int>(out.size());
            ep.device.name = friendly_name(device.get());
            ep.device.kind = kind;
            ep.device.rate = static_cast<int>(mix.p->nSamplesPerSec);
            ep.device.channels = std::min<int>(mix.p->nChannels, capture::MAX_CHANNELS);
            out.push_back(std::move(ep));
        }
    }
    // An input may carry the computer's sound too ("Stereo Mix", a virtual
    // cable, a sound server's monitor): offered as a system-sound source after
    // the outputs, recorded as it is. Systems without a loopback client (Wine)
    // have only these.
    const std::size_t inputs =
        static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [](const Endpoint& ep) {
            return ep.device.kind == capture::MICROPHONE;
        }));
    for (std::size_t i = 0; i < inputs; ++i) {
        Endpoint ep = out[i];
        ep.device.index = static_cast<int>(out.size());
        ep.device.kind = capture::SYSTEM;
        out.push_back(std::move(ep));
    }
    return out;
}

// An output endpoint, recorded through its loopback; an input is recorded as it is.
bool is_output(IMMDevice* device) {
    Com<IMMEndpoint> endpoint;
    check(device->QueryInterface(__uuidof(IMMEndpoint), endpoint.put_void()));
    EDataFlow flow = eCapture;
    check(endpoint->GetDataFlow(&flow));
    return flow == eRender;
}

// The endpoint of a device record: by its index when that is still the
// device of that name and kind, otherwise the first of that name and kind.
Com<IMMDevice> open_endpoint(IMMDeviceEnumerator* e, const Device& wanted) {
    const std::vector<Endpoint> all = endpoints(e);
    const Endpoint* found = nullptr;
    for (const Endpoint& ep : all) {
        if (ep.device.kind != wanted.kind || ep.device.name != wanted.name) {
            continue;
        }
        if (ep.device.index == wanted.index) {
            found = &ep;
            break;
        }
        if (!found) {
            found = &ep;
        }
    }
    if (!found) {
        throw Failure(E_NOTFOUND);
    }
    Com<IMMDevice> device;
    check(e->GetDevice(found->id.c_str(), device.put()));
    return device;
}

template <typename F>
auto listing(F body) {
    try {
        return in_apartment(std::move(body));
    } catch (const std::exception& ex) {
        throw CaptureError(std::string("Не удалось перечислить звуковые устройства: ") + ex.what());
    }
}

int track_channels(const Device& d) {
    return std::clamp(d.channels, 1, capture::MAX_CHANNELS);
}

int track_rate(const Device& d) {
    return d.rate > 0 ? d.rate : capture::RATE;
}

}  // namespace

std::vector<Device> all_devices() {
    return listing([] {
        Com<IMMDeviceEnumerator> e = enumerator();
        std::vector<Device> out;
        for (Endpoint& ep : endpoints(e.get())) {
            out.push_back(std::move(ep.device));
        }
        return out;
    });
}

std::vector<Device> find_devices() {
    return listing([] {
        Com<IMMDeviceEnumerator> e = enumerator();
        const std::vector<Endpoint> all = endpoints(e.get());
        std::vector<Device> out;
        for (EDataFlow flow : {eCapture, eRender}) {
            Com<IMMDevice> device;
            HRESULT hr = e->GetDefaultAudioEndpoint(flow, eConsole, device.put());
            if (hr == E_NOTFOUND) {
                continue;  // pick_devices names what is missing
            }
            check(hr);
            const std::wstring id = endpoint_id(device.get());
            for (const Endpoint& ep : all) {
                if (ep.id == id) {
                    out.push_back(ep.device);
                    break;
                }
            }
        }
        return out;
    });
}

// One capture stream on a thread of its own. The consumer gets every packet
// (a null pointer stands for a packet of silence).
class Engine {
public:
    using Consumer = std::function<void(const void* data, std::size_t bytes)>;

    Engine() = default;
    ~Engine() { close(); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Returns once the stream runs. Throws std::runtime_error.
    void open(const Device& device, bool keepalive, Consumer consumer) {
        close();
        device_ = device;
        consumer_ = std::move(consumer);
        keepalive_ = keepalive;
        gaps_ = 0;
        first_seen_ = false;
        {
            std::lock_guard guard(mutex_);
            first_frame_.reset();
        }
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!stop_) {
            throw Failure(HRESULT_FROM_WIN32(GetLastError()));
        }
        std::promise<void> started;
        std::future<void> ready = started.get_future();
        thread_ = std::thread([this, promise = std::move(started)]() mutable { run(promise); });
        try {
            ready.get();
        } catch (...) {
            close();
            throw;
        }
    }

    // Stops the stream and the silent output, releases every resource.
    void close() noexcept {
        if (thread_.joinable()) {
            SetEvent(stop_);
            thread_.join();
        }
        if (stop_) {
            CloseHandle(stop_);
            stop_ = nullptr;
        }
        consumer_ = nullptr;
    }

    bool running() const { return thread_.joinable(); }

    // Waits until the first packet came (or the stream broke) and returns
    // when its first frame was captured. Throws std::runtime_error.
    std::chrono::steady_clock::time_point first_sound() {
        std::unique_lock lock(mutex_);
        const bool came = first_came_.wait_for(
            lock, FIRST_SOUND_WAIT, [this] { return first_frame_.has_value() || !error_.empty(); });
        if (first_frame_) {
            return *first_frame_;
        }
        throw std::runtime_error(came ? error_
                                      : std::string("звук не пришёл за ") +
                                            std::to_string(FIRST_SOUND_WAIT.count()) + " с");
    }

    void record(const std::string& text) {
        tolvern::journal::error(COMPONENT, text);
        {
            std::lock_guard guard(mutex_);
            if (error_.empty()) {
                error_ = text;
            }
        }
        first_came_.notify_all();
    }

    std::string error() const {
        std::lock_guard guard(mutex_);
        return error_;
    }

private:
    void run(std::promise<void>& started) {
        bool told = false;
        try {
            Apartment com;
            Com<IMMDeviceEnumerator> e = enumerator();
            Com<IMMDevice> endpoint = open_endpoint(e.get(), device_);
            const bool loopback = is_output(endpoint.get());

            // The stream in our own format; the engine converts the channels
            // and, when needed, the rate.
            WAVEFORMATEX format{};
            format.wFormatTag = WAVE_FORMAT_PCM;
            format.nChannels = static_cast<WORD>(track_channels(device_));
            format.nSamplesPerSec = static_cast<DWORD>(track_rate(device_));
            format.wBitsPerSample = 16;
            format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
            format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
            const REFERENCE_TIME buffer = std::max<REFERENCE_TIME>(
                MIN_CAPTURE_BUFFER,
                static_cast<REFERENCE_TIME>(2) * CHUNK_FRAMES * 10000000 / format.nSamplesPerSec);

            Com<IAudioClient> input;
            check(
                endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, input.put_void()));
            DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                          AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
            if (loopback) {
                flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;
            }
            check(input->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, buffer, 0, &format, nullptr));
            HANDLE packets = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (!packets) {
                throw Failure(HRESULT_FROM_WIN32(GetLastError()));
            }
            std::unique_ptr<void, decltype(&CloseHandle)> packets_owner(packets, &CloseHandle);
            check(input->SetEventHandle(packets));
            Com<IAudioCaptureClient> reader;
            check(input->GetService(__uuidof(IAudioCaptureClient), reader.put_void()));

            // The silent output into the recorded device.
            Com<IAudioClient> output;
            Com<IAudioRenderClient> writer;
            UINT32 output_frames = 0;
            if (keepalive_) {
                Com<IMMDevice> speaker;
                if (loopback) {
                    check(e->GetDevice(endpoint_id(endpoint.get()).c_str(), speaker.put()));
                } else {
                    check(e->GetDefaultAudioEndpoint(eRender, eConsole, speaker.put()));
                }
                check(speaker->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                        output.put_void()));
                TaskMem<WAVEFORMATEX> mix;
                check(output->GetMixFormat(&mix.p));
                check(output->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, KEEPALIVE_BUFFER, 0, mix.p,
                                         nullptr));
                check(output->GetBufferSize(&output_frames));
                check(output->GetService(__uuidof(IAudioRenderClient), writer.put_void()));
                feed_silence(output.get(), writer.get(), output_frames);
                check(output->Start());
            }
            check(input->Start());
            told = true;
            started.set_value();

            const HANDLE waits[2] = {stop_, packets};
            bool broken = false;
            while (true) {
                DWORD woke = WaitForMultipleObjects(2, waits, FALSE, POLL_MS);
                if (woke == WAIT_OBJECT_0) {
                    break;
                }
                if (broken) {
                    continue;
                }
                try {
                    drain(reader.get(), format.nBlockAlign);
                    if (writer) {
                        feed_silence(output.get(), writer.get(), output_frames);
                    }
                } catch (const Failure& f) {
                    broken = true;
                    record(lost_text(f));
                }
            }
            if (output) {
                output->Stop();
            }
            input->Stop();
            if (gaps_ > 0) {
                tolvern::journal::warning(COMPONENT, "Разрывы в звуке «" + device_.name +
                                                         "» за запись: " + std::to_string(gaps_));
            }
        } catch (const std::exception& ex) {
            if (!told) {
                started.set_exception(std::current_exception());
            } else if (const auto* f = dynamic_cast<const Failure*>(&ex)) {
                record(lost_text(*f));
            } else {
                record("Запись с «" + device_.name + "» оборвалась: " + ex.what());
            }
        }
    }

    // An endpoint that was unplugged or disabled invalidates its stream; the
    // track ends and says which device went away.
    std::string lost_text(const Failure& f) const {
        if (f.code() == AUDCLNT_E_DEVICE_INVALIDATED) {
            return "Устройство «" + device_.name + "» отключилось во время записи";
        }
        return "Запись с «" + device_.name + "» оборвалась: " + f.what();
    }

    void drain(IAudioCaptureClient* reader, std::size_t block) {
        UINT32 waiting = 0;
        check(reader->GetNextPacketSize(&waiting));
        while (waiting > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            UINT64 captured = 0;  // the first frame's performance counter, in 100-ns units
            check(reader->GetBuffer(&data, &frames, &flags, nullptr, &captured));
            if (!first_seen_) {
                first_seen_ = true;
                note_first_frame(captured);
            }
            if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) {
                // The engine dropped sound before this packet: the track is
                // shorter than the time it ran. Told once here, counted at the end.
                if (gaps_++ == 0) {
                    tolvern::journal::warning(
                        COMPONENT, "Разрыв в звуке «" + device_.name + "»: кадры пропали");
                }
            }
            const std::size_t bytes = static_cast<std::size_t>(frames) * block;
            if (consumer_ && bytes > 0) {
                consumer_((flags & AUDCLNT_BUFFERFLAGS_SILENT) ? nullptr : data, bytes);
            }
            check(reader->ReleaseBuffer(frames));
            check(reader->GetNextPacketSize(&waiting));
        }
    }

    // The steady clock counts with the same performance counter: the first
    // frame is as old as the counter has run since it was captured.
    void note_first_frame(UINT64 captured) {
        LARGE_INTEGER now{};
        LARGE_INTEGER frequency{};
        auto moment = std::chrono::steady_clock::now();
        if (captured != 0 && QueryPerformanceCounter(&now) &&
            QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
            const double now_100ns =
                static_cast<double>(now.QuadPart) * 1e7 / static_cast<double>(frequency.QuadPart);
            const double age = std::max(0.0, now_100ns - static_cast<double>(captured));
            moment -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::nanoseconds(static_cast<long long>(age * 100)));
        }
        {
            std::lock_guard guard(mutex_);
            first_frame_ = moment;
        }
        first_came_.notify_all();
    }

    static void feed_silence(IAudioClient* output, IAudioRenderClient* writer, UINT32 frames) {
        UINT32 queued = 0;
        check(output->GetCurrentPadding(&queued));
        const UINT32 room = frames > queued ? frames - queued : 0;
        if (room == 0) {
            return;
        }
        BYTE* data = nullptr;
        check(writer->GetBuffer(room, &data));
        check(writer->ReleaseBuffer(room, AUDCLNT_BUFFERFLAGS_SILENT));
    }

    Device device_;
    Consumer consumer_;
    bool keepalive_ = false;
    long long gaps_ = 0;       // packets that came after a discontinuity; capture thread only
    bool first_seen_ = false;  // capture thread only
    std::condition_variable first_came_;
    std::optional<std::chrono::steady_clock::time_point> first_frame_;  // under mutex_
    HANDLE stop_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string error_;
};

// --- track writer

class WasapiCapture final : public capture::TrackWriter {
public:
    ~WasapiCapture() override {
        try {
            stop();
        } catch (...) {
        }
    }

    void start(const Device& device, const std::filesystem::path& path) override {
        if (engine_ && engine_->running()) {
            throw CaptureError("Не удалось начать запись с «" + device.name + "»: запись уже идёт");
        }
        try {
            auto file = std::make_unique<WavWriter>();
            file->open(path, track_channels(device), track_rate(device));
            engine_ = std::make_unique<Engine>();
            Engine* engine = engine_.get();
            // The capture thread only appends; the file work runs on the
            // spool's own thread.
            // Held until the recorder knows how far this track's first
            // sound lags behind the other's.
            spool_ = std::make_unique<TrackSpool>(
                std::move(file),
                [engine, name = device.name](const std::string& what) {
                    engine->record("Не удалось записать дорожку «" + name + "»: " + what);
                },
                true);
            device_ = device;
            block_ = static_cast<std::uint32_t>(track_channels(device) * 2);
            rate_ = static_cast<std::uint32_t>(track_rate(device));
            levels_ = std::make_unique<capture::TrackLevels>();
            levels_->begin(rate_ * block_);
            // A packet the engine marks silent is digital silence, whatever
            // its bytes hold.
            engine_->open(device, capture::needs_keepalive(device),
                          [spool = spool_.get(), levels = levels_.get()](const void* data,
                                                                         std::size_t bytes) {
                              if (data) {
                                  levels->add(data, bytes);
                              } else {
                                  levels->add_silence(bytes);
                              }
                              spool->append(data, bytes);
                          });
        } catch (const std::exception& ex) {
            spool_.reset();
            engine_.reset();
            throw CaptureError("Не удалось начать запись с «" + device.name + "»: " + ex.what());
        }
    }

    void stop() override {
        if (!engine_) {
            return;
        }
        engine_->close();
        std::string closing;
        if (spool_) {
            try {
                spool_->finish();
            } catch (const std::exception& ex) {
                closing = std::string("Не удалось закрыть дорожку: ") + ex.what();
            }
        }
        std::string problem = engine_->error();
        if (problem.empty()) {
            problem = closing;
        }
        spool_.reset();
        engine_.reset();
        last_error_ = problem;
        if (!problem.empty()) {
            throw CaptureError(problem);
        }
    }

    std::string ошибка() const override { return engine_ ? engine_->error() : last_error_; }

    std::optional<Moment> first_sound() override {
        if (!engine_) {
            return std::nullopt;
        }
        try {
            return engine_->first_sound();
        } catch (const std::exception& ex) {
            throw CaptureError("Не удалось начать запись с «" + device_.name + "»: " + ex.what());
        }
    }

    void begin_with_silence(std::chrono::nanoseconds lead) override {
        if (!spool_) {
            return;
        }
        const long long frames =
            std::max(0LL, std::llround(std::chrono::duration<double>(lead).count() * rate_));
        spool_->release(static_cast<std::size_t>(frames) * block_);
    }

    capture::Hearing hearing() const override {
        return levels_ ? levels_->hearing() : capture::Hearing{};
    }

private:
    Device device_;
    std::uint32_t block_ = 2;
    std::uint32_t rate_ = capture::RATE;
    std::unique_ptr<capture::TrackLevels> levels_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<TrackSpool> spool_;
    std::string last_error_;
};

// --- level listener

class WasapiListener final : public capture::LevelListener {
public:
    ~WasapiListener() override { stop(); }

    void start(const Device& device, Callback callback) override {
        stop();
        engine_ = std::make_unique<Engine>();
        Engine* engine = engine_.get();
        try {
            engine_->open(
                device, false,
                [callback = std::move(callback), engine](const void* data, std::size_t bytes) {
                    try {
                        callback(data ? capture::level(data, bytes) : 0.0);
                    } catch (const std::exception& ex) {
                        engine->record(std::string("Не удалось получить уровень звука: ") +
                                       ex.what());
                    }
                });
        } catch (const std::exception& ex) {
            engine_.reset();
            throw CaptureError("Не удалось послушать «" + device.name + "»: " + ex.what());
        }
    }

    void stop() noexcept override {
        if (engine_) {
            engine_->close();
            last_error_ = engine_->error();
            engine_.reset();
        }
    }

    std::string ошибка() const override { return engine_ ? engine_->error() : last_error_; }

private:
    std::unique_ptr<Engine> engine_;
    std::string last_error_;
};

}  // namespace nostrel::wasapi

// --- what the platform module takes from this back end

namespace nostrel::платформа::back_end {

capture::WriterFactory writers() {
    return [] { return std::make_unique<wasapi::WasapiCapture>(); };
}

capture::ListenerFactory listeners() {
    return [] { return std::make_unique<wasapi::WasapiListener>(); };
}

std::vector<capture::Device> all_devices() {
    return wasapi::all_devices();
}

std::vector<capture::Device> find_devices() {
    return wasapi::find_devices();
}

Разрешения request_permissions() {
    return {};
}

void prepare() {
    // WASAPI is part of the system and opened per track; nothing to make ahead.
}

}  // namespace nostrel::платформа::back_end
