// "Новые люди со встречи": the participants of a meeting who are not in the
// directory yet, offered for adding to "Мои контакты". Nothing is added by
// itself: the employee clears the check marks of those not wanted and
// corrects the fields first.
#pragma once

#include <QString>
#include <vector>

#include "nostrel/server/client.h"
#include "nostrel/ui/look/okna.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace nostrel::ui {

namespace новые_контакты {

// Columns: the check mark, then the four fields.
inline constexpr int ГАЛКА = 0;
inline constexpr int ИМЯ = 1;
inline constexpr int КОМПАНИЯ = 2;
inline constexpr int ДОЛЖНОСТЬ = 3;
inline constexpr int ПОЧТА = 4;

// "человек" or "человека" for a number of people.
QString _сколько(long long n);
// The caption above the table.
QString подпись(long long n);

}  // namespace новые_контакты

class NewContactsWindow : public окна::Окно {
public:
    NewContactsWindow(client::Client клиент, const std::vector<client::Person>& люди,
                      QWidget* parent = nullptr);

    // "Добавить отмеченных": writes the checked rows; closes by consent after
    // writing (even when some were refused), without it when nothing was
    // checked.
    void добавить_отмеченных();

    QLabel* надпись() const { return caption_; }
    QTableWidget* таблица() const { return table_; }
    QPushButton* кнопка_добавить() const { return add_; }
    QPushButton* кнопка_не_сейчас() const { return later_; }

private:
    client::Client client_;
    QLabel* caption_;
    QTableWidget* table_;
    QPushButton* add_;
    QPushButton* later_;
};

}  // namespace nostrel::ui
