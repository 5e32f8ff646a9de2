/*
 * Draws one summary template as a pressable card and reports presses by the template's key. The
 * constructor lays out the ring, title, labels, amend link and description once; afterwards only
 * выбрать() changes the look, by rebuilding the labels and applying the style again. The card does
 * not select itself: a press emits a signal, and the owner answers by calling выбрать() on the
 * cards. The title line shortens its own text to the width it gets and keeps the full title beside
 * it.
 */
#include "nostrel/ui/templates/template_card.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>

namespace nostrel::ui {

// The rules match by object name, so these names and the ones set in the code have to change
// together. The "selected" rules test a dynamic property that выбрать() sets on the card.
const QString ОФОРМЛЕНИЕ = QStringLiteral(
    "QFrame#карточка_шаблона { border: 1px solid #3F3F3F; border-radius: 12px; "
    "background: transparent; }\n"
    "QFrame#карточка_шаблона:hover { border-color: #5A5A5A; }\n"
    "QFrame#карточка_шаблона[selected=\"true\"] { border-color: #3358E8; "
    "background: rgba(39, 75, 219, 0.14); }\n"
    "QFrame#карточка_шаблона QLabel { border: none; background: transparent; }\n"
    "QFrame#карточка_шаблона QLabel#радио { border: 2px solid #777777; border-radius: 9px; "
    "background: transparent; }\n"
    "QFrame#карточка_шаблона[selected=\"true\"] QLabel#радио { border: 2px solid #3358E8; "
    "background: #3358E8; }\n"
    "QFrame#карточка_шаблона QLabel#метка { background: #3A3A3A; color: #EDEDED; "
    "border-radius: 9px; padding: 2px 10px; font-size: 11px; }\n"
    "QFrame#карточка_шаблона QLabel#метка_главная { background: #26358F; color: #C9D3FF; "
    "border-radius: 9px; padding: 2px 10px; font-size: 11px; }\n"
    "QFrame#карточка_шаблона QLabel#метка_мой { background: #4D3F1C; color: #F0B858; "
    "border-radius: 9px; padding: 2px 10px; font-size: 11px; }\n"
    "QFrame#карточка_шаблона QPushButton#ссылка { padding: 2px 4px; }\n"
    "QFrame#форма_шаблона { border: 1px solid #3F3F3F; border-radius: 12px; }\n"
    "QFrame#форма_шаблона QLabel { border: none; }\n");

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Text from the server: never markup.
QLabel* простая(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (style != nullptr) {
        label->setObjectName(QString::fromUtf8(style));
    }
    return label;
}

// The title line gives up width rather than widen the card past its page:
// a long title ends in "…" and is shown whole in the tool tip.
class СтрокаНазвания : public QLabel {
public:
    СтрокаНазвания(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
        setTextFormat(Qt::PlainText);
        setObjectName(QStringLiteral("встреча"));
        setText(full_);
    }

    const QString& полностью() const { return full_; }

    // Measures the full title, not the text on show. Once shortened, the label would otherwise ask
    // for only the shortened width and would not grow back when the card gets wider.
    QSize sizeHint() const override {
        ensurePolished();
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 2 * margin(),
                QLabel::sizeHint().height()};
    }

    // Room for about five average characters is enough for the layout: at 7 pixels each the line
    // can shrink to 35. The base class would ask for the width of the whole text.
    QSize minimumSizeHint() const override {
        ensurePolished();
        return {fontMetrics().averageCharWidth() * 5, QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        обрезать();
    }

    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A new font or style changes how many characters fit at the same width, and no resize
        // need follow, so the text is cut again here.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            обрезать();
        }
    }

private:
    void обрезать() {
        const QString shown =
            fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width());
        // setText() makes the layout look at the label again, which may resize it and lead back
        // here. Skipping an unchanged text lets that settle.
        if (shown != text()) {
            setText(shown);
        }
        // A tool tip that looks like markup would be drawn as markup: the
        // title goes in escaped, inside a paragraph of its own.
        const QString tip =
            shown == full_ ? QString()
                           : QStringLiteral("<p>") + full_.toHtmlEscaped() + QStringLiteral("</p>");
        if (tip != toolTip()) {
            setToolTip(tip);
        }
    }

    QString full_;
};

}  // namespace

TemplateCard::TemplateCard(const шаблоны::Шаблон& шаблон, bool с_правкой, const QString& метка,
                           QWidget* parent)
    : QFrame(parent),
      ключ_(q(шаблон.ключ)),
      личный_(шаблон.личный),
      с_правкой_(с_правкой),
      метка_(метка) {
    setObjectName(QStringLiteral("карточка_шаблона"));
    setProperty("selected", false);
    setCursor(Qt::PointingHandCursor);
    // Vertically the size hint is the lower limit, so a layout short of space does not squeeze the
    // card below its contents.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setMinimumHeight(60);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 12, 16, 12);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(2);

    ring_ = new QLabel(this);
    ring_->setObjectName(QStringLiteral("радио"));
    ring_->setFixedSize(18, 18);
    // The ring spans both rows. Title, labels and link share row 0 in columns 1 to 3, and the
    // description runs under all three in row 1.
    grid->addWidget(ring_, 0, 0, 2, 1, Qt::AlignVCenter);

    title_ = new СтрокаНазвания(q(шаблон.название), this);
    grid->addWidget(title_, 0, 1);

    labels_ = new QHBoxLayout;
    labels_->setSpacing(8);
    grid->addLayout(labels_, 0, 2, Qt::AlignVCenter);

    amend_ = new QPushButton(QStringLiteral("Поправить"), this);
    amend_->setObjectName(QStringLiteral("ссылка"));
    amend_->setFixedHeight(24);
    amend_->setCursor(Qt::PointingHandCursor);
    amend_->setVisible(можно_поправить());
    // The key is copied: the handler may replace this card meanwhile.
    connect(amend_, &QPushButton::clicked, this, [this] {
        const QString key = ключ_;
        emit amend(key);
    });
    grid->addWidget(amend_, 0, 3, Qt::AlignVCenter);

    // With no description the label is not created, and строка_описания() returns null.
    if (!шаблон.описание.empty()) {
        description_ = простая(q(шаблон.описание), "когда", this);
        description_->setWordWrap(true);
        grid->addWidget(description_, 1, 1, 1, 3);
    }
    grid->setColumnStretch(1, 1);
    разложить_метки();
}

QString TemplateCard::название() const {
    // The cast holds because the constructor is the only place that sets title_, and it puts a
    // СтрокаНазвания there. Reading text() instead could give a title cut with "…".
    return static_cast<const СтрокаНазвания*>(title_)->полностью();
}

QStringList TemplateCard::метки() const {
    QStringList out;
    for (const QLabel* label : label_widgets_) {
        out << label->text();
    }
    return out;
}

// Builds the labels anew from выбрана_, метка_ and личный_. A label given by the owner replaces
// the rest: with метка_ "X" the card shows just "X", selected or not. Without one, a selected
// personal card shows "По умолчанию" and "Мой", and an unselected agency card shows "Агентство".
void TemplateCard::разложить_метки() {
    for (QLabel* label : label_widgets_) {
        labels_->removeWidget(label);
        delete label;
    }
    label_widgets_.clear();
    auto add = [this](const QString& text, const char* style) {
        QLabel* label = простая(text, style, this);
        label->setFixedHeight(20);
        label->setAlignment(Qt::AlignCenter);
        labels_->addWidget(label, 0, Qt::AlignVCenter);
        label_widgets_.push_back(label);
    };
    if (выбрана_ && метка_.isEmpty()) {
        add(QStringLiteral("По умолчанию"), "метка_главная");
    }
    if (!метка_.isEmpty()) {
        add(метка_, "метка_мой");
    } else if (личный_) {
        add(QStringLiteral("Мой"), "метка_мой");
    } else {
        add(QStringLiteral("Агентство"), "метка");
    }
}

void TemplateCard::выбрать(bool да) {
    if (да == выбрана_) {
        return;
    }
    // Set before the labels are rebuilt, since разложить_метки() reads it to decide on "По
    // умолчанию".
    выбрана_ = да;
    setProperty("selected", да);
    разложить_метки();
    // The sheet reads the property only when the style is applied again.
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(ring_)}) {
        // The ring is restyled along with the card because its fill comes from a rule that tests
        // the card's property, not one of its own.
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
    update();
}

void TemplateCard::нажать() {
    const QString key = ключ_;
    emit pressed(key);
}

// A left press on the amend link stays with the button, while one on a plain label passes through
// to the card. The base handler still runs after the signal, so a slot that replaces the card has
// to use deleteLater() rather than delete it at once.
void TemplateCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        нажать();
    }
    QFrame::mousePressEvent(event);
}

}  // namespace nostrel::ui
