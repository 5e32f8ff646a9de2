// The section "Как пользуются": the usage funnel, the transcription queue,
// the meetings and features texts, the people table and the call to update.
//
// Reloads never hold the window thread: the summary is fetched and turned
// into texts and rows on a worker (nostrel/admin/svodka.h), and the window
// thread only puts them in place. A reload asked for while one runs starts
// none.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "nostrel/admin/svodka.h"
#include "nostrel/server/client.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/admin/okno_administratora.h"

class QLabel;
class QPushButton;
class QTableView;
class QTableWidget;

namespace nostrel::ui {

// The people of the funnel: prepared rows, sorted by typed keys (numbers as
// numbers, the last sign-in by its ISO time).
class МодельЛюдей : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Puts new rows in place, sorted as the table is sorted now. The same
    // people as before are updated where they changed (the view keeps its
    // place, selection and layout); other people replace the rows whole.
    // True when the rows were replaced whole.
    bool заменить(std::vector<сводка::Человек> люди);
    // The row of a login, -1 when absent.
    int строка(const QString& логин) const;
    const сводка::Человек& человек(int row) const {
        return люди_.at(static_cast<std::size_t>(row));
    }

private:
    void упорядочить();

    std::vector<сводка::Человек> люди_;
    int столбец_ = -1;
    Qt::SortOrder порядок_ = Qt::AscendingOrder;
};

class СводкаПанель : public ПанельРаздела {
public:
    explicit СводкаПанель(client::Client клиент, QWidget* родитель = nullptr);
    ~СводкаПанель() override;

    // Halts the reload timer and drops the reload in flight.
    void остановить() override;
    // Starts a reload unless one runs.
    void загрузить();
    bool грузится() const { return идёт_; }
    // "Позвать всех обновиться".
    void позвать();
    // "Журнал ожиданий".
    void журнал_ожиданий();

    QTableView* таблица() const { return таблица_; }
    МодельЛюдей* модель() const { return модель_; }
    QLabel* число(int i) const { return числа_.at(static_cast<std::size_t>(i)); }
    QLabel* потери() const { return потери_; }
    QLabel* очередь() const { return очередь_; }
    QLabel* ожидание() const { return ожидание_; }
    QLabel* встречи() const { return встречи_; }
    QLabel* возможности() const { return возможности_; }
    QLabel* версии() const { return версии_; }
    QLabel* заголовок_очереди() const { return заголовок_очереди_; }
    QPushButton* кнопка_обновить() const { return обновить_; }
    QPushButton* кнопка_позвать() const { return позвать_; }
    const QTimer& таймер() const { return таймер_; }
    // Fills done so far (a load whose people are unchanged fills none).
    int заполнений() const { return заполнений_; }
    // Called before and after an answer is put in place (measurements).
    std::function<void()> перед_ответом;
    std::function<void()> после_ответа;
    // How long the window thread spent putting the last answer in place, ms.
    double последний_ответ_мс() const { return последний_ответ_мс_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _заполнить(std::vector<сводка::Человек> люди);
    void показать(сводка::Подготовлено готово);
    void ошибка(std::exception_ptr e);

    client::Client клиент_;
    QTimer таймер_;
    поток::Очередь линия_;
    bool идёт_ = false;
    std::string снимок_людей_;
    std::string свежая_;
    long long отстали_ = 0;
    int заполнений_ = 0;
    bool ширины_ = false;
    double последний_ответ_мс_ = 0;

    std::array<QLabel*, 4> числа_{};
    QLabel* потери_ = nullptr;
    QLabel* заголовок_очереди_ = nullptr;
    QLabel* очередь_ = nullptr;
    QLabel* ожидание_ = nullptr;
    QLabel* встречи_ = nullptr;
    QLabel* возможности_ = nullptr;
    QLabel* версии_ = nullptr;
    QTableView* таблица_ = nullptr;
    МодельЛюдей* модель_ = nullptr;
    QPushButton* обновить_ = nullptr;
    QPushButton* позвать_ = nullptr;
};

// "Журнал ожиданий": who waited how long, meeting by meeting.
class ЖурналОжиданий : public окна::Окно {
public:
    ЖурналОжиданий(const client::Client& клиент, QWidget* родитель = nullptr);
    QTableWidget* таблица() const { return таблица_; }

private:
    QTableWidget* таблица_ = nullptr;
};

}  // namespace nostrel::ui
