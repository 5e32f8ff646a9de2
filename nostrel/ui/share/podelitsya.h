// "Поделиться встречей": the author opens a meeting to a colleague, who then
// reads its letter and transcript, and closes it again. The recording itself
// is never handed over, and the window says so.
#pragma once

#include <QString>

#include "nostrel/server/client.h"
#include "nostrel/ui/look/okna.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace nostrel::ui {

class Поделиться : public окна::Окно {
public:
    // Builds the window and loads the colleagues and the current shares.
    Поделиться(client::Client клиент, long long встреча, const QString& название,
               QWidget* родитель = nullptr);

    // "Открыть доступ" for the colleague chosen in the drop-down.
    void открыть();
    // "Закрыть доступ" for the selected share.
    void закрыть();

    QComboBox* коллеги() const { return colleagues_; }
    QListWidget* видят() const { return shares_; }
    QPushButton* кнопка_открыть() const { return open_; }
    QPushButton* кнопка_закрыть() const { return close_; }
    QPushButton* кнопка_готово() const { return done_; }

private:
    void загрузить_коллег();
    void загрузить_доступы();

    client::Client client_;
    long long id_;
    QComboBox* colleagues_;
    QListWidget* shares_;
    QPushButton* open_;
    QPushButton* close_;
    QPushButton* done_;
};

}  // namespace nostrel::ui
