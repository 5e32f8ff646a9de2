/*
 * Offers a new version and carries out the update from the user's side. The download window is a
 * state machine kept in the string состояние_: "проверка", "выбор", "загрузка", "готово",
 * "установка", with "ошибка_запуска" when the swap could not be started. The check and the
 * download go through поток::в_потоке; their results come back to callbacks that move the state
 * on, and a running download reaches the window through the shared Связь. The staging folder and
 * the update claim are taken together before a download and dropped together when it fails or the
 * window closes. After a successful hand-over the folder is let go and the claim is kept.
 */
#include "nostrel/ui/updates/okno_obnovleniya.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <mutex>

#include "nostrel/system/app.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/look/stil.h"
#include "tolvern/files.h"
#include "tolvern/journal.h"
#include "tolvern/rounding.h"

namespace fs = std::filesystem;

namespace nostrel::ui {

namespace {

const char* const ЗАГОЛОВОК = "Обновление";
const char* const ЖУРНАЛ = "обновление";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Russian picks the form by the last digit, except that 11 to 14 take "файлов": 21 gives "файл",
// 22 gives "файла", 25, 11 and 112 give "файлов".
QString _файлов(long long число) {
    // These hold the last two digits and the last digit, whatever the names suggest: 112 gives 12
    // and 2, so the 11 to 14 test stops it from becoming "файла".
    const long long сотни = число % 100;
    const long long десятки = число % 10;
    const char* слово = "файлов";
    if (сотни < 11 || сотни > 14) {
        if (десятки == 1) {
            слово = "файл";
        } else if (десятки >= 2 && десятки <= 4) {
            слово = "файла";
        }
    }
    return QString::number(число) + QStringLiteral(" ") + QString::fromUtf8(слово);
}

QString мегабайты(std::uint64_t байт) {
    // Tenths of a megabyte, halves to the even neighbour like every shown figure.
    const long long десятые = tolvern::округлить(static_cast<double>(байт) / 100000.0);
    // The number is put together from integers, so the decimal separator is a point in every
    // locale: 834 tenths give "83" and "4".
    return QString::number(десятые / 10) + QStringLiteral(".") + QString::number(десятые % 10);
}

ПредложениеОбновления::ПредложениеОбновления(const QString& версия, QWidget* родитель)
    : окна::Окно(родитель, QString::fromUtf8(ЗАГОЛОВОК)) {
    setMinimumWidth(440);
    auto* колонка = new QVBoxLayout(this);
    колонка->setSpacing(10);
    auto* заголовок = new QLabel(QStringLiteral("Доступна версия ") + версия, this);
    заголовок->setObjectName(QStringLiteral("заголовок_окна"));
    // Plain text keeps Qt from guessing rich text, so a version holding markup characters is shown
    // as it is.
    заголовок->setTextFormat(Qt::PlainText);
    колонка->addWidget(заголовок);
    auto* пояснение = new QLabel(QStringLiteral("У вас версия ") + q(ВЕРСИЯ()) +
                                     QStringLiteral(". Скачается только изменившееся, программа "
                                                    "перезапустится. Записи и очередь отправки "
                                                    "сохранятся."),
                                 this);
    пояснение->setObjectName(QStringLiteral("когда"));
    пояснение->setTextFormat(Qt::PlainText);
    пояснение->setWordWrap(true);
    колонка->addWidget(пояснение);
    колонка->addSpacing(8);
    auto* ряд = new QHBoxLayout;
    ряд->addStretch(1);
    позже_ = new QPushButton(QStringLiteral("Позже"), this);
    обновить_ = new QPushButton(QStringLiteral("Обновить"), this);
    обновить_->setObjectName(QStringLiteral("главная"));
    обновить_->setDefault(true);
    ряд->addWidget(позже_);
    ряд->addWidget(обновить_);
    колонка->addLayout(ряд);
    connect(позже_, &QPushButton::clicked, this, &QDialog::reject);
    connect(обновить_, &QPushButton::clicked, this, &QDialog::accept);
}

// What the download thread shares with the window: the cancel flag, and the
// window to report progress to for as long as it exists.
struct UpdateWindow::Связь {
    // Atomic because the download polls it without taking the mutex.
    std::atomic<bool> отмена{false};
    // Guards окно. The download holds it for the whole emit, so the window cannot be destroyed
    // between the null test and the signal.
    std::mutex m;
    UpdateWindow* окно = nullptr;
};

UpdateWindow::UpdateWindow(client::Client клиент, std::function<bool()> занято, QWidget* родитель,
                           СредаОбновления среда)
    : QDialog(родитель),
      клиент_(std::move(клиент)),
      занято_(std::move(занято)),
      среда_(std::move(среда)) {
    // СредаОбновления leaves выйти empty by default; filling it here lets _заменить call it
    // without a test.
    if (!среда_.выйти) {
        среда_.выйти = [] { QCoreApplication::quit(); };
    }
    setWindowTitle(QString::fromUtf8(ЗАГОЛОВОК));
    стиль::оформить(this);
    setMinimumWidth(460);
    auto* колонка = new QVBoxLayout(this);
    статус_ = new QLabel(this);
    статус_->setWordWrap(true);
    статус_->setTextFormat(Qt::PlainText);
    колонка->addWidget(статус_);
    полоса_ = new QProgressBar(this);
    // The bar counts thousandths of the download, not bytes, because byte totals may not fit the
    // int it takes.
    полоса_->setRange(0, 1000);
    полоса_->setTextVisible(false);
    полоса_->hide();
    колонка->addWidget(полоса_);
    auto* ряд = new QHBoxLayout;
    ряд->addStretch(1);
    закрыть_ = new QPushButton(QStringLiteral("Закрыть"), this);
    главная_ = new QPushButton(QStringLiteral("Скачать и обновить"), this);
    главная_->setObjectName(QStringLiteral("главная"));
    главная_->setEnabled(false);
    ряд->addWidget(закрыть_);
    ряд->addWidget(главная_);
    колонка->addLayout(ряд);

    connect(закрыть_, &QPushButton::clicked, this, &UpdateWindow::reject);
    connect(главная_, &QPushButton::clicked, this, &UpdateWindow::нажата_главная);
    // The signal is emitted on the download thread. Queued delivery runs _ход in the window's own
    // thread, where widgets may be touched, and lets the emit return at once, so the mutex is not
    // held while the window repaints.
    connect(this, &UpdateWindow::progress, this, &UpdateWindow::_ход, Qt::QueuedConnection);
    // Once a second the finished download asks again whether the program is still busy; the timer
    // starts only in _скачано.
    ожидание_.setInterval(1000);
    connect(&ожидание_, &QTimer::timeout, this, &UpdateWindow::_готовность);
    _проверить();
}

// Taking the mutex waits for a progress report in flight; after that the download sees a null
// window and a set cancel flag. A folder already handed to the script is out of reach here,
// because _заменить has reset загрузка_.
UpdateWindow::~UpdateWindow() {
    if (связь_) {
        std::lock_guard lock(связь_->m);
        связь_->окно = nullptr;
        связь_->отмена = true;
    }
    if (состояние_ != QStringLiteral("установка") && загрузка_) {
        обновление::прибраться(*загрузка_);
    }
}

QString UpdateWindow::статус() const {
    return статус_->text();
}

void UpdateWindow::_статус(const QString& текст) {
    статус_->setText(текст);
}

void UpdateWindow::_проверить() {
    if (!среда_.установлено) {
        _статус(QStringLiteral(
            "Программа запущена из исходников — обновлять нечего. Код меняется гитом."));
        главная_->hide();
        return;
    }
    _статус(QStringLiteral("Проверяю, что изменилось…"));
    // The task works on copies, so it never reads the window's fields from the other thread.
    const client::Client клиент = клиент_;
    const fs::path программа = среда_.программа;
    struct Ответ {
        std::string версия;
        std::vector<обновление::Файл> нужно;
    };
    поток::в_потоке(
        this,
        [клиент, программа] {
            обновление::Опись опись = обновление::Опись::из(клиент.опись_сборки());
            return Ответ{опись.version, обновление::чего_не_хватает(программа, опись)};
        },
        [this](Ответ ответ) {
            // The window may have been closed while the check ran; a late answer must not bring it
            // back to "выбор".
            if (закрыто_) {
                return;
            }
            // With nothing to fetch the state stays "проверка" and the main button stays disabled,
            // so a download cannot be started.
            if (ответ.нужно.empty()) {
                _статус(QStringLiteral("У вас уже всё нужное от версии ") + q(ответ.версия) +
                        QStringLiteral(". Качать нечего."));
                return;
            }
            нужно_ = std::move(ответ.нужно);
            std::uint64_t байт = 0;
            for (const обновление::Файл& файл : нужно_) {
                // An entry without a size adds 0 to the figure shown; скачать refuses such an
                // entry before it fetches anything.
                байт += файл.size.value_or(0);
            }
            состояние_ = QStringLiteral("выбор");
            главная_->setEnabled(true);
            _статус(QStringLiteral("Версия ") + q(ответ.версия) + QStringLiteral(", у вас ") +
                    q(ВЕРСИЯ()) + QStringLiteral(".\n\nСкачать нужно ") +
                    _файлов(static_cast<long long>(нужно_.size())) + QStringLiteral(" — ") +
                    мегабайты(байт) +
                    QStringLiteral(" МБ. Остальное у вас уже есть и заново качаться не будет. "
                                   "После загрузки программа перезапустится сама."));
        },
        [this](std::exception_ptr ошибка) {
            if (закрыто_) {
                return;
            }
            _статус(QStringLiteral("Не удалось узнать, что обновлять: ") +
                    q(поток::текст_ошибки(ошибка)));
        });
}

// One button serves two steps: the first download and the retry of a failed restart. In any other
// state a press does nothing.
void UpdateWindow::нажата_главная() {
    if (состояние_ == QStringLiteral("ошибка_запуска")) {
        _заменить();
    } else if (состояние_ == QStringLiteral("выбор")) {
        _скачать();
    }
}

// Order matters: busy check, claim, staging folder, and only then the change of state. A failure
// before that point leaves "выбор", so the button can be pressed again.
void UpdateWindow::_скачать() {
    if (занято_ && занято_()) {
        _статус(QStringLiteral("Завершите запись или отправку файла перед обновлением."));
        return;
    }
    // The command line may be installing right now: both write the same script.
    auto захват = обновление::занять_обновление();
    if (!захват) {
        _статус(QStringLiteral("Обновление уже выполняется."));
        return;
    }
    try {
        загрузка_ = обновление::новая_папка_загрузки(среда_.временная);
    } catch (const std::exception& e) {
        tolvern::journal::exception(ЖУРНАЛ, "Не удалось подготовить загрузку обновления");
        окна::предупредить(this, QString::fromUtf8(ЗАГОЛОВОК),
                           QStringLiteral("Не удалось подготовить загрузку: ") + q(e.what()));
        return;
    }
    захват_.emplace(std::move(*захват));
    состояние_ = QStringLiteral("загрузка");
    // Each attempt gets its own Связь, so a cancel meant for one download cannot stop the next.
    // The task holds a shared pointer and can read the flag even after the window is gone.
    связь_ = std::make_shared<Связь>();
    связь_->окно = this;
    главная_->setEnabled(false);
    полоса_->setValue(0);
    полоса_->show();
    _статус(QStringLiteral("Начинаю загрузку…"));
    закрыть_->setText(QStringLiteral("Отменить"));

    const client::Client клиент = клиент_;
    const std::vector<обновление::Файл> нужно = нужно_;
    const fs::path куда = *загрузка_;
    const std::shared_ptr<Связь> связь = связь_;
    поток::в_потоке(
        this,
        [клиент, нужно, куда, связь] {
            обновление::скачать(
                клиент, нужно, куда,
                [связь](std::uint64_t получено, std::uint64_t всего, const std::string& путь) {
                    std::lock_guard lock(связь->m);
                    if (связь->окно) {
                        emit связь->окно->progress(получено, всего, q(путь));
                    }
                },
                [связь] { return связь->отмена.load(); });
        },
        [this] { _скачано(); }, [this](std::exception_ptr e) { _не_скачано(e); });
}

// Reports are queued and may arrive after the download ended or was cancelled; without this test
// they would overwrite "Останавливаю загрузку…" or a later message.
void UpdateWindow::_ход(quint64 получено, quint64 всего, const QString& путь) {
    if (состояние_ != QStringLiteral("загрузка") || !связь_ || связь_->отмена) {
        return;
    }
    // Share in thousandths: 41700000 of 83400000 gives 500. A total of zero leaves 0 instead of
    // dividing by it.
    long long доля = 0;
    if (всего > 0) {
        доля = std::min<long long>(1000, tolvern::округлить(1000.0 * static_cast<double>(получено) /
                                                            static_cast<double>(всего)));
    }
    полоса_->setValue(static_cast<int>(доля));
    _статус(QStringLiteral("Скачиваю ") + путь + QStringLiteral("\nПолучено ") +
            мегабайты(получено) + QStringLiteral(" из ") + мегабайты(всего) +
            QStringLiteral(" МБ"));
}

void UpdateWindow::_скачано() {
    // A cancel may come after the last byte was written, when the download itself no longer
    // notices it; it still counts as a cancel.
    if ((связь_ && связь_->отмена) || закрыто_) {
        _закрыть_совсем();
        return;
    }
    полоса_->setValue(1000);
    состояние_ = QStringLiteral("готово");
    закрыть_->setText(QStringLiteral("Отменить обновление"));
    // Tries the swap at once. The state is still "готово" afterwards only if the program was busy,
    // and only then is the timer needed.
    _готовность();
    if (состояние_ == QStringLiteral("готово")) {
        ожидание_.start();
    }
}

// The folder and the claim go first, before any return, so every outcome leaves room for a new
// attempt. A cancel is known either by the flag or by the exception type, and closes the window
// without an error message.
void UpdateWindow::_не_скачано(std::exception_ptr ошибка) {
    if (загрузка_) {
        обновление::прибраться(*загрузка_);
        загрузка_.reset();
    }
    захват_.reset();
    bool отменено = связь_ && связь_->отмена;
    try {
        std::rethrow_exception(ошибка);
    } catch (const обновление::Отменено&) {
        отменено = true;
    } catch (...) {
    }
    if (отменено) {
        _закрыть_совсем();
        return;
    }
    if (закрыто_) {
        return;
    }
    // нужно_ is kept, so a retry fetches the same list without a new check.
    состояние_ = QStringLiteral("выбор");
    полоса_->hide();
    главная_->setEnabled(true);
    закрыть_->setText(QStringLiteral("Закрыть"));
    _статус(QStringLiteral("Не удалось скачать обновление. Повторите попытку."));
    окна::предупредить(this, QString::fromUtf8(ЗАГОЛОВОК),
                       QStringLiteral("Не удалось скачать: ") + q(поток::текст_ошибки(ошибка)) +
                           QStringLiteral("\n\nПрограмма осталась прежней версии, ничего не "
                                          "сломалось."));
}

void UpdateWindow::_готовность() {
    if (состояние_ != QStringLiteral("готово")) {
        return;
    }
    if (занято_ && занято_()) {
        _статус(
            QStringLiteral("Файлы готовы. Жду завершения записи или отправки файла, затем "
                           "перезапущу программу автоматически."));
        return;
    }
    _заменить();
}

// Reached from _готовность in "готово" and from the button in "ошибка_запуска". The button path
// has not asked whether the program is busy, so the question is put here too.
void UpdateWindow::_заменить() {
    if (состояние_ != QStringLiteral("готово") && состояние_ != QStringLiteral("ошибка_запуска")) {
        return;
    }
    if (занято_ && занято_()) {
        _статус(QStringLiteral("Завершите запись или отправку файла перед перезапуском."));
        return;
    }
    if (!загрузка_) {
        return;
    }
    // Set before the script is started, so that a timer tick or a press meanwhile finds neither
    // accepted state and cannot start a second swap.
    состояние_ = QStringLiteral("установка");
    ожидание_.stop();
    главная_->setEnabled(false);
    try {
        среда_.применить(среда_.программа, *загрузка_);
    } catch (const std::exception& e) {
        tolvern::journal::exception(ЖУРНАЛ, "Помощник обновления не запустился");
        // загрузка_ and захват_ stay set, so the retry uses the files already fetched and no other
        // update can begin in between.
        состояние_ = QStringLiteral("ошибка_запуска");
        _статус(QStringLiteral(
            "Не удалось перезапустить программу. Файлы сохранены для повторной попытки."));
        главная_->setText(QStringLiteral("Повторить перезапуск"));
        главная_->setEnabled(true);
        закрыть_->setText(QStringLiteral("Закрыть"));
        окна::предупредить(this, QString::fromUtf8(ЗАГОЛОВОК),
                           QStringLiteral("Не удалось обновить: ") + q(e.what()));
        return;
    }
    // The staging folder belongs to the script now; the lock stays taken
    // until the program has gone.
    загрузка_.reset();
    // Set before the dialog ends: a close event that follows then skips _закрыть_совсем, which
    // would release the claim.
    закрыто_ = true;
    QDialog::accept();
    среда_.выйти();
}

// During a download this only asks for a stop. The window stays until _скачано or _не_скачано runs
// and closes it, so the folder is not removed under a file being written. Escape comes here too,
// through QDialog.
void UpdateWindow::reject() {
    if (состояние_ == QStringLiteral("загрузка")) {
        if (связь_) {
            связь_->отмена = true;
        }
        закрыть_->setEnabled(false);
        _статус(QStringLiteral("Останавливаю загрузку…"));
        return;
    }
    _закрыть_совсем();
}

// закрыто_ is set first so that late callbacks see it. The base reject is called directly, since
// the override would lead back here.
void UpdateWindow::_закрыть_совсем() {
    закрыто_ = true;
    ожидание_.stop();
    if (загрузка_) {
        обновление::прибраться(*загрузка_);
        загрузка_.reset();
    }
    захват_.reset();
    QDialog::reject();
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // The title bar cross acts like the cancel button while a download runs: the event is refused
    // and the window closes later by itself.
    if (состояние_ == QStringLiteral("загрузка")) {
        event->ignore();
        reject();
        return;
    }
    event->accept();
    if (!закрыто_) {
        _закрыть_совсем();
    }
}

}  // namespace nostrel::ui
