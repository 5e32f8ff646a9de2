// The permissions step of onboarding (macOS): the microphone and the system
// sound, asked for together because the capture helper asks for both at once.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#ifndef Q_MOC_RUN
#include "tolvern/json_format.h"
#endif

namespace nostrel::ui {

inline const QString АДРЕС_МИКРОФОНА =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
inline const QString АДРЕС_ЗВУКА_СИСТЕМЫ =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture");

#ifndef Q_MOC_RUN
// "Разрешено", "Запрещено" or "Нужно разрешить".
QString слово_разрешения(const std::string& состояние);
#endif

// ПанельРазрешений (signals: "Готово" → ready, "Позже" → later).
class PermissionsPanel : public QWidget {
    Q_OBJECT

public:
#ifndef Q_MOC_RUN
    // Asks for both permissions (blocking; run in a worker): the answer with
    // "microphone" and "system". Opens a system settings address.
    using Спросить = std::function<tolvern::Json()>;
    using Открыть = std::function<void(const QString&)>;
    PermissionsPanel(Спросить спросить, Открыть открыть, QWidget* parent = nullptr);
#endif

    // "Разрешить доступ" / "Проверить снова".
    void разрешить();
    bool спрашивает() const {
        return asking_;
    }
    const std::string& микрофон() const {
        return microphone_;
    }
    const std::string& звук_системы() const {
        return system_;
    }

    // For tests.
    QLabel* заголовок() const {
        return title_;
    }
    QLabel* состояние_микрофона() const {
        return microphone_state_;
    }
    QLabel* состояние_звука() const {
        return system_state_;
    }
    QLabel* подсказка() const {
        return hint_;
    }
    QFrame* итог() const {
        return note_;
    }
    QPushButton* кнопка_разрешить() const {
        return allow_;
    }
    QPushButton* кнопка_настроек() const {
        return settings_;
    }
    QPushButton* кнопка_позже() const {
        return later_;
    }
    QPushButton* кнопка_готово() const {
        return ready_;
    }

signals:
    void ready();
    void later();

private:
    void показать();
#ifndef Q_MOC_RUN
    Спросить ask_;
    Открыть open_;
#endif
    std::string microphone_ = "undetermined";
    std::string system_ = "undetermined";
    bool asking_ = false;

    QLabel* title_;
    QLabel* microphone_state_;
    QLabel* system_state_;
    QLabel* hint_;
    QFrame* note_;
    QPushButton* allow_;
    QPushButton* settings_;
    QPushButton* later_;
    QPushButton* ready_;
};

}  // namespace nostrel::ui
