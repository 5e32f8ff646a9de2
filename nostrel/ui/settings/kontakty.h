// The contacts section of the settings: the server's contact base in two
// layers (the agency's shared base and the employee's own contacts) in one
// table, searched on the server with a pause after typing; own contacts are
// added as a row in the table, edited in place and deleted; a whole list is
// imported from a spreadsheet after a review row by row; the list is exported
// as CSV and an empty spreadsheet template can be saved.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/server/client.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/look/okna.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace nostrel::ui {

// Where files are saved and read; tests choose the paths themselves. An
// empty answer means the person cancelled.
struct ФайловыеДиалоги {
    std::function<QString(QWidget* родитель, const QString& заголовок, const QString& имя,
                          const QString& фильтр)>
        сохранить;
    std::function<QString(QWidget* родитель, const QString& заголовок, const QString& фильтры)>
        открыть;

    // The system's file dialogs.
    static ФайловыеДиалоги обычные();
};

// A layer of the base: the value sent to the server and its caption.
struct Слой {
    const char* значение;
    const char* надпись;
};

inline constexpr const char* ОБЩИЙ = "shared";
inline constexpr const char* ЛИЧНЫЙ = "personal";
inline constexpr Слой СЛОИ[] = {
    {"", "Все контакты"},
    {ОБЩИЙ, "Общая база Orvanta"},
    {ЛИЧНЫЙ, "Мои контакты"},
};

// The import review: every row read from the file with a tick, every cell
// editable; nothing reaches the base until it is approved.
class ПросмотрВвоза : public окна::Окно {
public:
    explicit ПросмотрВвоза(const std::vector<client::Person>& люди, QWidget* родитель = nullptr);

    // The ticked rows with a name, in table order, as edited (id 0, no layer).
    std::vector<client::Person> отмеченные() const;
    // The layer the approved people go to.
    std::string куда() const { return ЛИЧНЫЙ; }

    QTableWidget* таблица() const { return таблица_; }
    QPushButton* кнопка_утвердить() const { return утвердить_; }

private:
    QTableWidget* таблица_;
    QPushButton* утвердить_;
};

// ПанельКонтактов.
class ПанельКонтактов : public QWidget {
public:
    // Between the last keystroke and the search, milliseconds.
    static constexpr int ПАУЗА = 350;
    static constexpr int ВЫСОТА_СТРОКИ = 40;
    static inline const QStringList СТОЛБЦЫ = {
        QStringLiteral("Имя"),   QStringLiteral("Компания"), QStringLiteral("Должность"),
        QStringLiteral("Почта"), QStringLiteral("Где"),
    };
    static inline const QString НЕТ_АДРЕСА = QStringLiteral("адрес не найден");

    ПанельКонтактов(client::Client клиент, QWidget* родитель = nullptr,
                    ФайловыеДиалоги диалоги = ФайловыеДиалоги::обычные());
    ~ПанельКонтактов() override;

    // Asks the server for the list (unless a new row is being entered).
    void загрузить();
    // "Добавить": opens a new row; "Сохранить" on an open one saves it.
    void добавить();
    void отменить_черновик();
    // Delete on the table.
    void удалить();
    // Double-click on a row.
    void править(int строка);
    void выгрузить_шаблон();
    void загрузить_из_файла();
    void выгрузить_в_файл();
    // The window closes: the pending search, its timer and any answer still
    // on its way go.
    void остановить();

    // The person of the table's current row (the new row counts for none).
    std::optional<client::Person> выбранный() const;
    const std::vector<client::Person>& люди() const { return люди_; }
    bool черновик() const { return черновик_; }
    bool ввоз_идёт() const { return ввоз_идёт_; }

    QLineEdit* поиск() const { return поиск_; }
    QComboBox* слой() const { return слой_; }
    QTableWidget* таблица() const { return таблица_; }
    QLabel* заметка() const { return заметка_; }
    QTimer& таймер() { return таймер_; }
    QPushButton* кнопка_шаблон() const { return шаблон_; }
    QPushButton* кнопка_загрузить() const { return загрузить_; }
    QPushButton* кнопка_выгрузить() const { return выгрузить_; }
    QPushButton* кнопка_добавить() const { return добавить_; }

private:
    QString значение_слоя() const;
    void заполнить();
    void закрыть_черновик();
    void сохранить_черновик();
    void правка_кончилась(int строка);
    void показать_ввоз(const std::vector<client::Person>& люди);
    // Writes bytes through a temporary file; the error text, empty on success.
    static QString записать(const QString& путь, const QByteArray& байты);

    client::Client клиент_;
    ФайловыеДиалоги диалоги_;
    std::vector<client::Person> люди_;
    bool черновик_ = false;
    std::optional<client::Person> правится_;
    // The latest list asked for when the open edit began.
    int правка_после_ = 0;
    QMetaObject::Connection слушатель_;
    bool остановлена_ = false;
    bool ввоз_идёт_ = false;
    std::unique_ptr<поток::Очередь> очередь_;
    QTimer таймер_;

    QLineEdit* поиск_;
    QComboBox* слой_;
    QTableWidget* таблица_;
    QLabel* заметка_;
    QPushButton* шаблон_;
    QPushButton* загрузить_;
    QPushButton* выгрузить_;
    QPushButton* добавить_;
};

}  // namespace nostrel::ui
