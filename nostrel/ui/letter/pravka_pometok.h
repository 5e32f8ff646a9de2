// Answering recognition marks in a letter window. A window that shows a
// letter for editing takes this behaviour on: a double click on a mark opens
// the answer window; the answer replaces every form of the word throughout
// the letter, the letter is saved and the spelling goes to the agency's
// glossary of names. Before sending, a letter with marks asks once more.
#pragma once

#include <QPointer>
#include <QString>
#include <map>
#include <optional>

#include "nostrel/server/client.h"
#include "nostrel/ui/letter/pometki_ui.h"

class QTextEdit;

namespace nostrel::ui::правка_пометок {

// The longest transcript line shown in the warning before sending.
inline constexpr int ДЛИНА_МЕСТА = nostrel::пометки::ДЛИНА_МЕСТА;

class ПравкаПометок {
public:
    ПравкаПометок();
    virtual ~ПравкаПометок();
    ПравкаПометок(const ПравкаПометок&) = delete;
    ПравкаПометок& operator=(const ПравкаПометок&) = delete;

protected:
    // What the host window provides.
    virtual client::Client _клиент_пометок() const = 0;
    // The rich text view that holds the letter; its document is edited in place.
    virtual QTextEdit* _вид_пометок() const = 0;
    // The meeting of the marks.
    virtual long long _встреча_пометок() const = 0;
    // Saves the letter; reports a failure itself and returns false.
    virtual bool _сохранить_письмо() = 0;
    // Whether answering is possible now.
    virtual bool _можно_отвечать() const { return true; }

    // Installs the double-click answering on the letter view; once, while
    // building the window.
    void _ловить_двойной_щелчок();

    // The warning before sending, for the given text or the view's plain
    // text: true to go on.
    bool _подтвердить_пометки(const std::optional<QString>& текст = std::nullopt);

    // The transcripts fetched so far, by meeting number (an empty text for
    // one that could not be fetched: not asked again).
    std::map<long long, QString> _расшифровки;

private:
    friend class Ловец;
    // The double click at a document position.
    void _спросить_про_пометку(int позиция);
    void _ответить_на_пометку(const QString& пометка, const QString& ответ);
    QString _расшифровка(long long встреча);

    QPointer<QObject> ловец_;
};

}  // namespace nostrel::ui::правка_пометок
