// The settings window: sections on the left, the chosen one on the right.
// Signing in and out, the address summary letters go to, the person's name,
// the sound devices, the contact base, the summary templates and sending
// the summary to oneself, updates, and the journal sent to the administrator;
// for administrators, the way into the administrator's window.
//
// The window writes only what it owns (server address, name, sending to
// oneself, and the devices the person picked in the sound section; after a
// sign-in who signed in) onto the settings file as it is right before the
// write, so that what the tray wrote meanwhile (the chosen template, the
// panel's place) is never lost.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#ifndef Q_MOC_RUN
#include "nostrel/server/client.h"
#include "nostrel/system/settings.h"
#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/settings/kontakty.h"
#include "nostrel/ui/shell/panel_zvuka.h"
#include "nostrel/updates/obnovlenie.h"
#include "nostrel/updates/sparkle_bridge.h"
#endif

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace nostrel::ui {

class TemplatesPanel;

#ifndef Q_MOC_RUN
// What the settings window takes from the program; tests put their own parts in.
struct ОкружениеНастроек {
    // The settings file; nothing: the profile's own.
    std::optional<std::filesystem::path> файл_настроек;
    // The platform and whether this build is installed.
    обновление::Среда обновления;
    // The sound panel's devices and listeners; nothing: the system's.
    std::optional<PanelZvuka::Источники> звук;
    // The contacts' file dialogs.
    ФайловыеДиалоги файлы = ФайловыеДиалоги::обычные();
    // The journal file sent to the administrator; empty: the program's own.
    std::filesystem::path журнал;
    // Ends the program for an update's swap (the tray's own end); empty: quit.
    std::function<void()> выйти;
};
#endif

class SetupWindow : public QDialog {
    Q_OBJECT

public:
#ifndef Q_MOC_RUN
    static constexpr Раздел РАЗДЕЛЫ[] = {
        {"аккаунт", "Аккаунт"},       {"звук", "Звук"},
        {"контакты", "Контакты"},     {"саммари", "Саммари"},
        {"обновления", "Обновления"},
    };

    // `клиент`: none when nobody is signed in; `обновления_mac`: the macOS
    // updater bridge, or none; `записывает`: whether a recording (or an
    // upload, or a finishing) runs, for the update window.
    SetupWindow(const Settings& настройки, QWidget* родитель = nullptr,
                std::optional<client::Client> клиент = std::nullopt,
                sparkle_mac::MacUpdates* обновления_mac = nullptr,
                std::function<bool()> записывает = {}, ОкружениеНастроек окружение = {});
    ~SetupWindow() override;

    QStringList названия_разделов() const;
    QString текущий_раздел() const;
    // Nothing for an unknown key.
    void показать_раздел(const QString& ключ);
    // The newer version the tray learned (empty: none).
    void показать_обновление(const QString& версия);
    // Opens the account section with the reason the sign-in is needed.
    void предложить_вход(const QString& причина);
    // The base settings with the window's own fields applied.
    Settings result_settings() const;
    const Settings& базовые() const {
        return base_;
    }

    // The window's deeds, as its buttons do them.
    void войти();
    void выйти();
    void изменить_адрес();
    void сохранить_адрес();
    void вернуть_адрес();
    void проверить_обновления();
    void обновить();
    void отправить_журнал();
    void открыть_администрирование();
    void открыть_все_шаблоны();
    // Writes the window's fields when they differ from the base; true when
    // written (or nothing to write).
    bool сохранить();

    // For tests.
    bool вход_идёт() const {
        return signin_ != nullptr;
    }
    bool выход_идёт() const {
        return signing_out_;
    }
    bool кто_я_известен() const {
        return me_known_;
    }
    QLabel* строка_входа() const {
        return state_;
    }
    QPushButton* кнопка_войти() const {
        return sign_in_;
    }
    QPushButton* кнопка_выйти() const {
        return sign_out_;
    }
    QWidget* блок_почты() const {
        return mail_block_;
    }
    QLabel* адрес() const {
        return address_;
    }
    QPushButton* кнопка_изменить() const {
        return change_;
    }
    QWidget* редактор_адреса() const {
        return editor_;
    }
    QLineEdit* поле_адреса() const {
        return address_field_;
    }
    QLabel* ошибка_адреса() const {
        return address_error_;
    }
    QPushButton* кнопка_сохранить_адрес() const {
        return save_address_;
    }
    QPushButton* кнопка_вернуть_адрес() const {
        return reset_address_;
    }
    QLineEdit* поле_имени() const {
        return name_;
    }
    QLineEdit* поле_сервера() const {
        return server_;
    }
    QCheckBox* сразу_себе() const {
        return auto_self_;
    }
    QPushButton* кнопка_администрирование() const {
        return admin_;
    }
    QLabel* строка_обновлений() const {
        return update_status_;
    }
    QPushButton* кнопка_проверить() const {
        return check_;
    }
    QPushButton* кнопка_обновить() const {
        return update_;
    }
    QListWidget* навигация() const {
        return nav_;
    }
    PanelZvuka* панель_звука() const {
        return sound_;
    }
    ПанельКонтактов* панель_контактов() const {
        return contacts_;
    }
    TemplatesPanel* панель_шаблонов() const {
        return templates_;
    }
    ОкноАдминистратора* окно_администратора() const {
        return admin_window_;
    }
#endif

    void done(int result) override;

signals:
    // A sign-in or a sign-out happened.
    void session_changed();
    // настройки_изменены: written to the file.
    void settingsChanged();
    // версия_узнана: the version that can be installed, or empty.
    void versionLearned(QString version);

private:
    struct SigninRun;

    void строить_аккаунт(QWidget* page);
    void строить_саммари(QWidget* page);
    void строить_обновления(QWidget* page);
    void при_смене_раздела(int row);
    void обновить_строку_входа();
    void спросить_кто_я();
    void показать_адрес();
    void разместить_контакты();
#ifndef Q_MOC_RUN
    void сменить_клиента(const Settings& settings);
#endif
    void вход_кончился(std::uint64_t number);
    void остановить_вход();
    void предупредить_без_клиента(const QString& заголовок);
    bool обновлять_есть_чем() const;
    bool mac_без_моста() const;
    // The macOS updater's turn, or no client to ask with: handled here.
    bool обновление_не_здесь();
    void отправить_адрес(const std::string& address);

#ifndef Q_MOC_RUN
    Settings base_;
    std::optional<client::Client> клиент_;
    QPointer<sparkle_mac::MacUpdates> mac_;
    std::function<bool()> записывает_;
    ОкружениеНастроек env_;
    std::optional<client::Я> я_;
#endif
    std::unique_ptr<SigninRun> signin_;
    std::uint64_t signin_runs_ = 0;
    bool signing_out_ = false;
    bool me_known_ = false;
    bool name_edited_ = false;
    bool closed_ = false;
    QString personal_address_;
    QString installable_;

    QListWidget* nav_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QPushButton* admin_ = nullptr;
    QWidget* sound_page_ = nullptr;
    QWidget* contacts_page_ = nullptr;
    PanelZvuka* sound_ = nullptr;
#ifndef Q_MOC_RUN
    ПанельКонтактов* contacts_ = nullptr;
    QPointer<ОкноАдминистратора> admin_window_;
#endif
    QLabel* contacts_note_ = nullptr;
    TemplatesPanel* templates_ = nullptr;
    int shown_ = 0;

    QLabel* state_ = nullptr;
    QPushButton* sign_in_ = nullptr;
    QPushButton* sign_out_ = nullptr;
    QWidget* mail_block_ = nullptr;
    QLabel* address_ = nullptr;
    QPushButton* change_ = nullptr;
    QWidget* view_ = nullptr;
    QWidget* editor_ = nullptr;
    QLineEdit* address_field_ = nullptr;
    QLabel* address_error_ = nullptr;
    QPushButton* save_address_ = nullptr;
    QPushButton* reset_address_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* server_ = nullptr;
    QCheckBox* auto_self_ = nullptr;
    QLabel* update_status_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* update_ = nullptr;
};

}  // namespace nostrel::ui
