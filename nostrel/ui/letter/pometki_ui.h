// The marks on the screen: the highlighter of a letter's document, the
// window that answers one mark, and the one letter document of every letter
// view. The rules themselves are nostrel::пометки (nostrel/letters/), which
// this namespace takes in: пометки::найти works here as well.
#pragma once

#include <QString>
#include <QSyntaxHighlighter>
#include <optional>

#include "nostrel/letters/pismo.h"
#include "nostrel/letters/pometki.h"
#include "nostrel/ui/look/okna.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace nostrel::ui::пометки {

using namespace nostrel::пометки;

// A letter document for a view: loads nothing named by the markup; the
// letter's logo is registered under its "cid:" address.
письмо::ДокументПисьма* документ_письма(QObject* владелец);

// Marks of every paragraph in the alarm colour with a wave underline. The
// highlight lives in the layout only, never in the document's HTML, which
// is what is saved and mailed.
class Подсветка : public QSyntaxHighlighter {
public:
    explicit Подсветка(QTextDocument* документ);

protected:
    void highlightBlock(const QString& text) override;
};

// The answer to one mark: "Так и есть" (a doubtful word only: it was heard
// right), "Сохранить" with the right spelling, or "Отмена".
class ОтветНаПометку : public окна::Окно {
public:
    // `место` is the transcript line where the word seems to have been said.
    ОтветНаПометку(QWidget* родитель, const QString& пометка,
                   const std::optional<QString>& место = std::nullopt);

    // The answer, after the window closed by consent.
    QString ответ;

    QLineEdit* поле() const { return поле_; }
    QLabel* где() const { return где_; }
    QPushButton* кнопка_так() const { return так_; }  // nullptr for an illegible place
    QPushButton* кнопка_сохранить() const { return сохранить_; }
    QPushButton* кнопка_отмены() const { return отмена_; }

private:
    void сохранить();

    QLineEdit* поле_;
    QLabel* где_ = nullptr;
    QPushButton* так_ = nullptr;
    QPushButton* сохранить_;
    QPushButton* отмена_;
};

// "В расшифровке: " and the cut-out of the line around the heard word, as
// rich text with every piece escaped and the whole word in bold.
QString место_html(const QString& строка, const QString& слышно);

}  // namespace nostrel::ui::пометки
