/*
 * Builds and runs the dialog that gathers a meeting's title, day, summary template and
 * participants, whose values the caller reads back through the getters. Typing in the search field
 * restarts a timer; when it fires, the look-up is queued on a worker, and its answer fills the
 * suggestion list only if the field still holds the text that was asked for. A suggestion, a typed
 * name and the author passed at construction all join the participants through one method that
 * refuses duplicates. The vector of people and the visible list of chosen ones are kept row for
 * row, which removal by row number depends on.
 */
#include "nostrel/ui/shell/finish_window.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "nostrel/system/potok.h"
#include "nostrel/ui/look/stil.h"

namespace nostrel::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string s(const QString& q) {
    return q.toStdString();
}

// All three fields must match, so two people with the same name but different e-mails both stay in
// the list.
bool одинаковы(const тексты::Участник& a, const тексты::Участник& b) {
    return a.name == b.name && a.company == b.company && a.email == b.email;
}

// A template titled "A" with description "B" reads "A — B", or "Свой · A — B" when личный is set.
QString строка_шаблона(const client::Profile& t) {
    QString text = q(t.title) + QStringLiteral(" — ") + q(t.description);
    if (t.личный) {
        text.prepend(QStringLiteral("Свой · "));
    }
    return text;
}

// Adding the field to the box's layout also makes the box its parent, so the field is destroyed
// with the box.
QWidget* с_подписью(const QString& подпись, QWidget* поле, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    auto* label = new QLabel(подпись, box);
    label->setObjectName(QStringLiteral("группа"));
    col->addWidget(label);
    col->addWidget(поле);
    return box;
}

}  // namespace

FinishWindow::FinishWindow(long long номер, const std::vector<client::Profile>& шаблоны,
                           const std::string& выбрать, Поиск поиск, QWidget* parent,
                           QDateTime начало, bool точная_дата,
                           std::optional<тексты::Участник> автор)
    : QDialog(parent),
      start_(std::move(начало)),
      поиск_(std::move(поиск)),
      queue_(std::make_unique<поток::Очередь>()) {
    setWindowTitle(QStringLiteral("Встреча записана"));
    setMinimumWidth(620);

    title_ = new QLineEdit(q(тексты::default_title(номер)), this);
    // The field shows the day only; the time of day stays in start_ and is joined to the chosen
    // day again in начало().
    day_ = new QDateEdit(start_.date(), this);
    day_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    day_->setCalendarPopup(false);
    day_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    day_->setFixedWidth(120);
    day_->setMinimumHeight(title_->sizeHint().height());

    hint_ = new QLabel(
        QStringLiteral("В файле дата не записана — проверьте, когда встреча была на самом деле"),
        this);
    hint_->setObjectName(QStringLiteral("когда"));
    hint_->setWordWrap(true);
    hint_->setVisible(!точная_дата);

    templates_ = new QComboBox(this);
    заполнить_шаблоны(шаблоны);
    // findData gives -1 for an unknown key; the combo box then stays on its first entry, which
    // became current when it was added.
    const int preset = templates_->findData(q(выбрать));
    if (!выбрать.empty() && preset >= 0) {
        templates_->setCurrentIndex(preset);
    }

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Начните набирать имя или компанию"));
    // Each edit restarts the single shot, so keystrokes at 0, 100 and 250 ms cause one look-up, at
    // about 550 ms. textEdited reports only the user's typing, so clearing the field from code
    // starts nothing.
    timer_.setSingleShot(true);
    timer_.setInterval(DELAY_MS);
    connect(&timer_, &QTimer::timeout, this, &FinishWindow::искать);
    connect(search_, &QLineEdit::textEdited, this, [this] { timer_.start(); });
    search_->installEventFilter(this);

    suggestions_ = new QListWidget(this);
    suggestions_->setMaximumHeight(120);
    стиль::без_рамки(suggestions_);
    suggestions_->hide();
    suggestions_->installEventFilter(this);
    connect(suggestions_, &QListWidget::itemActivated, this, [this] { взять_подсказку(); });

    chosen_ = new QListWidget(this);
    стиль::без_рамки(chosen_);
    remove_ = new QPushButton(QStringLiteral("Убрать выбранного"), this);
    connect(remove_, &QPushButton::clicked, this, &FinishWindow::убрать);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("Расшифровать"));
    ok_->setObjectName(QStringLiteral("главная"));
    // Only a click confirms: Enter belongs to the search field and the lists.
    ok_->setAutoDefault(false);
    ok_->setDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    silence_ = new QLabel(this);
    silence_->setObjectName(QStringLiteral("тишина"));
    silence_->setWordWrap(true);
    silence_->setStyleSheet(QStringLiteral("color: #DB2323;"));
    silence_->hide();

    auto* col = new QVBoxLayout(this);
    col->setSpacing(12);
    col->addWidget(silence_);
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    top->addWidget(с_подписью(QStringLiteral("Название"), title_, this), 1);
    top->addWidget(с_подписью(QStringLiteral("Когда была"), day_, this), 0);
    col->addLayout(top);
    col->addWidget(hint_);
    col->addWidget(с_подписью(QStringLiteral("Саммари"), templates_, this));
    auto* who = new QLabel(QStringLiteral("Кто был на встрече"), this);
    who->setObjectName(QStringLiteral("группа"));
    col->addWidget(who);
    col->addWidget(search_);
    col->addWidget(suggestions_);
    col->addWidget(chosen_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(remove_);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    col->addLayout(bottom);

    стиль::оформить(this);

    // Must come after the widgets are built, because взять writes to the search field and both
    // lists. A blank name adds nobody.
    if (автор) {
        const QString name = q(автор->name).trimmed();
        if (!name.isEmpty()) {
            взять({s(name), автор->company, автор->email});
        }
    }
}

// The verdict should come without a final full stop, since one is appended before the second
// sentence.
void FinishWindow::показать_тишину(const QString& verdict) {
    silence_->setText(verdict.isEmpty()
                          ? QString()
                          : verdict + QStringLiteral(". Расшифровка может оказаться неполной"));
    silence_->setVisible(!verdict.isEmpty());
}

// Defined here because the header only declares Очередь, and unique_ptr needs the complete type to
// delete it.
FinishWindow::~FinishWindow() {
    // Answers still on their way never reach a window that is gone.
    queue_->закрыть();
}

void FinishWindow::заполнить_шаблоны(const std::vector<client::Profile>& шаблоны) {
    templates_->clear();
    // The key travels as item data, so selection and result go by key and not by the visible text.
    for (const auto& t : шаблоны) {
        templates_->addItem(строка_шаблона(t), q(t.key));
    }
}

void FinishWindow::apply_profiles(const std::vector<client::Profile>& шаблоны) {
    // An empty catalogue leaves the present choices as they are.
    if (шаблоны.empty()) {
        return;
    }
    // Read before the refill, which clears the list and the selection with it.
    const QString chosen = templates_->currentData().toString();
    заполнить_шаблоны(шаблоны);
    const int i = templates_->findData(chosen);
    if (!chosen.isEmpty() && i >= 0) {
        templates_->setCurrentIndex(i);
    }
}

// Surrounding spaces are cut, and a title of nothing but spaces becomes "Встреча".
std::string FinishWindow::title() const {
    const QString t = title_->text().trimmed();
    return t.isEmpty() ? std::string("Встреча") : s(t);
}

std::optional<std::string> FinishWindow::profile() const {
    if (templates_->count() == 0 || templates_->currentIndex() < 0) {
        return std::nullopt;
    }
    return s(templates_->currentData().toString());
}

// A start at 14:20 on the 3rd with the field set to the 1st gives 14:20 on the 1st.
QDateTime FinishWindow::начало() const {
    QDateTime result = start_;
    result.setDate(day_->date());
    return result;
}

std::string FinishWindow::participants() const {
    return тексты::participants_text(people_);
}

void FinishWindow::искать() {
    // A direct call may come while the timer is still running; stopping it avoids a second look-up
    // of the same text.
    timer_.stop();
    suggestions_->clear();
    const QString text = search_->text().trimmed();
    if (!поиск_ || text.isEmpty()) {
        suggestions_->hide();
        return;
    }
    const std::string asked = s(text);
    // The task holds its own copies of the function and the text, so the worker touches no member
    // of the window. A failed look-up is dropped silently; a name can still be typed in.
    queue_->запустить(
        this, [поиск = поиск_, asked] { return поиск(asked); },
        [this, asked](std::vector<client::Contact> found) {
            // This also stops a late answer from reopening the list after a person was taken, as
            // the field is empty by then.
            if (s(search_->text().trimmed()) != asked) {
                return;  // an answer for an older text
            }
            // Typing on and then back to the same text can bring two answers that both pass the
            // test above; without this the rows would double.
            suggestions_->clear();
            for (const auto& c : found) {
                auto* item = new QListWidgetItem(q(тексты::suggestion_line(c)), suggestions_);
                // The order name, company, e-mail is what взять_подсказку reads back by index.
                item->setData(Qt::UserRole, QStringList{q(c.name), q(c.company), q(c.email)});
            }
            suggestions_->setVisible(suggestions_->count() > 0);
        },
        [](std::exception_ptr) {});
}

// A duplicate returns early and leaves the typed text and the suggestions in place.
void FinishWindow::взять(const тексты::Участник& участник) {
    for (const auto& p : people_) {
        if (одинаковы(p, участник)) {
            return;
        }
    }
    // Both lists grow together at the end, keeping row i of chosen_ equal to people_[i].
    people_.push_back(участник);
    chosen_->addItem(q(тексты::suggestion_line(участник.name, участник.company, участник.email)));
    search_->clear();
    suggestions_->clear();
    suggestions_->hide();
}

void FinishWindow::взять_подсказку() {
    QListWidgetItem* item = suggestions_->currentItem();
    if (!item) {
        return;
    }
    // A copy is needed: взять clears the suggestions, which deletes the item.
    const QStringList t = item->data(Qt::UserRole).toStringList();
    if (t.size() == 3) {
        взять({s(t[0]), s(t[1]), s(t[2])});
        search_->setFocus();
    }
}

void FinishWindow::убрать() {
    const int row = chosen_->currentRow();
    // The row is -1 when nothing is selected.
    if (row < 0 || row >= static_cast<int>(people_.size())) {
        return;
    }
    // takeItem hands ownership to the caller, hence the delete; the same index is then erased from
    // people_ to keep the two in step.
    delete chosen_->takeItem(row);
    people_.erase(people_.begin() + row);
}

// Returning true consumes the key before the watched widget sees it; anything not handled here
// goes on to the base class.
bool FinishWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == search_) {
        if (key->key() == Qt::Key_Down && suggestions_->isVisible() && suggestions_->count() > 0) {
            suggestions_->setCurrentRow(0);
            suggestions_->setFocus();
            return true;
        }
        if (enter) {
            // Enter adds the typed name and never confirms the window.
            const QString name = search_->text().trimmed();
            if (!name.isEmpty()) {
                timer_.stop();
                // A typed person has no company or e-mail, so "Анна" typed by hand does not count
                // as a duplicate of a contact "Анна" with a company.
                взять({s(name), {}, {}});
            }
            return true;
        }
    } else if (watched == suggestions_) {
        // Only the top row leads back to the search field; from lower rows Up moves within the
        // list as usual.
        if (key->key() == Qt::Key_Up && suggestions_->currentRow() == 0) {
            search_->setFocus();
            return true;
        }
        if (enter) {
            взять_подсказку();
            return true;
        }
        // Consumed here, since an Escape that reached the dialog would close it and lose what was
        // entered.
        if (key->key() == Qt::Key_Escape) {
            suggestions_->hide();
            search_->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FinishWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Clears only the minimized flag, so a maximized window stays maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

}  // namespace nostrel::ui
