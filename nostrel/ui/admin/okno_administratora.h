// The administrator's window: a navigation column of sections on the left,
// the chosen section's panel on the right. A section's panel is made the
// first time it is shown, so a section never opened never asks the server.
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "nostrel/server/client.h"
#include "nostrel/ui/look/okna.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace nostrel::ui {

// A section's panel; `остановить` halts its timers (and drops what it still
// waits for).
class ПанельРаздела : public QWidget {
public:
    using QWidget::QWidget;
    virtual void остановить() {}
};

struct Раздел {
    const char* ключ;
    const char* надпись;
};

// The sections in navigation order.
inline constexpr Раздел РАЗДЕЛЫ[] = {
    {"сводка", "Как пользуются"},    {"сотрудники", "Сотрудники"},
    {"журнал", "Журнал доступа"},    {"журналы_виджета", "Журналы виджета"},
    {"словарь", "Словарь названий"},
};

class ОкноАдминистратора : public окна::Окно {
public:
    ОкноАдминистратора(client::Client клиент, QWidget* родитель = nullptr,
                       std::optional<client::Я> я = std::nullopt,
                       const QString& раздел = QStringLiteral("сводка"));
    ~ОкноАдминистратора() override;

    void показать_раздел(const QString& ключ);

    // The key of the section shown; empty before the first.
    const QString& раздел() const { return показан_; }
    // The panel of a section, when it was made.
    QWidget* панель(const QString& ключ) const;
    QPushButton* кнопка(const QString& ключ) const;
    QLabel* человек() const { return человек_; }
    QStackedWidget* стопка() const { return стопка_; }

    void done(int result) override;

private:
    ПанельРаздела* сделать(const QString& ключ);
    void поставить_человека(const client::Я& я);
    void остановить_панели();

    client::Client клиент_;
    QStackedWidget* стопка_ = nullptr;
    QLabel* человек_ = nullptr;
    std::map<QString, ПанельРаздела*> панели_;
    std::map<QString, QPushButton*> кнопки_;
    QString показан_;
};

}  // namespace nostrel::ui
