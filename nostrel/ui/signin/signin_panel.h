// The sign-in panel: one button that signs the employee in through the
// system browser, shown on its own (the sign-in window) and as the first step
// of onboarding. The repeated sign-in says first that nothing is lost.
//
// Every press of the button is a run of its own: its own cancel source, its
// own thread (a sign-in holds it for minutes, so the shared pool is left
// alone), and its result is taken only while its own source is not stopped.
// Stopping, deleting the panel and quitting the program stop every run, so
// the loopback listener goes away with the window.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "nostrel/system/settings.h"
#endif

namespace nostrel::ui {

#ifndef Q_MOC_RUN
// "21 запись", "12 записей", "3 записи": the number and the noun in the form
// that the number asks for.
QString записей(long long число);
#endif

// ПанельВхода (signals вошли → signedIn, позже → later).
class SigninPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int ШИРИНА = 470;
    static constexpr int ВЫСОТА_ПОВТОРНОГО = 520;
    static constexpr int ВЫСОТА = 450;
    static constexpr int ЗНАЧОК = 56;

#ifndef Q_MOC_RUN
    SigninPanel(const Settings& settings, bool повторный = false, const QString& причина = {},
                int в_очереди = 0, QWidget* parent = nullptr);
    ~SigninPanel() override;

    // The settings file the sign-in reads again and writes; nothing: the
    // profile's own.
    void файл_настроек(std::optional<std::filesystem::path> файл) {
        file_ = std::move(файл);
    }
    // The settings after the last sign-in (or as given).
    const Settings& настройки() const {
        return settings_;
    }
#endif

    // Cancels every running sign-in (the windows that hold the panel call it
    // whenever they end).
    void остановить();
    // Sign-ins whose thread has not ended yet.
    int идущих() const {
        return static_cast<int>(runs_.size());
    }
    bool ждёт() const {
        return waiting_;
    }
    // Signed in: the panel waits for its holder to move on.
    bool вошёл() const {
        return signed_in_;
    }

    // For tests.
    QLabel* заголовок() const {
        return title_;
    }
    QLabel* пояснение() const {
        return explanation_;
    }
    QLabel* ошибка() const {
        return error_;
    }
    QLabel* когда() const {
        return small_print_;
    }
    QLabel* значок() const {
        return icon_;
    }
    QFrame* карточка() const {
        return card_;
    }
    QFrame* факты() const {
        return facts_;
    }
    QPushButton* кнопка_войти() const {
        return sign_in_;
    }
    QPushButton* кнопка_не_сейчас() const {
        return later_;
    }
    QPushButton* кнопка_отменить() const {
        return cancel_;
    }

signals:
    void signedIn();
    void later();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Run;
    struct Outcome;

    void войти();
    void отменить();
    void готов(const QString& ошибка = {});
    void ждать();
    void вход_выполнен();
    void нарисовать_значок();
    void завершён(std::uint64_t number, Outcome outcome);
    // Stops every run and waits for their threads (each ends within a
    // quarter of a second once stopped).
    void дождаться();

#ifndef Q_MOC_RUN
    Settings settings_;
    std::optional<std::filesystem::path> file_;
#endif
    bool repeated_;
    QString reason_;
    bool waiting_ = false;
    bool signed_in_ = false;
    std::vector<std::unique_ptr<Run>> runs_;
    std::uint64_t runs_started_ = 0;

    QFrame* card_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* explanation_;
    QLabel* error_;
    QFrame* facts_ = nullptr;
    QPushButton* sign_in_;
    QLabel* small_print_;
    QPushButton* later_;
    QPushButton* cancel_;
};

}  // namespace nostrel::ui
