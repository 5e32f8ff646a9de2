/*
 * Three panels of the administrator's window, each a table filled from the server: the staff, the
 * access journal and the dictionary of names. The staff list is read once, in the constructor,
 * while the other two have загрузить, which asks again and rebuilds the rows. In the journal the
 * filter's choice goes to the server as a login, and the map from заполнить_фильтр turns logins
 * back into names. In the dictionary an edit or a removal is sent and the table then loaded anew.
 * Requests write into local variables by reference, so на_сервере must be finished with them when
 * it returns.
 */
#include "nostrel/ui/admin/razdely.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "nostrel/admin/svodka.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/stil.h"
#include "tolvern/json_format.h"

namespace nostrel::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Serves both for the hints above the tables and for the dictionary's count. Plain text keeps a
// "<" as a character.
QLabel* подпись(QWidget* родитель, const QString& текст) {
    auto* l = new QLabel(текст, родитель);
    l->setObjectName(QStringLiteral("когда"));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Starts with no rows. The column count comes from the headings, so the callers must fill as many
// cells in a row as they named.
QTableWidget* новая_таблица(QWidget* родитель, const QStringList& столбцы) {
    auto* t = new QTableWidget(0, static_cast<int>(столбцы.size()), родитель);
    t->setHorizontalHeaderLabels(столбцы);
    стиль::настроить_таблицу(t);
    стиль::без_рамки(t);
    t->horizontalHeader()->setHighlightSections(false);
    return t;
}

// Without ItemIsEditable among the flags a cell can be selected but not edited, whatever edit
// triggers the table has. The item has no owner until setItem hands it to a table.
QTableWidgetItem* ячейка(const QString& текст) {
    auto* item = new QTableWidgetItem(текст);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

// Fills the box and returns the login-to-name map for the journal's rows. A person's entry carries
// the login as its data, while the first entry, for everyone, carries an empty string. If staff()
// fails, the map is empty and that first entry is the only one added.
std::map<QString, QString> заполнить_фильтр(QComboBox* фильтр, const client::Client& клиент) {
    std::map<QString, QString> имена;
    фильтр->addItem(QString::fromUtf8(ВСЕ), QString());
    std::vector<client::Сотрудник> люди;
    // Without the staff the filter offers everyone and nothing more.
    if (окна::отказ_сервера([&] { люди = клиент.staff(); })) {
        return имена;
    }
    for (const auto& с : люди) {
        const QString логин = q(с.login);
        // A person without a name is listed by login, and the map gets that same text.
        const QString имя = с.name.empty() ? логин : q(с.name);
        фильтр->addItem(имя, логин);
        имена[логин] = имя;
    }
    return имена;
}

// --- Сотрудники ---

СотрудникиПанель::СотрудникиПанель(client::Client клиент, QWidget* родитель)
    : ПанельРаздела(родитель) {
    auto* столб = new QVBoxLayout(this);
    столб->addWidget(подпись(this, QStringLiteral("Люди появляются здесь сами, когда впервые "
                                                  "входят по своей учётной записи. Чужих встреч в "
                                                  "этом окне нет и не будет.")));
    таблица_ = новая_таблица(this, {QStringLiteral("Имя"), QStringLiteral("Почта"),
                                    QStringLiteral("Роль"), QStringLiteral("Был на связи")});
    таблица_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all columns, which would otherwise set column 3 back to the width
    // of its contents.
    таблица_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    столб->addWidget(таблица_, 1);

    std::vector<client::Сотрудник> люди;
    окна::на_сервере(
        this, QStringLiteral("Сотрудники"), [&] { люди = клиент.staff(); }, true);
    таблица_->setRowCount(static_cast<int>(люди.size()));
    for (int r = 0; r < static_cast<int>(люди.size()); ++r) {
        const auto& с = люди[static_cast<std::size_t>(r)];
        таблица_->setItem(r, 0, ячейка(q(с.name)));
        таблица_->setItem(r, 1, ячейка(q(с.email)));
        таблица_->setItem(
            r, 2,
            ячейка(с.админ() ? QStringLiteral("администратор") : QStringLiteral("сотрудник")));
        таблица_->setItem(r, 3, ячейка(q(сводка::когда(с.last_seen))));
    }
}

// --- Журнал доступа ---

ЖурналПанель::ЖурналПанель(client::Client клиент, QWidget* родитель)
    : ПанельРаздела(родитель), клиент_(std::move(клиент)) {
    auto* столб = new QVBoxLayout(this);
    столб->addWidget(
        подпись(this, QStringLiteral("Последние 90 дней. Удачный вход отмечается раз "
                                     "в сутки на компьютер, отказы — все до одного.")));
    auto* ряд = new QHBoxLayout;
    ряд->addWidget(new QLabel(QStringLiteral("Показать"), this));
    фильтр_ = new QComboBox(this);
    ряд->addWidget(фильтр_, 1);
    столб->addLayout(ряд);
    таблица_ =
        новая_таблица(this, {QStringLiteral("Когда"), QStringLiteral("Кто"),
                             QStringLiteral("Что случилось"), QStringLiteral("Подробности")});
    таблица_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    таблица_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    таблица_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    столб->addWidget(таблица_, 1);
    auto* низ = new QHBoxLayout;
    низ->addStretch(1);
    обновить_ = new QPushButton(QStringLiteral("Обновить"), this);
    connect(обновить_, &QPushButton::clicked, this, [this] { загрузить(); });
    низ->addWidget(обновить_);
    столб->addLayout(низ);

    // The filter is filled before its signal is connected: adding the first entry to an empty box
    // moves the index from -1 to 0, which would start a load before имена_ is set. The first load
    // is therefore called by hand below.
    имена_ = заполнить_фильтр(фильтр_, клиент_);
    connect(фильтр_, &QComboBox::currentIndexChanged, this, [this] { загрузить(); });
    загрузить();
}

void ЖурналПанель::загрузить() {
    const std::string логин = фильтр_->currentData().toString().toStdString();
    std::vector<client::Событие> события;
    окна::на_сервере(
        this, QStringLiteral("Журнал доступа"), [&] { события = клиент_.journal(логин); }, true);
    const QColor тревога(QString::fromUtf8(стиль::ПАЛИТРА.тревога));
    таблица_->setRowCount(0);
    таблица_->setRowCount(static_cast<int>(события.size()));
    for (int r = 0; r < static_cast<int>(события.size()); ++r) {
        const auto& e = события[static_cast<std::size_t>(r)];
        QString кто = QStringLiteral("—");
        // An event with no login keeps the dash; a login not in имена_, say of someone missing
        // from the staff list, is shown as it is.
        if (!e.login.empty()) {
            auto it = имена_.find(q(e.login));
            кто = it == имена_.end() ? q(e.login) : it->second;
        }
        const QString ячейки[] = {q(сводка::когда(e.at)), кто, q(тексты::событие_доступа(e.event)),
                                  q(e.detail)};
        // With position 0, rfind tests only the start of the code: "denied_key" and
        // "denied_device" match, "device_revoked" does not. The whole row is then coloured.
        const bool отказ = e.event.rfind("denied", 0) == 0;
        // The 4 has to agree with the size of ячейки and with the table's columns.
        for (int c = 0; c < 4; ++c) {
            auto* item = ячейка(ячейки[c]);
            if (отказ) {
                item->setForeground(тревога);
            }
            таблица_->setItem(r, c, item);
        }
    }
}

// --- Словарь названий ---

СловарьПанель::СловарьПанель(client::Client клиент, QWidget* родитель)
    : ПанельРаздела(родитель), клиент_(std::move(клиент)) {
    auto* столб = new QVBoxLayout(this);
    столб->addWidget(подпись(
        this, QStringLiteral("Названия попадают сюда ответами на пометки в саммари. Отсюда они "
                             "уходят в правила модели, и на следующих встречах слово приходит "
                             "написанным верно.\nНаписание правится двойным щелчком, лишнее "
                             "убирается кнопкой или клавишей Delete.")));
    таблица_ = новая_таблица(this, {QStringLiteral("Как пишется"), QStringLiteral("Как слышалось"),
                                    QStringLiteral("Кто завёл"), QStringLiteral("Раз")});
    таблица_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    таблица_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    таблица_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    таблица_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    таблица_->setFocusPolicy(Qt::StrongFocus);  // for Delete and the edit key
    // Lets eventFilter see the table's key presses before the table does.
    таблица_->installEventFilter(this);
    столб->addWidget(таблица_, 1);
    auto* низ = new QHBoxLayout;
    счёт_ = подпись(this, {});
    низ->addWidget(счёт_, 1);
    убрать_ = new QPushButton(QStringLiteral("Убрать из словаря"), this);
    убрать_->setObjectName(QStringLiteral("опасный"));
    connect(убрать_, &QPushButton::clicked, this, [this] { убрать(); });
    низ->addWidget(убрать_);
    столб->addLayout(низ);

    // Handled after the view has finished with its editor: reloading inside
    // the notification would pull the table from under the closing editor.
    // What was edited is read now, while the item surely exists.
    connect(таблица_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!item || item->column() != 0) {
            return;  // the other columns are read-only anyway
        }
        // The panel is the call's context object, so destroying it before the queue is served
        // cancels the call. The id and the text travel by value, since a reload in between deletes
        // the item.
        QMetaObject::invokeMethod(
            this,
            [this, id = item->data(Qt::UserRole).toString(), написание = item->text()] {
                исправлено(id, написание);
            },
            Qt::QueuedConnection);
    });
    загрузить();
}

void СловарьПанель::загрузить() {
    std::vector<client::Название> названия;
    окна::на_сервере(
        this, QStringLiteral("Словарь названий"), [&] { названия = клиент_.glossary(); }, true);
    // setItem raises itemChanged just as an edit does. Unblocked, filling column 0 would queue a
    // rename for each name, and each of those would load the table again.
    const QSignalBlocker тихо(таблица_);
    таблица_->setRowCount(0);
    таблица_->setRowCount(static_cast<int>(названия.size()));
    for (int r = 0; r < static_cast<int>(названия.size()); ++r) {
        const auto& н = названия[static_cast<std::size_t>(r)];
        // A plain item, editable by Qt's default flags, unlike the cells made by ячейка.
        auto* как = new QTableWidgetItem(q(н.correct));
        // The id is kept as JSON text so that its type survives: the number 7 is stored as 7, the
        // string "7" with its quotes, and json_parse gives back the same value for the request.
        как->setData(Qt::UserRole, q(tolvern::json_compact(н.id)));
        таблица_->setItem(r, 0, как);
        QStringList варианты;
        for (const auto& v : н.variants) {
            варианты << q(v);
        }
        таблица_->setItem(r, 1, ячейка(варианты.join(QStringLiteral(", "))));
        таблица_->setItem(r, 2, ячейка(q(н.added_by)));
        таблица_->setItem(r, 3, ячейка(QString::number(н.seen)));
    }
    счёт_->setText(
        названия.empty()
            ? QStringLiteral("Словарь пуст: ответьте на пометку в саммари — название попадёт сюда")
            : QStringLiteral("Названий: %1 из %2").arg(названия.size()).arg(ПРЕДЕЛ));
    // The view repaints from the new items even though it heard no signal.
    таблица_->viewport()->update();
}

// Sends a new spelling, trimmed: " Foo " goes out as "Foo". An empty spelling, or a row without an
// id, sends nothing.
void СловарьПанель::исправлено(const QString& id, const QString& как_написали) {
    const QString написание = как_написали.trimmed();
    if (id.isEmpty() || написание.isEmpty()) {
        загрузить();  // undoes the edit
        return;
    }
    tolvern::Json номер;
    try {
        номер = tolvern::json_parse(id.toStdString());
    } catch (const std::exception&) {
        загрузить();
        return;
    }
    окна::на_сервере(
        this, QStringLiteral("Словарь названий"),
        [&] { клиент_.rename_name(номер, написание.toStdString()); }, true);
    // The table takes the spelling from the server's new answer and not from the edited cell.
    загрузить();
}

// Shared by the button and the Delete key. It asks first, and a refusal leaves both the table and
// the server untouched.
void СловарьПанель::убрать() {
    // Only a row the administrator picked: the view may hold a current cell
    // that nobody selected.
    const QModelIndexList выбраны = таблица_->selectionModel()->selectedRows();
    // selectedRows counts only rows selected in full, and of several the first in the list is
    // taken. Column 0 is read because its item holds the id.
    QTableWidgetItem* item = выбраны.isEmpty() ? nullptr : таблица_->item(выбраны.first().row(), 0);
    if (!item) {
        return;
    }
    const QString заголовок = QStringLiteral("Словарь названий");
    if (!окна::спросить(this, заголовок,
                        QStringLiteral("Убрать «") + item->text() +
                            QStringLiteral("» из словаря?\n\nНазвание перестанет попадать в "
                                           "правила модели, и на следующих встречах слово снова "
                                           "придёт так, как его расслышала машина."),
                        QStringLiteral("Убрать"))) {
        return;
    }
    tolvern::Json номер;
    try {
        номер = tolvern::json_parse(item->data(Qt::UserRole).toString().toStdString());
    } catch (const std::exception&) {
        загрузить();
        return;
    }
    окна::на_сервере(
        this, заголовок, [&] { клиент_.forget_name(номер); }, true);
    загрузить();
}

bool СловарьПанель::eventFilter(QObject* watched, QEvent* event) {
    // The cast is valid only for a key event, hence the type test before it.
    if (watched == таблица_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // While a name is edited the keys go to the editor, not here.
        убрать();
        // Consumes the key, so the table does not handle it as well; other events go on to the
        // base class.
        return true;
    }
    return ПанельРаздела::eventFilter(watched, event);
}

}  // namespace nostrel::ui
