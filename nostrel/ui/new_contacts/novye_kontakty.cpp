/*
 * Shows people from a meeting as a table of ticked, editable rows and saves those the employee
 * keeps. The constructor fills the table once from the given list; after that the cells hold the
 * state, and добавить_отмеченных reads ticks and texts back from them. Saving goes person by
 * person through the dialog's own client, and refusals are gathered into one message. The dialog
 * ends accepted once the saving pass is over, and rejected when there was nobody to save.
 */
#include "nostrel/ui/new_contacts/novye_kontakty.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/stil.h"

namespace nostrel::ui {

namespace новые_контакты {

// The form follows the last digit except in the teens: 3 and 22 give «человека», but 12 and 112 do
// not, because n % 100 is 12 for both. The rest, such as 1, 5 and 11, give «человек».
QString _сколько(long long n) {
    const long long last = n % 10;
    const long long two = n % 100;
    if (last >= 2 && last <= 4 && !(two >= 12 && two <= 14)) {
        return QStringLiteral("человека");
    }
    return QStringLiteral("человек");
}

QString подпись(long long n) {
    return QStringLiteral(
               "На этой встрече %1 %2, которых нет в справочнике. Снимите галочку с "
               "тех, кого заводить не надо, и поправьте поля — они заполнены тем, что "
               "известно со встречи. Запишем в «Мои контакты».")
        .arg(n)
        .arg(_сколько(n));
}

}  // namespace новые_контакты

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

NewContactsWindow::NewContactsWindow(client::Client клиент, const std::vector<client::Person>& люди,
                                     QWidget* parent)
    : Окно(parent, QStringLiteral("Новые люди со встречи")), client_(std::move(клиент)) {
    using namespace новые_контакты;
    resize(760, 420);
    auto* column = new QVBoxLayout(this);
    caption_ = new QLabel(подпись(static_cast<long long>(люди.size())), this);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setWordWrap(true);
    column->addWidget(caption_);

    table_ = new QTableWidget(static_cast<int>(люди.size()), 5, this);
    table_->setHorizontalHeaderLabels({QString(), QStringLiteral("Имя"), QStringLiteral("Компания"),
                                       QStringLiteral("Должность"), QStringLiteral("Почта")});
    стиль::настроить_таблицу(table_);
    стиль::без_рамки(table_);
    // The four text cells are corrected in place.
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(ГАЛКА, QHeaderView::ResizeToContents);
    for (int row = 0; row < static_cast<int>(люди.size()); ++row) {
        const client::Person& p = люди[static_cast<std::size_t>(row)];
        auto* check = new QTableWidgetItem;
        // Leaving out ItemIsEditable keeps the text editor out of the tick column; the plain items
        // below keep Qt's default flags, which allow editing.
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        check->setCheckState(Qt::Checked);
        table_->setItem(row, ГАЛКА, check);
        table_->setItem(row, ИМЯ, new QTableWidgetItem(q(p.name)));
        table_->setItem(row, КОМПАНИЯ, new QTableWidgetItem(q(p.company)));
        table_->setItem(row, ДОЛЖНОСТЬ, new QTableWidgetItem(q(p.position)));
        table_->setItem(row, ПОЧТА, new QTableWidgetItem(q(p.email)));
    }
    column->addWidget(table_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    add_ = new QPushButton(QStringLiteral("Добавить отмеченных"), this);
    add_->setObjectName(QStringLiteral("главная"));
    later_ = new QPushButton(QStringLiteral("Не сейчас"), this);
    for (QPushButton* b : {add_, later_}) {
        // With autoDefault off, Enter pressed while correcting a cell does not set off a button of
        // the dialog.
        b->setAutoDefault(false);
        bottom->addWidget(b);
    }
    column->addLayout(bottom);
    connect(add_, &QPushButton::clicked, this, [this] { добавить_отмеченных(); });
    connect(later_, &QPushButton::clicked, this, &QDialog::reject);
}

void NewContactsWindow::добавить_отмеченных() {
    using namespace новые_контакты;
    // A cell without an item reads as empty, and outer spaces are dropped, so a name made of
    // blanks counts as no name below.
    const auto cell = [this](int row, int col) {
        const QTableWidgetItem* item = table_->item(row, col);
        return item ? item->text().trimmed().toStdString() : std::string();
    };
    std::vector<client::Person> people;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem* check = table_->item(row, ГАЛКА);
        if (!check || check->checkState() != Qt::Checked) {
            continue;
        }
        client::Person p;
        p.name = cell(row, ИМЯ);
        p.company = cell(row, КОМПАНИЯ);
        p.position = cell(row, ДОЛЖНОСТЬ);
        p.email = cell(row, ПОЧТА);
        p.scope = "personal";
        if (!p.name.empty()) {
            people.push_back(std::move(p));
        }
    }
    // This also covers ticked rows whose names are blank: they were skipped above, so the dialog
    // closes as if nothing had been chosen.
    if (people.empty()) {
        reject();
        return;
    }
    QStringList refused;
    for (const client::Person& p : people) {
        // One call per person: a refusal is noted beside the name and the loop goes on, so it does
        // not hold back the people after it.
        if (const auto отказ = окна::отказ_сервера([&] { client_.save_person(p); })) {
            refused << q(p.name) + QStringLiteral(": ") + отказ->текст;
        }
    }
    if (!refused.isEmpty()) {
        окна::сказать(this, QStringLiteral("Контакты"),
                      QStringLiteral("Записались не все:\n") + refused.join(u'\n'));
    }
    accept();
}

}  // namespace nostrel::ui
