/*
 * Asks whom a letter should go to and reports how its delivery went. спросить_кому runs
 * КомуОтправить modally and returns the key of the pressed button, or nothing. For the report,
 * строки_отчёта is the one source of the wording: отчёт joins its lines into plain text,
 * ОкноОтчёта gives each line a scrolling part of its own, and доложить passes both forms to
 * окна::сказать. The height of a part depends on its width, so ОкноОтчёта works the heights out
 * again when it is shown and whenever it is resized.
 */
#include "nostrel/ui/letter/otpravka.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace nostrel::ui::отправка {

namespace {

// An empty list gives an empty string, so строки_отчёта tests each list before it calls this.
QString вместе(const std::vector<std::string>& кто) {
    QStringList out;
    for (const std::string& k : кто) {
        out << QString::fromStdString(k);
    }
    return out.join(QStringLiteral(", "));
}

}  // namespace

QString по_строкам(const QString& текст, int ширина) {
    QStringList строки;
    QString строка;
    // Runs of spaces collapse into one break; a line break inside the text counts as an ordinary
    // character of its word.
    for (const QString& слово : текст.split(u' ', Qt::SkipEmptyParts)) {
        if (строка.isEmpty()) {
            строка = слово;
        } else if (строка.size() + 1 + слово.size() <= ширина) {
            строка += u' ' + слово;
        } else {
            строки << строка;
            строка = слово;
        }
    }
    // The last line is still pending when the words run out; an empty text leaves none and gives
    // an empty string.
    if (!строка.isEmpty()) {
        строки << строка;
    }
    return строки.join(u'\n');
}

QStringList строки_отчёта(const client::Delivery& доставка) {
    QStringList строки;
    строки << QStringLiteral("Отправлено: ") +
                  (доставка.sent.empty() ? QStringLiteral("никому") : вместе(доставка.sent));
    if (!доставка.without_address.empty()) {
        строки << QStringLiteral("Без адреса, не ушло: ") + вместе(доставка.without_address);
    }
    if (!доставка.failed.empty()) {
        строки << QStringLiteral("Не доставлено: ") + вместе(доставка.failed);
    }
    return строки;
}

QString отчёт(const client::Delivery& доставка) {
    return строки_отчёта(доставка).join(u'\n');
}

ОкноОтчёта::ОкноОтчёта(QWidget* родитель, const client::Delivery& доставка)
    : Окно(родитель, QStringLiteral("Отправка")) {
    auto* столбец = new QVBoxLayout(this);
    auto* строка = new QHBoxLayout;
    строка->setSpacing(10);
    auto* знак = new QLabel(this);
    знак->setPixmap(окна::знак(QStringLiteral("i"), devicePixelRatioF()));
    знак->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    знак->setFixedWidth(окна::СТОРОНА_ЗНАКА + 8);
    строка->addWidget(знак, 0, Qt::AlignTop);
    auto* текст = new QVBoxLayout;
    for (const QString& часть : строки_отчёта(доставка)) {
        auto* надпись = new QLabel(this);
        // Recipients are shown literally, so angle brackets in them are not read as markup.
        надпись->setTextFormat(Qt::PlainText);
        надпись->setWordWrap(true);
        надпись->setTextInteractionFlags(Qt::TextSelectableByMouse);
        надпись->setText(часть);
        auto* поле = new QScrollArea(this);
        поле->setFrameShape(QFrame::NoFrame);
        // The label follows the width of the view and wraps there, so only vertical scrolling is
        // needed.
        поле->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        поле->setWidgetResizable(true);
        // setWidget makes the area the label's owner and turns the label's background filling on,
        // so the filling has to be turned off after this call.
        поле->setWidget(надпись);
        // The window's own background behind the text, not the area's page.
        надпись->setAutoFillBackground(false);
        поле->viewport()->setAutoFillBackground(false);
        текст->addWidget(поле);
        // The two lists run in parallel: подогнать pairs a label with its area by index.
        части_ << надпись;
        поля_ << поле;
    }
    текст->addStretch(1);
    строка->addLayout(текст, 1);
    столбец->addLayout(строка);
    auto* кнопки = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    кнопка_ = кнопки->button(QDialogButtonBox::Ok);
    кнопка_->setText(QStringLiteral("Понятно"));
    кнопка_->setObjectName(QStringLiteral("главная"));
    // The button may already be polished without its object name; polishing it again lets style
    // rules that select by that name take effect.
    кнопка_->style()->unpolish(кнопка_);
    кнопка_->style()->polish(кнопка_);
    connect(кнопки, &QDialogButtonBox::accepted, this, &QDialog::accept);
    столбец->addWidget(кнопки);
    setMinimumWidth(ШИРИНА);
}

void ОкноОтчёта::showEvent(QShowEvent* event) {
    окна::Окно::showEvent(event);
    подогнать();
    // As tall as the parts now are: the layout learns their new heights
    // before the window asks it for its own.
    layout()->invalidate();
    layout()->activate();
    // Only the height changes here. The resize event that may follow fits the parts again at the
    // same width, so the heights settle.
    resize(width(), sizeHint().height());
}

void ОкноОтчёта::resizeEvent(QResizeEvent* event) {
    окна::Окно::resizeEvent(event);
    // A new width wraps the text differently, so the old part heights no longer hold.
    подогнать();
}

void ОкноОтчёта::подогнать() {
    for (qsizetype i = 0; i < части_.size(); ++i) {
        QLabel* надпись = части_[i];
        QScrollArea* поле = поля_[i];
        const QFontMetrics metrics(надпись->font());
        // The area's own width: its view is laid out only when it is shown.
        const int ширина = std::max(1, поле->width());
        const int нужно = надпись->heightForWidth(ширина);
        // With a line spacing of 16 the limit is 16 * 6 + 2 = 98: a text 48 high gets 48, one 320
        // high gets 98 and scrolls. The lower bound keeps a part at least one line high.
        const int предел = metrics.lineSpacing() * СТРОК_В_ЧАСТИ + 2;
        поле->setFixedHeight(std::clamp(нужно, metrics.lineSpacing(), предел));
    }
}

КомуОтправить::КомуОтправить(QWidget* родитель, const QString& название)
    : Окно(родитель, QStringLiteral("Отправка")) {
    setMinimumWidth(460);
    auto* столбец = new QVBoxLayout(this);
    столбец->setSpacing(12);
    auto* заголовок = new QLabel(QStringLiteral("Кому отправить?"), this);
    заголовок->setObjectName(QStringLiteral("заголовок"));
    столбец->addWidget(заголовок);
    // A blank title gets no label, which would otherwise show empty quotation marks.
    if (!название.trimmed().isEmpty()) {
        auto* встреча = new QLabel(this);
        встреча->setObjectName(QStringLiteral("когда"));
        встреча->setTextFormat(Qt::PlainText);
        встреча->setWordWrap(true);
        встреча->setText(QStringLiteral("«") + название + QStringLiteral("»"));
        столбец->addWidget(встреча);
    }
    for (const Кому& вариант : ВАРИАНТЫ) {
        const QString ключ = QString::fromUtf8(вариант.ключ);
        // A push button does not wrap its text, so the explanation is broken into lines
        // beforehand.
        auto* кнопка = new QPushButton(QString::fromUtf8(вариант.надпись) + u'\n' +
                                           по_строкам(QString::fromUtf8(вариант.пояснение)),
                                       this);
        кнопка->setObjectName(QStringLiteral("вариант"));
        // Push buttons in a dialog are auto-default unless told otherwise; with that off, Enter
        // does not make one of the choices a default answer.
        кнопка->setAutoDefault(false);
        if (ключ == QLatin1String(ВСЕМ)) {
            // The irreversible one is set off by a frame.
            кнопка->setProperty("primary", true);
        }
        // The key is captured by value because the loop's variable is gone by the time of the
        // click. It is stored before accept(), which ends the exec() that спросить_кому waits in.
        connect(кнопка, &QPushButton::clicked, this, [this, ключ] {
            выбор = ключ;
            accept();
        });
        столбец->addWidget(кнопка);
        кнопки_ << кнопка;
    }
    auto* низ = new QHBoxLayout;
    низ->addStretch(1);
    отмена_ = new QPushButton(QStringLiteral("Отмена"), this);
    отмена_->setObjectName(QStringLiteral("ссылка"));
    отмена_->setAutoDefault(false);
    connect(отмена_, &QPushButton::clicked, this, &QDialog::reject);
    низ->addWidget(отмена_);
    столбец->addLayout(низ);
}

std::optional<QString> спросить_кому(QWidget* родитель, const QString& название) {
    КомуОтправить окно(родитель, название);
    // Acceptance without a pressed choice counts as no answer too, so the caller does not receive
    // an empty key.
    if (окно.exec() != QDialog::Accepted || окно.выбор.isEmpty()) {
        return std::nullopt;
    }
    return окно.выбор;
}

void доложить(QWidget* родитель, const client::Delivery& доставка) {
    // The maker holds its own copy of the delivery and so does not depend on how long the caller's
    // object lives.
    окна::сказать(родитель, QStringLiteral("Отправка"), отчёт(доставка),
                  [доставка](QWidget* р) { return std::make_unique<ОкноОтчёта>(р, доставка); });
}

}  // namespace nostrel::ui::отправка
