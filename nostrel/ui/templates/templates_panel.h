// The templates panel of the settings' summary page: the templates as cards,
// the default chosen with one press and kept by the server at once, an
// inline form that has the model compose a personal template, and a link to
// the full templates window.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "nostrel/server/client.h"
#endif

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace nostrel::ui {

class TemplateCard;

// ПанельШаблонов.
class TemplatesPanel : public QWidget {
    Q_OBJECT

public:
    // No client: nobody is signed in. Loads nothing yet.
    explicit TemplatesPanel(std::optional<client::Client> клиент, QWidget* parent = nullptr);

    // Fetches the templates; without `заново` only the first call does anything.
    void загрузить(bool заново = false);
    // Another session (a sign-in made while the panel is up): the list
    // loaded already is loaded again with the new client.
    void сменить_клиента(std::optional<client::Client> клиент);

    // The cards in the server's order.
    const std::vector<TemplateCard*>& карточки() const { return cards_; }
    TemplateCard* карточка(const QString& ключ) const;
    QString сообщение() const;

    // Opens the inline form; "Создать шаблон" in it.
    void открыть_форму();
    void создать();

    // A choice of the default is on its way to the server.
    bool выбор_идёт() const { return choosing_; }
    // Composing is on its way.
    bool собирает() const { return composing_; }

    // For tests.
    QPushButton* кнопка_создать_свой() const { return create_own_; }
    QPushButton* ссылка_все() const { return all_; }
    QFrame* форма() const { return form_; }
    QLineEdit* поле_названия() const { return title_; }
    QPlainTextEdit* поле_пожеланий() const { return wishes_; }
    QLabel* строка_подсказок() const { return hints_; }
    QLabel* строка_ошибки() const { return error_; }
    QLabel* строка_хода() const { return progress_; }
    QPushButton* кнопка_создать() const { return create_; }
    QPushButton* кнопка_отмены() const { return cancel_; }

signals:
    // открыть_все: the owner opens the full templates window, then reloads
    // this panel with загрузить(true).
    void openAll();

private:
    void заполнить(const std::vector<std::string>& подсказки, long long предел);
    void выбрать_основной(const QString& ключ);
    void отправить_выбор(const QString& ключ);
    void показать_основной(const QString& ключ);
    void поправить(const QString& ключ);
    void запереть_форму(bool да);

    std::optional<client::Client> клиент_;
    bool loaded_ = false;
    // The default as the server last confirmed it, and as the cards show it.
    QString confirmed_;
    QString shown_;
    bool choosing_ = false;
    std::optional<QString> next_choice_;
    bool composing_ = false;

    std::vector<TemplateCard*> cards_;
    QVBoxLayout* cards_box_;
    QPushButton* create_own_;
    QLabel* message_;
    QPushButton* all_;
    QFrame* form_;
    QLineEdit* title_;
    QPlainTextEdit* wishes_;
    QLabel* hints_;
    QLabel* error_;
    QLabel* progress_;
    QPushButton* create_;
    QPushButton* cancel_;
};

}  // namespace nostrel::ui
