#include "nostrel/ui/letter/pravka_pometok.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTextEdit>

#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"

namespace nostrel::ui::правка_пометок {

namespace П = nostrel::пометки;

// Lets the view handle a double click first (the word under the pointer is
// selected), then asks about the mark there.
class Ловец : public QObject {
public:
    Ловец(ПравкаПометок* хозяин, QTextEdit* вид) : QObject(вид), хозяин_(хозяин), вид_(вид) {}

    bool eventFilter(QObject* кому, QEvent* событие) override {
        if (событие->type() != QEvent::MouseButtonDblClick || внутри_) {
            return false;
        }
        внутри_ = true;
        QCoreApplication::sendEvent(кому, событие);
        внутри_ = false;
        const QPoint где = static_cast<QMouseEvent*>(событие)->position().toPoint();
        const int позиция = вид_->cursorForPosition(где).position();
        хозяин_->_спросить_про_пометку(позиция);
        return true;
    }

private:
    ПравкаПометок* хозяин_;
    QTextEdit* вид_;
    bool внутри_ = false;
};

ПравкаПометок::ПравкаПометок() = default;

ПравкаПометок::~ПравкаПометок() {
    // The view may outlive this part of the window for a moment.
    delete ловец_.data();
}

void ПравкаПометок::_ловить_двойной_щелчок() {
    QTextEdit* вид = _вид_пометок();
    if (!вид || ловец_) {
        return;
    }
    auto* ловец = new Ловец(this, вид);
    вид->viewport()->installEventFilter(ловец);
    ловец_ = ловец;
}

QString ПравкаПометок::_расшифровка(long long встреча) {
    auto it = _расшифровки.find(встреча);
    if (it != _расшифровки.end()) {
        return it->second;
    }
    QString текст;
    try {
        текст = QString::fromStdString(_клиент_пометок().transcript(встреча));
    } catch (const std::exception&) {
        // Without a transcript marks are still answered, only without places.
    }
    _расшифровки[встреча] = текст;
    return текст;
}

void ПравкаПометок::_спросить_про_пометку(int позиция) {
    QPointer<QTextEdit> вид = _вид_пометок();
    if (!вид || !_можно_отвечать()) {
        return;
    }
    const QString текст = вид->toPlainText();
    const QString пометка = П::под_курсором(текст, позиция);
    if (пометка.isEmpty()) {
        return;
    }
    const long long встреча = _встреча_пометок();
    const QStringList места = П::где_в_расшифровке(пометка, _расшифровка(встреча));
    пометки::ОтветНаПометку окно(вид->window(), пометка,
                                 места.isEmpty() ? std::nullopt : std::optional(места.first()));
    if (окно.exec() != QDialog::Accepted || окно.ответ.trimmed().isEmpty()) {
        return;
    }
    // The host may have shown another letter or meeting meanwhile: an answer
    // goes only into the text the mark was found in.
    if (!вид || !_можно_отвечать() || _встреча_пометок() != встреча ||
        вид->toPlainText() != текст) {
        return;
    }
    _ответить_на_пометку(пометка, окно.ответ);
}

void ПравкаПометок::_ответить_на_пометку(const QString& пометка, const QString& ответ) {
    const QString answer = ответ.trimmed();
    QTextEdit* вид = _вид_пометок();
    if (answer.isEmpty() || !вид) {
        return;
    }
    письмо::применить(*вид->document(), П::правки(вид->toPlainText(), пометка, answer));
    _сохранить_письмо();
    окна::на_сервере(
        вид->window(), QStringLiteral("Словарь названий"),
        [&] {
            _клиент_пометок().add_name(_встреча_пометок(), answer.toStdString(),
                                       П::слышалось(пометка).toStdString());
        },
        true);
}

bool ПравкаПометок::_подтвердить_пометки(const std::optional<QString>& текст) {
    QTextEdit* вид = _вид_пометок();
    const QStringList найдены = П::найти(текст ? *текст : (вид ? вид->toPlainText() : QString()));
    if (найдены.isEmpty()) {
        return true;
    }
    // The transcript is fetched only now: without marks nobody needs it.
    const QString вопрос = П::текст_предупреждения(найдены, _расшифровка(_встреча_пометок()));
    return окна::спросить(вид ? вид->window() : nullptr, QStringLiteral("Отправка"), вопрос,
                          QStringLiteral("Всё равно отправить"));
}

}  // namespace nostrel::ui::правка_пометок
