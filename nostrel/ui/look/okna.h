// The program's own small windows: a confirmation, a choice from a list, a
// fork between named deeds and a message, all modal, all in the program's
// look, with a square sign instead of the system's round icons.
//
// Windows ask through сказать, предупредить, спросить, выбрать and развилка.
// All five go through one entry point whose answerer can be replaced, so a
// test can answer by script and read what was asked.
//
// Every text given to these windows is shown as plain text: server answers,
// names and file names never turn into markup.
#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace nostrel::ui::окна {

// The square sign: side 44 logical pixels, accent fill, corner radius 8, one
// white demi-bold glyph at half the side. Drawn for the given pixel ratio.
inline constexpr int СТОРОНА_ЗНАКА = 44;
QPixmap знак(const QString& глиф, double ratio);

// The base of every small window: the title (when given) and the look.
class Окно : public QDialog {
public:
    explicit Окно(QWidget* родитель = nullptr, const QString& заголовок = {});
};

// A question with a yes-button (the main button) and "Отмена".
class Подтверждение : public Окно {
public:
    Подтверждение(QWidget* родитель, const QString& заголовок, const QString& вопрос,
                  const QString& да = QStringLiteral("Да"));
    QPushButton* кнопка_да() const { return да_; }
    QPushButton* кнопка_отмены() const { return отмена_; }

private:
    QPushButton* да_;
    QPushButton* отмена_;
};

// A choice of one variant from a list; double click chooses.
class Выбор : public Окно {
public:
    Выбор(QWidget* родитель, const QString& заголовок, const QString& подпись,
          const QStringList& варианты);
    // The current row, -1 for none.
    int номер() const;
    QListWidget* список() const { return список_; }
    QPushButton* кнопка_выбрать() const { return выбрать_; }
    QPushButton* кнопка_отмены() const { return отмена_; }

private:
    QListWidget* список_;
    QPushButton* выбрать_;
    QPushButton* отмена_;
};

// One variant of a fork: the key it answers with and its button's caption.
struct Вариант {
    QString ключ{};
    QString надпись;
    bool operator==(const Вариант&) const = default;
};

// A fork between several deeds, each its own named button: "Отмена" on the
// left, then the variants in their order; the last one is the main button.
class Развилка : public Окно {
public:
    Развилка(QWidget* родитель, const QString& заголовок, const QString& вопрос,
             const QList<Вариант>& варианты);
    // The key of the pressed variant; empty until one is pressed.
    QString выбор;
    // "Отмена" first, then one button per variant in the given order.
    const QList<QPushButton*>& кнопки() const { return кнопки_; }

private:
    QList<QPushButton*> кнопки_;
};

// A message with one main button "Понятно"; the text can be selected.
class Сообщение : public Окно {
public:
    Сообщение(QWidget* родитель, const QString& заголовок, const QString& текст,
              const QString& глиф = QStringLiteral("i"));
    QPushButton* кнопка() const { return кнопка_; }

private:
    QPushButton* кнопка_;
};

// A window of its own for a message whose text the plain message window
// cannot lay out well (a report of many parts); built for the parent.
using СвоёОкно = std::function<std::unique_ptr<QDialog>(QWidget* родитель)>;

// Shows a message ("i") and waits until it is closed.
void сказать(QWidget* родитель, const QString& заголовок, const QString& текст);
// The same message shown in its own window; an answerer put in place reads
// it as any message.
void сказать(QWidget* родитель, const QString& заголовок, const QString& текст,
             const СвоёОкно& окно);
// The same with "!".
void предупредить(QWidget* родитель, const QString& заголовок, const QString& текст);
// True only when the main button was pressed.
bool спросить(QWidget* родитель, const QString& заголовок, const QString& вопрос,
              const QString& да = QStringLiteral("Да"));
// The chosen row, or nothing when cancelled.
std::optional<int> выбрать(QWidget* родитель, const QString& заголовок, const QString& подпись,
                           const QStringList& варианты);
// The chosen key, or nothing when cancelled.
std::optional<QString> развилка(QWidget* родитель, const QString& заголовок, const QString& вопрос,
                                const QList<Вариант>& варианты);

// What a small window asks.
enum class Вид { сказать, предупредить, спросить, выбрать, развилка };

struct Вопрос {
    Вид вид = Вид::сказать;
    QPointer<QWidget> родитель{};
    QString заголовок{};
    QString текст{};               // message, question or caption
    QString да{};                  // the yes-caption of спросить
    QStringList варианты{};        // выбрать
    QList<Вариант> развилка_из{};  // развилка
    СвоёОкно своё_окно{};  // сказать, предупредить: shown instead of the message
};

// How it was answered: принят is the main button (or a variant of a fork);
// номер is the chosen row of выбрать, ключ the chosen key of развилка.
struct Ответ {
    bool принят = false;
    int номер = -1;
    QString ключ{};
};

// Answers the small windows. The default shows the real windows.
using Ответчик = std::function<Ответ(const Вопрос&)>;

// Puts another answerer in place (an empty one brings back the real windows)
// and returns the one that was there. For the UI thread only.
Ответчик заменить_ответчика(Ответчик новый);

// The real windows: builds the window for the question, waits for it and
// reads the answer.
Ответ показать(const Вопрос& вопрос);

}  // namespace nostrel::ui::окна
