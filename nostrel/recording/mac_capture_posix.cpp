// The process side of the macOS capture back end: record processes with
// their reader threads, the stop protocol, and the one-shot commands.
#include <signal.h>

#include <QString>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "nostrel/recording/mac_capture.h"
#include "nostrel/recording/mac_capture_answers.h"
#include "nostrel/system/child_process.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"

#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace fs = std::filesystem;
using tolvern::Json;

namespace nostrel::mac_capture {

namespace {

// Output is UTF-8; bytes that are not are replaced.
std::string as_utf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

// A wait in seconds, in its shortest form: "15", "0.2".
std::string seconds(milliseconds wait) {
    if (wait.count() % 1000 == 0) {
        return std::to_string(wait.count() / 1000);
    }
    // Without a precision, to_chars writes the shortest text that reads back as the same number,
    // with a dot in any locale: 1500 ms gives "1.5". It adds no terminator, so the string is cut
    // at the returned end.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, wait.count() / 1000.0).ptr;
    return std::string(buffer, end);
}

std::string no_answer(milliseconds wait) {
    return "Помощник записи не ответил за " + seconds(wait) + " с";
}

std::string version_of(const Окружение& окружение) {
    return окружение.версия ? окружение.версия() : версия_системы();
}

fs::path helper_of(const Окружение& окружение) {
    return окружение.помощник.empty() ? найти_помощника() : окружение.помощник;
}

// Runs a one-shot command and returns its answer object.
Json одна_команда(const Окружение& окружение, const std::vector<std::string>& args,
                  milliseconds срок) {
    // The version is checked before the helper is looked for, so an old system is refused for its
    // version even when the helper is missing as well.
    if (!версия_подходит(version_of(окружение))) {
        throw CaptureError(СТАРАЯ_СИСТЕМА);
    }
    const fs::path helper = helper_of(окружение);
    child::Result result;
    try {
        result = child::run(helper, args, срок);
    } catch (const child::TimedOut&) {
        throw CaptureError(no_answer(срок));
    } catch (const child::StartError& e) {
        throw CaptureError(std::string("Не удалось запустить помощник записи: ") + e.what());
    }
    Json answer;
    try {
        answer = tolvern::json_parse(as_utf8(result.output));
    } catch (const std::exception&) {
        throw CaptureError("Не удалось понять ответ помощника записи");
    }
    // An empty object counts as no answer, just like a list or a bare value.
    if (!answer.is_object() || answer.empty()) {
        throw CaptureError("Не удалось понять ответ помощника записи");
    }
    // This comes before the exit code check: a helper that prints an "error" and ends with code 1
    // is reported by its own text, and the bare code is named only when the answer explains
    // nothing.
    if (const auto error = answer.find("error"); error != answer.end()) {
        throw CaptureError("Не удалось выполнить команду помощника записи: " +
                           tolvern::json_to_text(*error));
    }
    if (result.code != 0) {
        throw CaptureError("Помощник записи завершился с кодом " + std::to_string(result.code));
    }
    return answer;
}

}  // namespace

// Shared between one record process's reader thread and its Помощник. The
// reader holds it (and the process) by shared pointer, so a reader that stop
// stopped waiting for still finds both alive, while the Помощник and whoever
// gave the callback may be gone.
struct Помощник::Общее {
    // Set before the helper is told to stop. The reader looks at it once the output has ended, to
    // tell a requested end from one the helper made by itself.
    std::atomic<bool> стоп{false};

    // The one-place hand-over of the first event, and the reader's end.
    std::mutex m;
    std::condition_variable cv;
    std::optional<Json> первое;
    bool кончил = false;

    // The level callback; cleared by stop before it lets the reader go.
    std::mutex обратный_m;
    // Guarded by обратный_m, which stays locked while the callback runs. Stop therefore waits for
    // a running call to return, and a callback must not call остановить itself, as it would wait
    // for a lock its own thread holds.
    std::function<void(double)> обратный;

    mutable std::mutex ошибка_m;
    std::optional<std::string> ошибка;

    // Every text goes to the journal, but only the first is kept for ошибка(), because later ones
    // are often consequences of it.
    void записать(const std::string& text) {
        tolvern::journal::error(КОМПОНЕНТ, "Помощник записи: " + text);
        std::lock_guard lock(ошибка_m);
        if (!ошибка) {
            ошибка = text;
        }
    }

    std::string текст_ошибки() const {
        std::lock_guard lock(ошибка_m);
        return ошибка.value_or("");
    }

    void отдать(Json event) {
        std::lock_guard lock(m);
        if (!первое) {
            первое = std::move(event);
        }
        cv.notify_all();
    }

    void закончить() {
        std::lock_guard lock(m);
        кончил = true;
        cv.notify_all();
    }

    // Returns a copy of the first event, or nothing when the time runs out. The end of the reader
    // does not wake this wait, so the reader has to hand over some event on every path, even if
    // the helper printed none.
    std::optional<Json> ждать_первое(milliseconds wait) {
        std::unique_lock lock(m);
        cv.wait_for(lock, wait, [&] { return первое.has_value(); });
        return первое;
    }

    bool ждать_конца(milliseconds wait) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, wait, [&] { return кончил; });
    }

    // Checks the value and calls back under one lock, so stop cannot clear the callback between
    // the two. An exception from the callback becomes a recorded problem instead of ending the
    // reader thread. Recording waits until the lock is released.
    void уровень(const Json& event) {
        std::string problem;
        {
            std::lock_guard lock(обратный_m);
            if (!обратный) {
                return;
            }
            try {
                if (const auto value = answers::уровень(event, problem)) {
                    обратный(*value);
                }
            } catch (const std::exception& e) {
                problem = e.what();
            } catch (...) {
                problem = "неизвестная ошибка";
            }
        }
        if (!problem.empty()) {
            записать("Не удалось получить уровень звука: " + problem);
        }
    }
};

namespace {

// The reader thread of one record process.
void читать(std::shared_ptr<Помощник::Общее> общее, std::shared_ptr<child::Process> процесс,
            milliseconds ждать_код) {
    bool было_первое = false;
    try {
        child::LineReader lines(*процесс);
        while (auto line = lines.next()) {
            Json event = проверить_строку(as_utf8(*line));
            // Copied out first, because the event itself may be moved away by the hand-over below
            // while its kind is still needed.
            const std::string kind = event.at("event").get<std::string>();
            if (!было_первое) {
                было_первое = true;
                общее->отдать(std::move(event));
                // A first event other than "started" means a failed start. The reader leaves
                // without judging the exit code, so the helper's own message is not followed by a
                // second error about its ending; запустить then stops the process.
                if (kind != "started") {
                    общее->закончить();
                    return;
                }
                continue;
            }
            if (kind == "level") {
                общее->уровень(event);
            } else if (kind == "error") {
                const auto message = event.find("message");
                const bool has_text = message != event.end() && message->is_string() &&
                                      !message->get<std::string>().empty();
                общее->записать(has_text ? message->get<std::string>() : "Запись оборвалась");
            }
        }
        // The output can close shortly before the process ends, hence the wait for the code.
        // Without a stop request any end is an error, even code 0; after one, only a nonzero code
        // is. A code that does not come after a stop request is left to остановить, which does its
        // own waiting.
        const auto code = процесс->wait_for(ждать_код);
        if (!общее->стоп) {
            общее->записать(code ? "Помощник записи завершился сам с кодом " + std::to_string(*code)
                                 : std::string("Помощник записи закрыл вывод, но не завершился"));
        } else if (code && *code != 0) {
            общее->записать("Помощник записи завершился с кодом " + std::to_string(*code));
        }
    } catch (const std::exception& e) {
        общее->записать(std::string("Не удалось прочитать события помощника записи: ") + e.what());
    }
    // запустить may still be waiting for a first event. It gets a made-up "exit" event carrying
    // the error recorded above, so a helper that dies at once is reported right away and not after
    // the whole start timeout.
    if (!было_первое) {
        общее->отдать(Json{{"event", "exit"}, {"message", общее->текст_ошибки()}});
    }
    общее->закончить();
}

}  // namespace

std::string версия_системы() {
#ifdef __APPLE__
    char buffer[64] = {};
    // One byte is held back from the call, so the zeroed buffer stays terminated whatever is
    // written. If the call fails, the result is the same empty text as on other systems.
    std::size_t size = sizeof buffer - 1;
    if (sysctlbyname("kern.osproductversion", buffer, &size, nullptr, 0) == 0) {
        return std::string(buffer);
    }
#endif
    return {};
}

Json запросить_разрешения(const Окружение& окружение) {
    Json answer = одна_команда(окружение, {"permissions", "--request"}, окружение.сроки.разрешения);
    answers::проверить_разрешения(answer);
    return answer;
}

namespace {

std::vector<answers::Устройство> устройства_с_разрешениями(const Окружение& окружение) {
    // Two helper runs, one after the other: with the default waits the caller can be held for 120
    // s and then another 15 s. The refusal check needs both answers, since a denied permission
    // matters only for a kind without devices.
    const Json permissions = запросить_разрешения(окружение);
    const auto devices =
        answers::список_устройств(одна_команда(окружение, {"devices"}, окружение.сроки.устройства));
    answers::нужен_доступ(devices, permissions);
    return devices;
}

}  // namespace

std::vector<Device> all_devices(const Окружение& окружение) {
    std::vector<Device> out;
    for (auto& d : устройства_с_разрешениями(окружение)) {
        out.push_back(std::move(d.device));
    }
    return out;
}

capture::DevicePair find_devices(const Окружение& окружение) {
    return answers::по_умолчанию(устройства_с_разрешениями(окружение));
}

// The shared state exists from the beginning, so ошибка() can be called before the first start.
Помощник::Помощник(Окружение окружение)
    : окружение_(std::move(окружение)), общее_(std::make_shared<Общее>()) {}

Помощник::~Помощник() {
    // A std::thread destroyed while joinable ends the program, so the reader must be joined or let
    // go before the members are destroyed.
    остановить();
}

std::string Помощник::ошибка() const {
    return общее_->текст_ошибки();
}

void Помощник::запустить(const Device& device, const fs::path* файл, bool уровни,
                         std::function<void(double)> обратный) {
    // процесс_ stays set until остановить, even if the helper has ended by itself, so a new start
    // needs a stop first. That also ensures читатель_ is free to take a new thread.
    if (процесс_) {
        throw CaptureError("Запись уже идёт");
    }
    if (!версия_подходит(version_of(окружение_))) {
        throw CaptureError(СТАРАЯ_СИСТЕМА);
    }
    const fs::path helper = helper_of(окружение_);
    const auto kind = ВИД.find(device.kind);
    if (kind == ВИД.end()) {
        throw CaptureError("Неизвестный вид дорожки: " + device.kind);
    }
    std::vector<std::string> args = {"record", "--kind", kind->second};
    // Only a microphone is picked by its index; for system sound the helper gets the kind alone.
    if (device.kind == capture::MICROPHONE) {
        args.insert(args.end(), {"--device", std::to_string(device.index)});
    }
    if (файл) {
        // A bare file name has no folder to create and leaves ec clear; a folder that exists
        // already is no error either.
        std::error_code ec;
        if (файл->has_parent_path()) {
            fs::create_directories(файл->parent_path(), ec);
        }
        if (ec) {
            throw CaptureError("Не удалось создать папку записи: " + ec.message());
        }
        args.insert(args.end(), {"--file", tolvern::path_text(*файл)});
    }
    if (уровни) {
        args.push_back("--levels");
    }

    std::shared_ptr<child::Process> process;
    try {
        process = child::Process::start(helper, args, {.input_pipe = true});
    } catch (const child::StartError& e) {
        throw CaptureError(std::string("Не удалось запустить помощник записи: ") + e.what());
    }
    // A fresh shared state: a reader of an earlier process that was let go
    // keeps writing into its own.
    auto общее = std::make_shared<Общее>();
    // The callback is stored before the reader thread exists, so no lock is needed here.
    общее->обратный = std::move(обратный);
    // Both members are set before the thread is created, so that остановить can end the helper if
    // creating the thread fails; it then finds no joinable reader and skips that part.
    общее_ = общее;
    процесс_ = process;
    try {
        читатель_ = std::thread(читать, общее, process, окружение_.сроки.после_term);
    } catch (const std::system_error& e) {
        остановить();
        throw CaptureError(std::string("Не удалось запустить помощник записи: ") + e.what());
    }

    // Nothing comes back only on a timeout. Stopping a silent helper takes its own waits, so with
    // the defaults a failed start can last about 15 + 10 + 5 + 1 + 1 = 32 s.
    const auto first = общее->ждать_первое(окружение_.сроки.старт);
    if (!first) {
        остановить();
        throw CaptureError(no_answer(окружение_.сроки.старт));
    }
    // The process is stopped before anything is thrown, which keeps the promise that a failed
    // start leaves nothing running. The event's message is preferred, then the first recorded
    // error, then a general text.
    if (first->at("event") != "started") {
        остановить();
        const auto message = first->find("message");
        if (message != first->end() && message->is_string() &&
            !message->get<std::string>().empty()) {
            throw CaptureError(message->get<std::string>());
        }
        const std::string error = ошибка();
        throw CaptureError("Не удалось начать запись с «" + device.name +
                           "»: " + (error.empty() ? "помощник не ответил" : error));
    }
}

void Помощник::остановить() noexcept {
    if (!процесс_) {
        return;
    }
    const auto process = std::move(процесс_);
    процесс_.reset();
    const auto общее = общее_;
    const Сроки& сроки = окружение_.сроки;

    // This must precede the "stop" command: otherwise the reader could see the output end first
    // and record a requested stop as the helper quitting by itself.
    общее->стоп = true;
    {
        // From here on no level reaches the callback's owner, who may be
        // about to go away.
        std::lock_guard lock(общее->обратный_m);
        общее->обратный = nullptr;
    }
    process->write_and_close_input("stop\n");

    // Each step is taken only when the wait before it has run out: by default 10 s after "stop", 5
    // s after SIGTERM and 1 s after SIGKILL. A signal that cannot be sent is recorded, but the
    // next wait and step still follow.
    if (!process->wait_for(сроки.стоп)) {
        tolvern::journal::error(
            КОМПОНЕНТ, "Помощник записи не остановился за " + seconds(сроки.стоп) + " с, снимаем");
        if (const auto e = process->send_signal(SIGTERM); !e.empty()) {
            общее->записать("Не удалось остановить помощник записи: " + e);
        }
        if (!process->wait_for(сроки.после_term)) {
            // SIGKILL cannot be handled, so the helper gets no chance to finish the WAV file.
            общее->записать("Помощник записи пришлось убить: файл дорожки может быть не закрыт");
            if (const auto e = process->send_signal(SIGKILL); !e.empty()) {
                общее->записать("Не удалось остановить помощник записи: " + e);
            }
            if (!process->wait_for(сроки.после_kill)) {
                общее->записать("Помощник записи не завершился даже по kill");
            }
        }
    }

    if (читатель_.joinable()) {
        // Joining only after the reader has reported its end keeps stop from blocking on a read
        // that does not return. The output is closed after the join because the reader uses it
        // until then.
        if (общее->ждать_конца(сроки.чтение)) {
            читатель_.join();
            process->close_output();
        } else {
            // The reader keeps the process and the shared state alive on its
            // own and ends when the output does.
            читатель_.detach();
        }
    }
}

void MacCapture::start(const Device& device, const fs::path& wav) {
    запустить(device, &wav, false, {});
}

void MacListener::start(const Device& device, Callback callback) {
    // Without a file the helper gets no "--file" and only reports levels. The callback runs on the
    // reader thread, not on the caller's.
    запустить(device, nullptr, true, std::move(callback));
}

}  // namespace nostrel::mac_capture
