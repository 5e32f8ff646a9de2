/*
 * Builds the dialog and keeps it current through a chain of background requests: a timer asks for
 * the meeting list, the answer updates the rows, and the current row decides whose details or
 * transcript is requested for the reading pane. Answers come back later, so handlers compare the
 * meeting they were asked for with shown_ and mode_ and drop a stale one. pane_ and shown_text_
 * record what the pane holds, which lets a poll leave an unchanged letter alone or repair a pane
 * showing a failure. header_of_ separately names the meeting that the title, pencil, editing and
 * sending belong to. The list of local recordings is refreshed on the same ticks but doesn't
 * depend on the server.
 */
#include "nostrel/ui/history/history_window.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "nostrel/letters/pismo.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/history/spisok.h"
#include "nostrel/ui/letter/pometki_ui.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/look/znachki.h"
#include "tolvern/journal.h"

namespace nostrel::ui {

namespace {

constexpr std::string_view COMPONENT = "history";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Text made only of spaces or line breaks counts as empty too.
bool пустой(const QString& текст) {
    return текст.trimmed().isEmpty();
}

// The time line of a row: the period and the length, empty parts left out.
QString строка_времени(const client::MeetingCard& card) {
    QStringList части;
    for (const std::string& часть : {тексты::meeting_period(card.started, card.duration),
                                     тексты::meeting_length(card.duration)}) {
        if (!часть.empty()) {
            части << q(часть);
        }
    }
    // Joining after the empty parts are dropped means a meeting with only one of the two values
    // gets no dangling separator.
    return части.join(QStringLiteral(" · "));
}

QString строка_состояния(const client::MeetingCard& card) {
    QString line = q(тексты::meeting_state(card.status, card.progress, card.no_worker, card.note));
    // The author is named only on a colleague's meeting, and only when the card carries a name.
    if (!card.mine && !card.shared_by.empty()) {
        line += QStringLiteral(" · автор: ") + q(card.shared_by);
    }
    return line;
}

// Compares before writing, so when a poll changes only the status of a row, its title and time
// roles are not written again.
void поставить(QListWidgetItem* item, int role, const QVariant& value) {
    if (item->data(role) != value) {
        item->setData(role, value);
    }
}

// Serves both a new item and one already in the list. Every value the row shows must be set here,
// because an in-place update of a changed card goes through this method alone.
void заполнить_строку(QListWidgetItem* item, const client::MeetingCard& card) {
    // One line in the row: a title with line breaks would be drawn as two
    // clipped half-lines.
    поставить(item, Qt::DisplayRole, q(тексты::одной_строкой(card.title)));
    поставить(item, история::РОЛЬ_НОМЕРА, QVariant::fromValue<qlonglong>(card.id));
    поставить(item, список::РОЛЬ_ВРЕМЕНИ, строка_времени(card));
    поставить(item, список::РОЛЬ_ЗАПИСАНА, card.source == "recorded");
    поставить(item, список::РОЛЬ_СОСТОЯНИЯ, строка_состояния(card));
    поставить(item, список::РОЛЬ_СТАТУСА, q(card.status));
}

QPushButton* кнопка(const QString& текст, QWidget* parent, const char* стиль = nullptr) {
    auto* b = new QPushButton(текст, parent);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in the title
    // field would then also press one of them.
    b->setAutoDefault(false);
    if (стиль) {
        // The style name becomes the object name, which is what a style sheet selector can match.
        b->setObjectName(QString::fromUtf8(стиль));
    }
    return b;
}

}  // namespace

QString история::простая_подсказка(const QString& текст) {
    if (!Qt::mightBeRichText(текст)) {
        return текст;
    }
    // Rich text collapses line breaks and runs of spaces, so the escaped text is wrapped in a
    // pre-wrap paragraph to keep its layout. Plain text such as "a < b" that Qt doesn't take for
    // markup is returned untouched.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + текст.toHtmlEscaped() +
           QStringLiteral("</p>");
}

HistoryWindow::HistoryWindow(client::Client client, QWidget* parent,
                             std::optional<std::filesystem::path> local_root,
                             Подготовить on_prepare, Отправить on_retry)
    : QDialog(parent),
      client_(std::move(client)),
      local_root_(std::move(local_root)),
      on_prepare_(std::move(on_prepare)),
      on_retry_(std::move(on_retry)),
      mode_(QString::fromUtf8(история::САММАРИ)) {
    setWindowTitle(QStringLiteral("Мои записи"));
    resize(880, 560);
    setMinimumSize(720, 420);
    стиль::оформить(this);
    // The widgets must exist before reload(), which reads title_ and fills the local list at once.
    построить();
    reload();
    clock_.setInterval(история::ЧАСЫ_МС);
    connect(&clock_, &QTimer::timeout, this, [this] { _тик(); });
    clock_.start();
}

// Repeats the shutdown of done() for a window that is destroyed without having been closed through
// it.
HistoryWindow::~HistoryWindow() {
    clock_.stop();
    list_line_.закрыть();
    meeting_line_.закрыть();
    people_line_.закрыть();
}

void HistoryWindow::построить() {
    // Left: the meetings, then the recordings still on this computer.
    auto* left = new QWidget(this);
    auto* left_column = new QVBoxLayout(left);
    left_column->setContentsMargins(0, 0, 0, 0);
    list_ = new QListWidget(left);
    list_->setMinimumWidth(260);
    list_->setSpacing(4);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Qt then measures one row and uses that size for the rest, so the delegate has to give all
    // rows the same height.
    list_->setUniformItemSizes(true);
    list_->setItemDelegate(
        new список::СтрокаВстречи(QColor(QString::fromLatin1(стиль::ПАЛИТРА.текст)), list_));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter catches the Delete key while the list has the focus; see eventFilter().
    list_->installEventFilter(this);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { показать_выбор(); });
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& где) { контекстное_меню(где); });
    local_caption_ = new QLabel(QStringLiteral("Не расшифровано"), left);
    local_caption_->setObjectName(QStringLiteral("группа"));
    local_ = new QListWidget(left);
    local_->setMaximumHeight(150);
    local_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    transcribe_ = кнопка(QStringLiteral("Расшифровать"), left);
    connect(local_, &QListWidget::currentRowChanged, this,
            [this](int row) { transcribe_->setEnabled(row >= 0); });
    connect(transcribe_, &QPushButton::clicked, this, [this] { расшифровать(); });
    left_column->addWidget(list_, 1);
    left_column->addWidget(local_caption_);
    left_column->addWidget(local_);
    left_column->addWidget(transcribe_);
    // These stay hidden until обновить_локальные() finds at least one recording.
    for (QWidget* w : {static_cast<QWidget*>(local_caption_), static_cast<QWidget*>(local_),
                       static_cast<QWidget*>(transcribe_)}) {
        w->hide();
    }

    // Right: the shown meeting.
    right_ = new QWidget(this);
    auto* right_column = new QVBoxLayout(right_);
    right_column->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    title_ = new QLineEdit(right_);
    title_->setObjectName(QStringLiteral("название"));
    title_->setReadOnly(true);
    pencil_ = кнопка({}, right_, "карандаш");
    значки::поставить_значок(pencil_, QStringLiteral("карандаш"),
                             QStringLiteral("Переименовать встречу"), 16);
    pencil_->setFixedSize(24, 24);
    connect(pencil_, &QPushButton::clicked, this, [this] { переименовать(); });
    connect(title_, &QLineEdit::returnPressed, this, [this] {
        if (!title_->isReadOnly()) {
            сохранить_название();
        }
    });
    // While a name is typed, each change widens or narrows the field. Changes made by
    // подогнать_название() itself are blocked there, so this connection doesn't call it again in a
    // loop.
    connect(title_, &QLineEdit::textChanged, this, [this] { подогнать_название(); });
    header->addWidget(title_);
    header->addWidget(pencil_);
    header->addStretch(1);

    when_ = new QLabel(right_);
    when_->setObjectName(QStringLiteral("когда"));
    when_->setTextFormat(Qt::PlainText);

    auto* tab_row = new QHBoxLayout;
    tab_row->setSpacing(4);
    summary_tab_ = кнопка(QStringLiteral("Саммари"), right_, "вкладка");
    transcript_tab_ = кнопка(QStringLiteral("Расшифровка"), right_, "вкладка");
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    for (QPushButton* tab : {summary_tab_, transcript_tab_}) {
        tab->setCheckable(true);
        tabs_->addButton(tab);
    }
    summary_tab_->setChecked(true);
    // The mode is switched only when it really differs. A click on the tab already shown just sets
    // the check marks again from mode_, without a new request.
    connect(summary_tab_, &QPushButton::clicked, this, [this] {
        if (mode_ == QString::fromUtf8(история::РАСШИФРОВКА)) {
            переключить_расшифровку();
        } else {
            отметить_вкладки();
        }
    });
    connect(transcript_tab_, &QPushButton::clicked, this, [this] {
        if (mode_ == QString::fromUtf8(история::САММАРИ)) {
            переключить_расшифровку();
        } else {
            отметить_вкладки();
        }
    });
    speakers_ = кнопка(QStringLiteral("Спикеры"), right_, "вкладка");
    speakers_->setToolTip(QStringLiteral("Проставить имена голосам, которые машина не опознала"));
    connect(speakers_, &QPushButton::clicked, this, [this] { спикеры(); });
    more_ = кнопка(QStringLiteral("⋯"), right_, "тихая");
    more_->setFixedWidth(44);
    more_->setToolTip(QStringLiteral("Ещё действия"));
    more_->setAccessibleName(QStringLiteral("Ещё действия"));
    more_->setCursor(Qt::PointingHandCursor);
    connect(more_, &QPushButton::clicked, this, [this] { меню_ещё(); });
    tab_row->addWidget(summary_tab_);
    tab_row->addWidget(transcript_tab_);
    tab_row->addWidget(speakers_);
    tab_row->addStretch(1);
    tab_row->addWidget(more_);

    banner_ = new QFrame(right_);
    banner_->setObjectName(QStringLiteral("плашка"));
    auto* banner_column = new QVBoxLayout(banner_);
    banner_text_ = new QLabel(banner_);
    banner_text_->setTextFormat(Qt::RichText);
    banner_text_->setWordWrap(true);
    who_spoke_ = кнопка(QStringLiteral("Кто говорил"), banner_, "главная");
    connect(who_spoke_, &QPushButton::clicked, this, [this] { спикеры(); });
    banner_column->addWidget(banner_text_);
    banner_column->addWidget(who_spoke_, 0, Qt::AlignLeft);
    banner_->hide();

    view_ = new QTextEdit(right_);
    view_->setReadOnly(true);
    // The highlighter is attached to this one document. Later texts must be loaded into it, as
    // показать_письмо() does through view_->document(); giving the view another document would
    // leave the highlighter behind.
    auto* документ = пометки::документ_письма(view_);
    view_->setDocument(документ);
    new пометки::Подсветка(документ);
    _ловить_двойной_щелчок();

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    edit_ = кнопка(QStringLiteral("Редактировать саммари"), right_);
    send_ = кнопка(QStringLiteral("Отправить…"), right_, "главная");
    send_->setToolTip(QStringLiteral("Отправить саммари себе или всем участникам"));
    // Shown by детали_пришли() once the meeting has a letter that isn't blank.
    send_->hide();
    connect(edit_, &QPushButton::clicked, this, [this] { редактировать(); });
    connect(send_, &QPushButton::clicked, this, [this] { отправить(); });
    bottom->addWidget(edit_);
    bottom->addWidget(send_);

    right_column->addLayout(header);
    right_column->addWidget(when_);
    right_column->addLayout(tab_row);
    right_column->addWidget(banner_);
    right_column->addWidget(view_, 1);
    right_column->addLayout(bottom);

    auto* columns = new QHBoxLayout(this);
    columns->addWidget(left, 1);
    columns->addWidget(right_, 2);

    menu_ = new QMenu(this);
    // Nothing is selected yet, so these wait for a selection or for a meeting's details. send_
    // needs no entry here because it starts hidden.
    for (QWidget* w : {static_cast<QWidget*>(pencil_), static_cast<QWidget*>(summary_tab_),
                       static_cast<QWidget*>(transcript_tab_), static_cast<QWidget*>(speakers_),
                       static_cast<QWidget*>(edit_), static_cast<QWidget*>(more_)}) {
        w->setEnabled(false);
    }
    подогнать_название();
}

std::optional<long long> HistoryWindow::выбранная() const {
    QListWidgetItem* item = list_->currentItem();
    if (!item) {
        return std::nullopt;
    }
    return item->data(история::РОЛЬ_НОМЕРА).toLongLong();
}

// --- Polling ---

void HistoryWindow::reload() {
    // The local rows are refreshed before the check for renaming, so they stay current even while
    // the title is being edited.
    обновить_локальные();
    // While the title is edited the list must not change under the hands.
    if (!title_->isReadOnly()) {
        return;
    }
    // The background job works on its own copy of the client and doesn't reach into the window.
    const client::Client c = client_;
    list_line_.запустить(
        this, [c] { return c.history(); },
        [this](std::vector<client::MeetingCard> cards) { список_пришёл(std::move(cards)); },
        [this](std::exception_ptr e) {
            // The failure takes over the reading pane but the rows stay. pane_ becomes ошибка, and
            // the next list answer that keeps the selection uses this to bring the meeting back.
            показать_ошибку(q(поток::текст_ошибки(e)));
            if (после_списка) {
                после_списка();
            }
        });
}

void HistoryWindow::_тик() {
    // Without VPN every request waits for its time-out; a tick that finds
    // the previous request still running lets it be.
    if (список_идёт()) {
        // Local recordings don't depend on the server, so a slow request must not hold them up.
        обновить_локальные();
        return;
    }
    reload();
}

void HistoryWindow::список_пришёл(std::vector<client::MeetingCard> cards) {
    QElapsedTimer timer;
    timer.start();
    // The selection and its old status and note are copied before anything changes: the rows may
    // be cleared and cards_ overwritten below, after which the comparison would only see the new
    // values.
    const std::optional<long long> keep = выбранная();
    std::optional<std::pair<std::string, std::string>> было;
    if (keep) {
        if (auto it = cards_.find(*keep); it != cards_.end()) {
            было = std::pair(it->second.status, it->second.note);
        }
    }
    std::vector<long long> ids;
    ids.reserve(cards.size());
    for (const auto& card : cards) {
        ids.push_back(card.id);
    }
    // Both the set of meetings and their order count. With order_ {7, 5}, an answer {9, 7, 5} or
    // {5, 7} rebuilds the rows, while {7, 5} with a new status updates one row in place.
    const bool заново = ids != order_;
    if (заново) {
        // Nobody is told of the selection while the rows are made again, and
        // the view stays where the employee scrolled it.
        const int scroll = list_->verticalScrollBar()->value();
        {
            const QSignalBlocker block(list_);
            const bool auto_scroll = list_->hasAutoScroll();
            // With auto-scroll on, setting the current item would scroll the list to it and lose
            // the position that is put back below.
            list_->setAutoScroll(false);
            list_->clear();
            QListWidgetItem* selected = nullptr;
            for (const auto& card : cards) {
                auto* item = new QListWidgetItem;
                заполнить_строку(item, card);
                list_->addItem(item);
                if (keep && card.id == *keep) {
                    selected = item;
                }
                cards_[card.id] = card;
            }
            // The first row is chosen only when nothing was selected before. If the selected
            // meeting has vanished from the answer, no other one takes its place: the selection
            // becomes empty and показать_выбор() disables the buttons.
            if (!selected && !keep && list_->count() > 0) {
                selected = list_->item(0);
            }
            if (selected) {
                list_->setCurrentItem(selected);
            }
            list_->setAutoScroll(auto_scroll);
        }
        order_ = std::move(ids);
        if (keep && выбранная() == keep) {
            // The layout of new rows is normally delayed. Without doing it now, the scroll bar
            // would still have its old range and could clamp the restored value.
            list_->doItemsLayout();
            list_->verticalScrollBar()->setValue(scroll);
        }
    } else {
        // The same meetings in the same order: only the rows whose card
        // changed get their new values.
        for (std::size_t i = 0; i < cards.size(); ++i) {
            // The ids equal order_ here, so index i in the answer is also row i in the list.
            auto it = cards_.find(cards[i].id);
            if (it != cards_.end() && it->second == cards[i]) {
                continue;
            }
            заполнить_строку(list_->item(static_cast<int>(i)), cards[i]);
            cards_[cards[i].id] = cards[i];
        }
    }
    last_list_rebuilt_ = заново;

    const std::optional<long long> now = выбранная();
    // The rebuild ran with signals blocked, so a selection that changed during it has not reached
    // показать_выбор() yet and is passed on here.
    if (now != keep) {
        показать_выбор();
    } else if (now) {
        const client::MeetingCard& card = cards_.at(*now);
        // Only status and note make the pane ask for details again; a change in progress alone
        // redraws the row. In transcript mode показать_выбор() returns early for the same meeting,
        // so an open transcript isn't replaced by the letter.
        if (!было || было->first != card.status || было->second != card.note) {
            показать_выбор();
        } else if (shown_ != now) {
            // The pane shows another meeting, or none (a question of an
            // action was open while the selection moved on).
            показать_выбор();
        } else if (pane_ == история::Панель::ошибка) {
            // The pane shows a failure instead of this meeting: bring it back.
            if (mode_ == QString::fromUtf8(история::РАСШИФРОВКА)) {
                // показать_выбор() would return without a request here, because in transcript mode
                // the meeting already counts as shown, so the transcript is asked for directly.
                показать_расшифровку();
            } else {
                показать_выбор();
            }
        }
    }
    last_list_ms_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (после_списка) {
        после_списка();
    }
}

void HistoryWindow::перестроить_список() {
    std::vector<client::MeetingCard> cards;
    cards.reserve(order_.size());
    for (long long id : order_) {
        cards.push_back(cards_.at(id));
    }
    // An empty order_ differs from any non-empty list of ids, which forces список_пришёл() down
    // the rebuild path. The cards must be copied out first, since their order is read from order_.
    order_.clear();
    список_пришёл(std::move(cards));
}

// --- The shown meeting ---

void HistoryWindow::кнопки_без_выбора() {
    for (QWidget* w : {static_cast<QWidget*>(pencil_), static_cast<QWidget*>(summary_tab_),
                       static_cast<QWidget*>(transcript_tab_), static_cast<QWidget*>(speakers_),
                       static_cast<QWidget*>(edit_), static_cast<QWidget*>(send_)}) {
        w->setEnabled(false);
    }
    banner_->hide();
    спрятать_новых();
}

void HistoryWindow::очистить_шапку() {
    // Until a meeting's own details arrive, nothing in the header may still
    // act on the meeting shown before: renaming would give this meeting the
    // other one's title, sending would send the other one's letter.
    header_of_.reset();
    // Editing ends before the title is cleared: подогнать_название() fills the field from
    // full_title_ only in reading mode, and would otherwise keep the half-typed name.
    закончить_правку_названия();
    full_title_.clear();
    when_->clear();
    подогнать_название();
    for (QWidget* w : {static_cast<QWidget*>(pencil_), static_cast<QWidget*>(edit_),
                       static_cast<QWidget*>(send_)}) {
        w->setEnabled(false);
    }
}

// Turns the current row into a request for that meeting's details. It runs on a change of row and
// also from the list handler, so it has to tell a new meeting from a refresh of the one already
// shown.
void HistoryWindow::показать_выбор() {
    const std::optional<long long> sel = выбранная();
    more_->setEnabled(sel.has_value());
    if (!sel) {
        кнопки_без_выбора();
        return;
    }
    const bool letter_mode = mode_ == QString::fromUtf8(история::САММАРИ);
    // A refresh of the same meeting leaves its transcript open. Selecting another meeting goes on
    // and falls back to the summary.
    if (!letter_mode && shown_ == sel) {
        return;
    }
    // On a refresh of the same letter the record of the shown text is kept, so показать_письмо()
    // can see that nothing changed and leave the scroll position alone.
    if (!letter_mode || shown_ != sel) {
        забыть_показанное();
    }
    mode_ = QString::fromUtf8(история::САММАРИ);
    отметить_вкладки();
    shown_ = sel;
    speakers_->setEnabled(false);
    // A refresh keeps the header usable while the request runs; only a header that belongs to
    // another meeting, or to none, is emptied.
    if (header_of_ != sel) {
        очистить_шапку();
    }
    const client::Client c = client_;
    const long long n = *sel;
    meeting_line_.запустить(
        this, [c, n] { return client::read::object(c.meeting(n)); },
        [this, n](tolvern::Json details) { детали_пришли(n, details); },
        [this](std::exception_ptr e) { показать_ошибку(q(поток::текст_ошибки(e))); });
}

void HistoryWindow::детали_пришли(long long номер, const tolvern::Json& details) {
    // The answer may arrive after another meeting was selected or the transcript was opened; it
    // then must not touch the header or the pane.
    if (shown_ != номер || mode_ != QString::fromUtf8(история::САММАРИ)) {
        return;
    }
    namespace read = client::read;
    if (auto it = cards_.find(номер); it != cards_.end()) {
        when_->setText(q(тексты::meeting_period(it->second.started, it->second.duration)));
    }
    закончить_правку_названия();
    // From here the header belongs to this meeting, which is what переименовать() checks before it
    // lets the title be edited.
    header_of_ = номер;
    full_title_ = q(read::text(details, "title"));
    подогнать_название();

    const QString letter = q(read::text(details, "letter"));
    const bool mine = read::flag(details, "mine", true);
    const bool transcript = !read::text(details, "transcript").empty();
    shown_mine_ = mine;
    // Whether the button is visible depends on the letter, whether it works depends on ownership:
    // a colleague's letter shows it greyed out.
    send_->setVisible(!пустой(letter));
    pencil_->setEnabled(mine);
    edit_->setEnabled(mine);
    speakers_->setEnabled(mine && transcript);
    send_->setEnabled(mine);
    summary_tab_->setEnabled(true);
    transcript_tab_->setEnabled(transcript);

    const std::string status = read::text(details, "status");
    // New people are counted only for a finished meeting; in any other state an earlier count is
    // dropped.
    if (status == "ready") {
        посчитать_новых(номер);
    } else {
        спрятать_новых();
    }
    if (status == "needs_speakers") {
        banner_text_->setText(QString::fromUtf8(история::ПЛАШКА_ГОЛОСОВ));
        who_spoke_->setEnabled(mine);
        banner_->show();
        // The recorded letter is dropped along with the view's text. Otherwise an identical letter
        // arriving later would be taken for one already on screen and not be loaded.
        забыть_показанное();
        view_->clear();
        // Set explicitly, because забыть_показанное() leaves состояние and ошибка as they are.
        pane_ = история::Панель::пусто;
        return;
    }
    banner_->hide();
    // The summary decides what is shown: without one the pane gives the processing state and the
    // error text, with one it shows the letter.
    if (read::text(details, "summary").empty()) {
        const std::string state = тексты::meeting_state(
            status, read::number(details, "progress", 0), read::flag(details, "no_worker", false),
            read::text(details, "note"));
        показать_текст(QStringLiteral("Состояние: ") + q(state) + u'\n' +
                       q(read::text(details, "error")));
        return;
    }
    показать_письмо(letter);
}

void HistoryWindow::показать_письмо(const QString& письмо) {
    // Comparing is what keeps the reading position through the polls.
    if (pane_ == история::Панель::письмо && shown_text_ == письмо) {
        return;
    }
    shown_text_ = письмо;
    pane_ = история::Панель::письмо;
    письмо::загрузить(*view_->document(), письмо);
    // Loading carried the view's cursor to the end: a new letter is read
    // from its top.
    view_->moveCursor(QTextCursor::Start);
}

// Clearing shown_text_ and changing pane_ has two effects: _можно_отвечать() refuses marks in this
// text, and the next letter is loaded even if it equals the previous one.
void HistoryWindow::показать_текст(const QString& текст) {
    shown_text_.reset();
    pane_ = история::Панель::состояние;
    view_->setPlainText(текст);
}

void HistoryWindow::показать_ошибку(const QString& текст) {
    // The pane holds no letter now: the next answer that keeps the meeting
    // brings it back, and a mark cannot be answered in this text.
    shown_text_.reset();
    pane_ = история::Панель::ошибка;
    view_->setPlainText(текст);
}

// Forgets the record, not the text on screen, which stays until something replaces it. A pane
// marked ошибка keeps that mark, so if the new request brings no answer, the next poll still knows
// there is something to repair.
void HistoryWindow::забыть_показанное() {
    shown_text_.reset();
    if (pane_ == история::Панель::письмо || pane_ == история::Панель::расшифровка) {
        pane_ = история::Панель::пусто;
    }
}

// mode_ decides, not the click that Qt has already applied. The buttons are in an exclusive group,
// where unchecking the checked one has no effect; checking the other one does the switch, so both
// calls together work in either direction.
void HistoryWindow::отметить_вкладки() {
    const bool letter_mode = mode_ == QString::fromUtf8(история::САММАРИ);
    summary_tab_->setChecked(letter_mode);
    transcript_tab_->setChecked(!letter_mode);
}

void HistoryWindow::переключить_расшифровку() {
    if (mode_ == QString::fromUtf8(история::САММАРИ)) {
        показать_расшифровку();
    } else {
        к_письму();
    }
}

void HistoryWindow::показать_расшифровку() {
    const std::optional<long long> sel = выбранная();
    if (!sel) {
        // The click has already checked the transcript tab, so without a selection the marks are
        // set back to the unchanged mode.
        отметить_вкладки();
        return;
    }
    // Mode and meeting are set before the request, since its answer is accepted only if both still
    // match.
    mode_ = QString::fromUtf8(история::РАСШИФРОВКА);
    shown_ = sel;
    отметить_вкладки();
    banner_->hide();
    забыть_показанное();
    const client::Client c = client_;
    const long long n = *sel;
    meeting_line_.запустить(
        this, [c, n] { return c.transcript(n); },
        [this, n](std::string text) {
            if (shown_ != n || mode_ != QString::fromUtf8(история::РАСШИФРОВКА)) {
                return;
            }
            const QString transcript = q(text);
            view_->setPlainText(transcript);
            shown_text_ = transcript;
            pane_ = история::Панель::расшифровка;
        },
        [this, n](std::exception_ptr e) {
            окна::сказать(this, QStringLiteral("Расшифровка"), q(поток::текст_ошибки(e)));
            // No transcript came: the tabs must not claim one over the letter.
            if (shown_ == n && mode_ == QString::fromUtf8(история::РАСШИФРОВКА)) {
                к_письму();
            }
        });
}

void HistoryWindow::к_письму() {
    mode_ = QString::fromUtf8(история::САММАРИ);
    отметить_вкладки();
    // With no shown meeting, показать_выбор() treats the current row as newly selected, forgets
    // the transcript and asks for the details again. The header stays filled if header_of_ is
    // still this meeting.
    shown_.reset();
    показать_выбор();
}

// --- Renaming ---

void HistoryWindow::переименовать() {
    // The pencil is a toggle: the second press saves.
    if (!title_->isReadOnly()) {
        сохранить_название();
        return;
    }
    // Only the title of the selected meeting's own details is renamed.
    if (!выбранная() || header_of_ != выбранная()) {
        return;
    }
    // Editing mode comes first so that подогнать_название() measures the field's own text. The
    // whole title is then put in, because the field may hold the elided one, and saving that would
    // shorten the real name.
    title_->setReadOnly(false);
    {
        const QSignalBlocker block(title_);
        title_->setText(full_title_);
    }
    подогнать_название();
    title_->setFocus();
    title_->selectAll();
    значки::поставить_значок(pencil_, QStringLiteral("готово"),
                             QStringLiteral("Сохранить название"), 16);
}

// Only leaves editing mode. The typed text remains in the field until подогнать_название()
// replaces it, and сохранить_название() relies on that.
void HistoryWindow::закончить_правку_названия() {
    title_->setReadOnly(true);
    значки::поставить_значок(pencil_, QStringLiteral("карандаш"),
                             QStringLiteral("Переименовать встречу"), 16);
}

void HistoryWindow::сохранить_название() {
    // The title in the field is that of the meeting whose details fill the
    // header, whatever is selected by now.
    const std::optional<long long> номер = header_of_;
    закончить_правку_названия();
    // Must be read before подогнать_название() runs, which in reading mode overwrites the field
    // with full_title_.
    const QString text = title_->text().trimmed();
    // A blank name isn't sent; the field returns to the old title. reload() catches up with the
    // list requests that were held back during editing.
    if (!номер || text.isEmpty()) {
        подогнать_название();
        reload();
        return;
    }
    const QString прежнее = full_title_;
    // The new name is shown before the server answers, and the old one is kept in прежнее for a
    // refusal.
    full_title_ = text;
    подогнать_название();
    if (!окна::на_сервере(this, QStringLiteral("Название"),
                          [&] { client_.rename(*номер, text.toStdString()); }) &&
        header_of_ == номер) {
        // The refused name must not stay in the header as if it were taken.
        full_title_ = прежнее;
        подогнать_название();
    }
    reload();
}

void HistoryWindow::подогнать_название() {
    // As wide as the title, so the pencil stands right behind it; when room
    // runs short the field gives way first and shows the title elided.
    const bool reading = title_->isReadOnly();
    const QString текст = reading ? full_title_ : title_->text();
    const QFontMetrics metrics(title_->font());
    // The outer max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A view 200 wide gives 136, so the limit becomes 160.
    const int предел =
        std::max(история::УЖЕ_НАЗВАНИЯ,
                 view_ ? view_->width() - история::ЗАНЯТО_В_ШАПКЕ : история::УЖЕ_НАЗВАНИЯ);
    // With a view 500 wide the limit is 436. A title 300 wide gets a field of 328 and is shown
    // whole; one 600 wide would need 628, is cut to 436 and elided to fit 408. An empty title
    // still gets 160.
    const int ширина = std::clamp(metrics.horizontalAdvance(текст) + история::ЗАПАС_НАЗВАНИЯ,
                                  история::УЖЕ_НАЗВАНИЯ, предел);
    title_->setFixedWidth(ширина);
    if (reading) {
        const int room = ширина - история::ЗАПАС_НАЗВАНИЯ;
        const QString видно = metrics.horizontalAdvance(full_title_) <= room
                                  ? full_title_
                                  : metrics.elidedText(full_title_, Qt::ElideRight, room);
        if (видно != title_->text()) {
            // Without the block, textChanged would call this method again from inside itself.
            const QSignalBlocker block(title_);
            title_->setText(видно);
        }
        // Keeps the beginning of the title in sight.
        title_->setCursorPosition(0);
    }
}

void HistoryWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The width limit comes from the view's width, so it is worked out again after each resize.
    подогнать_название();
}

// --- The local list ---

void HistoryWindow::обновить_локальные() {
    if (!local_root_) {
        return;
    }
    std::vector<локальные::Строка> rows;
    // If reading fails, rows stays empty: the failure is logged, and the list is emptied and
    // hidden below.
    try {
        rows = локальные::строки(*local_root_);
    } catch (const std::exception& e) {
        tolvern::journal::warning(COMPONENT,
                                  std::string("Локальные записи не прочитались: ") + e.what());
    }
    QString selected;
    if (QListWidgetItem* item = local_->currentItem()) {
        selected = item->data(история::РОЛЬ_НОМЕРА).toString();
    }
    // The list is left untouched only if the count, each row's content and its position all match.
    // The position check catches the same recordings in a new order, which the map alone can't
    // show.
    bool same =
        rows.size() == local_items_.size() && static_cast<int>(rows.size()) == local_->count();
    for (std::size_t i = 0; same && i < rows.size(); ++i) {
        auto it = local_items_.find(rows[i].id);
        same = it != local_items_.end() && it->second == rows[i] &&
               local_->item(static_cast<int>(i))->data(история::РОЛЬ_НОМЕРА).toString() ==
                   q(rows[i].id);
    }
    if (!same) {
        const QSignalBlocker block(local_);
        local_->clear();
        local_items_.clear();
        QListWidgetItem* again = nullptr;
        for (const auto& row : rows) {
            auto* item = new QListWidgetItem(q(локальные::подрезать(row.текст)), local_);
            item->setToolTip(история::простая_подсказка(q(row.текст)));
            item->setData(история::РОЛЬ_НОМЕРА, q(row.id));
            local_items_[row.id] = row;
            if (!selected.isEmpty() && q(row.id) == selected) {
                again = item;
            }
        }
        // As in the meeting list, the first row is chosen only when nothing was selected; a
        // selected recording that has disappeared leaves no selection.
        if (!again && selected.isEmpty() && local_->count() > 0) {
            again = local_->item(0);
        }
        if (again) {
            local_->setCurrentItem(again);
        }
    }
    const bool any = local_->count() > 0;
    local_caption_->setVisible(any);
    local_->setVisible(any);
    transcribe_->setVisible(any);
    // The signals were blocked during the rebuild, so the connection that normally enables this
    // button didn't run.
    transcribe_->setEnabled(local_->currentItem() != nullptr);
}

// The row's identifier leads back to the stored record, and that record decides between sending
// the queue, which takes no identifier, and preparing this one recording. A callback that wasn't
// given is skipped.
void HistoryWindow::расшифровать() {
    QListWidgetItem* item = local_->currentItem();
    if (!item) {
        return;
    }
    const std::string id = item->data(история::РОЛЬ_НОМЕРА).toString().toStdString();
    auto it = local_items_.find(id);
    if (it == local_items_.end()) {
        return;
    }
    if (локальные::что_делать(it->second) == локальные::Дело::отправить_очередь) {
        if (on_retry_) {
            on_retry_();
        }
    } else if (on_prepare_) {
        on_prepare_(id);
    }
    // The callback may have changed the recordings on disk, so the rows are read again without
    // waiting for the next tick.
    обновить_локальные();
}

// --- Marks ---

long long HistoryWindow::_встреча_пометок() const {
    // A meeting being checked before sending takes precedence over the shown one; 0 stands for
    // neither.
    return marks_meeting_ ? *marks_meeting_ : shown_.value_or(0);
}

bool HistoryWindow::_можно_отвечать() const {
    // Only the employee's own letter, as the pane shows it for the selected
    // meeting: not a state or error text, not the transcript, not a
    // colleague's letter.
    return pane_ == история::Панель::письмо && shown_text_ && shown_ && shown_ == выбранная() &&
           shown_mine_ && mode_ == QString::fromUtf8(история::САММАРИ);
}

// Saves what the view's document holds now, not shown_text_, so changes made in the document are
// included. Returns false without a request when no meeting is shown.
bool HistoryWindow::_сохранить_письмо() {
    if (!shown_) {
        return false;
    }
    return окна::на_сервере(
        this, QStringLiteral("Письмо"),
        [&] {
            client_.save_letter(*shown_,
                                письмо::html_для_сохранения(*view_->document()).toStdString());
        },
        true);
}

// --- The new people of the shown meeting ---

void HistoryWindow::посчитать_новых(long long номер) {
    const client::Client c = client_;
    people_line_.запустить(
        this, [c, номер] { return c.new_contacts(номер).size(); },
        [this, номер](std::size_t count) {
            if (shown_ != номер) {
                return;
            }
            // Zero is stored as no value, so a present count is always at least 1.
            new_people_ = count > 0 ? std::optional(count) : std::nullopt;
        },
        [this](std::exception_ptr e) {
            // A side hint must not take the letter down with it.
            tolvern::journal::debug(COMPONENT,
                                    "Новые люди не запросились: " + поток::текст_ошибки(e));
            new_people_.reset();
        });
}

// The request line is closed together with the count, as an answer still on its way is no longer
// wanted. посчитать_новых() can start the line again later.
void HistoryWindow::спрятать_новых() {
    new_people_.reset();
    people_line_.закрыть();
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only the list is watched, so Delete in the title field still erases characters. Returning
    // true keeps the key press from going on to the list.
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
        удалить();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog leads accepting, rejecting and closing the window through here. The clock stops first so
// that no tick starts a new request on a line already closed.
void HistoryWindow::done(int result) {
    clock_.stop();
    list_line_.закрыть();
    meeting_line_.закрыть();
    people_line_.закрыть();
    QDialog::done(result);
}

}  // namespace nostrel::ui
