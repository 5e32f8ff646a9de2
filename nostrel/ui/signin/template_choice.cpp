/*
 * Shows the templates as cards, with a last card for describing one's own, and reports the
 * decision through the chosen signal. заполнить builds the cards and preselects one; выбрать then
 * keeps the stored key, the highlighted card and the description form in step. продолжить reads
 * that key and emits a map with a template key, a map with a description, or an empty map when
 * nothing is chosen. The empty map is also what skipping sends, so a receiver cannot tell the two
 * apart.
 */
#include "nostrel/ui/signin/template_choice.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "nostrel/ui/templates/template_card.h"

namespace nostrel::ui {

namespace {

QLabel* надпись(const QString& text, const char* object, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // A null name is allowed: it becomes an empty QString and the label simply has no object name.
    label->setObjectName(QString::fromUtf8(object));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The cards and the form scroll together, while the headings, the error line and the buttons sit
// outside the scroll area and stay in view however long the list is.
TemplateChoice::TemplateChoice(QWidget* parent) : QWidget(parent) {
    setStyleSheet(ОФОРМЛЕНИЕ);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    box->addWidget(надпись(QStringLiteral("Какое саммари вам нужно?"), "заголовок_шага", this));
    box->addWidget(надпись(QStringLiteral("Этот шаблон будет подставляться после записи. Для "
                                          "отдельной встречи его можно сменить, а позже "
                                          "поменять в настройках."),
                           "пояснение_шага", this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("прокрутка"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Makes the inner widget follow the viewport's width. With the horizontal bar switched off,
    // content wider than that could not be reached.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll_);
    inner->setObjectName(QStringLiteral("подложка"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The cards have a layout of their own inside the column, so заполнить can remove and append
    // them while the form stays below.
    cards_box_ = new QVBoxLayout;
    cards_box_->setSpacing(8);
    column->addLayout(cards_box_);

    form_ = new QFrame(inner);
    form_->setObjectName(QStringLiteral("форма_шаблона"));
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(16, 14, 16, 14);
    form->setSpacing(8);
    form->addWidget(
        надпись(QStringLiteral("Что вам не хватает в обычном саммари"), nullptr, form_));
    field_ = new QPlainTextEdit(form_);
    field_->setMinimumHeight(90);
    field_->setPlaceholderText(
        QStringLiteral("Например: нужны сроки и ответственные по каждому пункту, без идей без "
                       "решения, коротко, на один экран."));
    form->addWidget(field_);
    form->addWidget(надпись(QStringLiteral("Название и состав шаблона соберёт модель, на это "
                                           "уйдёт около минуты. Вы можете продолжить: результат "
                                           "придёт уведомлением. Позже шаблон можно поправить в "
                                           "настройках."),
                            "пояснение_шага", form_));
    form_->hide();
    column->addWidget(form_);
    column->addStretch(1);
    scroll_->setWidget(inner);
    box->addWidget(scroll_, 1);

    error_ = надпись({}, "ошибка", this);
    error_->setStyleSheet(QStringLiteral("color: #FF8A8A;"));
    error_->hide();
    box->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    skip_ = new QPushButton(QStringLiteral("Пропустить"), this);
    skip_->setObjectName(QStringLiteral("ссылка"));
    // Neither button becomes a dialog's default by taking the focus, so Enter does not skip or
    // continue by accident.
    skip_->setAutoDefault(false);
    connect(skip_, &QPushButton::clicked, this, &TemplateChoice::пропустить);
    buttons->addWidget(skip_);
    continue_ = new QPushButton(QStringLiteral("Продолжить"), this);
    continue_->setObjectName(QStringLiteral("главная"));
    continue_->setAutoDefault(false);
    connect(continue_, &QPushButton::clicked, this, &TemplateChoice::продолжить);
    buttons->addWidget(continue_);
    box->addLayout(buttons);

    // The message from продолжить concerns the old text, so the first edit removes it. The new
    // text is checked on the next press.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        error_->clear();
        error_->hide();
    });
}

// May be called again with a new list: the old cards go first, then one card per template is added
// in the given order. Text already typed into the form is kept.
void TemplateChoice::заполнить(const std::vector<шаблоны::Шаблон>& шаблоны) {
    for (TemplateCard* card : cards_) {
        cards_box_->removeWidget(card);
        // deleteLater keeps the card alive until control returns to the event loop, so it has to
        // be hidden now or it would linger over the new cards. The delay also allows a refill from
        // within a card's own signal.
        card->hide();
        card->deleteLater();
    }
    cards_.clear();
    auto add = [this](const шаблоны::Шаблон& t, const QString& label) {
        auto* card = new TemplateCard(t, false, label, this);
        connect(card, &TemplateCard::pressed, this, [this](QString key) { выбрать(key); });
        cards_box_->addWidget(card);
        cards_.push_back(card);
    };
    for (const шаблоны::Шаблон& t : шаблоны) {
        add(t, {});
    }
    // The own option is an ordinary card with a reserved key, so selection treats it like the
    // others. It is added last, even when the list is empty.
    шаблоны::Шаблон own;
    own.ключ = СВОЙ.toStdString();
    own.название = "Описать свой";
    own.описание = "Расскажите словами, чего вам не хватает в обычном саммари";
    add(own, QStringLiteral("Новый"));
    selected_.clear();
    // The first template is preselected. With an empty list the key is empty, and pressing
    // "Продолжить" right away sends an empty map.
    выбрать(шаблоны.empty() ? QString() : QString::fromStdString(шаблоны.front().ключ));
}

// Returns the first card with this key, or null if there is none, so callers have to check.
TemplateCard* TemplateChoice::карточка(const QString& ключ) const {
    for (TemplateCard* card : cards_) {
        if (card->ключ() == ключ) {
            return card;
        }
    }
    return nullptr;
}

void TemplateChoice::выбрать(const QString& ключ) {
    selected_ = ключ;
    for (TemplateCard* card : cards_) {
        // Every card is updated, which clears the previous highlight. A key that matches no card
        // leaves none highlighted, yet it is still stored and would be sent.
        card->выбрать(card->ключ() == ключ);
    }
    const bool own = ключ == СВОЙ;
    form_->setVisible(own);
    error_->clear();
    error_->hide();
    if (own) {
        // The own card is the last one: its form opens below the fold. The
        // list takes the form's height on its next layout pass, so the
        // scrolling waits for it.
        field_->setFocus();
        QTimer::singleShot(0, this, [this] {
            // The user may have picked another card before the timer fired, and then there is no
            // form to scroll to.
            if (form_->isVisible()) {
                scroll_->ensureWidgetVisible(form_, 0, 0);
            }
        });
    }
}

void TemplateChoice::продолжить() {
    if (selected_ == СВОЙ) {
        // The edges are trimmed before the length check, so spaces and blank lines do not count as
        // a description.
        const std::string text = шаблоны::без_краёв(field_->toPlainText().toStdString());
        if (!шаблоны::хватает_описания(text)) {
            error_->setText(
                QStringLiteral("Опишите подробнее, чего хотите от саммари: по двум "
                               "словам шаблон не собрать."));
            error_->show();
            // Nothing is emitted, so the page stays open with the typed text in place.
            return;
        }
        // The name is left empty on purpose: the form tells the user that the model will come up
        // with it.
        emit chosen(QVariantMap{{QStringLiteral("описание"), QString::fromStdString(text)},
                                {QStringLiteral("название"), QString()}});
        return;
    }
    if (selected_.isEmpty()) {
        emit chosen({});
        return;
    }
    emit chosen(QVariantMap{{QStringLiteral("ключ"), selected_}});
}

// Ignores the selected card and any typed description.
void TemplateChoice::пропустить() {
    emit chosen({});
}

}  // namespace nostrel::ui
