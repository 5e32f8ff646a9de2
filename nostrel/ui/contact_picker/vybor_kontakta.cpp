/*
 * Lets the employee search the directory and pick a person, or fill in a short form for one who is
 * missing. Typing restarts a timer whose end runs обновить(), which replaces people_ and the table
 * rows together, so a row number is also an index into people_. Both ways out, picking and adding,
 * set результат before accept(), and выбрать_человека relies on that order when it hands the value
 * back. The form only checks and collects the fields; the picker does the saving.
 */
#include "nostrel/ui/contact_picker/vybor_kontakta.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/stil.h"

namespace nostrel::ui::выбор_контакта {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Trims the ends, so a field holding only spaces becomes an empty string.
std::string s(const QLineEdit* field) {
    return field->text().trimmed().toStdString();
}

// Also used for note_, which later shows server refusals; plain text format keeps any markup in
// them literal.
QLabel* надпись_когда(const QString& текст, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("когда"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(текст);
    return label;
}

}  // namespace

НовыйКонтакт::НовыйКонтакт(QWidget* родитель, const QString& имя)
    : Окно(родитель, QStringLiteral("Новый контакт")) {
    setMinimumWidth(420);
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(имя, this);
    company_ = new QLineEdit(this);
    position_ = new QLineEdit(this);
    email_ = new QLineEdit(this);
    form->addRow(QStringLiteral("Имя"), name_);
    form->addRow(QStringLiteral("Компания"), company_);
    form->addRow(QStringLiteral("Должность"), position_);
    form->addRow(QStringLiteral("Почта"), email_);
    column->addLayout(form);
    column->addWidget(надпись_когда(QStringLiteral("Запишем в «Мои контакты»."), this));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    add_ = new QPushButton(QStringLiteral("Добавить"), this);
    add_->setObjectName(QStringLiteral("главная"));
    // Enter in a field presses this button. Turning autoDefault off on the cancel button keeps it
    // from becoming the default when it gets the focus.
    add_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    cancel_->setAutoDefault(false);
    row->addWidget(add_);
    row->addWidget(cancel_);
    column->addLayout(row);
    connect(add_, &QPushButton::clicked, this, [this] { добавить(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Checks nothing itself: the name is tested in добавить(), while company, position and email may
// come back empty.
client::Person НовыйКонтакт::человек() const {
    client::Person p;
    p.name = s(name_);
    p.company = s(company_);
    p.position = s(position_);
    p.email = s(email_);
    p.scope = "personal";
    return p;
}

void НовыйКонтакт::добавить() {
    // Uses the same trimming as s(), so a name that passes here cannot turn out empty in
    // человек().
    if (name_->text().trimmed().isEmpty()) {
        окна::сказать(this, QStringLiteral("Контакт"),
                      QStringLiteral("Без имени контакт не записать"));
        return;
    }
    accept();
}

ВыборКонтакта::ВыборКонтакта(QWidget* родитель, client::Client клиент, const QString& запрос)
    : Окно(родитель, QStringLiteral("Выбрать из справочника")), client_(std::move(клиент)) {
    resize(720, 520);
    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Поиск"), this));
    search_ = new QLineEdit(запрос, this);
    search_->setPlaceholderText(QStringLiteral("Имя, компания или почта"));
    search_->setClearButtonEnabled(true);
    top->addWidget(search_, 1);
    column->addLayout(top);

    // The column count and headers come from СТОЛБЦЫ, but обновить() writes four cells in the same
    // fixed order. A new column has to be added in both places.
    table_ = new QTableWidget(0, static_cast<int>(std::size(СТОЛБЦЫ)), this);
    QStringList headers;
    for (const char* name : СТОЛБЦЫ) {
        headers << QString::fromUtf8(name);
    }
    table_->setHorizontalHeaderLabels(headers);
    стиль::настроить_таблицу(table_);
    стиль::без_рамки(table_);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    column->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    note_ = надпись_когда(QString(), this);
    bottom->addWidget(note_, 1);
    add_ = new QPushButton(QStringLiteral("Нет в списке — добавить"), this);
    choose_ = new QPushButton(QStringLiteral("Выбрать"), this);
    choose_->setObjectName(QStringLiteral("главная"));
    cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
    // With autoDefault left on, Enter in the search field would press one of these buttons instead
    // of just staying in the search.
    for (QPushButton* b : {add_, choose_, cancel_}) {
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    column->addLayout(bottom);

    // start() on a running timer begins the interval again. With a pause of 300 ms, keystrokes at
    // 0, 100 and 200 ms lead to one request at about 500 ms.
    timer_.setSingleShot(true);
    timer_.setInterval(ПАУЗА);
    connect(&timer_, &QTimer::timeout, this, [this] { обновить(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { timer_.start(); });
    connect(add_, &QPushButton::clicked, this, [this] { добавить(); });
    connect(choose_, &QPushButton::clicked, this, [this] { выбрать(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // выбрать() looks at the selection, not at the clicked cell, so the row is selected first.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        table_->selectRow(row);
        выбрать();
    });

    // Runs last because it needs the table and note_ to exist; the opening search does not wait
    // for the timer.
    обновить();
}

void ВыборКонтакта::обновить() {
    // A direct call cancels the pending pause, which would otherwise repeat the same search.
    timer_.stop();
    std::vector<client::Person> people;
    // A refusal goes to the note line with no message box, since this may run in the middle of
    // typing. The reply lands in a local list, so people_ and the table keep matching after a
    // failure.
    if (const auto отказ = окна::отказ_сервера(
            [&] { people = client_.directory(search_->text().trimmed().toStdString()).people; })) {
        note_->setText(отказ->текст);
        return;
    }
    people_ = std::move(people);
    table_->clearContents();
    table_->setRowCount(static_cast<int>(people_.size()));
    for (int row = 0; row < static_cast<int>(people_.size()); ++row) {
        const client::Person& p = people_[static_cast<std::size_t>(row)];
        // The "not found" wording exists only in the cell; people_ keeps the empty email, and that
        // is what результат receives.
        const QString cells[] = {q(p.name), q(p.company), q(p.position),
                                 p.email.empty() ? QStringLiteral("адрес не найден") : q(p.email)};
        for (int col = 0; col < 4; ++col) {
            table_->setItem(row, col, new QTableWidgetItem(cells[col]));
        }
    }
    // Preselecting the first row lets "Выбрать" work at once. An empty result has no selection,
    // and выбрать() then does nothing.
    if (!people_.empty()) {
        table_->selectRow(0);
    }
    note_->setText(QStringLiteral("Показано: %1").arg(people_.size()));
}

void ВыборКонтакта::выбрать() {
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    const int row = rows.first().row();
    if (row < 0 || row >= static_cast<int>(people_.size())) {
        return;
    }
    результат = people_[static_cast<std::size_t>(row)];
    accept();
}

void ВыборКонтакта::добавить() {
    НовыйКонтакт form(this, search_->text().trimmed());
    if (form.exec() != QDialog::Accepted) {
        return;
    }
    const client::Person person = form.человек();
    // If saving fails, the picker stays open and результат is not touched.
    if (!окна::на_сервере(this, QStringLiteral("Контакт"), [&] { client_.save_person(person); })) {
        return;
    }
    // This is the person as typed in the form, not a record read back from the server.
    результат = person;
    accept();
}

std::optional<client::Person> выбрать_человека(QWidget* родитель, client::Client клиент,
                                               const QString& запрос) {
    ВыборКонтакта окно(родитель, std::move(клиент), запрос);
    // Closing by any way other than accept() gives nothing, even if the search had found people.
    if (окно.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return окно.результат;
}

}  // namespace nostrel::ui::выбор_контакта
