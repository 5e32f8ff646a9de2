/*
 * Shows who may read one meeting and lets its author open or close that access. Rows carry the
 * colleague's login as item data beside the shown name, and it is the login that goes to the
 * server. Opening and closing access each make one request and, when it succeeds, ask the server
 * for the shares again instead of editing the list locally, so the list shows what the server
 * holds.
 */
#include "nostrel/ui/share/podelitsya.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "nostrel/ui/look/na_servere.h"

namespace nostrel::ui {

namespace {

// The title under which the window's failures are told.
const QString ЗАГОЛОВОК = QStringLiteral("Поделиться");

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The name shown for a colleague: the display name, or the login.
QString имя(const client::Colleague& коллега) {
    // Trimming comes first, so a display name made of spaces falls back to the login: a pair of
    // "ivan" and "  " is shown as ivan.
    const QString name = q(коллега.second).trimmed();
    return name.isEmpty() ? q(коллега.first) : name;
}

// Plain text keeps a meeting title with angle brackets from being read as markup. A null стиль
// leaves the object name unset.
QLabel* надпись(const QString& текст, QWidget* parent, const char* стиль = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(текст);
    if (стиль) {
        label->setObjectName(QString::fromUtf8(стиль));
    }
    return label;
}

}  // namespace

Поделиться::Поделиться(client::Client клиент, long long встреча, const QString& название,
                       QWidget* родитель)
    : Окно(родитель, QStringLiteral("Поделиться встречей")),
      client_(std::move(клиент)),
      id_(встреча) {
    resize(520, 420);
    auto* column = new QVBoxLayout(this);
    column->addWidget(
        надпись(QStringLiteral("«") + название + QStringLiteral("»"), this, "название"));
    column->addWidget(надпись(
        QStringLiteral("Коллега увидит встречу в своей истории и прочитает саммари и расшифровку. "
                       "Править, пересобирать, отправлять и удалять её сможете только вы. Запись "
                       "не передаётся."),
        this, "когда"));

    column->addWidget(new QLabel(QStringLiteral("Открыть доступ коллеге:"), this));
    auto* row = new QHBoxLayout;
    colleagues_ = new QComboBox(this);
    open_ = new QPushButton(QStringLiteral("Открыть доступ"), this);
    open_->setObjectName(QStringLiteral("главная"));
    row->addWidget(colleagues_, 1);
    row->addWidget(open_);
    column->addLayout(row);

    column->addWidget(new QLabel(QStringLiteral("Уже видят эту встречу:"), this));
    shares_ = new QListWidget(this);
    column->addWidget(shares_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_ = new QPushButton(QStringLiteral("Закрыть доступ"), this);
    close_->setObjectName(QStringLiteral("опасный"));
    done_ = new QPushButton(QStringLiteral("Готово"), this);
    bottom->addWidget(close_);
    bottom->addWidget(done_);
    column->addLayout(bottom);
    // Push buttons in a QDialog are auto-default, so Enter could press one of them; with this off,
    // Enter does not open or close access by accident.
    for (QPushButton* b : {open_, close_, done_}) {
        b->setAutoDefault(false);
    }

    connect(open_, &QPushButton::clicked, this, [this] { открыть(); });
    connect(close_, &QPushButton::clicked, this, [this] { закрыть(); });
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);

    загрузить_коллег();
    загрузить_доступы();
}

void Поделиться::загрузить_коллег() {
    // Cleared before the request: if that fails, the box stays empty, and открыть() then finds no
    // current index and sends nothing.
    colleagues_->clear();
    окна::на_сервере(
        this, ЗАГОЛОВОК,
        [&] {
            for (const client::Colleague& коллега : client_.colleagues()) {
                // Item texts of a combo box are plain text.
                colleagues_->addItem(имя(коллега), q(коллега.first));
            }
        },
        true);
}

void Поделиться::загрузить_доступы() {
    shares_->clear();
    std::vector<client::Colleague> доступы;
    // A failed request leaves the list blank, without the "Пока никто" row, so it cannot be
    // mistaken for a meeting that nobody sees.
    if (!окна::на_сервере(
            this, ЗАГОЛОВОК, [&] { доступы = client_.shares(id_); }, true)) {
        return;
    }
    if (доступы.empty()) {
        auto* никто = new QListWidgetItem(QStringLiteral("Пока никто"), shares_);
        // Without flags the row cannot be selected, and it carries no login, so закрыть() turns it
        // away on either ground.
        никто->setFlags(Qt::NoItemFlags);
        return;
    }
    for (const client::Colleague& коллега : доступы) {
        auto* item = new QListWidgetItem(имя(коллега), shares_);
        item->setData(Qt::UserRole, q(коллега.first));
    }
}

void Поделиться::открыть() {
    const QString login = colleagues_->currentData().toString();
    if (colleagues_->currentIndex() < 0 || login.isEmpty()) {
        return;
    }
    if (!окна::на_сервере(
            this, ЗАГОЛОВОК, [&] { client_.share(id_, login.toStdString()); }, true)) {
        return;
    }
    загрузить_доступы();
}

void Поделиться::закрыть() {
    QListWidgetItem* item = shares_->currentItem();
    // A list can have a current item that is not selected, so being current is not enough: access
    // is closed just for a row the person sees highlighted.
    if (!item || !item->isSelected() || !(item->flags() & Qt::ItemIsSelectable)) {
        return;
    }
    const QString login = item->data(Qt::UserRole).toString();
    if (login.isEmpty()) {
        return;
    }
    // On failure the row stays where it is and still selected, so the person can press the button
    // again.
    if (!окна::на_сервере(
            this, ЗАГОЛОВОК, [&] { client_.unshare(id_, login.toStdString()); }, true)) {
        return;
    }
    загрузить_доступы();
}

}  // namespace nostrel::ui
