// Picking a person from the directory of contacts wherever a person has to
// be named, and adding a missing one on the spot to "Мои контакты".
#pragma once

#include <QString>
#include <QTimer>
#include <optional>

#include "nostrel/server/client.h"
#include "nostrel/ui/look/okna.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace nostrel::ui::выбор_контакта {

// The search pause: one request per pause in typing.
inline constexpr int ПАУЗА = 300;
inline constexpr const char* СТОЛБЦЫ[] = {"Имя", "Компания", "Должность", "Почта"};

// The short form of a new contact ("Новый контакт").
class НовыйКонтакт : public окна::Окно {
public:
    НовыйКонтакт(QWidget* родитель, const QString& имя = {});

    // The person of the four trimmed fields, in the employee's own layer.
    client::Person человек() const;
    // "Добавить": closes by consent unless the name is empty.
    void добавить();

    QLineEdit* поле_имени() const { return name_; }
    QLineEdit* поле_компании() const { return company_; }
    QLineEdit* поле_должности() const { return position_; }
    QLineEdit* поле_почты() const { return email_; }
    QPushButton* кнопка_добавить() const { return add_; }
    QPushButton* кнопка_отмены() const { return cancel_; }

private:
    QLineEdit* name_;
    QLineEdit* company_;
    QLineEdit* position_;
    QLineEdit* email_;
    QPushButton* add_;
    QPushButton* cancel_;
};

// The picker "Выбрать из справочника".
class ВыборКонтакта : public окна::Окно {
public:
    ВыборКонтакта(QWidget* родитель, client::Client клиент, const QString& запрос = {});

    // The chosen or newly added person, after the window closed by consent.
    std::optional<client::Person> результат;

    // Asks the directory for the search text now (the pause's end does it).
    void обновить();
    // "Выбрать": the selected person; nothing without a selection.
    void выбрать();
    // "Нет в списке — добавить": the form, then the server.
    void добавить();

    QLineEdit* поиск() const { return search_; }
    QTableWidget* таблица() const { return table_; }
    QLabel* заметка() const { return note_; }
    const QTimer& пауза() const { return timer_; }
    QPushButton* кнопка_добавить() const { return add_; }
    QPushButton* кнопка_выбрать() const { return choose_; }
    QPushButton* кнопка_отмены() const { return cancel_; }

private:
    client::Client client_;
    std::vector<client::Person> people_;
    QLineEdit* search_;
    QTableWidget* table_;
    QLabel* note_;
    QPushButton* add_;
    QPushButton* choose_;
    QPushButton* cancel_;
    QTimer timer_;
};

// Opens the picker with the search text; the chosen or added person, or
// nothing when the employee cancels.
std::optional<client::Person> выбрать_человека(QWidget* родитель, client::Client клиент,
                                               const QString& запрос = {});

}  // namespace nostrel::ui::выбор_контакта
