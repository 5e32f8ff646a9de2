// Onboarding of a new employee: sign-in, the choice of the summary template
// and, on macOS, the two recording permissions, under a progress header;
// then the page that explains the panel and the tray icon.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include "nostrel/server/client.h"
#include "nostrel/system/settings.h"
#include "nostrel/ui/signin/permissions_panel.h"
#endif

class QHBoxLayout;

namespace nostrel::ui {

class PanelDiagram;
class SigninPanel;
class TemplateChoice;
class TrayStrip;

// Pages other than the sign-in are at most this wide.
inline constexpr int МАКС_ШИРИНА = 640;

// ПанельГотово (signal: "Начать работу" → start).
class DonePanel : public QWidget {
    Q_OBJECT

public:
#ifndef Q_MOC_RUN
    explicit DonePanel(const std::string& система, QWidget* parent = nullptr);
#endif
    PanelDiagram* схема() const {
        return diagram_;
    }
    TrayStrip* полоса() const {
        return strip_;
    }
    QScrollArea* прокрутка() const {
        return scroll_;
    }
    QPushButton* кнопка_начать() const {
        return start_;
    }

signals:
    void start();

private:
    PanelDiagram* diagram_;
    TrayStrip* strip_;
    QScrollArea* scroll_;
    QPushButton* start_;
};

#ifndef Q_MOC_RUN
// What onboarding takes from the system; tests put their own parts in.
struct ОкружениеОнбординга {
    // "windows", "macos", "linux": which steps there are and which words.
    std::string система;
    // Asks for both recording permissions (the platform layer by default).
    PermissionsPanel::Спросить спросить_разрешения;
    // Opens a system settings address (the desktop's opener by default).
    PermissionsPanel::Открыть открыть_адрес;
    // The settings file the sign-in writes; nothing: the profile's own.
    std::optional<std::filesystem::path> файл_настроек;
    // How long the template list may take before its step is dropped.
    int ожидание_шаблонов_мс = 15000;

    static ОкружениеОнбординга обычное();
};
#endif

// ОкноОнбординга (signals вошли → signedIn, выбор_шаблона → templateChosen,
// закончен → completed).
class OnboardingWindow : public QDialog {
    Q_OBJECT

public:
#ifndef Q_MOC_RUN
    // `клиент` makes a server client from the settings in force when it is
    // called (after the sign-in: the fresh ones).
    OnboardingWindow(const Settings& settings, std::function<client::Client()> клиент,
                     ОкружениеОнбординга окружение = ОкружениеОнбординга::обычное(),
                     QWidget* parent = nullptr);
#endif
    ~OnboardingWindow() override;

    // The steps still in the list ("вход", "шаблон", "разрешения").
    const QStringList& шаги() const {
        return steps_;
    }
    // The current step, or "готово" on the final page.
    const QString& текущий() const {
        return current_;
    }
    void _дальше();

    void done(int result) override;

    // For tests.
    SigninPanel* панель_входа() const {
        return signin_;
    }
    // The template step, once its list came.
    TemplateChoice* выбор() const {
        return choice_;
    }
    PermissionsPanel* разрешения() const {
        return permissions_;
    }
    // The final page, once reached.
    DonePanel* готово() const {
        return done_;
    }
    // The header's number and caption labels, in order.
    QList<QLabel*> номера() const;
    QList<QLabel*> подписи() const;

signals:
    void signedIn();
    void templateChosen(QVariantMap choice);
    void completed();

private:
    void показать(const QString& step);
    void заголовок();
    void убрать(const QString& step);
    void вошли();
    void закончить();
    QWidget* в_рамке(QWidget* page);
    void построить_выбор();

#ifndef Q_MOC_RUN
    std::function<client::Client()> client_;
    ОкружениеОнбординга env_;
#endif
    QStringList steps_;
    QString current_;
    int fetch_ = 0;
    bool finished_ = false;

    QHBoxLayout* header_;
    QStackedWidget* pages_;
    SigninPanel* signin_;
    TemplateChoice* choice_ = nullptr;
    PermissionsPanel* permissions_ = nullptr;
    DonePanel* done_ = nullptr;
    std::map<QString, QWidget*> page_of_;
};

}  // namespace nostrel::ui
