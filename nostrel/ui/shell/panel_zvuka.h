// The sound check: which microphone and which system-sound device are
// recorded, with the live level of both. It listens only while it is shown
// (between начать and остановить), so that the microphone is not opened each
// time the settings open.
#pragma once

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "nostrel/recording/capture.h"
#include "nostrel/system/settings.h"

class QComboBox;
class QLabel;
class QProgressBar;

namespace nostrel::ui {

class PanelZvuka : public QWidget {
    Q_OBJECT

public:
    static constexpr int TICK_MS = 100;

    // The devices and the listeners of the system; tests give their own.
    struct Источники {
        std::function<std::vector<capture::Device>()> устройства;
        capture::ListenerFactory прослушивание;
    };

    explicit PanelZvuka(const Settings& settings, QWidget* parent = nullptr);
    PanelZvuka(const Settings& settings, Источники источники, QWidget* parent = nullptr);
    ~PanelZvuka() override;

    void начать();
    void остановить();
    // (microphone name, system device name) selected now; empty without a list.
    std::pair<std::string, std::string> chosen() const;
    // Whether the person changed each list (microphone, system) since the
    // panel was built: a list only looked at still stands for what was saved
    // (nothing saved: the system's default device), not for its first entry.
    std::pair<bool, bool> изменены() const { return {picked_[0], picked_[1]}; }
    bool слушает() const { return listening_; }

    QComboBox* микрофоны() const { return microphones_; }
    QComboBox* системные() const { return systems_; }
    QProgressBar* уровень_микрофона() const { return bars_[0]; }
    QProgressBar* уровень_системы() const { return bars_[1]; }
    QLabel* заметка() const { return note_; }
    // One display step, as the timer does it.
    void показать_уровни();

signals:
    void changed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void слушать();
    void закрыть();

    Источники sources_;
    std::vector<capture::Device> devices_;
    std::array<bool, 2> picked_{};
    QComboBox* microphones_;
    QComboBox* systems_;
    std::array<QProgressBar*, 2> bars_{};
    QLabel* note_;
    QTimer timer_;
    bool listening_ = false;
    // Written on capture threads, read on the UI thread.
    std::shared_ptr<std::array<std::atomic<double>, 2>> levels_;
    std::vector<std::pair<std::unique_ptr<capture::LevelListener>, int>> listeners_;
};

}  // namespace nostrel::ui
