// Three sections of the administrator's window: the staff, the access
// journal and the glossary of names. Each asks the server on the window
// thread, as the administrator's clicks ask for it.
#pragma once

#include <QString>
#include <map>

#include "nostrel/server/client.h"
#include "nostrel/ui/admin/okno_administratora.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace nostrel::ui {

// The first entry of a person filter: no filter.
inline constexpr const char* ВСЕ = "— все сотрудники —";

// Fills a person filter: ВСЕ (value: empty), then one entry per person of the
// staff list, the name (or the login for an empty name) with the login as
// value. A failure to fetch the staff is silent. Returns login → shown name.
std::map<QString, QString> заполнить_фильтр(QComboBox* фильтр, const client::Client& клиент);

// "Сотрудники": who has signed in and when each was last in touch.
class СотрудникиПанель : public ПанельРаздела {
public:
    explicit СотрудникиПанель(client::Client клиент, QWidget* родитель = nullptr);
    QTableWidget* таблица() const { return таблица_; }

private:
    QTableWidget* таблица_ = nullptr;
};

// "Журнал доступа": sign-ins and refusals.
class ЖурналПанель : public ПанельРаздела {
public:
    explicit ЖурналПанель(client::Client клиент, QWidget* родитель = nullptr);
    void загрузить();
    QTableWidget* таблица() const { return таблица_; }
    QComboBox* фильтр() const { return фильтр_; }
    QPushButton* кнопка_обновить() const { return обновить_; }

private:
    client::Client клиент_;
    std::map<QString, QString> имена_;
    QComboBox* фильтр_ = nullptr;
    QTableWidget* таблица_ = nullptr;
    QPushButton* обновить_ = nullptr;
};

// "Словарь названий": the agency's names, corrected or removed here.
class СловарьПанель : public ПанельРаздела {
public:
    // The dictionary's capacity, shown in the count line.
    static constexpr int ПРЕДЕЛ = 500;

    explicit СловарьПанель(client::Client клиент, QWidget* родитель = nullptr);
    void загрузить();
    // "Убрать из словаря" (and the Delete key on the table).
    void убрать();
    QTableWidget* таблица() const { return таблица_; }
    QLabel* счёт() const { return счёт_; }
    QPushButton* кнопка_убрать() const { return убрать_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void исправлено(const QString& id, const QString& написание);

    client::Client клиент_;
    QTableWidget* таблица_ = nullptr;
    QLabel* счёт_ = nullptr;
    QPushButton* убрать_ = nullptr;
};

}  // namespace nostrel::ui
