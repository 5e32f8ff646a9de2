/*
 * Shows the marks of a letter and asks for the right reading of one. Подсветка looks for marks
 * block by block and formats what места returns. ОтветНаПометку first sorts its mark: a doubtful
 * word can be confirmed or rewritten, an illegible place can only be filled in. Either way the
 * text is put in ответ before accept(), so it is to be read only after the window was accepted.
 */
#include "nostrel/ui/letter/pometki_ui.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "nostrel/ui/look/stil.h"

namespace nostrel::ui::пометки {

письмо::ДокументПисьма* документ_письма(QObject* владелец) {
    auto* документ = new письмо::ДокументПисьма(владелец);
    // Registered before the document is handed out, so the logo is there by the time the caller
    // sets any markup.
    стиль::логотип_в_письме(документ);
    return документ;
}

Подсветка::Подсветка(QTextDocument* документ) : QSyntaxHighlighter(документ) {}

void Подсветка::highlightBlock(const QString& text) {
    // A <br> stays a line separator inside the block, while the plain text in
    // which marks are counted has a line break there: read it the same way.
    QString как_текст = text;
    // One character replaces one character, so positions found in the copy are valid in the block
    // itself.
    как_текст.replace(QChar::LineSeparator, u'\n');
    как_текст.replace(QChar::ParagraphSeparator, u'\n');
    QTextCharFormat формат;
    const QColor тревога(стиль::ПАЛИТРА.тревога);
    формат.setForeground(тревога);
    формат.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    формат.setUnderlineColor(тревога);
    for (const Место& место : места(как_текст)) {
        // The end is exclusive: a place from 5 to 9 formats 4 characters.
        setFormat(static_cast<int>(место.начало), static_cast<int>(место.конец - место.начало),
                  формат);
    }
}

QString место_html(const QString& строка, const QString& слышно) {
    const QString кусок = вырезка(строка, слышно);
    QString html = QStringLiteral("В расшифровке: ");
    // The word is looked up in the cut-out, not in the whole line, so its offsets apply to кусок
    // only.
    const auto слово = слово_в_строке(кусок, слышно);
    if (!слово) {
        return html + кусок.toHtmlEscaped();
    }
    // Each piece is escaped after cutting, since escaping changes lengths: "&" becomes the five
    // characters "&amp;" and would shift the offsets.
    return html + кусок.left(слово->начало).toHtmlEscaped() + QStringLiteral("<b>") +
           слово->пометка.toHtmlEscaped() + QStringLiteral("</b>") +
           кусок.mid(слово->конец).toHtmlEscaped();
}

ОтветНаПометку::ОтветНаПометку(QWidget* родитель, const QString& пометка,
                               const std::optional<QString>& место)
    : Окно(родитель, QStringLiteral("Пометка распознавания")) {
    setMinimumWidth(460);
    const QString слышно = слышалось(пометка);
    // False for an illegible place: the field then starts empty and так_ stays null.
    const bool слово = !неразборчиво(пометка);

    auto* столбец = new QVBoxLayout(this);
    // The mark is the letter's text: never markup.
    auto* что = new QLabel(this);
    что->setTextFormat(Qt::PlainText);
    что->setWordWrap(true);
    что->setText(QStringLiteral("В саммари: ") + пометка);
    столбец->addWidget(что);
    if (место) {
        где_ = new QLabel(this);
        где_->setObjectName(QStringLiteral("когда"));
        где_->setWordWrap(true);
        // место_html has already escaped the transcript's text, so only its own bold tag acts as
        // markup.
        где_->setTextFormat(Qt::RichText);
        где_->setText(место_html(*место, слышно));
        столбец->addWidget(где_);
    }
    столбец->addWidget(new QLabel(QStringLiteral("Правильно так:"), this));
    поле_ = new QLineEdit(this);
    поле_->setPlaceholderText(QStringLiteral("Как это пишется правильно"));
    поле_->setText(слово ? слышно : QString());
    connect(поле_, &QLineEdit::returnPressed, this, [this] { сохранить(); });
    столбец->addWidget(поле_);

    auto* низ = new QHBoxLayout;
    отмена_ = new QPushButton(QStringLiteral("Отмена"), this);
    connect(отмена_, &QPushButton::clicked, this, &QDialog::reject);
    низ->addWidget(отмена_);
    низ->addStretch(1);
    if (слово) {
        так_ = new QPushButton(QStringLiteral("Так и есть"), this);
        // Confirms the word as it was heard, whatever has been typed into the field meanwhile.
        connect(так_, &QPushButton::clicked, this, [this, слышно] {
            ответ = слышно;
            accept();
        });
        низ->addWidget(так_);
    }
    сохранить_ = new QPushButton(QStringLiteral("Сохранить"), this);
    сохранить_->setObjectName(QStringLiteral("главная"));
    connect(сохранить_, &QPushButton::clicked, this, [this] { сохранить(); });
    низ->addWidget(сохранить_);
    // Enter belongs to the field, which saves; no button takes it first.
    for (QPushButton* кнопка : {отмена_, так_, сохранить_}) {
        // так_ is null when the mark is an illegible place.
        if (кнопка) {
            кнопка->setAutoDefault(false);
            кнопка->setDefault(false);
        }
    }
    столбец->addLayout(низ);
    поле_->setFocus();
}

void ОтветНаПометку::сохранить() {
    const QString текст = поле_->text().trimmed();
    // A blank field leaves the window open and ответ untouched, for Enter and the button alike;
    // otherwise the outer spaces are dropped.
    if (текст.isEmpty()) {
        return;
    }
    ответ = текст;
    accept();
}

}  // namespace nostrel::ui::пометки
