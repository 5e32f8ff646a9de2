/*
 * Drives the sound panel with made-up device lists and listeners, so no sound hardware is needed.
 * The panel takes two functions, one that lists devices and one that makes a listener. Listeners
 * made here report a fixed level for their device and write starts and stops to a shared Listening
 * record, which the tests hold as well. The tests choose devices through the combo boxes, call
 * начать() and then показать_уровни(), and compare the bars, the note and the record. A level
 * reaches its bar when показать_уровни() is called, so that call has to come before the bars are
 * read.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "nostrel/ui/look/zvonok.h"
#include "nostrel/ui/shell/panel_zvuka.h"

using namespace nostrel;
using nostrel::ui::PanelZvuka;

namespace {

// Listeners that report a fixed level per device from a thread of their own,
// as capture threads do; the log tells what was opened and closed.
struct Listening {
    // Keyed by device name. A device with no entry reads as 0, because start() looks it up with
    // operator[]; the headset relies on this below.
    std::map<std::string, double> level;
    std::map<std::string, std::string> error;  // reported while running
    std::vector<std::string> log;
    int running = 0;
};

class TestListener : public capture::LevelListener {
public:
    explicit TestListener(std::shared_ptr<Listening> l) : l_(std::move(l)) {}
    // Stopping here keeps `running` right even when the panel drops a listener without calling
    // stop() first.
    ~TestListener() override { stop(); }
    void start(const capture::Device& device, Callback callback) override {
        // Thrown before anything is counted or logged, so a failed start leaves running_ false and
        // the later stop() does nothing.
        if (device.name == "Сломанный") {
            throw capture::CaptureError("устройство занято");
        }
        name_ = device.name;
        l_->log.push_back("start " + name_);
        ++l_->running;
        running_ = true;
        // The level is read on the calling thread, in the lambda's capture, and the join means the
        // callback has finished before start() returns. The tests therefore need no waiting.
        std::thread([callback, v = l_->level[name_]] { callback(v); }).join();
    }
    void stop() noexcept override {
        // The guard lets an explicit stop() be followed by the destructor with one log line and
        // one decrement.
        if (running_) {
            running_ = false;
            --l_->running;
            l_->log.push_back("stop " + name_);
        }
    }
    // Looked up at the time of the call, so a test can make a listener fail after it has started.
    std::string ошибка() const override {
        auto it = l_->error.find(name_);
        return it == l_->error.end() ? std::string() : it->second;
    }

private:
    std::shared_ptr<Listening> l_;
    std::string name_;
    bool running_ = false;
};

std::vector<capture::Device> devices() {
    return {{.index = 0, .name = "Гарнитура", .kind = capture::MICROPHONE, .rate = 48000},
            {.index = 1, .name = "Встроенный", .kind = capture::MICROPHONE, .rate = 16000},
            {.index = 2, .name = "Колонки", .kind = capture::SYSTEM, .rate = 44100}};
}

PanelZvuka::Источники sources(std::shared_ptr<Listening> l,
                              std::vector<capture::Device> list = devices()) {
    // A new listener for each call, all sharing one record, so the log shows the order across both
    // devices.
    return {[list] { return list; }, [l] { return std::make_unique<TestListener>(l); }};
}

}  // namespace

TEST(SoundPanel, ListsDevicesShowsLevelsAndListensOnlyWhileAsked) {
    auto l = std::make_shared<Listening>();
    l->level = {{"Встроенный", 0.427}, {"Колонки", 0.9}};
    Settings s;
    s.microphone = "Встроенный";
    s.system = "Пропавшие";
    PanelZvuka panel(s, sources(l));
    EXPECT_EQ(panel.микрофоны()->itemText(0), QStringLiteral("Гарнитура (48000 Гц)"));
    EXPECT_EQ(panel.микрофоны()->currentIndex(), 1);
    EXPECT_EQ(panel.системные()->currentIndex(), 0);  // a saved device that is gone
    EXPECT_EQ(panel.chosen(), std::make_pair(std::string("Встроенный"), std::string("Колонки")));
    EXPECT_EQ(l->running, 0);

    panel.начать();
    EXPECT_EQ(l->running, 2);
    panel.показать_уровни();
    // 0.427 is expected as 42, not 43: the percentage is cut, not rounded.
    EXPECT_EQ(panel.уровень_микрофона()->value(), 42);
    EXPECT_EQ(panel.уровень_системы()->value(), 90);

    // Changing the microphone restarts both and tells once.
    QSignalSpy changed(&panel, &PanelZvuka::changed);
    l->log.clear();
    panel.микрофоны()->setCurrentIndex(0);
    EXPECT_EQ(changed.count(), 1);
    // Both old listeners stop before either new one starts, the microphone first in each half.
    EXPECT_EQ(l->log, (std::vector<std::string>{"stop Встроенный", "stop Колонки",
                                                "start Гарнитура", "start Колонки"}));
    panel.показать_уровни();
    EXPECT_EQ(panel.уровень_микрофона()->value(), 0);

    // A running listener's error zeroes its level and shows in the note.
    l->error["Колонки"] = "Нет разрешения на запись звука системы";
    panel.показать_уровни();
    EXPECT_EQ(panel.уровень_системы()->value(), 0);
    EXPECT_EQ(panel.заметка()->text(), QStringLiteral("Нет разрешения на запись звука системы"));

    panel.остановить();
    EXPECT_EQ(l->running, 0);
    EXPECT_FALSE(panel.слушает());
}

TEST(SoundPanel, FailuresGoToTheNote) {
    auto l = std::make_shared<Listening>();
    {
        // No system device: the microphone still listens, the note says why.
        PanelZvuka panel({}, sources(l, {{.name = "Сломанный", .kind = capture::MICROPHONE},
                                         {.name = "Гарнитура", .kind = capture::MICROPHONE}}));
        // With nothing saved the first microphone is chosen, and that is the one whose start()
        // throws.
        panel.начать();
        EXPECT_TRUE(panel.заметка()->text().startsWith(QStringLiteral("Не удалось послушать «")));
        EXPECT_EQ(panel.уровень_системы()->value(), 0);
        panel.микрофоны()->setCurrentIndex(1);
        // The new choice is started without another начать(): the failure did not end the wish to
        // listen. The count is 1 because there is no system device.
        EXPECT_EQ(l->running, 1);
        panel.show();
        panel.hide();  // hiding always stops listening
        EXPECT_EQ(l->running, 0);
    }
    PanelZvuka broken({}, {[]() -> std::vector<capture::Device> {
                               throw capture::CaptureError("Звуковая служба не отвечает");
                           },
                           nullptr});
    EXPECT_EQ(broken.заметка()->text(), QStringLiteral("Звуковая служба не отвечает"));
    EXPECT_EQ(broken.микрофоны()->count(), 0);
    // The listener factory is null here, so with no device chosen начать() must get by without
    // calling it.
    broken.начать();
    EXPECT_EQ(broken.chosen(), std::make_pair(std::string(), std::string()));
}

TEST(Chime, RingsWithAnApplication) {
    EXPECT_TRUE(ui::звонок::позвонить());
}
