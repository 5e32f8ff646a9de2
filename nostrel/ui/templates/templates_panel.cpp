/*
 * Shows the server's templates as cards, keeps the default choice in step with the server, and
 * lets the user create a template from a description or amend a personal one. загрузить() rebuilds
 * the cards from a fresh list; creating, amending and, once loaded, a change of client lead back
 * to it. The choice has two sides: shown_ is marked as soon as a card is pressed, confirmed_ is
 * the server's last word, and отправить_выбор() brings them together. choosing_ and composing_
 * each keep a second request of their kind from starting while one is out.
 */
#include "nostrel/ui/templates/templates_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "nostrel/server/template_records.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/templates/template_card.h"
#include "nostrel/ui/templates/templates_window.h"
#include "tolvern/journal.h"

namespace nostrel::ui {

namespace {

constexpr std::string_view COMPONENT = "шаблоны";

const QString СОБИРАЮ = QStringLiteral("Собираю шаблон по вашему описанию — это займёт минуту…");

// The size is passed along because a string_view need not end in a zero byte.
QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* строка(const QString& text, QWidget* parent, const char* style, bool wrap = true) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    if (style != nullptr) {
        label->setObjectName(QString::fromUtf8(style));
    }
    return label;
}

}  // namespace

TemplatesPanel::TemplatesPanel(std::optional<client::Client> клиент, QWidget* parent)
    : QWidget(parent), клиент_(std::move(клиент)) {
    // Set on the panel, the sheet reaches the form and the cards added later, as they are all its
    // children.
    setStyleSheet(ОФОРМЛЕНИЕ);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(строка(QStringLiteral("Шаблон саммари по умолчанию"), this, "встреча"));
    heading->addWidget(строка(QStringLiteral("Он подставляется в окне после записи. Для отдельной "
                                             "встречи его можно сменить там."),
                              this, "когда"));
    header->addLayout(heading, 1);
    create_own_ = new QPushButton(QStringLiteral("+ Создать свой"), this);
    create_own_->setObjectName(QStringLiteral("главная"));
    header->addWidget(create_own_, 0, Qt::AlignTop);
    col->addLayout(header);

    cards_box_ = new QVBoxLayout;
    cards_box_->setSpacing(8);
    col->addLayout(cards_box_);

    message_ = строка({}, this, "когда");
    col->addWidget(message_);

    all_ = new QPushButton(QStringLiteral("Все шаблоны и примерка на встрече…"), this);
    all_->setObjectName(QStringLiteral("ссылка"));
    col->addWidget(all_, 0, Qt::AlignLeft);

    form_ = new QFrame(this);
    form_->setObjectName(QStringLiteral("форма_шаблона"));
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(18, 16, 18, 16);
    form->setSpacing(10);
    form->addWidget(строка(QStringLiteral("Новый шаблон"), form_, "встреча"));
    title_ = new QLineEdit(form_);
    title_->setPlaceholderText(QStringLiteral("Название. Если оставить пустым, придумает модель"));
    form->addWidget(title_);
    wishes_ = new QPlainTextEdit(form_);
    wishes_->setMinimumHeight(96);
    wishes_->setPlaceholderText(QStringLiteral(
        "Опишите, чего вам не хватает в обычном саммари. Например: нужны сроки и ответственные по "
        "каждому пункту, без идей без решения, коротко, на один экран."));
    form->addWidget(wishes_);
    hints_ = строка({}, form_, "когда");
    form->addWidget(hints_);
    error_ = строка({}, form_, "ошибка");
    form->addWidget(error_);
    progress_ = строка({}, form_, "когда");
    form->addWidget(progress_);
    auto* buttons = new QHBoxLayout;
    create_ = new QPushButton(QStringLiteral("Создать шаблон"), form_);
    create_->setObjectName(QStringLiteral("главная"));
    cancel_ = new QPushButton(QStringLiteral("Отмена"), form_);
    buttons->addWidget(create_);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    form->addLayout(buttons);
    // The form stays hidden until открыть_форму(). The constructor asks the server for nothing, so
    // the cards appear only after загрузить().
    form_->hide();
    col->addWidget(form_);
    col->addStretch(1);

    connect(create_own_, &QPushButton::clicked, this, [this] { открыть_форму(); });
    connect(all_, &QPushButton::clicked, this, [this] { emit openAll(); });
    connect(create_, &QPushButton::clicked, this, [this] { создать(); });
    // "Отмена" only hides the form: a request already sent still completes.
    connect(cancel_, &QPushButton::clicked, form_, &QWidget::hide);
}

TemplateCard* TemplatesPanel::карточка(const QString& ключ) const {
    for (TemplateCard* card : cards_) {
        if (card->ключ() == ключ) {
            return card;
        }
    }
    return nullptr;
}

QString TemplatesPanel::сообщение() const {
    return message_->text();
}

// Without заново a repeated call does nothing, so the owner can call this each time the panel is
// shown. With it, the list is read again and the cards are replaced.
void TemplatesPanel::загрузить(bool заново) {
    if (loaded_ && !заново) {
        return;
    }
    // Set before the client is checked and the list is read, so an attempt that fails counts too.
    // That lets сменить_клиента() reload a panel that was first opened without a client; a plain
    // call does not retry after a refusal.
    loaded_ = true;
    if (!клиент_) {
        create_own_->setEnabled(false);
        all_->setEnabled(false);
        message_->setText(
            QStringLiteral("Сначала войдите по учётной записи: шаблоны хранятся на сервере."));
        return;
    }
    шаблоны::Список список;
    if (const auto отказ =
            окна::отказ_сервера([&] { список = шаблоны::прочитать_список(клиент_->шаблоны()); })) {
        // On a refusal the cards of an earlier load stay as they were, with the reason below them.
        message_->setText(отказ->текст);
        create_own_->setEnabled(false);
        return;
    }
    // A refusal of an earlier load no longer holds.
    message_->clear();
    confirmed_ = q(список.основной);
    // A choice still on its way settles the cards when it is answered.
    if (!choosing_) {
        // While a choice is on its way shown_ keeps the pressed key, so the new cards carry the
        // user's mark rather than the older one from the list.
        shown_ = confirmed_;
    }
    // The old cards may still be emitting a signal: they go on the next pass.
    for (TemplateCard* card : cards_) {
        cards_box_->removeWidget(card);
        card->hide();
        card->deleteLater();
    }
    // Emptied now although the old cards live a little longer, so that карточка() and the count in
    // заполнить() see only the new ones.
    cards_.clear();
    for (const шаблоны::Шаблон& t : список.шаблоны) {
        auto* card = new TemplateCard(t, true, {}, this);
        card->выбрать(card->ключ() == shown_);
        connect(card, &TemplateCard::pressed, this, [this](QString key) { выбрать_основной(key); });
        connect(card, &TemplateCard::amend, this, [this](QString key) { поправить(key); });
        cards_box_->addWidget(card);
        cards_.push_back(card);
    }
    // Comes after the loop because the limit is checked against the cards just made.
    заполнить(список.подсказки, список.предел);
}

void TemplatesPanel::сменить_клиента(std::optional<client::Client> клиент) {
    клиент_ = std::move(клиент);
    create_own_->setEnabled(клиент_.has_value());
    // загрузить() can switch this button off but does not switch it on again, so a client that
    // arrives later has to enable it here.
    all_->setEnabled(клиент_.has_value());
    if (loaded_) {
        загрузить(true);
    }
}

// Applies the limit on personal templates and fills in the form's hints. Agency templates do not
// count: with a limit of 5, five personal cards disable the button and four leave it enabled. A
// limit of 0 means there is none.
void TemplatesPanel::заполнить(const std::vector<std::string>& подсказки, long long предел) {
    long long своих = 0;
    for (const TemplateCard* card : cards_) {
        своих += card->личный() ? 1 : 0;
    }
    const bool предел_достигнут = предел != 0 && своих >= предел;
    create_own_->setEnabled(!предел_достигнут);
    create_own_->setToolTip(предел_достигнут
                                ? QStringLiteral("Можно завести до ") + QString::number(предел) +
                                      QStringLiteral(" своих шаблонов. Удалите ненужный в окне "
                                                     "«Все шаблоны».")
                                : QString());
    QStringList hints;
    for (const std::string& hint : подсказки) {
        hints << q(hint);
    }
    // Two hints "a" and "b" give "О чём стоит сказать: a; b."; with none the line is empty rather
    // than a bare heading.
    hints_->setText(hints.isEmpty() ? QString()
                                    : QStringLiteral("О чём стоит сказать: ") +
                                          hints.join(QStringLiteral("; ")) + QStringLiteral("."));
}

// Moves only the mark on the screen; confirmed_ stays, so a failed request has something to return
// to.
void TemplatesPanel::показать_основной(const QString& ключ) {
    shown_ = ключ;
    for (TemplateCard* card : cards_) {
        card->выбрать(card->ключ() == ключ);
    }
}

void TemplatesPanel::выбрать_основной(const QString& ключ) {
    // Compared with shown_, not confirmed_: while another choice is on its way, a press on the
    // confirmed card is a real change back and has to get through.
    if (!клиент_ || ключ == shown_) {
        return;
    }
    показать_основной(ключ);
    // One choice at a time: the server keeps whichever request reaches it
    // last, so a press while one is on its way waits, and the last press wins.
    if (choosing_) {
        next_choice_ = ключ;
        return;
    }
    отправить_выбор(ключ);
}

// Sends one choice and, once it is answered, the latest press made meanwhile. With A confirmed,
// pressing B, C and D sends B, D overwrites C in next_choice_, and D goes out after B's answer.
void TemplatesPanel::отправить_выбор(const QString& ключ) {
    choosing_ = true;
    // Returns true when a further request has gone out; the callbacks then leave marks and message
    // to that one. A waiting key equal to confirmed_ needs no request, so the current answer is
    // shown as final.
    auto settle = [this] {
        choosing_ = false;
        if (next_choice_) {
            const QString next = *next_choice_;
            next_choice_.reset();
            if (next != confirmed_) {
                отправить_выбор(next);
                return true;
            }
        }
        return false;
    };
    // The client and the key are captured by value, so the request keeps the client it began with
    // even if сменить_клиента() replaces клиент_ meanwhile.
    поток::в_потоке(
        this, [клиент = *клиент_, key = ключ.toStdString()] { return клиент.основной_шаблон(key); },
        [this, settle](std::string key) {
            // Taken from the answer and stored before settle(), which compares the waiting press
            // with it.
            confirmed_ = q(key);
            if (settle()) {
                return;
            }
            показать_основной(confirmed_);
            TemplateCard* card = карточка(confirmed_);
            message_->setText(QStringLiteral("По умолчанию: «") +
                              (card != nullptr ? card->название() : QString()) +
                              QStringLiteral("»."));
        },
        [this, settle](std::exception_ptr error) {
            if (settle()) {
                return;
            }
            // The pressed card was marked before the server agreed, so the mark goes back to the
            // last confirmed one.
            показать_основной(confirmed_);
            message_->setText(q(поток::текст_ошибки(error)));
        });
}

// Reads the list again because a card keeps only the key and the shown texts, while the editor
// needs the whole record, and in its present state.
void TemplatesPanel::поправить(const QString& ключ) {
    if (!клиент_) {
        return;
    }
    шаблоны::Список список;
    if (const auto отказ =
            окна::отказ_сервера([&] { список = шаблоны::прочитать_список(клиент_->шаблоны()); })) {
        // Without this the link would seem to do nothing.
        tolvern::journal::warning(COMPONENT,
                                  "Шаблон не открыт для правки: " + отказ->текст.toStdString());
        окна::предупредить(this, QStringLiteral("Поправить шаблон"), отказ->текст);
        return;
    }
    auto it = std::find_if(список.шаблоны.begin(), список.шаблоны.end(),
                           [&](const шаблоны::Шаблон& t) { return q(t.ключ) == ключ; });
    if (it == список.шаблоны.end()) {
        return;
    }
    ПравкаШаблона окно(*клиент_, *it, this);
    окно.когда_без_окна(this, [this] { загрузить(true); });
    if (окно.exec() != QDialog::Accepted || !окно.шаблон()) {
        return;
    }
    const QString название = q(окно.шаблон()->название);
    // The reload goes before the message, since a successful загрузить() clears message_ and would
    // wipe it out.
    загрузить(true);
    message_->setText(QStringLiteral("Шаблон «") + название + QStringLiteral("» обновлён."));
}

// Text typed earlier is kept, as "Отмена" hides the form without emptying it; only the old error
// goes.
void TemplatesPanel::открыть_форму() {
    error_->clear();
    // While the model works the form stays locked and says so.
    progress_->setText(composing_ ? СОБИРАЮ : QString());
    form_->show();
    wishes_->setFocus();
}

// The fields become read-only rather than disabled, so the text can still be selected and copied.
// "Отмена" stays active.
void TemplatesPanel::запереть_форму(bool да) {
    create_->setEnabled(!да);
    title_->setReadOnly(да);
    wishes_->setReadOnly(да);
    progress_->setText(да ? СОБИРАЮ : QString());
}

void TemplatesPanel::создать() {
    // The disabled button already stops a second press; the flag also covers a direct call. It
    // outlives a hidden form, so closing and reopening it does not allow a second request.
    if (composing_ || !клиент_) {
        return;
    }
    const std::string пожелания = wishes_->toPlainText().trimmed().toStdString();
    // A description that is too short is turned down here, before anything is locked or sent. An
    // empty title is let through, because the model then makes one up.
    if (!шаблоны::хватает_описания(пожелания)) {
        error_->setText(QStringLiteral(
            "Опишите подробнее, чего хотите от саммари: по двум словам шаблон не собрать."));
        return;
    }
    const std::string название = title_->text().trimmed().toStdString();
    error_->clear();
    composing_ = true;
    запереть_форму(true);
    поток::в_потоке(
        this,
        [клиент = *клиент_, пожелания, название] {
            return клиент.сочинить_шаблон(пожелания, название);
        },
        [this](tolvern::Json ответ) {
            // The form is unlocked before the answer is examined, so the early return below cannot
            // leave it locked.
            composing_ = false;
            запереть_форму(false);
            std::optional<шаблоны::Готовый> готовый = шаблоны::прочитать_готовый(ответ);
            // An answer may arrive without a template. The form then keeps its text for another
            // try.
            if (!готовый) {
                error_->setText(q(шаблоны::БЕЗ_ШАБЛОНА));
                return;
            }
            form_->hide();
            title_->clear();
            wishes_->clear();
            // Runs before the message is set, as in поправить(), and brings in the new card. The
            // default does not change, which is why the text ends by telling the user to pick the
            // template.
            загрузить(true);
            QString text = QStringLiteral("Шаблон «") + q(готовый->шаблон.название) +
                           QStringLiteral("» готов. ");
            if (!готовый->комментарий.empty()) {
                text += q(готовый->комментарий) + QStringLiteral(" ");
            }
            text += QStringLiteral("Чтобы он подставлялся сам, выберите его в списке.");
            message_->setText(text);
        },
        [this](std::exception_ptr error) {
            // A failed request unlocks the form as well and leaves the typed text in place, so it
            // can be sent again.
            composing_ = false;
            запереть_форму(false);
            error_->setText(q(поток::текст_ошибки(error)));
        });
}

}  // namespace nostrel::ui
