/*
 * Lets the person pick a microphone and a system-sound device and shows how loud each one is. The
 * device list is read once, in the constructor; начать then opens a listener per device and starts
 * the timer, and a new choice reopens both. Capture threads write into the shared levels_, and the
 * timer copies those numbers into the bars on the UI thread. Position 0 is the microphone and
 * position 1 the system sound in levels_, bars_, picked_ and listeners_ alike. Hiding or
 * destroying the panel stops the listeners.
 */
#include "nostrel/ui/shell/panel_zvuka.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "nostrel/recording/platforma.h"

namespace nostrel::ui {

namespace {

const QString ПОДСКАЗКА = QStringLiteral(
    "Скажите что-нибудь — должна дрогнуть верхняя полоска. Включите видео со звуком — нижняя. "
    "Если нижняя стоит на месте, проверьте выбранные устройства и разрешения на запись звука.");

}  // namespace

// The listener factory is left empty here, and слушать obtains it when listening first needs it,
// so building the panel does not touch it.
PanelZvuka::PanelZvuka(const Settings& settings, QWidget* parent)
    : PanelZvuka(settings, Источники{[] { return платформа::устройства(); }, nullptr}, parent) {}

PanelZvuka::PanelZvuka(const Settings& settings, Источники источники, QWidget* parent)
    : QWidget(parent),
      sources_(std::move(источники)),
      levels_(std::make_shared<std::array<std::atomic<double>, 2>>()) {
    (*levels_)[0] = 0;
    (*levels_)[1] = 0;
    microphones_ = new QComboBox(this);
    systems_ = new QComboBox(this);
    for (auto& bar : bars_) {
        bar = new QProgressBar(this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("когда"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("Микрофон"), microphones_);
    form->addRow(QStringLiteral("Слышно вас"), bars_[0]);
    form->addRow(QStringLiteral("Звук системы"), systems_);
    form->addRow(QStringLiteral("Слышно собеседников"), bars_[1]);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addLayout(form);
    col->addWidget(note_);

    timer_.setInterval(TICK_MS);
    connect(&timer_, &QTimer::timeout, this, &PanelZvuka::показать_уровни);

    try {
        devices_ = sources_.устройства();
    } catch (const capture::CaptureError& e) {
        note_->setText(QString::fromUtf8(e.what()));
        return;
    }
    auto fill = [this](QComboBox* list, const char* kind, const std::string& saved) {
        for (const auto& d : devices_) {
            if (d.kind == kind) {
                // The visible text carries the sample rate, but the item's data is the bare name,
                // which is what settings hold and by_name looks up.
                list->addItem(QString::fromStdString(d.name) + QStringLiteral(" (") +
                                  QString::number(d.rate) + QStringLiteral(" Гц)"),
                              QString::fromStdString(d.name));
            }
        }
        const int i = list->findData(QString::fromStdString(saved));
        // A saved device that is no longer present leaves the list on its first entry. picked_
        // stays false then, so the caller can tell this from a choice the person made.
        if (!saved.empty() && i >= 0) {
            list->setCurrentIndex(i);
        }
    };
    fill(microphones_, capture::MICROPHONE, settings.microphone);
    fill(systems_, capture::SYSTEM, settings.system);
    // Connected only after both lists are filled, since filling changes the current index and
    // would otherwise count as the person's choice and emit changed.
    const std::pair<QComboBox*, int> lists[] = {{microphones_, 0}, {systems_, 1}};
    for (const auto& [list, position] : lists) {
        connect(list, &QComboBox::currentIndexChanged, this, [this, position] {
            picked_[position] = true;
            слушать();
            emit changed();
        });
    }
    note_->setText(ПОДСКАЗКА);
}

PanelZvuka::~PanelZvuka() {
    закрыть();
}

std::pair<std::string, std::string> PanelZvuka::chosen() const {
    return {microphones_->currentData().toString().toStdString(),
            systems_->currentData().toString().toStdString()};
}

void PanelZvuka::начать() {
    // Must be set before слушать, which opens nothing while listening_ is false.
    listening_ = true;
    слушать();
    timer_.start();
}

void PanelZvuka::остановить() {
    timer_.stop();
    listening_ = false;
    закрыть();
}

void PanelZvuka::hideEvent(QHideEvent* event) {
    // However the panel gets hidden, the devices are released; showing it again does not resume
    // listening until начать is called.
    остановить();
    QWidget::hideEvent(event);
}

void PanelZvuka::закрыть() {
    for (auto& [listener, position] : listeners_) {
        // Listeners are stopped before they are destroyed, and the levels are zeroed afterwards so
        // that the next start does not begin with an old reading.
        listener->stop();
    }
    listeners_.clear();
    (*levels_)[0] = 0;
    (*levels_)[1] = 0;
}

void PanelZvuka::слушать() {
    // A change in either list reopens both devices, so no listener of the former choice remains.
    // This comes before the early return, so a call while not listening also leaves nothing open.
    закрыть();
    if (devices_.empty() || !listening_) {
        return;
    }
    // The factory is kept after the first success. If obtaining it throws, it stays empty and the
    // next call tries again.
    if (!sources_.прослушивание) {
        try {
            sources_.прослушивание = платформа::прослушивание();
        } catch (const std::exception& e) {
            note_->setText(QString::fromUtf8(e.what()));
            return;
        }
    }
    const std::pair<QComboBox*, const char*> kinds[] = {{microphones_, capture::MICROPHONE},
                                                        {systems_, capture::SYSTEM}};
    for (int position = 0; position < 2; ++position) {
        const auto [list, kind] = kinds[position];
        const std::string name = list->currentData().toString().toStdString();
        std::unique_ptr<capture::LevelListener> listener;
        // Each device has its own try block, so a microphone that fails to open does not keep the
        // system sound from being heard.
        try {
            capture::Device device = capture::by_name(devices_, name, kind);
            listener = sources_.прослушивание();
            // The shared levels outlive the panel: a late callback on a
            // capture thread only stores a number.
            listener->start(device, [levels = levels_, position](double level) {
                (*levels)[position].store(level, std::memory_order_relaxed);
            });
            listeners_.emplace_back(std::move(listener), position);
        } catch (const std::exception& e) {
            // start may throw after the listener exists. It is not in listeners_ yet, so закрыть
            // would never stop it.
            if (listener) {
                listener->stop();
            }
            note_->setText(QStringLiteral("Не удалось послушать «") + QString::fromStdString(name) +
                           QStringLiteral("»: ") + QString::fromUtf8(e.what()));
        }
    }
}

void PanelZvuka::показать_уровни() {
    for (auto& [listener, position] : listeners_) {
        // Errors that arise after a successful start are polled here, which keeps widget access on
        // the UI thread. The level is zeroed so the bar does not stay at the last loudness before
        // the failure.
        const std::string error = listener->ошибка();
        if (!error.empty()) {
            (*levels_)[position] = 0;
            note_->setText(QString::fromStdString(error));
        }
    }
    for (int i = 0; i < 2; ++i) {
        // Levels run from 0 to 1 and the fraction of a percent is dropped: 0.427 shows as 42.
        // QProgressBar ignores values outside its range, so a level above 1 would leave the bar
        // where it was.
        bars_[i]->setValue(static_cast<int>((*levels_)[i].load() * 100));
    }
}

}  // namespace nostrel::ui
