// A tray on a temporary profile with the fake capture back end, a settable
// monotonic clock and a finish window answered by a script.
#pragma once

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "nostrel/records/recordings_store.h"
#include "nostrel/system/settings.h"
#include "nostrel/ui/shell/finish_window.h"
#include "nostrel/ui/shell/tray.h"
#include "sound_support.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace nostrel;
using nostrel::ui::FinishWindow;
using nostrel::ui::Tray;

namespace tray_bench {

inline std::vector<capture::Device> two_devices() {
    return {{.index = 0, .name = "Микрофон", .kind = capture::MICROPHONE},
            {.index = 1, .name = "Колонки", .kind = capture::SYSTEM}};
}

inline std::string state_of(const fs::path& folder) {
    auto m = recordings_store::load(folder);
    return m ? m->value("state", std::string()) : std::string();
}

// A tray on a temporary profile with the fake capture back end, a settable
// monotonic clock and a finish window answered by a script.
struct Bench {
    testing_support::TempDir dir;
    fs::path records = dir / "Записи";
    fs::path settings_file = dir / "settings.json";
    std::shared_ptr<testing_support::FakePlan> plan = std::make_shared<testing_support::FakePlan>();
    std::shared_ptr<std::chrono::steady_clock::time_point> now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // What the finish window does once shown; empty: cancel.
    std::function<void(FinishWindow&)> answer;
    int windows = 0;
    std::function<std::vector<capture::Device>()> devices = two_devices;
    // The capture back end; empty: the fake one of `plan`.
    capture::WriterFactory writers;
    // The wall clock of recordings and uploads; empty: the real one.
    std::function<QDateTime()> clock;
    // The file the person picks for upload; empty: nothing chosen.
    std::function<QString()> choose = [] { return QString(); };
    std::function<fs::path(const fs::path&, const fs::path&, const fs::path&)> pack =
        [](const fs::path&, const fs::path&, const fs::path& target) {
            testing_support::write_text(target, "opus");
            return target;
        };

    // Last changes to the tray's environment (the updates' platform, ...).
    std::function<void(ui::ОкружениеТрея&)> environment;

    explicit Bench(Settings s = {}) {
        fs::create_directories(records);
        nostrel::save(s, settings_file);
    }

    std::unique_ptr<Tray> make() {
        ui::ОкружениеТрея env;
        env.records = records;
        env.settings_file = settings_file;
        env.захват = writers ? writers : testing_support::fake_writers(plan);
        env.устройства = [this] { return devices(); };
        env.найти_устройства = [this] { return devices(); };
        env.монотонные = [n = now] { return *n; };
        env.часы = clock;
        env.выбрать_файл = [this] { return choose(); };
        env.выйти = [] {};
        env.упаковать = [this](const fs::path& m, const fs::path& s, const fs::path& t) {
            return pack(m, s, t);
        };
        env.окно_завершения = [this](const ui::ЗаказОкна& з) {
            ++windows;
            auto w = std::make_unique<FinishWindow>(з.номер, з.шаблоны, з.выбрать, з.поиск, nullptr,
                                                    з.начало, з.точная_дата, з.автор);
            FinishWindow* raw = w.get();
            QTimer::singleShot(0, raw, [this, raw] {
                if (answer) {
                    answer(*raw);
                } else {
                    raw->reject();
                }
            });
            return w;
        };
        if (environment) {
            environment(env);
        }
        return std::make_unique<Tray>(std::move(env));
    }

    fs::path only_folder() const {
        for (const auto& e : fs::directory_iterator(records)) {
            return e.path();
        }
        return {};
    }
};

}  // namespace tray_bench
