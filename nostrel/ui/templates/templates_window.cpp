/*
 * Builds and runs the dialogs that list summary templates, have a model compose or amend one, and
 * try one out on a past meeting. The table window keeps its own copy of the server's list and
 * refills the table from it after a change. Composing and amending share one request routine,
 * which runs the call off the window and sorts the answer by whether the window is still there to
 * receive it. A dialog hands its template back through a stored value, so the opener reads it
 * after exec() returns and before the dialog leaves scope. A successful composing or amending
 * leads on to the offer of a trial.
 */
#include "nostrel/ui/templates/templates_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "nostrel/system/potok.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/stil.h"
#include "tolvern/journal.h"

namespace nostrel::ui {

namespace {

constexpr std::string_view COMPONENT = "шаблоны";

// The length is passed explicitly because a string_view need not end in a zero byte.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The way back from q(): toStdString() gives UTF-8, so text survives the round trip between
// widgets and the client.
std::string s(const QString& text) {
    return text.toStdString();
}

// Plain text is forced because QLabel otherwise guesses the format, and a template name or
// description containing tags would be rendered as markup. The style goes into the object name,
// which a Qt style sheet can select by; nullptr leaves the name unset.
QLabel* надпись(const QString& text, QWidget* parent, const char* style = nullptr,
                bool wrap = true) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    if (style != nullptr) {
        label->setObjectName(QString::fromUtf8(style));
    }
    return label;
}

QPushButton* кнопка(const QString& text, QWidget* parent, const char* style = nullptr) {
    auto* b = new QPushButton(text, parent);
    if (style != nullptr) {
        b->setObjectName(QString::fromUtf8(style));
    }
    // Inside a QDialog push buttons are auto-default, so Enter in the name field would press one
    // of them and could start a request or close the window.
    b->setAutoDefault(false);
    return b;
}

// The comment (when any), an empty line, and the template in words.
QString итог_модели(const шаблоны::Готовый& готовый) {
    QString text = q(шаблоны::описание_шаблона(готовый.шаблон));
    if (!готовый.комментарий.empty()) {
        text.prepend(q(готовый.комментарий) + QStringLiteral("\n\n"));
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------- the model's windows

ОкноМодели::ОкноМодели(client::Client клиент, QWidget* parent, const QString& заголовок)
    : окна::Окно(parent, заголовок), клиент_(std::move(клиент)) {}

// Has to be called before the request starts: спросить_модель() takes a copy of the function at
// that moment, and a later change does not touch a request already running. A null owner or an
// empty function switches the notice off. The owner is held as a plain pointer, so it must still
// be alive when the request starts.
void ОкноМодели::когда_без_окна(QObject* владелец, std::function<void()> что) {
    владелец_ = владелец;
    без_окна_ = std::move(что);
}

// accept(), reject(), Escape and the title bar's close button all end up here, so one check covers
// each way of leaving. A normal success does not count as abandoned, since the wait has been ended
// before accept() is called.
void ОкноМодели::done(int result) {
    if (ждёт_) {
        // Closed while the model works: the request goes on, its answer is
        // no longer this window's.
        брошено_ = true;
    }
    окна::Окно::done(result);
}

// Locks the window, sends the request to the background and returns at once; the outcome arrives
// later in one of the two callbacks below. The callers check ждёт() first, because the two flags
// describe a single request and a second one running alongside would overwrite them.
void ОкноМодели::спросить_модель(std::function<tolvern::Json(const client::Client&)> запрос,
                                 Ждать ждать, std::function<void(шаблоны::Готовый)> готово,
                                 std::function<void(QString)> не_вышло) {
    ждёт_ = true;
    // Cleared for each request: a window closed during an earlier one would otherwise have the new
    // answer treated as abandoned too.
    брошено_ = false;
    ждать(true);
    // The answer is bound to the opener when it wants to hear of a request
    // that outlived this window, else to this window alone.
    QObject* context = this;
    // One helper object per request, made a child of the opener. It outlives a dialog that sits on
    // the opener's stack, and it is destroyed together with the opener, which is what keeps the
    // notice from running for an opener that is gone.
    QPointer<QObject> заказ;
    std::function<void()> без_окна;
    if (владелец_ != nullptr && без_окна_) {
        заказ = new QObject(владелец_);
        context = заказ;
        // Copied out of the window, because the member can no longer be read once the window is
        // destroyed.
        без_окна = без_окна_;
    }
    QPointer<ОкноМодели> self(this);
    // Two ways to lose the window: destroyed, when the QPointer turns null, or closed but still
    // existing, when only the flag tells.
    auto своё = [self]() -> bool { return self && !self->брошено_; };
    // Ends the wait for a closed window too, provided it still exists. The helper goes through
    // deleteLater() because it is the context of the very callback that is running, and deleting
    // it on the spot would pull it away mid-delivery.
    auto конец = [self, заказ] {
        if (self) {
            self->ждёт_ = false;
        }
        if (заказ) {
            заказ->deleteLater();
        }
    };
    // The request works on its own copy of the client and never touches the window, which may be
    // destroyed while the call is still running. The callbacks likewise capture copies and reach
    // the window through the guarded pointer.
    поток::в_потоке(
        context, [клиент = клиент_, запрос = std::move(запрос)] { return запрос(клиент); },
        [=](tolvern::Json ответ) {
            const bool живое = своё();
            // Must come before готово(): that handler finishes with accept(), and done() would
            // mark the request as abandoned if the wait were still on.
            конец();
            // An answer can arrive without error and still hold no template; that case is treated
            // as a failure with its own message.
            std::optional<шаблоны::Готовый> готовый = шаблоны::прочитать_готовый(ответ);
            if (живое) {
                if (готовый) {
                    // The window stays locked here, since the handlers passed in close it.
                    // Unlocking is for failures, after which the employee may try again.
                    готово(std::move(*готовый));
                } else {
                    // Unlocked before the message appears, so that once it is dismissed the text
                    // typed earlier is still there and can be sent again.
                    ждать(false);
                    не_вышло(q(шаблоны::БЕЗ_ШАБЛОНА));
                }
            } else if (готовый) {
                tolvern::journal::info(COMPONENT, "Шаблон «" + готовый->шаблон.название +
                                                      "» готов уже после закрытия окна");
                // Reached only when a template was made, as a failed request gives the opener
                // nothing new to load. Empty when no notice was asked for.
                if (без_окна) {
                    без_окна();
                }
            }
        },
        [=](std::exception_ptr error) {
            // Mirrors the success path: a window still open is unlocked and shows the error, while
            // an abandoned request leaves just a journal entry, so no message pops up about a
            // window the employee has already left.
            const bool живое = своё();
            конец();
            const std::string text = поток::текст_ошибки(error);
            if (живое) {
                ждать(false);
                не_вышло(q(text));
            } else {
                tolvern::journal::info(COMPONENT,
                                       "Шаблон не собран уже после закрытия окна: " + text);
            }
        });
}

// Lays out the form with the name, the hints and the free-text wishes. The hints are turned into
// label text here and not kept, so the caller's vector need not outlive the constructor.
НовыйШаблон::НовыйШаблон(client::Client клиент, const std::vector<std::string>& подсказки,
                         QWidget* parent)
    : ОкноМодели(std::move(клиент), parent, QStringLiteral("Новый шаблон")) {
    resize(640, 560);
    auto* col = new QVBoxLayout(this);
    col->setSpacing(10);
    col->addWidget(надпись(QStringLiteral("Опишите обычными словами, каким хотите видеть саммари. "
                                          "Промпт писать не нужно — его соберёт модель по вашему "
                                          "описанию."),
                           this));
    auto* row = new QHBoxLayout;
    row->addWidget(надпись(QStringLiteral("Название"), this, nullptr, false));
    title_ = new QLineEdit(this);
    title_->setPlaceholderText(QStringLiteral("Название — придумает модель, если не заполнить"));
    row->addWidget(title_, 1);
    col->addLayout(row);

    QString hints = QStringLiteral("О чём стоит сказать:");
    // Each hint takes a line of its own: for two hints, "a" and "b", the label holds three lines,
    // the heading and two bullets. With no hints the heading stands alone.
    for (const std::string& hint : подсказки) {
        hints += QStringLiteral("\n•  ") + q(hint);
    }
    hints_ = надпись(hints, this, "когда");
    col->addWidget(hints_);

    wishes_ = new QPlainTextEdit(this);
    wishes_->setPlaceholderText(QStringLiteral(
        "Например: мне нужен короткий разбор для клиентских встреч. Оставь только договорённости "
        "и что мы должны сделать, разделы с идеями убери. Добавь раздел «Что обещали клиенту». "
        "Пишу это в мессенджер команде, так что покороче."));
    col->addWidget(wishes_, 1);

    progress_ = надпись({}, this, "когда");
    progress_->hide();
    col->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    build_ = кнопка(QStringLiteral("Собрать шаблон"), this, "главная");
    cancel_ = кнопка(QStringLiteral("Отмена"), this);
    buttons->addWidget(build_);
    buttons->addWidget(cancel_);
    col->addLayout(buttons);
    connect(build_, &QPushButton::clicked, this, [this] { собрать(); });
    // Cancel goes through reject() and so through done(), which is where a press during the wait
    // is recorded as leaving the request behind.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    wishes_->setFocus();
}

// The fields become read-only instead of disabled, so their text can still be selected and copied
// during the wait. Cancel is left alone on purpose of staying usable.
void НовыйШаблон::ждать(bool да) {
    build_->setEnabled(!да);
    title_->setReadOnly(да);
    wishes_->setReadOnly(да);
    progress_->setText(да ? QStringLiteral("Собираю шаблон по вашему описанию — это займёт минуту…")
                          : QString());
    progress_->setVisible(да);
}

// Checks the text, then starts the request. The check of ждёт() is needed beside the disabled
// button because this method is public and can be called without a click.
void НовыйШаблон::собрать() {
    if (ждёт()) {
        return;
    }
    // Trimmed before the check, so spaces and empty lines at the ends do not count towards a
    // sufficient description.
    const std::string пожелания = s(wishes_->toPlainText().trimmed());
    if (!шаблоны::хватает_описания(пожелания)) {
        окна::предупредить(this, QStringLiteral("Новый шаблон"),
                           QStringLiteral("Опишите подробнее, чего хотите от саммари: по двум "
                                          "словам шаблон не собрать."));
        return;
    }
    // May be empty; as the field's placeholder says, the model then thinks of a name.
    const std::string название = s(title_->text().trimmed());
    // The request captures the two strings by value: it runs after this method has returned, and
    // widgets must not be read from a background thread.
    спросить_модель([пожелания, название](
                        const client::Client& c) { return c.сочинить_шаблон(пожелания, название); },
                    [this](bool да) { ждать(да); },
                    [this](шаблоны::Готовый готовый) {
                        // Stored before accept(), because the opener looks at шаблон() as soon as
                        // exec() returns and takes a missing template as nothing done.
                        шаблон_ = готовый.шаблон;
                        окна::сказать(this, QStringLiteral("Шаблон готов"), итог_модели(готовый));
                        accept();
                    },
                    [this](const QString& text) {
                        окна::предупредить(this, QStringLiteral("Новый шаблон"), text);
                    });
}

// Keeps just the key of the template, which is what the request addresses it by. The name field
// starts with the current name, so leaving it untouched sends the same name back.
ПравкаШаблона::ПравкаШаблона(client::Client клиент, const шаблоны::Шаблон& шаблон, QWidget* parent)
    : ОкноМодели(std::move(клиент), parent, QStringLiteral("Поправить шаблон")),
      ключ_(шаблон.ключ) {
    resize(620, 480);
    auto* col = new QVBoxLayout(this);
    col->setSpacing(10);
    now_ = надпись(QStringLiteral("Сейчас — ") + q(шаблон.название) + QStringLiteral("\n\n") +
                       q(шаблоны::описание_шаблона(шаблон)),
                   this, "когда");
    col->addWidget(now_);
    auto* row = new QHBoxLayout;
    row->addWidget(надпись(QStringLiteral("Название"), this, nullptr, false));
    title_ = new QLineEdit(q(шаблон.название), this);
    row->addWidget(title_, 1);
    col->addLayout(row);
    col->addWidget(
        надпись(QStringLiteral("Что поменять? Так же обычными словами: что добавить, что "
                               "убрать, длиннее или короче."),
                this));
    changes_ = new QPlainTextEdit(this);
    changes_->setPlaceholderText(QStringLiteral(
        "Например: убери раздел с идеями, сроки оставь. И покороче — сейчас слишком длинно."));
    col->addWidget(changes_, 1);
    progress_ = надпись({}, this, "когда");
    progress_->hide();
    col->addWidget(progress_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    amend_ = кнопка(QStringLiteral("Поправить"), this, "главная");
    cancel_ = кнопка(QStringLiteral("Отмена"), this);
    buttons->addWidget(amend_);
    buttons->addWidget(cancel_);
    col->addLayout(buttons);
    connect(amend_, &QPushButton::clicked, this, [this] { поправить(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    changes_->setFocus();
}

void ПравкаШаблона::ждать(bool да) {
    amend_->setEnabled(!да);
    changes_->setReadOnly(да);
    progress_->setText(да ? QStringLiteral("Переписываю шаблон — это займёт минуту…") : QString());
    progress_->setVisible(да);
}

// Same course as composing, but any non-empty text will do: a few words such as "drop the
// deadlines" are a complete amendment, whereas they would be too little to build a template from.
void ПравкаШаблона::поправить() {
    if (ждёт()) {
        return;
    }
    const std::string правка = s(changes_->toPlainText().trimmed());
    if (правка.empty()) {
        окна::предупредить(this, QStringLiteral("Поправить шаблон"),
                           QStringLiteral("Не сказано, что менять."));
        return;
    }
    const std::string название = s(title_->text().trimmed());
    // The key is copied into the request for the same reason as the text: the window holding it
    // may be destroyed before the request runs or ends.
    спросить_модель(
        [ключ = ключ_, правка, название](const client::Client& c) {
            return c.поправить_шаблон(ключ, правка, название);
        },
        [this](bool да) { ждать(да); },
        [this](шаблоны::Готовый готовый) {
            шаблон_ = готовый.шаблон;
            окна::сказать(this, QStringLiteral("Шаблон поправлен"), итог_модели(готовый));
            accept();
        },
        [this](const QString& text) {
            окна::предупредить(this, QStringLiteral("Поправить шаблон"), text);
        });
}

// ---------------------------------------------------------------- the trial

Примерка::Примерка(client::Client клиент, const шаблоны::Шаблон& шаблон,
                   const std::vector<шаблоны::Встреча>& встречи, QWidget* parent)
    : окна::Окно(parent, QStringLiteral("Проверить шаблон на встрече")),
      клиент_(std::move(клиент)),
      ключ_(шаблон.ключ) {
    // Expects at least one meeting: with an empty list the window still opens, but its start
    // button does nothing.
    setMinimumWidth(560);
    auto* col = new QVBoxLayout(this);
    col->setSpacing(10);
    col->addWidget(надпись(
        QStringLiteral("Шаблон «") + q(шаблон.название) +
            QStringLiteral("» разберёт одну из ваших последних встреч, и разбор придёт вам "
                           "письмом. Сама встреча не изменится: её саммари останется таким, каким "
                           "было, и участникам ничего не уйдёт."),
        this));
    auto* row = new QHBoxLayout;
    row->addWidget(надпись(QStringLiteral("Встреча"), this, nullptr, false));
    meetings_ = new QComboBox(this);
    for (const шаблоны::Встреча& m : встречи) {
        // The visible label is for the employee; the meeting's number travels in the item's data,
        // and начать() reads it back from there, so labels may repeat without mixing meetings up.
        meetings_->addItem(q(шаблоны::подпись_встречи(m)), QVariant::fromValue(m.номер));
    }
    row->addWidget(meetings_, 1);
    col->addLayout(row);
    col->addWidget(надпись(QStringLiteral("Ждать у окна не нужно — ") + СКОЛЬКО_ЖДАТЬ +
                               QStringLiteral(". Столько же занимает обычная сборка саммари: "
                                              "работа та же самая."),
                           this, "когда"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = кнопка(QStringLiteral("Отмена"), this);
    start_ = кнопка(QStringLiteral("Разобрать и прислать письмом"), this, "главная");
    buttons->addWidget(cancel);
    buttons->addWidget(start_);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(start_, &QPushButton::clicked, this, [this] { начать(); });
}

// Starts the trial for the meeting chosen in the list and closes the window on success.
void Примерка::начать() {
    // The index is -1 when the list is empty. A filled QComboBox starts on its first item, so
    // otherwise some meeting is chosen.
    if (meetings_->currentIndex() < 0) {
        return;
    }
    const long long встреча = meetings_->currentData().toLongLong();
    // Disabled before the call so that another press cannot start a second trial. It is enabled
    // again on failure alone, because success ends in accept().
    start_->setEnabled(false);
    if (!окна::на_сервере(
            this, QStringLiteral("Проверить шаблон"), [&] { клиент_.примерить(ключ_, встреча); },
            true)) {
        start_->setEnabled(true);
        return;
    }
    окна::сказать(this, QStringLiteral("Разбор запущен"),
                  QStringLiteral("Письмо придёт вам на почту, ") + СКОЛЬКО_ЖДАТЬ +
                      QStringLiteral(". Окно можно закрыть — на разбор это не повлияет.\n\n"
                                     "Понравится результат — шаблоном можно пользоваться. Нет — "
                                     "поправьте его кнопкой «Поправить»."));
    accept();
}

// ---------------------------------------------------------------- the templates window

ШаблоныРазбора::ШаблоныРазбора(client::Client клиент, QWidget* parent)
    : окна::Окно(parent, QStringLiteral("Шаблоны саммари")), клиент_(std::move(клиент)) {
    // Builds the table and buttons, then loads the list. Loading comes last since filling the
    // table and refreshing the buttons use widgets that must all exist by then.
    resize(820, 560);
    auto* col = new QVBoxLayout(this);
    col->setSpacing(12);
    col->addWidget(надпись(
        QStringLiteral(
            "Шаблон решает, что окажется в саммари: какие разделы, насколько подробно и с чем "
            "особо аккуратно. Общие приходят от агентства, их не убрать. Свой вы описываете "
            "обычными словами — в шаблон его переведёт модель.\nОсновной шаблон подставляется в "
            "окне записи и берётся, когда саммари уходит сразу после расшифровки."),
        this, "когда"));

    table_ = new QTableWidget(0, static_cast<int>(СТОЛБЦЫ.size()), this);
    table_->setHorizontalHeaderLabels(СТОЛБЦЫ);
    стиль::настроить_таблицу(table_);
    стиль::без_рамки(table_);
    QHeaderView* header = table_->horizontalHeader();
    header->setHighlightSections(false);
    // The description in column 1 takes the spare width; the other three columns are as wide as
    // their contents.
    for (int c = 0; c < table_->columnCount(); ++c) {
        header->setSectionResizeMode(c,
                                     c == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    col->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    add_ = кнопка(QStringLiteral("Добавить свой"), this, "главная");
    default_ = кнопка(QStringLiteral("Сделать основным"), this);
    try_ = кнопка(QStringLiteral("Проверить на встрече"), this);
    try_->setToolTip(QStringLiteral(
        "Разобрать одну из последних встреч этим шаблоном и показать, что получится"));
    amend_ = кнопка(QStringLiteral("Поправить"), this);
    remove_ = кнопка(QStringLiteral("Удалить"), this, "опасный");
    close_ = кнопка(QStringLiteral("Закрыть"), this);
    for (QPushButton* b : {add_, default_, try_, amend_, remove_}) {
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    buttons->addWidget(close_);
    col->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, [this] { добавить(); });
    connect(default_, &QPushButton::clicked, this, [this] { сделать_основным(); });
    connect(try_, &QPushButton::clicked, this, [this] { проверить(); });
    connect(amend_, &QPushButton::clicked, this, [this] { поправить(); });
    connect(remove_, &QPushButton::clicked, this, [this] { удалить(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { обновить_кнопки(); });
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { показать_описание(row); });

    // Built-in hints are put in place before the first load: if that load fails, загрузить()
    // returns early and a new template can still be composed with hints shown.
    for (std::string_view hint : шаблоны::ПОДСКАЗКИ) {
        подсказки_.emplace_back(hint);
    }
    обновить_кнопки();
    загрузить();
}

// Reads into a local list first, so a failed call leaves the templates, the default and the hints
// as they were. The local is filled by reference and used right after на_сервере() returns true.
void ШаблоныРазбора::загрузить() {
    шаблоны::Список список;
    if (!окна::на_сервере(
            this, QStringLiteral("Шаблоны саммари"),
            [&] { список = шаблоны::прочитать_список(клиент_.шаблоны()); }, true)) {
        return;
    }
    шаблоны_ = std::move(список.шаблоны);
    основной_ = std::move(список.основной);
    подсказки_ = std::move(список.подсказки);
    // A server that sends no hints gets the built-in ones, so the new-template form does not show
    // a bare heading.
    if (подсказки_.empty()) {
        for (std::string_view hint : шаблоны::ПОДСКАЗКИ) {
            подсказки_.emplace_back(hint);
        }
    }
    заполнить();
}

void ШаблоныРазбора::заполнить() {
    const std::optional<шаблоны::Шаблон> был = выбранный();
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(шаблоны_.size()));
    // Row i shows шаблоны_[i], and the selection and double-click code turn a row straight into an
    // index. Sorting the table by itself would break that. The table owns the items and deletes
    // those it replaces.
    for (int row = 0; row < table_->rowCount(); ++row) {
        const шаблоны::Шаблон& t = шаблоны_[static_cast<std::size_t>(row)];
        table_->setItem(row, 0, new QTableWidgetItem(q(t.название)));
        table_->setItem(row, 1, new QTableWidgetItem(q(t.описание)));
        table_->setItem(
            row, 2,
            new QTableWidgetItem(t.личный ? QStringLiteral("свой") : QStringLiteral("агентства")));
        // The star goes by key, not by name, so two templates with the same name are told apart.
        // If no key matches the default, no row has a star.
        auto* star = new QTableWidgetItem(t.ключ == основной_ ? ЗВЁЗДОЧКА : QString());
        star->setTextAlignment(Qt::AlignCenter);
        table_->setItem(row, 3, star);
    }
    выбрать(был ? был->ключ : std::string());
    обновить_кнопки();
}

// Returns a copy, not a reference, because callers go on using it across dialogs and server calls
// during which the list may be reloaded. A row outside the list counts as no selection.
std::optional<шаблоны::Шаблон> ШаблоныРазбора::выбранный() const {
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    if (items.isEmpty()) {
        return std::nullopt;
    }
    const int row = items.first()->row();
    if (row < 0 || row >= static_cast<int>(шаблоны_.size())) {
        return std::nullopt;
    }
    return шаблоны_[static_cast<std::size_t>(row)];
}

// An empty key just clears the selection, as does a key absent from the list. The caller must
// therefore load the list before selecting a template the server has just made.
void ШаблоныРазбора::выбрать(const std::string& ключ) {
    table_->clearSelection();
    for (std::size_t i = 0; i < шаблоны_.size(); ++i) {
        if (!ключ.empty() && шаблоны_[i].ключ == ключ) {
            table_->selectRow(static_cast<int>(i));
        }
    }
}

// With no selection all four buttons are off; a shared agency template allows only making it the
// default; a personal one allows all four. Adding and closing do not depend on the selection and
// are not touched here.
void ШаблоныРазбора::обновить_кнопки() {
    const std::optional<шаблоны::Шаблон> t = выбранный();
    const bool свой = t && t->личный;
    default_->setEnabled(t.has_value());
    try_->setEnabled(свой);
    amend_->setEnabled(свой);
    remove_->setEnabled(свой);
}

void ШаблоныРазбора::показать_описание(int row) {
    if (row < 0 || row >= static_cast<int>(шаблоны_.size())) {
        return;
    }
    const шаблоны::Шаблон& t = шаблоны_[static_cast<std::size_t>(row)];
    // The message needs a title, so a template without a name is shown under a general word.
    окна::сказать(this, t.название.empty() ? QStringLiteral("Шаблон") : q(t.название),
                  q(t.описание));
}

// Refills the table from the list already held: a change of default alters the star and no other
// column, so there is no need to fetch the templates again.
void ШаблоныРазбора::сделать_основным() {
    const std::optional<шаблоны::Шаблон> t = выбранный();
    if (!t) {
        return;
    }
    std::string подтверждён;
    if (!окна::на_сервере(
            this, QStringLiteral("Основной шаблон"),
            [&] { подтверждён = клиент_.основной_шаблон(t->ключ); }, true)) {
        return;
    }
    // The key comes from the server's reply rather than from the selected row, so the star shows
    // what the server confirmed.
    основной_ = подтверждён;
    заполнить();
}

// Checks again that the template is personal, although the button is disabled for shared ones,
// because the method is public. Nothing is sent until the employee confirms.
void ШаблоныРазбора::удалить() {
    const std::optional<шаблоны::Шаблон> t = выбранный();
    if (!t || !t->личный) {
        return;
    }
    if (!окна::спросить(this, QStringLiteral("Удалить шаблон"),
                        QStringLiteral("Убрать «") + q(t->название) +
                            QStringLiteral("» из списка?\n\nВстречи, уже разобранные по нему, "
                                           "останутся как есть — и открываться, и пересобираться "
                                           "они будут по-прежнему."),
                        QStringLiteral("Удалить"))) {
        return;
    }
    if (!окна::на_сервере(
            this, QStringLiteral("Удалить шаблон"), [&] { клиент_.убрать_шаблон(t->ключ); },
            true)) {
        return;
    }
    // Fetched anew instead of dropping the row locally, so the default is brought up to date along
    // with the list.
    загрузить();
}

// Runs the dialog, and on success reloads, selects the new template and offers a trial of it.
void ШаблоныРазбора::добавить() {
    НовыйШаблон окно(клиент_, подсказки_, this);
    // Set before exec(), since the request takes its copy when it starts. If the employee cancels
    // while the model works, this method returns at once and the dialog is destroyed; the reload
    // then comes later through this notice.
    окно.когда_без_окна(this, [this] { загрузить(); });
    if (окно.exec() != QDialog::Accepted || !окно.шаблон()) {
        return;
    }
    // Copied because the steps below replace the list and open further dialogs. The reload must
    // precede the selection, which finds only keys already in the list.
    const шаблоны::Шаблон новый = *окно.шаблон();
    загрузить();
    выбрать(новый.ключ);
    _предложить_примерку(новый, true);
}

// Works on a copy of the selected template, so a reload caused by an earlier abandoned request
// cannot change it under the open dialog.
void ШаблоныРазбора::поправить() {
    const std::optional<шаблоны::Шаблон> t = выбранный();
    if (!t || !t->личный) {
        return;
    }
    ПравкаШаблона окно(клиент_, *t, this);
    окно.когда_без_окна(this, [this] { загрузить(); });
    if (окно.exec() != QDialog::Accepted || !окно.шаблон()) {
        return;
    }
    const шаблоны::Шаблон поправленный = *окно.шаблон();
    загрузить();
    _предложить_примерку(поправленный, true);
}

// The employee pressed the button, so no question is asked first; the same flag makes an empty
// list of meetings get an explanation instead of silence.
void ШаблоныРазбора::проверить() {
    const std::optional<шаблоны::Шаблон> t = выбранный();
    if (t && t->личный) {
        _предложить_примерку(*t, false);
    }
}

// Fetches the meetings, asks if told to, and opens the trial. With спрашивать set the offer is
// unprompted, so lacking meetings it ends quietly; without it the employee is waiting for a reply
// and is told why nothing can be tried.
void ШаблоныРазбора::_предложить_примерку(const шаблоны::Шаблон& шаблон, bool спрашивать) {
    std::vector<шаблоны::Встреча> встречи;
    if (!окна::на_сервере(
            this, QStringLiteral("Проверить на встрече"),
            [&] { встречи = шаблоны::прочитать_встречи(клиент_.встречи_для_примерки()); }, true)) {
        return;
    }
    if (встречи.empty()) {
        // Right after making a first template there is nothing to choose
        // from: asking would only show an empty list.
        if (!спрашивать) {
            окна::сказать(this, QStringLiteral("Проверить на встрече"),
                          QStringLiteral("Проверять пока не на чем: разобранных встреч у вас нет. "
                                         "Шаблон сохранён — он сработает на ближайшей."));
        }
        return;
    }
    // Asked after the meetings are fetched, so the question is not put when there is nothing to
    // try the template on.
    if (спрашивать &&
        !окна::спросить(this, QStringLiteral("Проверить на встрече"),
                        QStringLiteral("Посмотреть, как новый шаблон разберёт одну из ваших "
                                       "последних встреч? Сама встреча не изменится — это только "
                                       "показ."),
                        QStringLiteral("Посмотреть"))) {
        return;
    }
    Примерка окно(клиент_, шаблон, встречи, this);
    // The result is ignored: a trial changes neither the templates nor the default, so there is
    // nothing to reload.
    окно.exec();
}

}  // namespace nostrel::ui
