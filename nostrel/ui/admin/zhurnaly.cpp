/*
 * Handles both ends of a journal's trip to the server. The sending dialog reads the log once while
 * it is being built, shows that text and later uploads the same stored string, so reading, showing
 * and sending share one copy. The administrator's panel first lists the journals for the current
 * filter value and fetches a full text only when a row is read; the journal's id, stored in the
 * row's first cell, links the two steps. Requests run inside окна::на_сервере, and the dialog
 * closes only after that call reports success.
 */
#include "nostrel/ui/admin/zhurnaly.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "nostrel/admin/svodka.h"
#include "nostrel/admin/zhurnal_vidzheta.h"
#include "nostrel/system/app.h"
#include "nostrel/ui/admin/razdely.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/stil.h"
#include "tolvern/rounding.h"

namespace nostrel::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Plain text format stops Qt from detecting rich text, so a tag in the string appears as typed.
QLabel* подпись(QWidget* родитель, const QString& текст) {
    auto* l = new QLabel(текст, родитель);
    l->setObjectName(QStringLiteral("когда"));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The flags leave out ItemIsEditable, so a double click in the panel's table reads the journal
// instead of opening a cell editor.
QTableWidgetItem* ячейка(const QString& текст) {
    auto* item = new QTableWidgetItem(текст);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

// --- ОтправкаЖурнала ---

ОтправкаЖурнала::ОтправкаЖурнала(client::Client клиент, QWidget* родитель,
                                 const std::filesystem::path& журнал)
    : окна::Окно(родитель, QStringLiteral("Отправить журнал администратору")),
      клиент_(std::move(клиент)) {
    resize(760, 560);
    auto* столб = new QVBoxLayout(this);
    столб->addWidget(подпись(
        this, QStringLiteral("Это журнал работы программы — по нему видно, что случилось. Он "
                             "уедет администратору вместе с вашей учётной записью и будет "
                             "храниться 30 дней. Ниже ровно то, что отправится: прочитайте, "
                             "прежде чем нажать.")));
    поле_ = new QPlainTextEdit(this);
    поле_->setReadOnly(true);
    столб->addWidget(поле_, 1);
    примечание_ = new QLineEdit(this);
    примечание_->setPlaceholderText(
        QStringLiteral("Что не получилось? Одной строкой — так администратор поймёт, что искать"));
    столб->addWidget(примечание_);
    auto* низ = new QHBoxLayout;
    низ->addStretch(1);
    auto* отмена = new QPushButton(QStringLiteral("Отмена"), this);
    connect(отмена, &QPushButton::clicked, this, &QDialog::reject);
    низ->addWidget(отмена);
    отправить_ = new QPushButton(QStringLiteral("Отправить"), this);
    отправить_->setObjectName(QStringLiteral("главная"));
    connect(отправить_, &QPushButton::clicked, this, [this] { отправить(); });
    низ->addWidget(отправить_);
    столб->addLayout(низ);

    // Read once and kept: lines the program logs while this window is open are neither shown nor
    // sent. An empty path argument selects log_path().
    текст_ = журнал_виджета::прочитать_журнал(журнал.empty() ? log_path() : журнал);
    // A journal of nothing but spaces and line breaks counts as empty. Clearing текст_ matters
    // besides disabling the button, because отправить() is public and checks текст_ itself.
    if (q(текст_).trimmed().isEmpty()) {
        текст_.clear();
        поле_->setPlainText(QStringLiteral("Журнал пуст — программа ещё ничего не записала."));
        отправить_->setEnabled(false);
    } else {
        поле_->setPlainText(q(текст_));
    }
}

void ОтправкаЖурнала::отправить() {
    if (текст_.empty()) {
        return;
    }
    const QString заголовок = QStringLiteral("Журнал");
    // On failure the method returns before accept(), so the window stays open with the note still
    // typed in and the button can be pressed again. The note may be empty; it is trimmed but not
    // required.
    if (!окна::на_сервере(
            this, заголовок,
            [&] { клиент_.прислать_журнал(текст_, примечание_->text().trimmed().toStdString()); },
            true)) {
        return;
    }
    окна::сказать(
        this, заголовок,
        QStringLiteral("Журнал отправлен. Администратор увидит его в разделе «Журналы виджета»."));
    accept();
}

// --- ЖурналыВиджетаПанель ---

ЖурналыВиджетаПанель::ЖурналыВиджетаПанель(client::Client клиент, QWidget* родитель)
    : ПанельРаздела(родитель), клиент_(std::move(клиент)) {
    auto* столб = new QVBoxLayout(this);
    столб->addWidget(подпись(this, QStringLiteral("Журналы, которые сотрудники прислали сами, "
                                                  "кнопкой в настройках. Хранятся 30 дней, по "
                                                  "три последних на человека.")));
    auto* верх = new QHBoxLayout;
    фильтр_ = new QComboBox(this);
    верх->addWidget(фильтр_);
    верх->addStretch(1);
    столб->addLayout(верх);
    таблица_ = new QTableWidget(0, 5, this);
    таблица_->setHorizontalHeaderLabels(
        {QStringLiteral("Когда"), QStringLiteral("Кто"), QStringLiteral("Версия"),
         QStringLiteral("Что не получилось"), QStringLiteral("Размер")});
    стиль::настроить_таблицу(таблица_);
    стиль::без_рамки(таблица_);
    таблица_->horizontalHeader()->setHighlightSections(false);
    таблица_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Has to follow the call above, which sets the mode of all sections and would overwrite this
    // one. The note column then takes whatever width the others leave.
    таблица_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    connect(таблица_, &QTableWidget::cellDoubleClicked, this, [this] { прочитать(); });
    столб->addWidget(таблица_, 1);
    текст_ = new QPlainTextEdit(this);
    текст_->setReadOnly(true);
    текст_->setPlaceholderText(
        QStringLiteral("Выберите строку и нажмите «Прочитать» — журнал появится здесь"));
    столб->addWidget(текст_, 1);
    auto* низ = new QHBoxLayout;
    низ->addStretch(1);
    прочитать_ = new QPushButton(QStringLiteral("Прочитать"), this);
    connect(прочитать_, &QPushButton::clicked, this, [this] { прочитать(); });
    низ->addWidget(прочитать_);
    столб->addLayout(низ);

    // The filter is filled before its signal is connected, so index changes during filling start
    // no requests. The explicit загрузить() below then makes the first one.
    заполнить_фильтр(фильтр_, клиент_);
    connect(фильтр_, &QComboBox::currentIndexChanged, this, [this] { загрузить(); });
    загрузить();
}

void ЖурналыВиджетаПанель::загрузить() {
    // Declared outside the lambda and left empty if the request throws. The result of на_сервере
    // is not checked, so a failed load ends with an empty table, not with the previous rows.
    std::vector<client::ПрисланныйЖурнал> журналы;
    окна::на_сервере(
        this, QStringLiteral("Журналы виджета"),
        [&] {
            журналы = клиент_.присланные_журналы(фильтр_->currentData().toString().toStdString());
        },
        true);
    // Going through zero rows deletes the old items and drops the current row, so a position in
    // the earlier list does not carry over to the new one.
    таблица_->setRowCount(0);
    таблица_->setRowCount(static_cast<int>(журналы.size()));
    for (int r = 0; r < static_cast<int>(журналы.size()); ++r) {
        const auto& ж = журналы[static_cast<std::size_t>(r)];
        auto* когда = ячейка(q(сводка::когда(ж.sent_at)));
        // прочитать() takes the id from this cell whichever column was clicked, so it must stay on
        // column 0.
        когда->setData(Qt::UserRole, ж.id);
        таблица_->setItem(r, 0, когда);
        таблица_->setItem(r, 1, ячейка(q(ж.login)));
        таблица_->setItem(r, 2, ячейка(q(ж.version)));
        таблица_->setItem(r, 3, ячейка(ж.note.empty() ? QStringLiteral("—") : q(ж.note)));
        // Dividing as double lets округлить see the fraction: 2560 bytes arrive as 2.5, where
        // integer division would already have cut them to 2.
        таблица_->setItem(
            r, 4,
            ячейка(QString::number(tolvern::округлить(static_cast<double>(ж.size) / 1024.0)) +
                   QStringLiteral(" КБ")));
    }
}

void ЖурналыВиджетаПанель::прочитать() {
    // With no current row currentRow() is -1; item stays null and the method returns without a
    // request.
    const int row = таблица_->currentRow();
    QTableWidgetItem* item = row < 0 ? nullptr : таблица_->item(row, 0);
    if (!item) {
        return;
    }
    const long long номер = item->data(Qt::UserRole).toLongLong();
    // The text area is written only after the request has returned, so if it throws, the journal
    // read before stays on screen.
    окна::на_сервере(
        this, QStringLiteral("Журналы виджета"),
        [&] { текст_->setPlainText(q(клиент_.присланный_журнал(номер).text)); }, true);
}

}  // namespace nostrel::ui
