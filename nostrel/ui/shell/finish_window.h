// The finish window: after a recording stops (or a file is chosen) it asks for
// the meeting's title, day, summary template and participants. Participants
// come with suggestions from the agency's contacts; a person missing there is
// typed in by name and added with Enter.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// moc cannot read Cyrillic namespace names; it needs none of these.
#ifndef Q_MOC_RUN
#include "nostrel/server/client_records.h"
#include "nostrel/system/teksty.h"
#endif

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

#ifndef Q_MOC_RUN
namespace nostrel::поток {
class Очередь;
}
#endif

namespace nostrel::ui {

class FinishWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int DELAY_MS = 300;
    // Looks contacts up on the server; runs on a pool thread.
    using Поиск = std::function<std::vector<client::Contact>(const std::string& text)>;

    FinishWindow(long long номер, const std::vector<client::Profile>& шаблоны,
                 const std::string& выбрать, Поиск поиск, QWidget* parent = nullptr,
                 QDateTime начало = QDateTime::currentDateTime(), bool точная_дата = true,
                 std::optional<тексты::Участник> автор = std::nullopt);
    ~FinishWindow() override;

    // Results, read after the window was confirmed.
    std::string title() const;
    std::optional<std::string> profile() const;
    QDateTime начало() const;
    std::string participants() const;
    const std::vector<тексты::Участник>& people() const { return people_; }

    // A side of the meeting that was not heard while it was recorded (the
    // verdict), said above everything else; empty: nothing said.
    void показать_тишину(const QString& verdict);
    QLabel* строка_тишины() const { return silence_; }

    // A fresh catalogue; the selection is kept when its key still exists.
    void apply_profiles(const std::vector<client::Profile>& шаблоны);

    // For tests and the keyboard.
    QLineEdit* поле_названия() const { return title_; }
    QDateEdit* поле_дня() const { return day_; }
    QLabel* подсказка_даты() const { return hint_; }
    QComboBox* список_шаблонов() const { return templates_; }
    QLineEdit* поле_поиска() const { return search_; }
    QListWidget* подсказки() const { return suggestions_; }
    QListWidget* выбранные() const { return chosen_; }
    QPushButton* кнопка_убрать() const { return remove_; }
    QPushButton* кнопка_готово() const { return ok_; }
    // Starts the look-up now, as the timer does.
    void искать();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void заполнить_шаблоны(const std::vector<client::Profile>& шаблоны);
    void взять(const тексты::Участник& участник);
    void взять_подсказку();
    void убрать();

    QDateTime start_;
    Поиск поиск_;
    QLineEdit* title_;
    QDateEdit* day_;
    QLabel* hint_;
    QLabel* silence_;
    QComboBox* templates_;
    QLineEdit* search_;
    QListWidget* suggestions_;
    QListWidget* chosen_;
    QPushButton* remove_;
    QPushButton* ok_;
    QTimer timer_;
    std::unique_ptr<поток::Очередь> queue_;
    std::vector<тексты::Участник> people_;
};

}  // namespace nostrel::ui
