// The widget's journal on its way to the administrator: the employee sends
// it personally and sees exactly what leaves (ОтправкаЖурнала); the
// administrator lists what was sent and reads one journal at a time
// (ЖурналыВиджетаПанель).
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "nostrel/server/client.h"
#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/look/okna.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace nostrel::ui {

class ОтправкаЖурнала : public окна::Окно {
public:
    // `журнал`: the journal file (the program's own by default).
    ОтправкаЖурнала(client::Client клиент, QWidget* родитель = nullptr,
                    const std::filesystem::path& журнал = {});

    // "Отправить".
    void отправить();

    // What leaves: exactly the text put into the text area.
    const std::string& текст() const { return текст_; }
    QPlainTextEdit* поле() const { return поле_; }
    QLineEdit* примечание() const { return примечание_; }
    QPushButton* кнопка_отправить() const { return отправить_; }

private:
    client::Client клиент_;
    std::string текст_;
    QPlainTextEdit* поле_ = nullptr;
    QLineEdit* примечание_ = nullptr;
    QPushButton* отправить_ = nullptr;
};

class ЖурналыВиджетаПанель : public ПанельРаздела {
public:
    explicit ЖурналыВиджетаПанель(client::Client клиент, QWidget* родитель = nullptr);

    void загрузить();
    // "Прочитать": the current row's journal into the text area.
    void прочитать();

    QComboBox* фильтр() const { return фильтр_; }
    QTableWidget* таблица() const { return таблица_; }
    QPlainTextEdit* текст() const { return текст_; }
    QPushButton* кнопка_прочитать() const { return прочитать_; }

private:
    client::Client клиент_;
    QComboBox* фильтр_ = nullptr;
    QTableWidget* таблица_ = nullptr;
    QPlainTextEdit* текст_ = nullptr;
    QPushButton* прочитать_ = nullptr;
};

}  // namespace nostrel::ui
