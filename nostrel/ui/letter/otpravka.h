// What both places that send a summary letter share (the letter window and
// the history window): the question whom to send to, asked in words, and the
// report of what happened, which always names those who got nothing.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "nostrel/server/client_records.h"
#include "nostrel/ui/look/okna.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace nostrel::ui::отправка {

// The `to` of send_letter.
inline constexpr const char* СЕБЕ = "self";
inline constexpr const char* ВСЕМ = "all";

struct Кому {
    const char* ключ;
    const char* надпись;
    const char* пояснение;
};

// The choices of the question, in their order.
inline constexpr Кому ВАРИАНТЫ[] = {
    {СЕБЕ, "Только мне",
     "Письмо придёт в вашу почту, участникам не уйдёт ничего. Так его читают перед рассылкой и "
     "пересылают руками."},
    {ВСЕМ, "Всем участникам", "Письмо уйдёт каждому, у кого в справочнике есть адрес."},
};

// Lines of at most `ширина` characters, broken at spaces (a longer word
// stands on a line of its own).
QString по_строкам(const QString& текст, int ширина = 52);

// The delivery report: who got the letter, who has no address, where
// delivery failed; one line each, the first always there.
QStringList строки_отчёта(const client::Delivery& доставка);
// Those lines joined by line breaks.
QString отчёт(const client::Delivery& доставка);

// The question window: "Кому отправить?" and one large button per choice.
class КомуОтправить : public окна::Окно {
public:
    КомуОтправить(QWidget* родитель, const QString& название);

    // The key of the pressed choice; empty until one is pressed.
    QString выбор;

    // One button per choice, in the order of ВАРИАНТЫ.
    const QList<QPushButton*>& кнопки() const { return кнопки_; }
    QPushButton* кнопка_отмены() const { return отмена_; }

private:
    QList<QPushButton*> кнопки_;
    QPushButton* отмена_;
};

// The report's window ("Отправка"): each line of the report in a part of
// its own that is at most СТРОК_В_ЧАСТИ lines high and scrolls beyond them,
// so with hundreds of recipients the window still fits the screen and the
// line of those who got nothing is always in sight.
class ОкноОтчёта : public окна::Окно {
public:
    static constexpr int СТРОК_В_ЧАСТИ = 6;
    static constexpr int ШИРИНА = 560;

    ОкноОтчёта(QWidget* родитель, const client::Delivery& доставка);

    // One label per line of the report, in its order.
    const QList<QLabel*>& части() const { return части_; }
    QPushButton* кнопка() const { return кнопка_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void подогнать();

    QList<QLabel*> части_;
    QList<QScrollArea*> поля_;
    QPushButton* кнопка_;
};

// Asks whom to send the letter to: "self", "all", or nothing when cancelled.
std::optional<QString> спросить_кому(QWidget* родитель, const QString& название);

// Shows the delivery report ("Отправка") in its window.
void доложить(QWidget* родитель, const client::Delivery& доставка);

}  // namespace nostrel::ui::отправка
