// "Кто говорил": the author names the voices of a meeting before its summary
// is built, recognising people by how long they spoke, what they said and how
// they sound. One card per voice; the names go to the server at once.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nostrel/server/client.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/speakers/clip_player.h"

class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QVBoxLayout;

namespace nostrel::ui::кто_говорил {

// The pause in typing after which the contacts are asked for suggestions.
inline constexpr int ПАУЗА_ПОДСКАЗОК = 300;
// How many suggestions are asked for.
inline constexpr int ПОДСКАЗОК = 8;

// The icons drawn by the window, on a transparent square of this side.
QPixmap треугольник(int сторона = 24);
QPixmap человек(int сторона = 20);

// The card of one voice.
class Карточка : public QFrame {
public:
    // `изменено` is called after every change of the field (typed or set);
    // `послушать` when a sample's play button is pressed.
    Карточка(const client::Voice& голос, int номер, const std::vector<std::string>& участники,
             client::Client клиент, std::function<void()> изменено,
             std::function<void(const client::Voice&, const client::Sample&)> послушать,
             QWidget* родитель = nullptr);

    const client::Voice& голос() const { return voice_; }
    int номер() const { return number_; }
    // The trimmed name in the field.
    QString имя() const;
    // Puts a name into the field with the reason as its caption; the
    // participant buttons follow.
    void подсказать_имя(const QString& имя, const QString& причина);
    // The author left the field empty on purpose: no guess fills it.
    bool стёрто_автором() const { return erased_; }

    // A participant's button pressed (by its full name).
    void нажать_участника(const QString& полное);
    // The directory picker, with the field's text as its search.
    void выбрать_из_базы();

    QLineEdit* поле() const { return field_; }
    QLabel* подпись() const { return caption_; }
    // The talk-time line of the header row.
    QLabel* мера() const { return measure_; }
    QPushButton* кнопка_базы() const { return directory_; }
    // The participant buttons keyed by the folded name.
    const std::map<std::string, QPushButton*>& кнопки() const { return buttons_; }
    const std::vector<QPushButton*>& кнопки_реплик() const { return plays_; }
    QCompleter* подсказки() const { return completer_; }
    const QTimer& пауза() const { return pause_; }
    const поток::Очередь& запросы_подсказок() const { return suggestions_; }

private:
    void поставить(const QString& текст);
    void отметить_участника();
    void спросить_подсказки();

    client::Voice voice_;
    int number_;
    client::Client client_;
    std::function<void()> changed_;
    QLabel* measure_;
    QLineEdit* field_;
    QLabel* caption_;
    QPushButton* directory_;
    std::map<std::string, QPushButton*> buttons_;
    std::vector<QPushButton*> plays_;
    QCompleter* completer_;
    QStringListModel* model_;
    QTimer pause_;
    поток::Очередь suggestions_;
    bool setting_ = false;
    bool erased_ = false;
};

class SpeakersWindow : public окна::Окно {
public:
    // Builds the window and loads the voices and the participants at once.
    SpeakersWindow(client::Client клиент, long long встреча, QWidget* родитель = nullptr);
    ~SpeakersWindow() override;

    // Every voice label with the card's trimmed name, empty for an unnamed
    // voice: exactly what is sent.
    std::vector<std::pair<std::string, std::string>> имена() const;

    // "Готово, собрать саммари".
    void сохранить();
    // Fetches a sample's stretch and plays it on the window's one player.
    void послушать(const client::Voice& голос, const client::Sample& реплика);

    void done(int result) override;

    QLabel* шапка() const { return header_; }
    const std::vector<Карточка*>& карточки() const { return cards_; }
    const std::vector<std::string>& участники() const { return people_; }
    QPushButton* кнопка_готово() const { return done_; }
    QPushButton* кнопка_позже() const { return later_; }
    // The player, once a clip was played; the file it plays.
    ClipPlayer* плеер() const { return player_.get(); }
    QString файл_отрывка() const { return clip_file_; }
    // The window's private folder of clips, once made.
    QString папка_отрывков() const;

private:
    void загрузить();
    void _досчитать();
    void остановить();

    client::Client client_;
    long long id_;
    QLabel* header_;
    QVBoxLayout* column_;
    QPushButton* done_;
    QPushButton* later_;
    std::vector<Карточка*> cards_;
    std::vector<std::string> people_;
    bool guessing_ = false;
    bool loaded_ = false;
    std::optional<QTemporaryDir> clips_;
    int clip_number_ = 0;
    QString clip_file_;
    // Declared after the folder: destroyed first, so nothing reads a removed file.
    std::unique_ptr<ClipPlayer> player_;
};

}  // namespace nostrel::ui::кто_говорил
