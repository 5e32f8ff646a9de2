// The letter window "Письмо с саммари": the summary letter of one meeting for
// reading, editing, answering its recognition marks and sending. Every edit
// is kept on the server: the letter is saved when the window closes, before
// sending and after each answered mark.
#pragma once

#include <QDialog>
#include <QString>

// moc cannot read Cyrillic namespace names; it needs none of these.
#ifndef Q_MOC_RUN
#include "nostrel/server/client.h"
#include "nostrel/ui/letter/pravka_pometok.h"
#endif

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QTextEdit;

namespace nostrel::ui {

class PreviewWindow : public QDialog, protected правка_пометок::ПравкаПометок {
public:
    // The participants line is at most this many lines high; it scrolls
    // beyond them.
    static constexpr int УЧАСТНИКИ_СТРОК = 3;

    // Fetches the meeting's details; a failure (ServerError, AnswerError)
    // leaves the window unbuilt and reaches the caller.
    PreviewWindow(client::Client клиент, long long номер, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Saves the letter; a refusal is shown ("Письмо") and gives false.
    bool save();
    // Sends the letter to "self" or "all" after the mark warning and a save.
    void send(const QString& кому);

    // Closing by the title bar or Escape: unsaved edits are saved first; when
    // that fails, the window asks before dropping them.
    void reject() override;

    // For tests and the keyboard.
    QTextEdit* вид() const { return view_; }
    QLabel* участники() const { return participants_; }
    QScrollArea* поле_участников() const { return participants_area_; }
    QFrame* плашка() const { return banner_; }
    QLabel* текст_плашки() const { return banner_text_; }
    QPushButton* кнопка_сохранить() const { return save_; }
    QPushButton* кнопка_себе() const { return to_self_; }
    QPushButton* кнопка_всем() const { return to_all_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    client::Client _клиент_пометок() const override { return client_; }
    QTextEdit* _вид_пометок() const override { return view_; }
    long long _встреча_пометок() const override { return id_; }
    bool _сохранить_письмо() override { return save(); }

private:
    void обновить_плашку();
    void подогнать_участников();

    client::Client client_;
    long long id_;
    QTextEdit* view_;
    QLabel* participants_;
    QScrollArea* participants_area_;
    QFrame* banner_;
    QLabel* banner_text_;
    QPushButton* save_;
    QPushButton* to_self_;
    QPushButton* to_all_;
};

// The participants line: "Участники: " and each name with its address in
// angle brackets, or " (без адреса)"; "не определены" for none.
QString participants_line(const tolvern::Json& participants);

}  // namespace nostrel::ui
