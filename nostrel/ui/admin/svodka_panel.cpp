/*
 * Builds the usage page of the administrator's window and keeps it current. A timer or a button
 * asks for a reload; a pool thread fetches the summary and prepares texts and rows, and the window
 * thread puts them into labels and the people table. The flag идёт_ lets one reload run at a time,
 * and the snapshot of the people last shown lets an unchanged list skip the table. The table model
 * matches people by login, so selection and sort order outlive a reload. Calling everyone to
 * update and the journal of waits are separate requests started by buttons.
 */
#include "nostrel/ui/admin/svodka_panel.h"

#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/stil.h"

namespace nostrel::ui {

namespace {

using сводка::Человек;

// The panel's own looks, qualified by widget type: "раздел" is a navigation
// button in the administrator's window and a heading in the settings window.
QString своё_оформление() {
    // The border colour goes to %1, which serves both kinds of frame, and the field colour to %2.
    const auto& п = стиль::ПАЛИТРА;
    return QStringLiteral(
               "QFrame#плитка { background: transparent; border: 1px solid %1; border-radius: "
               "12px; }\n"
               "QFrame#плитка QLabel { background: transparent; border: none; }\n"
               "QLabel#число { font-size: 28px; font-weight: 700; }\n"
               "QFrame#блок { background: %2; border: 1px solid %1; border-radius: 10px; }\n"
               "QFrame#блок QLabel { background: transparent; border: none; }\n"
               "QLabel#раздел { font-size: 15px; font-weight: 600; padding: 0px; }\n")
        .arg(QString::fromUtf8(п.граница), QString::fromUtf8(п.поле));
}

// Read on the window thread when a reload starts and copied into the job, so the worker has its
// own colours.
сводка::Цвета цвета() {
    return {стиль::ПАЛИТРА.тревога, стиль::ПАЛИТРА.текст};
}

// имя becomes the object name by which the style sheet picks the label's look; null leaves it
// unnamed. The format is set explicitly so that Qt doesn't guess: a plain label shows markup
// characters as they are.
QLabel* надпись(QWidget* родитель, const char* имя, Qt::TextFormat формат) {
    auto* l = new QLabel(родитель);
    if (имя) {
        l->setObjectName(QString::fromUtf8(имя));
    }
    l->setWordWrap(true);
    l->setTextFormat(формат);
    return l;
}

// A cell that sorts by a key of its own (the ISO time behind a short date).
class ПоКлючу : public QTableWidgetItem {
public:
    // The key lies under Qt::UserRole, apart from the shown text, so it can be compared without
    // being seen.
    ПоКлючу(const QString& текст, const QString& ключ) : QTableWidgetItem(текст) {
        setData(Qt::UserRole, ключ);
    }
    // Compares keys as text, which follows time as long as the ISO keys share one format. An item
    // without a key counts as empty and sorts first, so a column should hold items of this class
    // throughout.
    bool operator<(const QTableWidgetItem& other) const override {
        return data(Qt::UserRole).toString() < other.data(Qt::UserRole).toString();
    }
};

QString ошибка_текстом(std::exception_ptr e) {
    return QString::fromStdString(поток::текст_ошибки(e));
}

}  // namespace

// --- МодельЛюдей ---

int МодельЛюдей::rowCount(const QModelIndex& parent) const {
    // A valid parent means a question about a cell's children. A flat table has none, and Qt
    // expects 0 there.
    return parent.isValid() ? 0 : static_cast<int>(люди_.size());
}

int МодельЛюдей::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::size(сводка::СТОЛБЦЫ));
}

// Counts go out as numbers, not texts. A row past the end, an unknown column or a role not handled
// here yields an empty value, which leaves the view to its defaults.
QVariant МодельЛюдей::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Человек& ч = люди_[static_cast<std::size_t>(index.row())];
    const int c = index.column();
    if (role == Qt::DisplayRole) {
        switch (c) {
            case сводка::КТО:
                return ч.кто;
            case сводка::СТУПЕНЬ:
                return ч.ступень;
            case сводка::ВСТРЕЧ:
                return ч.встреч;
            case сводка::МИНУТ:
                return ч.минут;
            case сводка::С_ТЕЛЕФОНА:
                return ч.с_телефона;
            case сводка::ВХОД:
                return ч.вход;
            case сводка::ВЕРСИЯ:
                return ч.версия;
            default:
                return {};
        }
    }
    // An empty colour falls through to the empty value below, and the cell keeps the table's usual
    // text colour.
    if (role == Qt::ForegroundRole && c == сводка::СТУПЕНЬ && !ч.цвет.isEmpty()) {
        return QColor(ч.цвет);
    }
    if (role == Qt::TextAlignmentRole &&
        (c == сводка::ВСТРЕЧ || c == сводка::МИНУТ || c == сводка::С_ТЕЛЕФОНА)) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    }
    // The login is given for every column, so a person can be identified from whichever cell is at
    // hand.
    if (role == Qt::UserRole) {
        return ч.логин;
    }
    return {};
}

// Vertical headers and other roles go to the base class, which numbers the rows from 1.
QVariant МодельЛюдей::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columnCount()) {
        return QString::fromUtf8(сводка::СТОЛБЦЫ[section]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

namespace {

// How two people compare in a column: numbers as numbers, the last sign-in by
// its ISO time, texts as texts. -1, 0 or 1; a column below 0 sorts nothing.
int ключ_сортировки(const Человек& a, const Человек& b, int столбец) {
    // Brings every comparison to -1, 0 or 1. QString::compare promises only a sign, so its result
    // is itself compared with 0: a result of -5 becomes три(-5, 0), that is -1.
    auto три = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (столбец) {
        case сводка::КТО:
            // Names that differ in case alone count as equal here, so the stable sort leaves them
            // in the order they had.
            return три(a.кто.compare(b.кто, Qt::CaseInsensitive), 0);
        case сводка::СТУПЕНЬ:
            return три(a.ступень.compare(b.ступень), 0);
        case сводка::ВСТРЕЧ:
            return три(a.встреч, b.встреч);
        case сводка::МИНУТ:
            return три(a.минут, b.минут);
        case сводка::С_ТЕЛЕФОНА:
            return три(a.с_телефона, b.с_телефона);
        case сводка::ВХОД:
            return три(a.вход_iso.compare(b.вход_iso), 0);
        case сводка::ВЕРСИЯ:
            return три(a.версия.compare(b.версия), 0);
        default:
            return 0;
    }
}

}  // namespace

// Reorders the rows without telling the view. The caller must wrap it in layout signals, as sort
// does, or in a model reset, as заменить does. Before a sort column is chosen the rows keep the
// order they came in.
void МодельЛюдей::упорядочить() {
    if (столбец_ < 0) {
        return;
    }
    const bool вниз = порядок_ == Qt::DescendingOrder;
    // Equal keys keep their earlier order in both directions. Descending tests r > 0 rather than
    // negating the ascending test: a negated test would be true for equal rows, and
    // std::stable_sort requires a comparison that is false for them.
    std::stable_sort(люди_.begin(), люди_.end(), [&](const Человек& a, const Человек& b) {
        const int r = ключ_сортировки(a, b, столбец_);
        return вниз ? r > 0 : r < 0;
    });
}

// Sorts and moves the persistent indexes along, so that the selection and the current cell stay
// with the person and not with the row number. заменить also calls it when an update disturbs the
// order.
void МодельЛюдей::sort(int column, Qt::SortOrder order) {
    столбец_ = column;
    порядок_ = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Must follow the signal above: views and selection models turn their places into persistent
    // indexes in answer to it, and a list taken earlier would lack them.
    const QModelIndexList было = persistentIndexList();
    std::vector<QString> логины;
    логины.reserve(static_cast<std::size_t>(было.size()));
    for (const QModelIndex& i : было) {
        // Logins are noted before the sort, while the old row numbers still point at the right
        // people.
        логины.push_back(люди_[static_cast<std::size_t>(i.row())].логин);
    }
    упорядочить();
    QModelIndexList стало;
    стало.reserve(было.size());
    for (qsizetype k = 0; k < было.size(); ++k) {
        // A linear search for each index, which finds the first row if a login occurs twice.
        const int r = строка(логины[static_cast<std::size_t>(k)]);
        стало.push_back(r < 0 ? QModelIndex() : index(r, было[k].column()));
    }
    // The two lists are matched by position, so стало must have exactly one entry for each entry
    // of было, an invalid index included.
    changePersistentIndexList(было, стало);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

bool МодельЛюдей::заменить(std::vector<Человек> люди) {
    // A reload usually brings the same people with a field or two changed
    // (the last sign-in of whoever is working): update those rows alone.
    if (люди.size() == люди_.size() && !люди_.empty()) {
        // Maps each login to its present row, since the new list may come in another order.
        QHash<QString, std::size_t> где;
        где.reserve(static_cast<qsizetype>(люди_.size()));
        for (std::size_t i = 0; i < люди_.size(); ++i) {
            где.insert(люди_[i].логин, i);
        }
        // A login repeated among the present rows makes the map smaller: three rows with two
        // logins give 2 against 3, and the rows are replaced whole.
        bool те_же = где.size() == static_cast<qsizetype>(люди_.size());
        std::vector<std::pair<std::size_t, std::size_t>> пары;  // (row, new person)
        std::vector<char> найден(люди_.size(), 0);
        // This pass only compares and changes nothing, so a mismatch at the last person still
        // leaves both lists intact for the full replacement. With equal sizes and no login
        // repeated, finding every new login proves that the people are the same.
        for (std::size_t k = 0; те_же && k < люди.size(); ++k) {
            auto it = где.constFind(люди[k].логин);
            if (it == где.constEnd() || найден[*it]) {
                те_же = false;  // someone new, or one login twice
            } else if (найден[*it] = 1; !(люди_[*it] == люди[k])) {
                // Only people with a changed field are noted; if there are none, no signal is sent
                // at all.
                пары.emplace_back(*it, k);
            }
        }
        if (те_же) {
            bool порядок_тот_же = true;
            for (const auto& [row, k] : пары) {
                Человек& было = люди_[row];
                // The comparison has to come before the move below, which overwrites the old key.
                // With no sort column it gives 0, so no sort follows.
                порядок_тот_же = порядок_тот_же && ключ_сортировки(было, люди[k], столбец_) == 0;
                было = std::move(люди[k]);
                emit dataChanged(index(static_cast<int>(row), 0),
                                 index(static_cast<int>(row), columnCount() - 1));
            }
            if (!порядок_тот_же) {
                // Waits until all pairs are applied, because sorting earlier would make the
                // remaining row numbers in пары wrong.
                sort(столбец_, порядок_);
            }
            return false;
        }
    }
    // Also taken when both lists are empty. A reset makes the view forget its current cell and
    // selection, which _заполнить puts back by login.
    beginResetModel();
    люди_ = std::move(люди);
    // Inside a reset no layout signals are needed, so this sorts directly and not through sort.
    упорядочить();
    endResetModel();
    return true;
}

int МодельЛюдей::строка(const QString& логин) const {
    for (std::size_t i = 0; i < люди_.size(); ++i) {
        if (люди_[i].логин == логин) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// --- СводкаПанель ---

СводкаПанель::СводкаПанель(client::Client клиент, QWidget* родитель)
    : ПанельРаздела(родитель), клиент_(std::move(клиент)) {
    setStyleSheet(своё_оформление());
    // Everything scrolls as one page: below the height it all needs (the
    // smallest window) a squeezed layout would cut the wrapped lines and
    // the queue block's button instead.
    auto* внешний = new QVBoxLayout(this);
    внешний->setContentsMargins(0, 0, 0, 0);
    auto* прокрутка = new QScrollArea(this);
    прокрутка->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the viewport, so with no horizontal bar the long lines wrap to
    // fit.
    прокрутка->setWidgetResizable(true);
    прокрутка->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    прокрутка->viewport()->setObjectName(QStringLiteral("подложка"));
    auto* лист = new QWidget;
    лист->setObjectName(QStringLiteral("подложка"));
    auto* столб = new QVBoxLayout(лист);

    // One caption for each element of числа_, in the same order: the loop below indexes both
    // arrays, so they must grow together.
    static const char* const ПОДПИСИ[] = {"Заведено", "Зашли", "Попробовали", "Пользуются"};
    auto* воронка = new QHBoxLayout;
    воронка->setSpacing(10);
    for (std::size_t i = 0; i < числа_.size(); ++i) {
        auto* плитка = new QFrame(this);
        плитка->setObjectName(QStringLiteral("плитка"));
        auto* внутри = new QVBoxLayout(плитка);
        внутри->setContentsMargins(14, 12, 14, 12);
        числа_[i] = надпись(плитка, "число", Qt::PlainText);
        числа_[i]->setWordWrap(false);
        // A dash stands in until the first answer arrives.
        числа_[i]->setText(QStringLiteral("—"));
        внутри->addWidget(числа_[i]);
        auto* подпись = надпись(плитка, "когда", Qt::PlainText);
        подпись->setText(QString::fromUtf8(ПОДПИСИ[i]));
        внутри->addWidget(подпись);
        воронка->addWidget(плитка, 1);
    }
    столб->addLayout(воронка);

    потери_ = надпись(this, "когда", Qt::PlainText);
    столб->addWidget(потери_);

    auto* блок = new QFrame(this);
    блок->setObjectName(QStringLiteral("блок"));
    auto* в_блоке = new QVBoxLayout(блок);
    в_блоке->setContentsMargins(14, 12, 14, 12);
    в_блоке->setSpacing(6);
    auto* шапка = new QHBoxLayout;
    заголовок_очереди_ = надпись(блок, "раздел", Qt::PlainText);
    заголовок_очереди_->setText(QStringLiteral("Очередь на расшифровку"));
    шапка->addWidget(заголовок_очереди_, 1);
    auto* ожидания = new QPushButton(QStringLiteral("Журнал ожиданий"), блок);
    ожидания->setToolTip(QStringLiteral("Кто сколько ждал — по встречам"));
    connect(ожидания, &QPushButton::clicked, this, [this] { журнал_ожиданий(); });
    шапка->addWidget(ожидания);
    в_блоке->addLayout(шапка);
    // Rich text, because ошибка writes a coloured span here; whatever is put in from outside must
    // be escaped first.
    очередь_ = надпись(блок, nullptr, Qt::RichText);
    в_блоке->addWidget(очередь_);
    ожидание_ = надпись(блок, "когда", Qt::RichText);
    в_блоке->addWidget(ожидание_);
    столб->addWidget(блок);

    встречи_ = надпись(this, nullptr, Qt::RichText);
    столб->addWidget(встречи_);
    возможности_ = надпись(this, nullptr, Qt::RichText);
    столб->addWidget(возможности_);

    таблица_ = new QTableView(this);
    // The table is the model's parent and deletes it.
    модель_ = new МодельЛюдей(таблица_);
    таблица_->setModel(модель_);
    стиль::настроить_таблицу(таблица_);
    стиль::без_рамки(таблица_);
    QHeaderView* шапка_таблицы = таблица_->horizontalHeader();
    шапка_таблицы->setHighlightSections(false);
    // Widths are measured once, on the first rows: a header that sizes every
    // column to its contents lays all rows out again on every reload.
    шапка_таблицы->setSectionResizeMode(QHeaderView::Interactive);
    // The name column takes the width left over. The others get theirs in _заполнить, once there
    // are rows to measure.
    шапка_таблицы->setSectionResizeMode(сводка::КТО, QHeaderView::Stretch);
    шапка_таблицы->setSortIndicator(сводка::КТО, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the indicator set above, so the model knows its column
    // before the first rows arrive and заменить can put them in order.
    таблица_->setSortingEnabled(true);
    // A few rows stay in view however small the window: the page scrolls.
    таблица_->setMinimumHeight(шапка_таблицы->sizeHint().height() + 3 * стиль::ВЫСОТА_СТРОКИ +
                               2 * таблица_->frameWidth());
    столб->addWidget(таблица_, 1);

    auto* низ = new QHBoxLayout;
    версии_ = надпись(this, "когда", Qt::PlainText);
    низ->addWidget(версии_, 1);
    позвать_ = new QPushButton(QStringLiteral("Позвать всех обновиться"), this);
    позвать_->setToolTip(
        QStringLiteral("Зажечь знак обновления у всех, чья версия старее выложенной"));
    connect(позвать_, &QPushButton::clicked, this, [this] { позвать(); });
    низ->addWidget(позвать_);
    обновить_ = new QPushButton(QStringLiteral("Обновить"), this);
    connect(обновить_, &QPushButton::clicked, this, [this] { загрузить(); });
    низ->addWidget(обновить_);
    столб->addLayout(низ);
    // Comes after the layout is filled, as QScrollArea needs the layout in place before it takes
    // the widget. It also becomes the owner of лист, which was created without a parent.
    прокрутка->setWidget(лист);
    внешний->addWidget(прокрутка);

    таймер_.setInterval(сводка::ОБНОВЛЯТЬ_МС);
    // A tick that comes while a reload runs is dropped by загрузить, so slow answers don't pile up
    // requests.
    connect(&таймер_, &QTimer::timeout, this, [this] { загрузить(); });
    загрузить();
    таймер_.start();
}

// Stops the timer and the line while the members their callbacks use still exist.
СводкаПанель::~СводкаПанель() {
    остановить();
}

void СводкаПанель::остановить() {
    таймер_.stop();
    линия_.закрыть();
    // A reload dropped before its answer would otherwise leave the flag set, and загрузить would
    // return early from then on.
    идёт_ = false;
}

void СводкаПанель::showEvent(QShowEvent* event) {
    ПанельРаздела::showEvent(event);
    // Starting a running timer would begin its interval anew, hence the check. Showing the panel
    // doesn't reload by itself: the next reload comes one full interval later.
    if (!таймер_.isActive()) {
        таймер_.start();
    }
}

// A hidden panel starts no timed reloads, but one already running is left to finish.
void СводкаПанель::hideEvent(QHideEvent* event) {
    ПанельРаздела::hideEvent(event);
    таймер_.stop();
}

void СводкаПанель::загрузить() {
    if (идёт_) {
        return;
    }
    идёт_ = true;
    // The job owns copies of all it reads: it runs on a pool thread.
    линия_.запустить(
        this,
        [c = клиент_, ц = цвета(), прежний = снимок_людей_] {
            // The snapshot of the people now in the table goes along, and the result says through
            // люди_те_же whether they are unchanged.
            return сводка::подготовить(c.сводка(), ц, прежний);
        },
        [this](сводка::Подготовлено готово) {
            if (перед_ответом) {
                перед_ответом();
            }
            // Started after the hook, so the measured time covers placing the answer and not the
            // hook's own work.
            QElapsedTimer clock;
            clock.start();
            // Cleared before the answer is placed, so a reload asked for from после_ответа can
            // start.
            идёт_ = false;
            показать(std::move(готово));
            // Nanoseconds to milliseconds: 2,500,000 ns gives 2.5. The layout pass forced in
            // _заполнить is included.
            последний_ответ_мс_ = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (после_ответа) {
                после_ответа();
            }
        },
        [this](std::exception_ptr e) {
            // A failure must clear the flag too, or no reload would start again. после_ответа runs
            // here as well, перед_ответом does not.
            идёт_ = false;
            ошибка(e);
            if (после_ответа) {
                после_ответа();
            }
        });
}

void СводкаПанель::показать(сводка::Подготовлено готово) {
    // Bounded by both sizes: if fewer tiles arrive than there are labels, the remaining labels
    // keep their former text.
    for (std::size_t i = 0; i < числа_.size() && i < готово.плитки.size(); ++i) {
        числа_[i]->setText(QString::fromStdString(готово.плитки[i].число));
    }
    потери_->setText(готово.потери);
    очередь_->setText(готово.очередь);
    ожидание_->setText(готово.ожидание);
    встречи_->setText(готово.встречи);
    возможности_->setText(готово.возможности);
    версии_->setText(готово.версии);
    // Kept with отстали_ for the question that позвать asks, which therefore speaks of the last
    // loaded summary.
    свежая_ = std::move(готово.свежая);
    отстали_ = готово.отстали;
    if (!готово.люди_те_же) {
        // The snapshot changes together with the rows, so the next reload is compared with what
        // the table really shows.
        снимок_людей_ = std::move(готово.снимок_людей);
        _заполнить(std::move(готово.люди));
    }
}

void СводкаПанель::_заполнить(std::vector<сводка::Человек> люди) {
    // The current person is remembered by login, since the row number may belong to someone else
    // after the replacement.
    QString текущий;
    if (const QModelIndex i = таблица_->currentIndex(); i.isValid()) {
        текущий = модель_->человек(i.row()).логин;
    }
    // Both scroll positions are read before the rows change, because a reset loses them.
    const int прокрутка = таблица_->verticalScrollBar()->value();
    const int вбок = таблица_->horizontalScrollBar()->value();
    const bool заново = модель_->заменить(std::move(люди));
    // Counts updates in place as well as whole replacements.
    ++заполнений_;
    if (!заново) {
        return;  // the view kept its place, selection and layout
    }
    // Done once, on the first fill that has rows, so widths the administrator drags later survive
    // reloads. The name column is left out because it stretches.
    if (!ширины_ && модель_->rowCount() > 0) {
        ширины_ = true;
        for (int c = сводка::СТУПЕНЬ; c < модель_->columnCount(); ++c) {
            таблица_->resizeColumnToContents(c);
        }
    }
    if (!текущий.isEmpty()) {
        // Someone no longer in the list gives -1, and then no cell is made current.
        if (const int r = модель_->строка(текущий); r >= 0) {
            таблица_->setCurrentIndex(модель_->index(r, сводка::КТО));
        }
    }
    // The scroll range follows the new rows only after a layout pass.
    таблица_->doItemsLayout();
    // Restored last, as setCurrentIndex may scroll the table. A position beyond the new range is
    // cut to its end by the scroll bar.
    таблица_->verticalScrollBar()->setValue(прокрутка);
    таблица_->horizontalScrollBar()->setValue(вбок);
}

// Replaces the queue text alone, so the other figures stay as last loaded; the next good answer
// overwrites the message. The error is escaped because the label is rich text, and both values go
// in through one arg call, so a %1 inside the error text isn't substituted.
void СводкаПанель::ошибка(std::exception_ptr e) {
    очередь_->setText(
        QStringLiteral("<span style=\"color:%1\">Сервер не ответил: %2</span>")
            .arg(QString::fromUtf8(стиль::ПАЛИТРА.тревога), ошибка_текстом(e).toHtmlEscaped()));
}

// Asks first, then sends the call, reports the version and reloads. A refusal or a failed request
// ends it before anything is reported.
void СводкаПанель::позвать() {
    const QString заголовок = QStringLiteral("Позвать обновиться");
    if (!окна::спросить(this, заголовок,
                        QString::fromStdString(сводка::вопрос_позвать(свежая_, отстали_)),
                        QStringLiteral("Позвать"))) {
        return;
    }
    tolvern::Json ответ;
    if (!окна::на_сервере(
            this, заголовок, [&] { ответ = клиент_.позвать_обновиться(); }, true)) {
        return;
    }
    QString версия = QStringLiteral("—");
    // The order of the checks matters: the type and the key are tested before the value is read as
    // a string. If the version is absent, not a string or empty, the dash remains.
    if (ответ.is_object() && ответ.contains("version") && ответ["version"].is_string() &&
        !ответ["version"].get<std::string>().empty()) {
        версия = QString::fromStdString(ответ["version"].get<std::string>());
    }
    окна::сказать(this, заголовок,
                  QStringLiteral("Позвали на версию ") + версия +
                      QStringLiteral(". Знак загорится у людей в течение минуты — виджеты "
                                     "спрашивают об этом на круге отправки."));
    загрузить();
}

void СводкаПанель::журнал_ожиданий() {
    // The constructor fetches the rows, so the request is done before the window appears. exec
    // then holds this method until the window closes, while its event loop still lets the panel's
    // timer and answers run.
    ЖурналОжиданий окно(клиент_, this);
    окно.exec();
}

// --- ЖурналОжиданий ---

ЖурналОжиданий::ЖурналОжиданий(const client::Client& клиент, QWidget* родитель)
    : окна::Окно(родитель, QStringLiteral("Журнал ожиданий")) {
    resize(760, 520);
    auto* столб = new QVBoxLayout(this);
    auto* подпись = надпись(this, "когда", Qt::PlainText);
    подпись->setText(
        QStringLiteral("Ожидание — от загрузки до того, как за встречу взялись. Сама "
                       "расшифровка считается отдельно и от очереди не зависит."));
    столб->addWidget(подпись);
    таблица_ = new QTableWidget(0, static_cast<int>(std::size(сводка::СТОЛБЦЫ_ЖУРНАЛА)), this);
    QStringList шапка;
    for (const char* s : сводка::СТОЛБЦЫ_ЖУРНАЛА) {
        шапка << QString::fromUtf8(s);
    }
    таблица_->setHorizontalHeaderLabels(шапка);
    стиль::настроить_таблицу(таблица_);
    стиль::без_рамки(таблица_);
    таблица_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column 1 holds the person and takes the spare width; the rest fit their contents.
    таблица_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    таблица_->horizontalHeader()->setHighlightSections(false);
    столб->addWidget(таблица_, 1);
    auto* низ = new QHBoxLayout;
    низ->addStretch(1);
    auto* закрыть = new QPushButton(QStringLiteral("Закрыть"), this);
    закрыть->setObjectName(QStringLiteral("главная"));
    connect(закрыть, &QPushButton::clicked, this, &QDialog::accept);
    низ->addWidget(закрыть);
    столб->addLayout(низ);

    std::vector<сводка::Ожидание> строки;
    // строки is assigned only when the fetch succeeds, so after a failure the table simply has no
    // rows.
    окна::на_сервере(
        this, windowTitle(), [&] { строки = сводка::ожидания(клиент.ожидания()); }, true);
    // With sorting on, setting a cell of the sorted column could move its row at once, and the
    // later cells for r would land in another person's row.
    таблица_->setSortingEnabled(false);
    таблица_->setRowCount(static_cast<int>(строки.size()));
    const QColor тревога(QString::fromUtf8(стиль::ПАЛИТРА.тревога));
    for (int r = 0; r < static_cast<int>(строки.size()); ++r) {
        const auto& o = строки[static_cast<std::size_t>(r)];
        таблица_->setItem(r, 0, new ПоКлючу(o.когда, o.когда_iso));
        таблица_->setItem(r, 1, new QTableWidgetItem(o.кто));
        auto* ждал = new QTableWidgetItem;
        // A number stored under DisplayRole stays a number for sorting, so 9 comes before 10; as
        // text, "10" would come first.
        ждал->setData(Qt::DisplayRole, o.ждал);
        ждал->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (o.долго) {
            ждал->setForeground(тревога);
        }
        таблица_->setItem(r, 2, ждал);
        auto* запись = new QTableWidgetItem;
        запись->setData(Qt::DisplayRole, o.запись);
        запись->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        таблица_->setItem(r, 3, запись);
        таблица_->setItem(r, 4, new QTableWidgetItem(o.итог));
    }
    // Newest first, as the server lists them.
    таблица_->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    // Sorts at once by the indicator set above, comparing the first column by the keys held in
    // ПоКлючу.
    таблица_->setSortingEnabled(true);
}

}  // namespace nostrel::ui
