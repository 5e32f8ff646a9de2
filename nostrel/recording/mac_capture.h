// The macOS capture back end. The widget does not touch Core Audio itself:
// the capture helper program "sonatap" records the system sound through a
// Core Audio tap (macOS 14.4 or later) and the microphone through the
// system's audio engine. This module finds the helper, starts it with its
// commands, reads the JSON lines it prints, stops it, and turns every failure
// into a text for the person.
//
// One helper process serves one track or one listening; a recording runs two.
// The code is plain POSIX (mac_capture_posix.cpp), so it runs and is tested
// on Linux against a stand-in helper; only macOS picks it as its back end.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nostrel/recording/capture.h"
#include "tolvern/json_format.h"

namespace nostrel::child {
class Process;
}

namespace nostrel::mac_capture {

using capture::CaptureError;
using capture::Device;
using std::chrono::milliseconds;

// Journal component.
inline constexpr const char* КОМПОНЕНТ = "mac_capture";

// The lowest macOS version on which anything here runs.
inline constexpr const char* МИНИМУМ = "14.4";
inline constexpr const char* ИМЯ_ПОМОЩНИКА = "sonatap";
// May point to the helper (development and tests).
inline constexpr const char* ПЕРЕМЕННАЯ = "MODRIN_CAPTURE_MAC";
// How the helper is built from the source tree, named when it is missing.
inline constexpr const char* КАК_СОБРАТЬ =
    "swift build -c release --package-path sonatap && cp sonatap/.build/release/sonatap "
    "nostrel/bin/sonatap";

// The helper's "--kind" value per device kind.
inline const std::map<std::string, std::string, std::less<>> ВИД = {
    {capture::MICROPHONE, "mic"},
    {capture::SYSTEM, "system"},
};

// Where the person switches a permission on, per device kind.
inline const std::map<std::string, std::string, std::less<>> ГДЕ_ВКЛЮЧИТЬ = {
    {capture::MICROPHONE, "Системные настройки → Конфиденциальность и безопасность → Микрофон"},
    {capture::SYSTEM,
     "Системные настройки → Конфиденциальность и безопасность → Запись звука системы"},
};

inline constexpr const char* СТАРАЯ_СИСТЕМА =
    "Для записи системного звука нужна macOS 14.4 или новее (Core Audio Tap). На более старой "
    "системе возможен только ScreenCaptureKit с разрешением на запись экрана — это решение "
    "владельца, а не программы.";

// Permission states of the helper's answer.
inline constexpr const char* СОСТОЯНИЯ[] = {"granted", "denied", "undetermined", "unknown"};

inline constexpr milliseconds ОЖИДАНИЕ_СТАРТА{15000};
inline constexpr milliseconds ОЖИДАНИЕ_СЕКУНД{10000};
inline constexpr milliseconds ОЖИДАНИЕ_ПОСЛЕ_TERM{5000};
inline constexpr milliseconds ОЖИДАНИЕ_ПОСЛЕ_KILL{1000};
inline constexpr milliseconds ОЖИДАНИЕ_ЧТЕНИЯ{1000};
inline constexpr milliseconds ТАЙМАУТ_УСТРОЙСТВ{15000};
inline constexpr milliseconds ТАЙМАУТ_РАЗРЕШЕНИЙ{120000};

// Every wait of this module; tests shorten them.
struct Сроки {
    milliseconds старт = ОЖИДАНИЕ_СТАРТА;           // first event of a record process
    milliseconds стоп = ОЖИДАНИЕ_СЕКУНД;            // after "stop", before terminating
    milliseconds после_term = ОЖИДАНИЕ_ПОСЛЕ_TERM;  // also: exit code after the output ends
    milliseconds после_kill = ОЖИДАНИЕ_ПОСЛЕ_KILL;
    milliseconds чтение = ОЖИДАНИЕ_ЧТЕНИЯ;  // how long stop waits for the reader thread
    milliseconds устройства = ТАЙМАУТ_УСТРОЙСТВ;
    milliseconds разрешения = ТАЙМАУТ_РАЗРЕШЕНИЙ;
};

// What the module takes from its surroundings.
struct Окружение {
    std::filesystem::path помощник;       // when set, used instead of the search
    std::function<std::string()> версия;  // the system version; default версия_системы
    Сроки сроки;
};

// Whether a macOS version text is МИНИМУМ or later: the first two dot-separated
// parts, parts that are not all digits dropped, padded with zeros.
bool версия_подходит(std::string_view версия);
// The macOS product version, such as "14.4.1"; empty elsewhere.
std::string версия_системы();

// The refusal text for a device kind, with where to switch it on.
std::string отказ(std::string_view kind);

// MODRIN_CAPTURE_MAC when it names an existing file, else "sonatap" in the
// folder "bin" beside the widget's data files. Throws CaptureError.
std::filesystem::path найти_помощника();

// One output line of the record command as an event: an object whose "event"
// is "started", "level", "error" or "stopped". Lines that do not make sense
// become an "error" event with the reason as "message".
tolvern::Json проверить_строку(std::string_view line);

// Asks for both permissions (the system shows its prompts where needed) and
// returns the helper's answer as it came: "microphone" and "system", each one
// of СОСТОЯНИЯ. Blocks up to сроки.разрешения. Throws CaptureError.
tolvern::Json запросить_разрешения(const Окружение& окружение = {});

// Every recording device, in the helper's order, after asking for the
// permissions. Throws CaptureError (also the refusal text of a kind that the
// person denied and that has no device).
std::vector<Device> all_devices(const Окружение& окружение = {});
// The system's default (microphone, system device).
capture::DevicePair find_devices(const Окружение& окружение = {});

// One helper process and its reader thread: the common part of the track
// writer and the level listener. Idle, running from a successful start until
// stop, idle again.
class Помощник {
public:
    explicit Помощник(Окружение окружение = {});
    virtual ~Помощник();  // stops
    Помощник(const Помощник&) = delete;
    Помощник& operator=(const Помощник&) = delete;

    // Says "stop", then terminates and kills a helper that does not end in
    // time, and lets the reader go. Never raises; safe when nothing runs.
    void остановить() noexcept;

    // The first error text of the current (or last) process, or empty.
    // Safe while the reader thread records one.
    std::string ошибка() const;

    bool идёт() const { return процесс_ != nullptr; }

    // What the reader threads share with this object; outlives it when a
    // reader is let go.
    struct Общее;

protected:
    // Starts the record command and waits for its first event. With a file
    // the helper writes the track; with `уровни` it reports levels to the
    // callback. Throws CaptureError; a failed start leaves nothing running.
    void запустить(const Device& device, const std::filesystem::path* файл, bool уровни,
                   std::function<void(double)> обратный);

private:
    Окружение окружение_;
    std::shared_ptr<child::Process> процесс_;
    std::shared_ptr<Общее> общее_;
    std::thread читатель_;
};

// The track writer: the helper writes the device's sound into a WAV file.
class MacCapture final : public capture::TrackWriter, public Помощник {
public:
    explicit MacCapture(Окружение окружение = {}) : Помощник(std::move(окружение)) {}
    void start(const Device& device, const std::filesystem::path& wav) override;
    // Never raises: problems are in ошибка() and the journal.
    void stop() override { остановить(); }
    std::string ошибка() const override { return Помощник::ошибка(); }
};

// The level listener: the helper reports the level of every chunk; refuses
// to start while it listens already.
class MacListener final : public capture::LevelListener, public Помощник {
public:
    explicit MacListener(Окружение окружение = {}) : Помощник(std::move(окружение)) {}
    void start(const Device& device, Callback callback) override;
    void stop() noexcept override { остановить(); }
    std::string ошибка() const override { return Помощник::ошибка(); }
};

}  // namespace nostrel::mac_capture
