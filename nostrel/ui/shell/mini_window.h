// The mini panel: a small dark bar above every other window with the logo
// handle, the record button with its status dot and four icon buttons. It has
// no logic of its own: the tray tells it what to show, and each button emits
// a signal.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>

namespace nostrel::ui {

class MiniWindow : public QWidget {
    Q_OBJECT

public:
    static inline const QColor ФОН{38, 38, 38, 240};
    static constexpr const char* СИНИЙ = "#274BDB";
    static constexpr const char* КРАСНЫЙ = "#DB2323";
    static constexpr const char* СВЕТЛЫЙ = "#EDEDED";
    static constexpr const char* ТОЧКА_ПОКОЙ = СВЕТЛЫЙ;
    static constexpr const char* ТОЧКА_ПАУЗА = "#5E1717";
    static constexpr int МИГАНИЕ_МС = 700;
    static constexpr int ВЫСОТА = 64;
    // The keys of the icon buttons, left to right.
    static inline const QStringList КЛЮЧИ{QStringLiteral("загрузить"), QStringLiteral("записи"),
                                          QStringLiteral("настройки"), QStringLiteral("спрятать")};

    explicit MiniWindow(QWidget* parent = nullptr);

    // Shows the state: the button text, the dot and the tooltip.
    void refresh(bool recording, double seconds, int waiting, const QString& hint);
    // The settings sign for a new version.
    void позвать_обновиться(bool on);
    // The settings sign for a needed sign-in (its tooltip wins over the update's).
    void позвать_войти(bool on);
    // Starts or stops the blinking records sign.
    void позвать_в_записи(bool on);
    // A thin line along the panel's lower edge shows how far long work
    // (packing, sending) has come; nothing: no line.
    void показать_ход(std::optional<double> fraction);
    std::optional<double> ход() const { return progress_; }
    // A line under the buttons that says which side of the meeting is not
    // heard and what to check; empty: no line (the panel as it always is).
    // Clicking it asks for the sound settings.
    void показать_тишину(const QString& text);
    QLabel* строка_тишины() const { return silence_; }
    // Fills the icon buttons whose keys are open windows.
    void подсветить(const QSet<QString>& открытые);
    // The icon button of a key, or nullptr.
    QPushButton* кнопка(const QString& ключ) const;

    // For the tray and tests.
    QPushButton* кнопка_записи() const { return record_; }
    QLabel* точка() const { return dot_; }
    QLabel* ручка() const { return handle_; }
    QLabel* знак(const QString& ключ) const;
    // The dot's colour now.
    QString цвет_точки() const;
    bool зовёт_в_записи() const { return calling_; }
    // One blink step, as the 700 ms timer does it.
    void мигнуть();
    // Draws the logo again for a pixel ratio: a picture of the panel made
    // larger than the screen shows it needs a sharper logo.
    void логотип_для(double ratio);

signals:
    void record();
    void upload();
    void showRecords();
    void openSettings();
    void hidePanel();
    void openSoundSettings();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void нарисовать_логотип();
    void покрасить_точку();
    void обновить_знак_настроек();
    void разместить_знаки();

    QLabel* handle_;
    QLabel* dot_;
    QPushButton* record_;
    std::map<QString, QPushButton*> buttons_;
    QLabel* sign_update_;
    QLabel* sign_records_;
    QLabel* silence_;
    QTimer blink_;

    bool recording_ = false;
    bool lit_ = true;
    bool update_ = false;
    bool login_ = false;
    bool calling_ = false;
    bool shown_once_ = false;
    std::optional<QPoint> drag_;
    std::optional<double> progress_;
};

}  // namespace nostrel::ui
