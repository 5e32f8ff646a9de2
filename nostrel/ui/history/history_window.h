// "Мои записи": what became of the employee's meetings on the server (the
// processing state of each, the summary letter and the transcript) and, below
// them, the recordings still on this computer. The meeting list is asked for
// every five seconds in the background; the letter keeps its reading
// position meanwhile. A mark in the letter is answered by a double click
// right here. The actions on a meeting (speakers, the letter editor, sending,
// rebuilding, sharing, new people, deleting) are in history_actions.cpp.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

// moc cannot read Cyrillic namespace names; it needs none of these.
#ifndef Q_MOC_RUN
#include "nostrel/records/local_list.h"
#include "nostrel/server/client.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/letter/pravka_pometok.h"
#endif

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTextEdit;

namespace nostrel::ui {

namespace история {
inline constexpr int ЧАСЫ_МС = 5000;
// The room the pencil and the spacing take beside the title field.
inline constexpr int ЗАНЯТО_В_ШАПКЕ = 64;
inline constexpr int УЖЕ_НАЗВАНИЯ = 160;
inline constexpr int ЗАПАС_НАЗВАНИЯ = 28;
// Item data role of the meeting number (meeting rows) and of the local
// recording identifier (local rows); the row painter's values are at the
// user roles above it.
inline constexpr int РОЛЬ_НОМЕРА = 32;
inline constexpr const char* САММАРИ = "саммари";
inline constexpr const char* РАСШИФРОВКА = "расшифровка";
inline constexpr const char* ПЛАШКА_ГОЛОСОВ =
    "<b>Расшифровка готова. Осталось проверить, кто говорил.</b><br>Поручения в саммари "
    "записываются на людей, поэтому имена проставляются до сборки: разбираться потом, кто такой "
    "«Голос 2», дороже, чем посмотреть сейчас. Кого не узнаете, оставьте поле пустым и жмите "
    "«Готово»: саммари соберётся, а в нём останется честная метка.";

// What the reading pane holds now.
enum class Панель { пусто, письмо, расшифровка, состояние, ошибка };

// A text for a tool tip shown as it stands: one that Qt would take for rich
// text is escaped.
QString простая_подсказка(const QString& текст);
}  // namespace история

class HistoryWindow : public QDialog, protected правка_пометок::ПравкаПометок {
public:
    using Подготовить = std::function<void(const std::string& id)>;
    using Отправить = std::function<void()>;

    // Builds the window, asks for the list once and starts the five-second
    // clock. Without `local_root` the local list stays hidden.
    HistoryWindow(client::Client client, QWidget* parent = nullptr,
                  std::optional<std::filesystem::path> local_root = std::nullopt,
                  Подготовить on_prepare = {}, Отправить on_retry = {});
    ~HistoryWindow() override;

    // The local list, then (unless a title is being edited) the server's
    // list in the background.
    void reload();
    // The clock's tick: like reload, but skipped while the previous list
    // request still runs, so polls never pile up behind a slow server.
    void _тик();

    void показать_выбор();
    // "Расшифровка" / "Саммари" (and the menu's "Показать расшифровку").
    void переключить_расшифровку();
    // The pencil: starts renaming, or saves.
    void переименовать();
    void сохранить_название();
    void обновить_локальные();
    // "Расшифровать" on the selected local row.
    void расшифровать();

    // --- Actions on a meeting (history_actions.cpp). Each takes the meeting
    // when it starts: the given number, else the selected one. ---
    void удалить(std::optional<long long> номер = std::nullopt);
    void пересобрать(std::optional<long long> номер = std::nullopt);
    void редактировать(std::optional<long long> номер = std::nullopt);
    void отправить(std::optional<long long> номер = std::nullopt);
    void спикеры(std::optional<long long> номер = std::nullopt);
    void поделиться(std::optional<long long> номер = std::nullopt);
    void новые_люди(std::optional<long long> номер = std::nullopt);
    // Fills the one menu with the context entries of a meeting, or with the
    // "⋯" entries; returns it (not shown).
    QMenu* заполнить_меню(long long номер, bool контекстное);
    void контекстное_меню(const QPoint& где);
    void меню_ещё();

    void done(int result) override;

    // --- For tests and benchmarks ---
    QListWidget* список() const { return list_; }
    QListWidget* локальные() const { return local_; }
    QLabel* подпись_локальных() const { return local_caption_; }
    QPushButton* кнопка_расшифровать() const { return transcribe_; }
    QLineEdit* название() const { return title_; }
    QPushButton* карандаш() const { return pencil_; }
    QLabel* когда() const { return when_; }
    QPushButton* вкладка_саммари() const { return summary_tab_; }
    QPushButton* вкладка_расшифровки() const { return transcript_tab_; }
    QPushButton* кнопка_спикеры() const { return speakers_; }
    QPushButton* кнопка_ещё() const { return more_; }
    QFrame* плашка() const { return banner_; }
    QLabel* текст_плашки() const { return banner_text_; }
    QPushButton* кнопка_кто_говорил() const { return who_spoke_; }
    QTextEdit* вид() const { return view_; }
    QPushButton* кнопка_редактировать() const { return edit_; }
    QPushButton* кнопка_отправить() const { return send_; }
    QMenu* меню() const { return menu_; }
    QTimer& часы() { return clock_; }

    std::optional<long long> выбранная() const;
    std::optional<long long> показана() const { return shown_; }
    QString режим() const { return mode_; }
    история::Панель в_панели() const { return pane_; }
    const std::optional<QString>& показанное_письмо() const { return shown_text_; }
    const std::map<long long, client::MeetingCard>& cards() const { return cards_; }
    // The count of the shown meeting's new people, when it is showing.
    std::optional<std::size_t> новых_людей() const { return new_people_; }
    // A list request runs now.
    bool список_идёт() const { return list_line_.живых() > 0; }
    // Whether a double click on a mark would answer it now.
    bool можно_отвечать() const { return _можно_отвечать(); }

    // Called after each list answer or list failure has been handled
    // (benchmarks, tests).
    std::function<void()> после_списка;
    // How long the last list answer's handler took, ms; whether it rebuilt.
    double последний_список_мс() const { return last_list_ms_; }
    bool последний_список_заново() const { return last_list_rebuilt_; }
    // Rebuilds the rows from the cached cards (what every poll did before).
    void перестроить_список();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    client::Client _клиент_пометок() const override { return client_; }
    QTextEdit* _вид_пометок() const override { return view_; }
    long long _встреча_пометок() const override;
    bool _сохранить_письмо() override;
    bool _можно_отвечать() const override;

private:
    void построить();
    void список_пришёл(std::vector<client::MeetingCard> cards);
    void заполнить_строки(const std::vector<client::MeetingCard>& cards, bool заново);
    void детали_пришли(long long номер, const tolvern::Json& details);
    void показать_ошибку(const QString& текст);
    void показать_текст(const QString& текст);
    void показать_письмо(const QString& письмо);
    void забыть_показанное();
    void показать_расшифровку();
    void к_письму();
    void отметить_вкладки();
    void кнопки_без_выбора();
    void очистить_шапку();
    void закончить_правку_названия();
    void подогнать_название();
    void посчитать_новых(long long номер);
    void спрятать_новых();
    void выбрать_строку(long long номер);
    std::optional<long long> номер_действия(std::optional<long long> номер) const;
    QString название_встречи(long long номер) const;

    client::Client client_;
    std::optional<std::filesystem::path> local_root_;
    Подготовить on_prepare_;
    Отправить on_retry_;

    std::map<long long, client::MeetingCard> cards_;
    std::vector<long long> order_;
    QString mode_;
    std::optional<long long> shown_;
    std::optional<QString> shown_text_;
    // The shown meeting's whole title; the field may show it elided.
    QString full_title_;
    // The meeting whose details fill the header (title, pencil, editing and
    // sending); none while a newly selected meeting's details are on their
    // way or failed.
    std::optional<long long> header_of_;
    история::Панель pane_ = история::Панель::пусто;
    // The shown meeting is the employee's own (the details' "mine").
    bool shown_mine_ = true;
    std::map<std::string, локальные::Строка> local_items_;
    std::optional<std::size_t> new_people_;
    // The meeting whose marks are being checked before sending.
    std::optional<long long> marks_meeting_;
    double last_list_ms_ = 0;
    bool last_list_rebuilt_ = false;

    поток::Очередь list_line_;
    поток::Очередь meeting_line_;
    поток::Очередь people_line_;
    QTimer clock_;

    QListWidget* list_ = nullptr;
    QLabel* local_caption_ = nullptr;
    QListWidget* local_ = nullptr;
    QPushButton* transcribe_ = nullptr;
    QWidget* right_ = nullptr;
    QLineEdit* title_ = nullptr;
    QPushButton* pencil_ = nullptr;
    QLabel* when_ = nullptr;
    QButtonGroup* tabs_ = nullptr;
    QPushButton* summary_tab_ = nullptr;
    QPushButton* transcript_tab_ = nullptr;
    QPushButton* speakers_ = nullptr;
    QPushButton* more_ = nullptr;
    QFrame* banner_ = nullptr;
    QLabel* banner_text_ = nullptr;
    QPushButton* who_spoke_ = nullptr;
    QTextEdit* view_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* send_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace nostrel::ui
