// The summary templates window ("Шаблоны саммари") and its small windows: a
// new template from plain words, an amendment, and a trial on one of the
// employee's meetings whose result comes by mail.
//
// Composing and amending take the model about a minute, so they run in the
// background. "Отмена" stays usable meanwhile: the request then goes on
// without a window to answer to. Its answer never reaches a window that was
// closed or destroyed; when a template came of it and the opener (this
// templates window, or the templates panel) is still open, the opener
// reloads its list, so the template the server made is seen.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/server/client.h"
#include "nostrel/server/template_records.h"
#include "nostrel/ui/look/okna.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace nostrel::ui {

// The table's columns.
inline const QStringList СТОЛБЦЫ = {QStringLiteral("Название"), QStringLiteral("Для чего"),
                                    QStringLiteral("Чей"), QStringLiteral("Основной")};
// The mark of the default template.
inline const QString ЗВЁЗДОЧКА = QStringLiteral("★");
// How long a trial (and any summary) takes, as told to the employee.
inline const QString СКОЛЬКО_ЖДАТЬ = QStringLiteral("обычно 2–4 минуты, иногда дольше");

// What composing and amending share: the request to the model in the
// background, and what happens to its answer when the window is gone.
class ОкноМодели : public окна::Окно {
public:
    // After closing with consent: the template the model made.
    const std::optional<шаблоны::Шаблон>& шаблон() const { return шаблон_; }
    // Waiting for the model (button disabled, fields read-only).
    bool ждёт() const { return ждёт_; }

    // `что` runs on the window thread when a request of this window outlives
    // it (closed or destroyed first) and ends with a template; never once
    // `владелец` is gone.
    void когда_без_окна(QObject* владелец, std::function<void()> что);

    void done(int result) override;

protected:
    ОкноМодели(client::Client клиент, QWidget* parent, const QString& заголовок);

    using Ждать = std::function<void(bool)>;
    // Starts the request; `ждать(true)` locks the window, `ждать(false)`
    // unlocks it on failure. `готово` gets the answer read as a template.
    void спросить_модель(std::function<tolvern::Json(const client::Client&)> запрос, Ждать ждать,
                         std::function<void(шаблоны::Готовый)> готово,
                         std::function<void(QString)> не_вышло);

    client::Client клиент_;
    std::optional<шаблоны::Шаблон> шаблон_;

private:
    bool ждёт_ = false;
    bool брошено_ = false;
    QObject* владелец_ = nullptr;
    std::function<void()> без_окна_;
};

// "Новый шаблон": the employee tells in plain words what the letter should
// hold; the model makes the template.
class НовыйШаблон : public ОкноМодели {
public:
    НовыйШаблон(client::Client клиент, const std::vector<std::string>& подсказки,
                QWidget* parent = nullptr);

    // "Собрать шаблон".
    void собрать();

    QLineEdit* поле_названия() const { return title_; }
    QPlainTextEdit* поле_описания() const { return wishes_; }
    QLabel* строка_подсказок() const { return hints_; }
    QLabel* строка_хода() const { return progress_; }
    QPushButton* кнопка_собрать() const { return build_; }
    QPushButton* кнопка_отмены() const { return cancel_; }

private:
    void ждать(bool да);

    QLineEdit* title_;
    QLabel* hints_;
    QPlainTextEdit* wishes_;
    QLabel* progress_;
    QPushButton* build_;
    QPushButton* cancel_;
};

// "Поправить шаблон": what to change, in plain words, for one personal template.
class ПравкаШаблона : public ОкноМодели {
public:
    ПравкаШаблона(client::Client клиент, const шаблоны::Шаблон& шаблон, QWidget* parent = nullptr);

    // "Поправить".
    void поправить();

    QLabel* строка_сейчас() const { return now_; }
    QLineEdit* поле_названия() const { return title_; }
    QPlainTextEdit* поле_правки() const { return changes_; }
    QLabel* строка_хода() const { return progress_; }
    QPushButton* кнопка_поправить() const { return amend_; }
    QPushButton* кнопка_отмены() const { return cancel_; }

private:
    void ждать(bool да);

    std::string ключ_;
    QLabel* now_;
    QLineEdit* title_;
    QPlainTextEdit* changes_;
    QLabel* progress_;
    QPushButton* amend_;
    QPushButton* cancel_;
};

// "Проверить шаблон на встрече": starts a trial; the result comes by mail and
// the meeting itself stays as it was.
class Примерка : public окна::Окно {
public:
    Примерка(client::Client клиент, const шаблоны::Шаблон& шаблон,
             const std::vector<шаблоны::Встреча>& встречи, QWidget* parent = nullptr);

    // "Разобрать и прислать письмом".
    void начать();

    QComboBox* список_встреч() const { return meetings_; }
    QPushButton* кнопка_начать() const { return start_; }

private:
    client::Client клиент_;
    std::string ключ_;
    QComboBox* meetings_;
    QPushButton* start_;
};

// ШаблоныРазбора: the templates in a table, and what can be done with them.
// Loads at once; shown modally by its opener, which reloads its own list
// afterwards.
class ШаблоныРазбора : public окна::Окно {
public:
    explicit ШаблоныРазбора(client::Client клиент, QWidget* parent = nullptr);

    // Asks the server for the templates and refills the table.
    void загрузить();
    // The buttons.
    void сделать_основным();
    void удалить();
    void добавить();
    void поправить();
    void проверить();
    // Offers a trial of a template, asking first or not; see the buttons.
    void _предложить_примерку(const шаблоны::Шаблон& шаблон, bool спрашивать);

    const std::vector<шаблоны::Шаблон>& шаблоны() const { return шаблоны_; }
    const std::string& основной() const { return основной_; }
    const std::vector<std::string>& подсказки() const { return подсказки_; }
    // The selected template, when a row is selected.
    std::optional<шаблоны::Шаблон> выбранный() const;
    // Selects the row of a key (none: clears the selection).
    void выбрать(const std::string& ключ);

    QTableWidget* таблица() const { return table_; }
    QPushButton* кнопка_добавить() const { return add_; }
    QPushButton* кнопка_основной() const { return default_; }
    QPushButton* кнопка_проверить() const { return try_; }
    QPushButton* кнопка_поправить() const { return amend_; }
    QPushButton* кнопка_удалить() const { return remove_; }
    QPushButton* кнопка_закрыть() const { return close_; }

private:
    void заполнить();
    void обновить_кнопки();
    void показать_описание(int row);

    client::Client клиент_;
    std::vector<шаблоны::Шаблон> шаблоны_;
    std::string основной_;
    std::vector<std::string> подсказки_;
    QTableWidget* table_;
    QPushButton* add_;
    QPushButton* default_;
    QPushButton* try_;
    QPushButton* amend_;
    QPushButton* remove_;
    QPushButton* close_;
};

}  // namespace nostrel::ui
