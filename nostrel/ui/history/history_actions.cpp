// The actions of the history window on one meeting: its two menus, deleting,
// rebuilding with another template, the letter editor, sending from the
// list, naming the speakers, sharing and the new people. Each takes the
// meeting's number (and cached title) when it starts and acts on those: its
// questions and windows run event loops of their own while the poll goes on
// and may change the selection meanwhile.
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QWidgetAction>
#include <algorithm>
#include <memory>

#include "nostrel/letters/pismo.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/history/history_window.h"
#include "nostrel/ui/letter/otpravka.h"
#include "nostrel/ui/letter/preview_window.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/new_contacts/novye_kontakty.h"
#include "nostrel/ui/share/podelitsya.h"
#include "nostrel/ui/speakers/kto_govoril.h"
#include "tolvern/journal.h"

namespace nostrel::ui {

namespace {

constexpr std::string_view COMPONENT = "history";

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The details of a meeting fetched on the window thread, or nothing after
// the failure was shown under the action's title.
std::optional<tolvern::Json> детали(QWidget* окно, const client::Client& c, long long n,
                                    const QString& заголовок) {
    tolvern::Json details;
    // The reply is also read as an object inside the lambda, so an exception from that step is
    // handled together with one from the request.
    if (!окна::на_сервере(окно, заголовок, [&] { details = client::read::object(c.meeting(n)); })) {
        return std::nullopt;
    }
    return details;
}

// Works from details the caller has already fetched, so explaining the delay costs no second
// request.
QString ещё_не_готово(const tolvern::Json& details) {
    namespace read = client::read;
    return QStringLiteral("Письмо ещё не готово. Состояние: ") +
           q(тексты::meeting_state(
               read::text(details, "status"), read::number(details, "progress", 0),
               read::flag(details, "no_worker", false), read::text(details, "note")));
}

}  // namespace

// An explicit number wins over the selection. The actions call this once at the start and keep the
// result, because the selection may move while their windows are open.
std::optional<long long> HistoryWindow::номер_действия(std::optional<long long> номер) const {
    return номер ? номер : выбранная();
}

// Looks only in the cached cards and gives an empty string for a meeting not among them; the
// caller has to cope with that.
QString HistoryWindow::название_встречи(long long номер) const {
    auto it = cards_.find(номер);
    return it == cards_.end() ? QString() : q(it->second.title);
}

void HistoryWindow::удалить(std::optional<long long> номер) {
    номер = номер_действия(номер);
    if (!номер) {
        return;
    }
    // The title is copied before the question opens, as the card may change or vanish during its
    // event loop.
    QString название = название_встречи(*номер);
    if (название.isEmpty()) {
        название = QStringLiteral("эту встречу");
    }
    if (!окна::спросить(this, QStringLiteral("Удалить встречу"),
                        QStringLiteral("Удалить «") + название +
                            QStringLiteral("»?\n\nПропадут и запись, и расшифровка, и саммари. "
                                           "Восстановить будет нечем."),
                        QStringLiteral("Удалить"))) {
        return;
    }
    const long long n = *номер;
    if (!окна::на_сервере(this, QStringLiteral("Удаление"),
                          [this, n] { client_.delete_meeting(n); })) {
        return;
    }
    // Local state is dropped only after the server has confirmed the deletion; a refusal or a
    // failure above leaves the window as it was. The pane is emptied whichever meeting it showed,
    // while the header is cleared only if it belonged to the deleted one. reload() comes last,
    // once nothing here refers to the old card.
    cards_.erase(*номер);
    shown_.reset();
    забыть_показанное();
    pane_ = история::Панель::пусто;
    view_->clear();
    if (header_of_ == номер) {
        очистить_шапку();
    }
    reload();
}

// Runs as a chain: load the templates, choose one, confirm, ask the server. Leaving at any step
// before the last changes nothing, and the list is reloaded only after the server has accepted the
// request.
void HistoryWindow::пересобрать(std::optional<long long> номер) {
    номер = номер_действия(номер);
    if (!номер) {
        return;
    }
    const QString заголовок = QStringLiteral("Пересборка");
    std::vector<client::Profile> шаблоны;
    if (!окна::на_сервере(this, заголовок, [&] { шаблоны = client_.profiles(); })) {
        return;
    }
    if (шаблоны.empty()) {
        return;
    }
    QStringList строки;
    // Lines are added in the order of шаблоны, so the index that comes back from the choice can be
    // used on that vector directly.
    for (const auto& t : шаблоны) {
        строки << q(t.title) + QStringLiteral(" — ") + q(t.description);
    }
    const auto выбор = окна::выбрать(this, QStringLiteral("Пересобрать саммари"),
                                     QStringLiteral("Каким шаблоном:"), строки);
    // Covers both a cancelled choice and an index outside the list.
    if (!выбор || *выбор < 0 || *выбор >= static_cast<int>(шаблоны.size())) {
        return;
    }
    // A reference into the local vector, which must stay unchanged until the request below has
    // used the key.
    const client::Profile& шаблон = шаблоны[static_cast<std::size_t>(*выбор)];
    if (!окна::спросить(this, QStringLiteral("Пересобрать саммари"),
                        QStringLiteral("Обработать заново и собрать «") +
                            q(шаблон.title).toLower() +
                            QStringLiteral("» саммари?\n\nПравки в саммари будут перезаписаны."),
                        QStringLiteral("Пересобрать"))) {
        return;
    }
    if (!окна::на_сервере(this, заголовок, [&] { client_.rebuild(*номер, шаблон.key); })) {
        return;
    }
    reload();
}

void HistoryWindow::редактировать(std::optional<long long> номер) {
    номер = номер_действия(номер);
    if (!номер) {
        return;
    }
    const QString заголовок = QStringLiteral("Письмо");
    const auto details = детали(this, client_, *номер, заголовок);
    if (!details) {
        return;
    }
    // A letter of spaces alone counts as not ready, so the editor is never opened on a blank text.
    if (q(client::read::text(*details, "letter")).trimmed().isEmpty()) {
        окна::сказать(this, заголовок, ещё_не_готово(*details));
        return;
    }
    // The window is built inside на_сервере, so an exception from its constructor ends the action
    // here, before exec() could be called on a null pointer.
    std::unique_ptr<PreviewWindow> окно;
    if (!окна::на_сервере(this, заголовок,
                          [&] { окно = std::make_unique<PreviewWindow>(client_, *номер, this); })) {
        return;
    }
    // The result of exec() is ignored: the pane and the list are refreshed however the editor was
    // closed.
    окно->exec();
    окно.reset();
    // The letter was edited there while the pane kept the old one, and its
    // status did not change: without this the pane would stay stale, and a
    // mark answered in it would save the old letter over the edits.
    забыть_показанное();
    if (mode_ == QString::fromUtf8(история::САММАРИ)) {
        shown_.reset();
    }
    показать_выбор();
    reload();
}

// The order is: fetch the letter, ask for the recipient, confirm the marks, send. Each early
// return comes before send_letter, so giving up at any question sends nothing.
void HistoryWindow::отправить(std::optional<long long> номер) {
    номер = номер_действия(номер);
    if (!номер) {
        return;
    }
    const QString заголовок = QStringLiteral("Отправка");
    const auto details = детали(this, client_, *номер, заголовок);
    if (!details) {
        return;
    }
    // This copy serves the readiness check and the question about marks. send_letter receives only
    // the meeting's number and the recipient, not this text.
    const QString letter = q(client::read::text(*details, "letter"));
    if (letter.trimmed().isEmpty()) {
        окна::сказать(this, заголовок, ещё_не_готово(*details));
        return;
    }
    const auto кому = отправка::спросить_кому(this, q(client::read::text(*details, "title")));
    if (!кому) {
        return;
    }
    // marks_meeting_ names the meeting only while the confirmation runs. It is reset before the
    // answer is tested, so both a yes and a no leave it empty.
    marks_meeting_ = *номер;
    const bool дальше = _подтвердить_пометки(письмо::простым_текстом(letter));
    marks_meeting_.reset();
    if (!дальше) {
        return;
    }
    // An answer that cannot be read is told too: the letter may have gone
    // all the same.
    client::Delivery доставка;
    if (!окна::на_сервере(
            this, заголовок, [&] { доставка = client_.send_letter(*номер, кому->toStdString()); },
            true)) {
        return;
    }
    // Reached only after a successful call, so доставка holds the server's reply and not its
    // default value.
    отправка::доложить(this, доставка);
}

void HistoryWindow::спикеры(std::optional<long long> номер) {
    номер = номер_действия(номер);
    if (!номер) {
        return;
    }
    std::unique_ptr<кто_говорил::SpeakersWindow> окно;
    try {
        // Uses its own try block instead of на_сервере, so that a failure to open is written to
        // the journal as well as shown with its reason.
        окно = std::make_unique<кто_говорил::SpeakersWindow>(client_, *номер, this);
    } catch (const std::exception& e) {
        tolvern::journal::exception(COMPONENT, "Окно разметки не открылось");
        окна::предупредить(this, QStringLiteral("Кто говорил"),
                           QStringLiteral("Не удалось открыть разметку: ") + q(e.what()) +
                               QStringLiteral("\n\nПодробности в журнале виджета."));
        return;
    }
    // The result is saved first because the window is destroyed before the list is reloaded.
    const int result = окно->exec();
    окно.reset();
    // The names went to the server and the meeting went back to be built.
    if (result == QDialog::Accepted) {
        reload();
    }
}

void HistoryWindow::поделиться(std::optional<long long> номер) {
    номер = номер_действия(номер);
    // Unlike the other actions this one also needs the meeting's card, since the cached title is
    // passed to the window. Without a card it returns silently.
    if (!номер || cards_.count(*номер) == 0) {
        return;
    }
    std::unique_ptr<Поделиться> окно;
    if (!окна::на_сервере(this, QStringLiteral("Поделиться"), [&] {
            окно = std::make_unique<Поделиться>(client_, *номер, название_встречи(*номер), this);
        })) {
        return;
    }
    окно->exec();
}

void HistoryWindow::новые_люди(std::optional<long long> номер) {
    номер = номер_действия(номер);
    if (!номер) {
        return;
    }
    const QString заголовок = QStringLiteral("Новые люди");
    std::vector<client::Person> люди;
    if (!окна::на_сервере(this, заголовок, [&] { люди = client_.new_contacts(*номер); })) {
        return;
    }
    if (люди.empty()) {
        // The counter in the window belongs to the shown meeting. If another one is on view by the
        // time the reply arrives, its counter is left alone.
        if (shown_ == номер) {
            спрятать_новых();
        }
        окна::сказать(this, заголовок,
                      QStringLiteral("Все участники этой встречи уже в справочнике."));
        return;
    }
    NewContactsWindow окно(client_, люди, this);
    // The comparison is made after exec(), because the shown meeting may have changed while the
    // window was open. Then the count is left alone rather than being fetched for a meeting no
    // longer on view.
    if (окно.exec() == QDialog::Accepted && shown_ == номер) {
        посчитать_новых(*номер);
    }
}

// Fills the shared menu_ and returns it, so the result is good only until the next call. The
// context menu gets the whole list from тексты::меню_встречи in its own order; the other form
// picks four entries by key and may add one for new people.
QMenu* HistoryWindow::заполнить_меню(long long номер, bool контекстное) {
    // One menu, refilled: a new menu per click would pile up in the window.
    menu_->clear();
    // A meeting without a card is treated as the employee's own, with an empty status.
    std::string status;
    bool mine = true;
    if (auto it = cards_.find(номер); it != cards_.end()) {
        status = it->second.status;
        mine = it->second.mine;
    }
    // True only for the meeting whose transcript is on view; a menu for a different meeting gets
    // false even in transcript mode.
    const bool transcript_shown =
        mode_ == QString::fromUtf8(история::РАСШИФРОВКА) && shown_ == номер;
    const std::vector<тексты::Пункт> пункты = тексты::меню_встречи(status, transcript_shown, mine);

    // Captures the number by value, as it runs after this function has returned. A key without a
    // branch here does nothing.
    auto действие = [this, номер](const std::string& ключ) {
        if (ключ == "протокол") {
            редактировать(номер);
        } else if (ключ == "расшифровка") {
            // переключить_расшифровку() takes no number and works on the selection, so the
            // selection must still be this meeting. переименовать() below has the same check for
            // the same reason.
            if (выбранная() == номер) {
                переключить_расшифровку();
            }
        } else if (ключ == "голоса") {
            спикеры(номер);
        } else if (ключ == "переименовать") {
            if (выбранная() == номер) {
                переименовать();
            }
        } else if (ключ == "пересобрать") {
            пересобрать(номер);
        } else if (ключ == "поделиться") {
            поделиться(номер);
        }
    };
    auto добавить = [this, номер, действие](const тексты::Пункт& пункт) {
        if (пункт.разделитель()) {
            menu_->addSeparator();
            return;
        }
        const QString надпись = q(пункт.надпись);
        if (пункт.ключ == "удалить") {
            // A single menu item cannot be coloured: the alarm entry is a
            // push button in the menu.
            auto* entry = new QWidgetAction(menu_);
            // Created without a parent: setDefaultWidget hands it to the action, and the action
            // belongs to menu_, so clear() on the next fill disposes of both.
            auto* button = new QPushButton(надпись);
            button->setObjectName(QStringLiteral("опасный"));
            button->setAutoDefault(false);
            button->setEnabled(пункт.доступен);
            entry->setDefaultWidget(button);
            entry->setText(надпись);
            entry->setEnabled(пункт.доступен);
            // A click on an embedded button does not close the menu by itself. It is closed first
            // so that it is not left open under the question asked by удалить().
            connect(button, &QPushButton::clicked, this, [this, номер] {
                menu_->close();
                удалить(номер);
            });
            menu_->addAction(entry);
            return;
        }
        QAction* a = menu_->addAction(надпись);
        a->setEnabled(пункт.доступен);
        a->setData(q(пункт.ключ));
        // пункт refers to an element of a vector that is gone when the entry is triggered, so the
        // handler keeps its own copy of the key.
        const std::string ключ = пункт.ключ;
        connect(a, &QAction::triggered, this, [действие, ключ] { действие(ключ); });
    };
    // The keys asked for below have to be present in the list from меню_встречи; a key renamed or
    // dropped there must be changed here too.
    auto найти = [&пункты](std::string_view ключ) {
        return *std::find_if(пункты.begin(), пункты.end(),
                             [ключ](const тексты::Пункт& p) { return p.ключ == ключ; });
    };

    if (контекстное) {
        for (const auto& пункт : пункты) {
            добавить(пункт);
        }
        return menu_;
    }
    добавить(найти("голоса"));
    // new_people_ counts for the shown meeting only, hence the comparison. A count of 3 gives the
    // entry "Новые люди · 3".
    if (new_people_ && shown_ == номер) {
        QAction* a = menu_->addAction(QStringLiteral("Новые люди · ") +
                                      QString::number(static_cast<qulonglong>(*new_people_)));
        a->setData(QStringLiteral("новые"));
        connect(a, &QAction::triggered, this, [this, номер] { новые_люди(номер); });
    }
    добавить(найти("поделиться"));
    добавить(найти("пересобрать"));
    menu_->addSeparator();
    добавить(найти("удалить"));
    return menu_;
}

// The point is in the coordinates of the list's viewport, which is why itemAt takes it as it is
// and the viewport maps it to the screen. A click on empty space opens no menu.
void HistoryWindow::контекстное_меню(const QPoint& где) {
    QListWidgetItem* item = list_->itemAt(где);
    if (!item) {
        return;
    }
    // Selecting the row first is required: the transcript and rename entries act only when the
    // selection equals the menu's meeting.
    list_->setCurrentItem(item);
    const long long номер = item->data(история::РОЛЬ_НОМЕРА).toLongLong();
    заполнить_меню(номер, true)->exec(list_->viewport()->mapToGlobal(где));
}

void HistoryWindow::меню_ещё() {
    const std::optional<long long> номер = выбранная();
    if (!номер) {
        return;
    }
    QMenu* menu = заполнить_меню(*номер, false);
    // Lines up the menu's right edge with the button's, just below it. With the button's right
    // edge at x = 900 and a menu 220 wide, the menu starts at x = 680. The width is asked for
    // after filling, since it depends on the entries.
    const QPoint угол = more_->mapToGlobal(QPoint(more_->width(), more_->height()));
    menu->exec(угол - QPoint(menu->sizeHint().width(), 0));
}

}  // namespace nostrel::ui
