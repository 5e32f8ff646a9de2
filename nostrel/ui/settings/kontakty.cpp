/*
 * Shows the contact directory with search and a choice of layer, and lets the person add, edit,
 * delete, import and export contacts. Lists arrive through a queue: загрузить asks, its callback
 * stores the answer in люди_ and заполнить draws it, so table row r is люди_[r] except while a
 * draft occupies row 0. The draft flag черновик_ and the open edit правится_ decide whether an
 * arriving list may redraw the table. Changes go to the server first, then the list is loaded
 * again. An import is parsed in the background, reviewed in its own dialog and saved only after
 * consent.
 */
#include "nostrel/ui/settings/kontakty.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTableWidget>
#include <QVBoxLayout>

#include "nostrel/ui/look/stil.h"
#include "tolvern/files.h"

namespace nostrel::ui {

namespace {

// The order matters: loops run from ИМЯ to ПОЧТА to reach the four editable fields, so a new
// editable column must go between them and ГДЕ must stay outside. The import review does not use
// these numbers; its tick column shifts the fields by one.
enum Столбец { ИМЯ = 0, КОМПАНИЯ, ДОЛЖНОСТЬ, ПОЧТА, ГДЕ };

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A missing item gives an empty string, the same as a cell of blanks, so callers need one check
// only.
std::string текст(const QTableWidgetItem* item) {
    return item ? item->text().trimmed().toStdString() : std::string();
}

// Makes a cell that can be selected but not edited; править later opens the cells of one row.
// Either flag brings the small 9-point font, so italic text is small even when мелко is false.
QTableWidgetItem* ячейка(const QString& text, bool мелко = false, bool курсив = false) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (мелко || курсив) {
        QFont font = item->font();
        font.setPointSize(9);
        font.setItalic(курсив);
        item->setFont(font);
    }
    return item;
}

// The in-cell editor of the table (the common sheet leaves it too tall).
const QString РЕДАКТОР = QStringLiteral(
    "QTableWidget QLineEdit { padding: 1px 5px; margin: 0px; border-radius: 4px; min-height: "
    "20px; }");

}  // namespace

// The file dialogs are passed in as functions, so the panel can be run with substitutes that show
// no window. Qt returns an empty string when the person cancels, and the panel's methods treat an
// empty path as a cancel.
ФайловыеДиалоги ФайловыеДиалоги::обычные() {
    return {
        .сохранить =
            [](QWidget* родитель, const QString& заголовок, const QString& имя,
               const QString& фильтр) {
                return QFileDialog::getSaveFileName(родитель, заголовок, имя, фильтр);
            },
        .открыть =
            [](QWidget* родитель, const QString& заголовок, const QString& фильтры) {
                return QFileDialog::getOpenFileName(родитель, заголовок, {}, фильтры);
            },
    };
}

// --- The import review ---

ПросмотрВвоза::ПросмотрВвоза(const std::vector<client::Person>& люди, QWidget* родитель)
    : окна::Окно(родитель, QStringLiteral("Проверьте список перед загрузкой")) {
    resize(860, 560);
    auto* box = new QVBoxLayout(this);
    auto* note = new QLabel(
        QStringLiteral("Из файла прочитано записей: %1. Снимите галочки с тех, кого заводить не "
                       "надо, поправьте поля — и утвердите. Запишем в «Мои контакты». Пока не "
                       "утвердите, в базу ничего не попадёт.")
            .arg(люди.size()),
        this);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    box->addWidget(note);

    таблица_ = new QTableWidget(static_cast<int>(люди.size()), 5, this);
    таблица_->setHorizontalHeaderLabels({QString(), QStringLiteral("Имя"),
                                         QStringLiteral("Компания"), QStringLiteral("Должность"),
                                         QStringLiteral("Почта")});
    стиль::настроить_таблицу(таблица_, ПанельКонтактов::ВЫСОТА_СТРОКИ);
    таблица_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    таблица_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    таблица_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    for (int r = 0; r < static_cast<int>(люди.size()); ++r) {
        const client::Person& p = люди[static_cast<std::size_t>(r)];
        auto* tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        tick->setCheckState(Qt::Checked);
        таблица_->setItem(r, 0, tick);
        // Column 0 holds the tick, so the fields start at 1; the order of the list must match the
        // headers above and the indexes read in отмеченные.
        int c = 1;
        for (const std::string* value : {&p.name, &p.company, &p.position, &p.email}) {
            auto* item = new QTableWidgetItem(q(*value));
            item->setFlags(Qt::ItemIsEditable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            таблица_->setItem(r, c++, item);
        }
    }
    box->addWidget(таблица_, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    утвердить_ = new QPushButton(QStringLiteral("Утвердить и записать"), this);
    утвердить_->setObjectName(QStringLiteral("главная"));
    auto* отмена = new QPushButton(QStringLiteral("Отмена"), this);
    row->addWidget(утвердить_);
    row->addWidget(отмена);
    box->addLayout(row);
    // Approval only closes the dialog. Nothing is saved here: показать_ввоз reads the ticks after
    // exec returns and does the writing itself.
    connect(утвердить_, &QPushButton::clicked, this, &QDialog::accept);
    connect(отмена, &QPushButton::clicked, this, &QDialog::reject);
}

// Reads the rows as they stand now, with the corrections made in the review. Unticked rows and
// rows with a blank name are left out, so the result can be shorter than the list that was shown,
// or empty.
std::vector<client::Person> ПросмотрВвоза::отмеченные() const {
    std::vector<client::Person> out;
    for (int r = 0; r < таблица_->rowCount(); ++r) {
        if (!таблица_->item(r, 0) || таблица_->item(r, 0)->checkState() != Qt::Checked) {
            continue;
        }
        client::Person p;
        p.id = 0;
        // The layer stays empty in the rows; the caller passes the destination separately, to
        // save_people.
        p.scope.clear();
        p.name = текст(таблица_->item(r, 1));
        p.company = текст(таблица_->item(r, 2));
        p.position = текст(таблица_->item(r, 3));
        p.email = текст(таблица_->item(r, 4));
        if (!p.name.empty()) {
            out.push_back(std::move(p));
        }
    }
    return out;
}

// --- The panel ---

ПанельКонтактов::ПанельКонтактов(client::Client клиент, QWidget* родитель, ФайловыеДиалоги диалоги)
    : QWidget(родитель),
      клиент_(std::move(клиент)),
      диалоги_(std::move(диалоги)),
      очередь_(std::make_unique<поток::Очередь>()) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    auto* search = new QLabel(QStringLiteral("Поиск"), this);
    search->setTextFormat(Qt::PlainText);
    top->addWidget(search);
    поиск_ = new QLineEdit(this);
    поиск_->setPlaceholderText(QStringLiteral("Имя, компания или почта"));
    поиск_->setClearButtonEnabled(true);
    top->addWidget(поиск_, 1);
    слой_ = new QComboBox(this);
    // The box is filled before its signal is connected further down; adding the first item changes
    // the current index and would otherwise start a load before the rest of the panel exists. The
    // visible text and the value sent to the server are kept apart as text and data.
    for (const Слой& слой : СЛОИ) {
        слой_->addItem(QString::fromUtf8(слой.надпись), QString::fromUtf8(слой.значение));
    }
    top->addWidget(слой_);
    box->addLayout(top);

    таблица_ = new QTableWidget(0, static_cast<int>(СТОЛБЦЫ.size()), this);
    таблица_->setHorizontalHeaderLabels(СТОЛБЦЫ);
    стиль::настроить_таблицу(таблица_, ВЫСОТА_СТРОКИ);
    таблица_->setStyleSheet(РЕДАКТОР);
    таблица_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    таблица_->horizontalHeader()->setSectionResizeMode(ГДЕ, QHeaderView::ResizeToContents);
    таблица_->horizontalHeader()->setHighlightSections(false);
    box->addWidget(таблица_, 1);

    заметка_ = new QLabel(this);
    заметка_->setObjectName(QStringLiteral("когда"));
    заметка_->setWordWrap(true);
    заметка_->setTextFormat(Qt::PlainText);
    box->addWidget(заметка_);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    шаблон_ = new QPushButton(QStringLiteral("Выгрузить шаблон"), this);
    шаблон_->setToolTip(QStringLiteral("Пустой файл с готовой шапкой — его заполняет менеджер"));
    загрузить_ = new QPushButton(QStringLiteral("Загрузить из файла"), this);
    выгрузить_ = new QPushButton(QStringLiteral("Выгрузить в файл"), this);
    добавить_ = new QPushButton(QStringLiteral("Добавить"), this);
    добавить_->setObjectName(QStringLiteral("главная"));
    for (QPushButton* b : {шаблон_, загрузить_, выгрузить_, добавить_}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    box->addLayout(bottom);

    таймер_.setSingleShot(true);
    таймер_.setInterval(ПАУЗА);
    connect(&таймер_, &QTimer::timeout, this, [this] { загрузить(); });
    // Each keystroke restarts the single-shot timer, so a request leaves only after typing has
    // paused for ПАУЗА. A change of layer is a single choice and loads at once.
    connect(поиск_, &QLineEdit::textChanged, this, [this] { таймер_.start(); });
    connect(слой_, &QComboBox::currentIndexChanged, this, [this] { загрузить(); });
    connect(шаблон_, &QPushButton::clicked, this, [this] { выгрузить_шаблон(); });
    connect(загрузить_, &QPushButton::clicked, this, [this] { загрузить_из_файла(); });
    // While a draft is open this button reads «Отмена» and cancels it; the same state turns
    // «Добавить» into «Сохранить» inside добавить.
    connect(выгрузить_, &QPushButton::clicked, this, [this] {
        if (черновик_) {
            отменить_черновик();
        } else {
            выгрузить_в_файл();
        }
    });
    connect(добавить_, &QPushButton::clicked, this, [this] { добавить(); });
    connect(таблица_, &QTableWidget::cellDoubleClicked, this, [this](int r, int) { править(r); });
    auto* del = new QShortcut(QKeySequence::Delete, таблица_);
    // The shortcut works only while the focus is in the table or its children, so Delete in the
    // search box still edits the search text.
    del->setContext(Qt::WidgetWithChildrenShortcut);
    connect(del, &QShortcut::activated, this, [this] { удалить(); });
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), таблица_);
    esc->setContext(Qt::WidgetWithChildrenShortcut);
    connect(esc, &QShortcut::activated, this, [this] {
        if (черновик_) {
            отменить_черновик();
        }
    });

    загрузить();
}

ПанельКонтактов::~ПанельКонтактов() {
    остановить();
}

QString ПанельКонтактов::значение_слоя() const {
    return слой_->currentData().toString();
}

// The flag goes up first, so a callback that still arrives returns before it touches the table or
// opens a window. The destructor calls this too, so it can run twice on one panel.
void ПанельКонтактов::остановить() {
    остановлена_ = true;
    таймер_.stop();
    очередь_->закрыть();
    QObject::disconnect(слушатель_);
}

void ПанельКонтактов::загрузить() {
    // A load started by another action already uses the current search text, so the pending timer
    // would only repeat the request.
    таймер_.stop();
    // A refill would wipe out the draft row, so nothing is asked for while it is open; closing the
    // draft loads again.
    if (черновик_ || остановлена_) {
        return;
    }
    const std::string query = поиск_->text().trimmed().toStdString();
    const std::string scope = значение_слоя().toStdString();
    const client::Client c = клиент_;
    // The work gets copies of the query, the layer and the client, and so never reads the widgets.
    // The table is touched in the callbacks only.
    очередь_->запустить(
        this, [c, query, scope] { return c.directory(query, scope); },
        [this, query](client::Directory справочник) {
            // Checked again because a draft may have been opened, or the panel stopped, between
            // the request and its answer.
            if (остановлена_ || черновик_) {
                return;
            }
            // A list asked for before the open edit began would rebuild the
            // table under its editor and lose the change; the edit's end
            // asks again anyway.
            if (правится_ && очередь_->свежий() <= правка_после_) {
                return;
            }
            // The list and the table must change together: выбранный, править and удалить find a
            // contact by its row number.
            люди_ = std::move(справочник.people);
            заполнить();
            QString note = QStringLiteral("Общая база Orvanta: %1 · Мои контакты: %2")
                               .arg(справочник.shared)
                               .arg(справочник.personal);
            // The test uses the query that was sent, not the present text of the box, so the count
            // belongs to the list on screen.
            if (!query.empty()) {
                note += QStringLiteral(" · нашлось: %1").arg(люди_.size());
            }
            заметка_->setText(note);
        },
        [this](std::exception_ptr error) {
            if (!остановлена_) {
                заметка_->setText(q(поток::текст_ошибки(error)));
            }
        });
}

// Redraws the table from люди_ and ends whatever edit was open. The listener is cut off first,
// because setting items makes the table report changes that would pass for the person's own edit.
void ПанельКонтактов::заполнить() {
    QObject::disconnect(слушатель_);
    правится_.reset();
    таблица_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Going through zero rows throws away the old items along with their editable flags and fonts.
    таблица_->setRowCount(0);
    таблица_->setRowCount(static_cast<int>(люди_.size()));
    for (int r = 0; r < static_cast<int>(люди_.size()); ++r) {
        const client::Person& p = люди_[static_cast<std::size_t>(r)];
        таблица_->setItem(r, ИМЯ, ячейка(q(p.name)));
        таблица_->setItem(r, КОМПАНИЯ, ячейка(q(p.company)));
        таблица_->setItem(r, ДОЛЖНОСТЬ, ячейка(q(p.position)));
        // The placeholder is only cell text; люди_ keeps the empty address. That is why править
        // has to clear it before the cell is read back.
        таблица_->setItem(r, ПОЧТА,
                          p.email.empty() ? ячейка(НЕТ_АДРЕСА, true, true) : ячейка(q(p.email)));
        таблица_->setItem(r, ГДЕ,
                          ячейка(p.mine() ? QStringLiteral("моё") : QStringLiteral("общее"), true));
    }
}

std::optional<client::Person> ПанельКонтактов::выбранный() const {
    // An open draft pushes the contacts down by one: table row 3 is then люди_[2], and the draft
    // itself, row 0, becomes -1 and gives nullopt. The same check covers a table with no current
    // row.
    const int row = таблица_->currentRow() - (черновик_ ? 1 : 0);
    if (row < 0 || row >= static_cast<int>(люди_.size())) {
        return std::nullopt;
    }
    return люди_[static_cast<std::size_t>(row)];
}

// --- The new row ---

void ПанельКонтактов::добавить() {
    // While the draft is open the same button reads «Сохранить», so a second press saves.
    if (черновик_) {
        сохранить_черновик();
        return;
    }
    // The new row moves the contacts down, so an edit remembered by its row number would point at
    // the wrong line. The listener must also go before the empty cells are set, or they would
    // count as a change.
    QObject::disconnect(слушатель_);
    правится_.reset();
    черновик_ = true;
    таблица_->insertRow(0);
    for (int c = ИМЯ; c <= ПОЧТА; ++c) {
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEditable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        таблица_->setItem(0, c, item);
    }
    таблица_->setItem(0, ГДЕ, ячейка(QStringLiteral("моё"), true));
    таблица_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    добавить_->setText(QStringLiteral("Сохранить"));
    выгрузить_->setText(QStringLiteral("Отмена"));
    заметка_->setText(
        QStringLiteral("Заполните строку и нажмите «Сохранить». Esc — отменить. Между полями — "
                       "Tab. Запишем в «Мои контакты»."));
    таблица_->setCurrentCell(0, ИМЯ);
    таблица_->setFocus();
    таблица_->editItem(таблица_->item(0, ИМЯ));
}

void ПанельКонтактов::сохранить_черновик() {
    // An open cell editor hands its text to the cell when it loses focus.
    таблица_->setCurrentCell(0, ГДЕ);
    client::Person p;
    p.id = 0;
    p.scope = ЛИЧНЫЙ;
    p.name = текст(таблица_->item(0, ИМЯ));
    p.company = текст(таблица_->item(0, КОМПАНИЯ));
    p.position = текст(таблица_->item(0, ДОЛЖНОСТЬ));
    p.email = текст(таблица_->item(0, ПОЧТА));
    // Returning without closing the draft keeps the typed fields in place; the same holds for a
    // failed save below.
    if (p.name.empty()) {
        окна::сказать(this, QStringLiteral("Контакт"),
                      QStringLiteral("Без имени контакт не записать"));
        return;
    }
    try {
        клиент_.save_person(p);
    } catch (const std::exception& e) {
        окна::сказать(this, QStringLiteral("Контакт"), QString::fromUtf8(e.what()));
        return;
    }
    // The draft must be closed before loading, because загрузить returns at once while черновик_
    // is set.
    закрыть_черновик();
    загрузить();
}

// Redraws the previous list, which drops the draft row right away. A contact just saved is not in
// люди_ yet and shows up only when the next load is answered.
void ПанельКонтактов::закрыть_черновик() {
    черновик_ = false;
    добавить_->setText(QStringLiteral("Добавить"));
    выгрузить_->setText(QStringLiteral("Выгрузить в файл"));
    заметка_->clear();
    заполнить();
}

void ПанельКонтактов::отменить_черновик() {
    if (!черновик_) {
        return;
    }
    // Loading is needed even though nothing was saved: the search text or the layer may have
    // changed during the draft, when загрузить refused to run.
    закрыть_черновик();
    загрузить();
}

// --- Editing and deleting ---

void ПанельКонтактов::править(int строка) {
    if (черновик_) {
        return;
    }
    // With no draft open the row number is an index into люди_ without any shift.
    if (строка < 0 || строка >= static_cast<int>(люди_.size())) {
        return;
    }
    const client::Person person = люди_[static_cast<std::size_t>(строка)];
    if (!person.mine()) {
        окна::сказать(
            this, QStringLiteral("Общая база Orvanta"),
            QStringLiteral("Этой записью можно пользоваться как есть: она доступна всем в "
                           "агентстве, и адрес из неё подставляется в письма.\n\nПравить её здесь "
                           "нельзя — общую базу ведут отдельно, на сервере, чтобы в ней не "
                           "появлялись чужие опечатки. Если для этого человека нужен другой адрес, "
                           "заведите его в «Мои контакты»: ваш вариант используется первым."));
        return;
    }
    // An earlier edit may have ended with no change and left its listener connected; two listeners
    // would act on one change.
    QObject::disconnect(слушатель_);
    правится_ = person;
    // While the edit is open, загрузить compares the queue's number with this one and drops an
    // answer if the number has not grown.
    правка_после_ = очередь_->свежий();
    {
        // Clearing the placeholder is not an edit: it must not end the one
        // just beginning.
        const QSignalBlocker quiet(таблица_);
        // Left in the cell, the placeholder text would be read back and saved as the address. The
        // font returns to normal so that a typed address does not look like the placeholder.
        if (person.email.empty()) {
            QTableWidgetItem* mail = таблица_->item(строка, ПОЧТА);
            mail->setText({});
            QFont font = mail->font();
            font.setItalic(false);
            font.setPointSize(таблица_->font().pointSize());
            mail->setFont(font);
        }
        for (int c = ИМЯ; c <= ПОЧТА; ++c) {
            таблица_->item(строка, c)->setFlags(Qt::ItemIsEditable | Qt::ItemIsEnabled |
                                                Qt::ItemIsSelectable);
        }
    }
    // The triggers apply to the whole table, but the other rows keep their read-only flags, so
    // only this row opens for editing.
    таблица_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // The first change ends the edit; it is acted on once the table has
    // finished its own signal, and nothing listens meanwhile.
    слушатель_ =
        connect(таблица_, &QTableWidget::itemChanged, this, [this, строка](QTableWidgetItem*) {
            QObject::disconnect(слушатель_);
            QMetaObject::invokeMethod(
                this, [this, строка] { правка_кончилась(строка); }, Qt::QueuedConnection);
        });
    // A double click on the ГДЕ column, which cannot be edited, opens the name instead; otherwise
    // the clicked field opens.
    const int column = таблица_->currentColumn() >= ИМЯ && таблица_->currentColumn() <= ПОЧТА
                           ? таблица_->currentColumn()
                           : ИМЯ;
    таблица_->setCurrentCell(строка, column);
    таблица_->editItem(таблица_->item(строка, column));
}

void ПанельКонтактов::правка_кончилась(int строка) {
    // The call was queued, so a refill or a new draft may have ended the edit in the meantime; the
    // row number would then no longer be reliable.
    if (!правится_ || остановлена_) {
        return;
    }
    // Starting from the stored contact keeps its id and layer, which the table does not show in
    // full; only the four fields are replaced.
    client::Person p = *правится_;
    правится_.reset();
    таблица_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const std::string name = текст(таблица_->item(строка, ИМЯ));
    // A cleared name falls back to the old one, while the other fields may be emptied: clearing
    // name and address saves the old name with no address.
    if (!name.empty()) {
        p.name = name;
    }
    p.company = текст(таблица_->item(строка, КОМПАНИЯ));
    p.position = текст(таблица_->item(строка, ДОЛЖНОСТЬ));
    p.email = текст(таблица_->item(строка, ПОЧТА));
    // A failed save still goes on to loading, so the table returns to what the server holds
    // instead of showing text that was not stored.
    try {
        клиент_.save_person(p);
    } catch (const std::exception& e) {
        окна::сказать(this, QStringLiteral("Контакт"), QString::fromUtf8(e.what()));
    }
    загрузить();
}

void ПанельКонтактов::удалить() {
    // In a draft, Delete drops the new row and does not touch any stored contact.
    if (черновик_) {
        отменить_черновик();
        return;
    }
    // This is a copy, so the id deleted belongs to the name shown in the question even if люди_ is
    // replaced before the answer.
    const std::optional<client::Person> person = выбранный();
    if (!person) {
        return;
    }
    if (!person->mine()) {
        окна::сказать(this, QStringLiteral("Общая база Orvanta"),
                      QStringLiteral("Из общей базы агентства удалять отсюда нельзя: её ведут "
                                     "отдельно, на сервере."));
        return;
    }
    if (!окна::спросить(this, QStringLiteral("Удалить контакт"),
                        QStringLiteral("Убрать «%1» из справочника?").arg(q(person->name)),
                        QStringLiteral("Удалить"))) {
        return;
    }
    try {
        клиент_.delete_person(person->id);
    } catch (const std::exception& e) {
        окна::сказать(this, QStringLiteral("Контакт"), QString::fromUtf8(e.what()));
        return;
    }
    загрузить();
}

// --- Files ---

QString ПанельКонтактов::записать(const QString& путь, const QByteArray& байты) {
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed export
    // leaves an existing file as it was. An empty result means success; otherwise it is the
    // message to show.
    QSaveFile file(путь);
    // The order of the conditions matters: commit runs only after a full write, and a short write
    // counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(байты) != байты.size() || !file.commit()) {
        return QStringLiteral("Не удалось записать %1: %2").arg(путь, file.errorString());
    }
    return {};
}

void ПанельКонтактов::выгрузить_шаблон() {
    // The path is asked for first, so a cancelled dialog costs no request to the server.
    const QString path = диалоги_.сохранить(this, QStringLiteral("Куда сохранить шаблон"),
                                            QStringLiteral("шаблон контактов мирвены.xlsx"),
                                            QStringLiteral("Книги Excel (*.xlsx)"));
    if (path.isEmpty()) {
        return;
    }
    std::string bytes;
    try {
        bytes = клиент_.directory_template();
    } catch (const std::exception& e) {
        окна::сказать(this, QStringLiteral("Шаблон"), QString::fromUtf8(e.what()));
        return;
    }
    // The size is passed explicitly because a workbook is binary and may contain zero bytes, at
    // which a plain C string would end.
    if (QString error =
            записать(path, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        !error.isEmpty()) {
        окна::предупредить(this, QStringLiteral("Шаблон"), error);
        return;
    }
    окна::сказать(this, QStringLiteral("Шаблон"),
                  QStringLiteral("Сохранено: %1\n\nЗаполните его и загрузите кнопкой «Загрузить "
                                 "из файла». Строку-пример удалите.")
                      .arg(path));
}

void ПанельКонтактов::выгрузить_в_файл() {
    const QString path =
        диалоги_.сохранить(this, QStringLiteral("Куда сохранить"), QStringLiteral("контакты.csv"),
                           QStringLiteral("Таблицы (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    std::string csv;
    try {
        // The export follows the chosen layer but not the search text: with a search narrowing the
        // table, the file still covers what the server returns for the layer.
        csv = клиент_.export_directory(значение_слоя().toStdString());
    } catch (const std::exception& e) {
        окна::сказать(this, QStringLiteral("Выгрузка"), QString::fromUtf8(e.what()));
        return;
    }
    // Spreadsheet programs read Cyrillic CSV right only after the byte-order
    // mark; one is enough.
    QByteArray bytes(csv.data(), static_cast<qsizetype>(csv.size()));
    if (!bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.prepend("\xEF\xBB\xBF");
    }
    if (QString error = записать(path, bytes); !error.isEmpty()) {
        окна::предупредить(this, QStringLiteral("Выгрузка"), error);
        return;
    }
    окна::сказать(this, QStringLiteral("Выгрузка"), QStringLiteral("Сохранено: %1").arg(path));
}

void ПанельКонтактов::загрузить_из_файла() {
    if (ввоз_идёт_) {
        return;
    }
    const QString path = диалоги_.открыть(
        this, QStringLiteral("Таблица контактов"),
        QStringLiteral("Книги Excel и таблицы (*.xlsx *.csv *.txt);;Все файлы (*.*)"));
    if (path.isEmpty()) {
        return;
    }
    // Reading a big table takes the server a while: the window stays alive.
    ввоз_идёт_ = true;
    загрузить_->setEnabled(false);
    // The client and the path are copied for the background work, which therefore does not depend
    // on the panel's fields.
    const client::Client c = клиент_;
    const std::filesystem::path file = tolvern::u8path(path.toStdString());
    поток::в_потоке(
        this, [c, file] { return c.parse_directory(file); },
        [this](std::vector<client::Person> люди) {
            // The flag and the button are restored before the review opens, and in the error
            // branch as well; otherwise one failed file would block further imports.
            ввоз_идёт_ = false;
            загрузить_->setEnabled(true);
            if (!остановлена_) {
                показать_ввоз(люди);
            }
        },
        [this](std::exception_ptr error) {
            ввоз_идёт_ = false;
            загрузить_->setEnabled(true);
            if (!остановлена_) {
                окна::сказать(this, QStringLiteral("Загрузка"), q(поток::текст_ошибки(error)));
            }
        });
}

void ПанельКонтактов::показать_ввоз(const std::vector<client::Person>& люди) {
    if (люди.empty()) {
        окна::сказать(this, QStringLiteral("Загрузка"),
                      QStringLiteral("В файле не нашлось ни одной строки с именем."));
        return;
    }
    ПросмотрВвоза просмотр(люди, this);
    // exec keeps handling events while the review is open, so the panel may have been stopped by
    // the time it returns.
    if (просмотр.exec() != QDialog::Accepted || остановлена_) {
        return;
    }
    const std::vector<client::Person> ticked = просмотр.отмеченные();
    if (ticked.empty()) {
        return;
    }
    long long count = 0;
    try {
        // The list goes in one call, so an error here gives one message and no count. The number
        // reported is the one the server returned, not the number of ticks.
        count = клиент_.save_people(ticked, просмотр.куда());
    } catch (const std::exception& e) {
        окна::сказать(this, QStringLiteral("Загрузка"), QString::fromUtf8(e.what()));
        return;
    }
    окна::сказать(this, QStringLiteral("Загрузка"),
                  QStringLiteral("Записано контактов: %1").arg(count));
    загрузить();
}

}  // namespace nostrel::ui
