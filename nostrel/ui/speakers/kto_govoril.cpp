/*
 * Shows the voices of one meeting as cards, lets the author name them and listen to samples, and
 * sends the names back to the server. The window's constructor builds the frame and then loads the
 * cards. A change of text in a card's field, typed or set by code, reaches the window through
 * changed_; the window may then fill the last empty card, which changes a field in turn, and the
 * flags setting_ and guessing_ tell these cases apart. Clips are fetched on demand and played from
 * a folder that goes when the window closes.
 */
#include "nostrel/ui/speakers/kto_govoril.h"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStringListModel>
#include <QTextDocument>
#include <QVBoxLayout>

#include "nostrel/system/teksty.h"
#include "nostrel/ui/contact_picker/vybor_kontakta.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/speakers/clip_player.h"
#include "nostrel/ui/speakers/golosa.h"
#include "tolvern/failure_text.h"
#include "tolvern/imena.h"
#include "tolvern/journal.h"

namespace nostrel::ui::кто_говорил {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string свёрнуто(const QString& s) {
    return tolvern::имена::свернуть(s.toStdString());
}

QLabel* надпись(const QString& текст, QWidget* parent, const char* стиль = nullptr) {
    auto* label = new QLabel(parent);
    // Names and replies come from outside the program; as plain text, markup in them is shown and
    // not interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(текст);
    if (стиль) {
        label->setObjectName(QString::fromUtf8(стиль));
    }
    return label;
}

// A text for the person with the player's or the system's words in brackets.
QString подробно(const char* причина, const QString& подробность) {
    return q(tolvern::с_подробностью(причина, подробность.toStdString()));
}

QPixmap холст(int сторона) {
    QPixmap pm(сторона, сторона);
    // A new pixmap holds undefined pixels until it is filled, and the icons need a clear
    // background.
    pm.fill(Qt::transparent);
    return pm;
}

}  // namespace

QPixmap треугольник(int сторона) {
    QPixmap pm = холст(сторона);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QString::fromUtf8(стиль::ПАЛИТРА.текст)));
    const double s = сторона;
    const QPointF точки[] = {{0.3 * s, 0.18 * s}, {0.82 * s, 0.5 * s}, {0.3 * s, 0.82 * s}};
    p.drawPolygon(точки, 3);
    return pm;
}

QPixmap человек(int сторона) {
    QPixmap pm = холст(сторона);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = сторона;
    QPen pen(QColor(QString::fromUtf8(стиль::ПАЛИТРА.текст)));
    pen.setWidthF(0.09 * s);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(0.32 * s, 0.14 * s, 0.36 * s, 0.36 * s));
    QPainterPath плечи;
    плечи.moveTo(0.17 * s, 0.88 * s);
    // The arc's box is centred at 0.88 of the side, so its left end is the point moveTo() chose
    // and no stray line joins them. From 180 degrees a sweep of -180 runs clockwise, over the top:
    // the shoulders.
    плечи.arcTo(QRectF(0.17 * s, 0.55 * s, 0.66 * s, 0.66 * s), 180, -180);
    p.drawPath(плечи);
    return pm;
}

// --- Карточка ---

Карточка::Карточка(const client::Voice& голос, int номер, const std::vector<std::string>& участники,
                   client::Client клиент, std::function<void()> изменено,
                   std::function<void(const client::Voice&, const client::Sample&)> послушать,
                   QWidget* родитель)
    : QFrame(родитель),
      voice_(голос),
      number_(номер),
      client_(std::move(клиент)),
      changed_(std::move(изменено)) {
    setObjectName(QStringLiteral("карточка"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);

    // One short line each: a wrapping label beside a stretch is given the
    // width of its wrapped form and breaks the measure for no reason.
    auto* top = new QHBoxLayout;
    auto* title = надпись(QStringLiteral("Голос %1").arg(номер), this, "имя-голоса");
    measure_ =
        надпись(q(тексты::voice_line(голос.seconds, голос.share, голос.replies)), this, "когда");
    for (QLabel* label : {title, measure_}) {
        label->setWordWrap(false);
        top->addWidget(label);
    }
    top->addStretch(1);
    column->addLayout(top);

    auto* name_row = new QHBoxLayout;
    // The server's name goes in before textChanged is connected, so filling it here neither marks
    // the card as erased nor calls changed_ while the card is still being built.
    field_ = new QLineEdit(q(голос.name), this);
    field_->setPlaceholderText(QStringLiteral("Кто это? Выберите из базы или впишите"));
    field_->setMinimumHeight(34);
    directory_ = new QPushButton(this);
    directory_->setIcon(QIcon(человек()));
    directory_->setIconSize(QSize(20, 20));
    directory_->setFixedSize(34, 34);
    directory_->setToolTip(QStringLiteral("Выбрать из базы контактов или добавить нового"));
    // In a dialog, Enter in a line edit presses an auto-default button; with this off, Enter in
    // the name field does not open the directory.
    directory_->setAutoDefault(false);
    name_row->addWidget(field_, 1);
    name_row->addWidget(directory_);
    column->addLayout(name_row);

    if (!участники.empty()) {
        auto* grid = new QGridLayout;
        grid->setSpacing(6);
        for (std::size_t i = 0; i < участники.size(); ++i) {
            const QString full = q(участники[i]);
            auto* button = new QPushButton(q(tolvern::имена::коротко(участники[i])), this);
            button->setCheckable(true);
            button->setAutoDefault(false);
            // A tooltip guesses whether its text is rich; the conversion escapes the name so that
            // it shows as written.
            button->setToolTip(Qt::convertFromPlainText(full));
            // Two columns, filled row by row: participant 3 lands in row 1, column 1.
            grid->addWidget(button, static_cast<int>(i / 2), static_cast<int>(i % 2));
            buttons_.emplace(tolvern::имена::свернуть(участники[i]), button);
            connect(button, &QPushButton::clicked, this, [this, full] { нажать_участника(full); });
        }
        column->addLayout(grid);
    }

    caption_ = надпись(q(происхождение(голос)), this, "когда");
    column->addWidget(caption_);

    for (const client::Sample& реплика : голос.samples) {
        auto* row = new QHBoxLayout;
        auto* play = new QPushButton(this);
        play->setIcon(QIcon(треугольник()));
        play->setIconSize(QSize(12, 12));
        play->setFixedSize(30, 30);
        play->setToolTip(QStringLiteral("Послушать эту реплику"));
        play->setAutoDefault(false);
        row->addWidget(play, 0, Qt::AlignTop);
        row->addWidget(надпись(QStringLiteral("«") + q(реплика.text) + QStringLiteral("»"), this),
                       1);
        column->addLayout(row);
        plays_.push_back(play);
        // The reply is captured by copy, because the loop variable refers to the caller's record,
        // which need not live as long as the button.
        connect(play, &QPushButton::clicked, this, [this, реплика, послушать] {
            if (послушать) {
                послушать(voice_, реплика);
            }
        });
    }

    completer_ = new QCompleter(this);
    model_ = new QStringListModel(completer_);
    completer_->setModel(model_);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setFilterMode(Qt::MatchContains);
    field_->setCompleter(completer_);
    стиль::оформить_всплывающее(completer_->popup());

    // Each keystroke starts the timer anew, so the request goes out once, after the typing has
    // paused.
    pause_.setSingleShot(true);
    pause_.setInterval(ПАУЗА_ПОДСКАЗОК);
    connect(&pause_, &QTimer::timeout, this, [this] { спросить_подсказки(); });
    // Only the author's typing asks for suggestions, never a name the window sets.
    connect(field_, &QLineEdit::textEdited, this, [this] {
        // Below two characters there is nothing to ask; stopping the timer also cancels a request
        // still waiting from the longer text.
        if (имя().size() < 2) {
            pause_.stop();
            return;
        }
        pause_.start();
    });
    // textChanged also fires for names set by code, unlike textEdited, so the window hears of
    // both; setting_ keeps the code's own changes from counting as the author's.
    connect(field_, &QLineEdit::textChanged, this, [this] {
        if (!setting_) {
            // Emptied by the author: they do not know this person, and a
            // guess must not put the name back.
            erased_ = имя().isEmpty();
        }
        if (changed_) {
            changed_();
        }
    });
    connect(directory_, &QPushButton::clicked, this, [this] { выбрать_из_базы(); });
    отметить_участника();
}

QString Карточка::имя() const {
    return field_->text().trimmed();
}

void Карточка::поставить(const QString& текст) {
    setting_ = true;
    field_->setText(текст);
    setting_ = false;
}

void Карточка::подсказать_имя(const QString& имя, const QString& причина) {
    // A real name lifts the author's mark of "left empty on purpose"; an empty one leaves the mark
    // as it was.
    if (!имя.trimmed().isEmpty()) {
        erased_ = false;
    }
    поставить(имя);
    caption_->setText(причина);
    отметить_участника();
}

void Карточка::нажать_участника(const QString& полное) {
    if (свёрнуто(имя()) == свёрнуто(полное)) {
        // A second press undoes a wrong one: the author does not know.
        erased_ = true;
        // erased_ must be set before this call: setting the text runs changed_ before it returns,
        // and the window's guess would otherwise see an ordinary empty card and could put the name
        // straight back.
        поставить(QString());
        caption_->setText(QString::fromUtf8(НЕ_ЗНАЮ));
    } else {
        erased_ = false;
        поставить(полное);
        caption_->setText(QString::fromUtf8(ВЫБРАЛИ_ВЫ));
    }
    отметить_участника();
}

void Карточка::выбрать_из_базы() {
    const auto person = выбор_контакта::выбрать_человека(window(), client_, имя());
    // Without a person picked, the card keeps its name and caption.
    if (person) {
        подсказать_имя(q(person->name), QString::fromUtf8(ВЫБРАЛИ_ВЫ));
    }
}

void Карточка::отметить_участника() {
    const std::string now = свёрнуто(имя());
    for (const auto& [key, button] : buttons_) {
        // A click toggles a checkable button by itself, so the state is set again from the field.
        // setChecked() does not emit clicked, so this does not lead back into нажать_участника().
        button->setChecked(!now.empty() && key == now);
    }
}

void Карточка::спросить_подсказки() {
    const QString text = имя();
    if (text.size() < 2) {
        return;
    }
    // The request works on its own copies of the client and the query and touches nothing of the
    // card; the card is read in the second closure, when the answer is in.
    const client::Client c = client_;
    const std::string query = text.toStdString();
    // Errors are dropped by the line: suggestions are a help, not a must.
    suggestions_.запустить(
        this, [c, query] { return c.contacts(query, ПОДСКАЗОК); },
        [this, text](std::vector<client::Contact> found) {
            if (имя() != text) {
                return;  // the author typed on meanwhile
            }
            QStringList names;
            for (const client::Contact& contact : found) {
                names << q(contact.name);
            }
            model_->setStringList(names);
            // A late answer must not open a list under a field the author has left. The names are
            // new to the model, so the prefix is set again and the list opened by hand.
            if (field_->hasFocus() && !names.isEmpty()) {
                completer_->setCompletionPrefix(text);
                completer_->complete();
            }
        });
}

// --- SpeakersWindow ---

SpeakersWindow::SpeakersWindow(client::Client клиент, long long встреча, QWidget* родитель)
    : Окно(родитель, QStringLiteral("Кто говорил")), client_(std::move(клиент)), id_(встреча) {
    resize(680, 620);
    setMinimumSize(520, 420);
    auto* outer = new QVBoxLayout(this);
    header_ = надпись(QString(), this);
    outer->addWidget(header_);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("подложка"));
    scroll->viewport()->setObjectName(QStringLiteral("подложка"));
    column_ = new QVBoxLayout(content);
    column_->setSpacing(10);
    // The stretch stays last in the column and pushes the cards to the top; загрузить() inserts in
    // front of it.
    column_->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* box = new QDialogButtonBox(this);
    done_ = new QPushButton(QStringLiteral("Готово, собрать саммари"), this);
    done_->setObjectName(QStringLiteral("главная"));
    later_ = new QPushButton(QStringLiteral("Позже"), this);
    for (QPushButton* b : {done_, later_}) {
        b->setAutoDefault(false);
    }
    box->addButton(done_, QDialogButtonBox::AcceptRole);
    box->addButton(later_, QDialogButtonBox::RejectRole);
    outer->addWidget(box);
    connect(done_, &QPushButton::clicked, this, [this] { сохранить(); });
    connect(later_, &QPushButton::clicked, this, &QDialog::reject);

    // Comes last because loading writes to header_, column_ and done_.
    загрузить();
}

SpeakersWindow::~SpeakersWindow() {
    остановить();
    // The player's error callback holds this window and writes to header_, so the player goes
    // while both still exist, and before the folder it reads from.
    player_.reset();
}

void SpeakersWindow::загрузить() {
    std::vector<client::Voice> voices;
    if (const auto отказ = окна::отказ_сервера([&] { voices = client_.speakers(id_); })) {
        header_->setText(отказ->текст);
    } else {
        loaded_ = true;
    }
    // Without the voices the author has seen nobody: sending now would let
    // the server build the summary with the names left as they are.
    done_->setEnabled(loaded_);
    if (!loaded_) {
        return;
    }

    // If the list stays empty, the cards get no participant buttons and _досчитать() returns at
    // once; naming by hand still works.
    std::vector<std::string> people;
    try {
        people = кто_говорил::участники(client_.meeting(id_));
    } catch (const std::exception& e) {
        // A hint must not cost the author the whole naming.
        tolvern::journal::warning("кто_говорил",
                                  std::string("Участники встречи не загрузились: ") + e.what());
    }

    long long unnamed = 0;
    for (const client::Voice& v : voices) {
        unnamed += v.resolved() ? 0 : 1;
    }
    header_->setText(q(кто_говорил::шапка(unnamed)));

    int number = 0;
    for (const client::Voice& v : voices) {
        auto* card = new Карточка(
            v, ++number, people, client_, [this] { _досчитать(); },
            [this](const client::Voice& голос, const client::Sample& реплика) {
                послушать(голос, реплика);
            },
            this);
        // count() - 1 is the place of the stretch: the first card goes in at 0, the second at 1,
        // so the cards keep the server's order.
        column_->insertWidget(column_->count() - 1, card);
        cards_.push_back(card);
    }
    // Moved only after the loop, since the cards are built from people. The call below then makes
    // a first guess from the names the server already knew.
    people_ = std::move(people);
    _досчитать();
}

std::vector<std::pair<std::string, std::string>> SpeakersWindow::имена() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Карточка* card : cards_) {
        // Unnamed voices are sent too, with an empty name; the label tells the server which voice
        // is meant.
        out.emplace_back(card->голос().label, card->имя().toStdString());
    }
    return out;
}

void SpeakersWindow::_досчитать() {
    // Filling a card changes its text, which calls this method again from inside подсказать_имя();
    // guessing_ turns that inner call away.
    if (guessing_ || people_.empty()) {
        return;
    }
    // The fields stand in the order of cards_, so the index in the guess can be used on cards_
    // directly. With Анна and Борис invited and two empty cards, typing "Анн" still leaves two
    // names free; the last letter leaves one, and the other card becomes Борис.
    std::vector<Поле> fields;
    for (const Карточка* card : cards_) {
        fields.push_back({card->имя().toStdString(), card->стёрто_автором()});
    }
    const auto guess = досчитать(fields, people_);
    if (!guess) {
        return;
    }
    guessing_ = true;
    cards_[guess->карточка]->подсказать_имя(q(guess->имя), QString::fromUtf8(ОСТАЛСЯ_ОДИН));
    guessing_ = false;
}

void SpeakersWindow::сохранить() {
    if (!loaded_) {
        return;
    }
    // On a refusal the window stays open with the names as typed, so the author can press again.
    // On success accept() goes through done(), which clears the clips.
    if (const auto отказ = окна::отказ_сервера([&] { client_.mark_speakers(id_, имена()); })) {
        header_->setText(отказ->текст);
        return;
    }
    accept();
}

QString SpeakersWindow::папка_отрывков() const {
    // Empty before the first clip is saved and again after the window is done.
    return clips_ ? clips_->path() : QString();
}

void SpeakersWindow::остановить() {
    if (player_) {
        player_->stop();
    }
}

void SpeakersWindow::послушать(const client::Voice& голос, const client::Sample& реплика) {
    // The module and the sound device are checked before the clip is fetched, so nothing is
    // downloaded that could not be played. The pointer may be kept because the module is a static
    // object.
    const PlayerModule* module = nullptr;
    try {
        module = &модуль_проигрывателя();
    } catch (const std::exception& e) {
        header_->setText(QString::fromUtf8(e.what()));
        return;
    }
    if (!module->есть_вывод()) {
        header_->setText(QString::fromUtf8(НЕТ_ВЫВОДА));
        return;
    }
    const Отрывок piece = отрывок(реплика);
    std::string bytes;
    // A clip already playing goes on during the fetch, and also after a refusal; it is stopped
    // once the new bytes are here.
    if (const auto отказ = окна::отказ_сервера(
            [&] { bytes = client_.clip(id_, piece.начало, piece.длина, голос.label); })) {
        header_->setText(отказ->текст);
        return;
    }
    if (bytes.empty()) {
        // Nothing to hear: the player would only answer in its own words.
        остановить();
        header_->setText(QString::fromUtf8(ПУСТОЙ_ОТРЫВОК));
        return;
    }
    if (!clips_) {
        // The window's own folder, readable by this user alone: no one else
        // can plant a file or a link under a clip's name.
        clips_.emplace();
        // An invalid folder is dropped again, so the next press tries to make a new one instead of
        // using a bad path.
        if (!clips_->isValid()) {
            header_->setText(подробно(НЕ_СОХРАНЁН, clips_->errorString()));
            clips_.reset();
            return;
        }
    }
    // One player serves the window's whole life; its callback captures this, which the destructor
    // accounts for.
    if (!player_) {
        player_.reset(module->создать([this](PlayerFailure failure, const QString& detail) {
            header_->setText(
                подробно(failure == PlayerFailure::unreadable ? НЕ_ЗВУК : НЕ_ПРОИГРАН, detail));
        }));
    }
    // The player lets go of the old file before a new one is written: the
    // same name set again would play the old clip, and a file being read
    // must not be written over.
    остановить();
    if (!clip_file_.isEmpty()) {
        QFile::remove(clip_file_);
        clip_file_.clear();
    }
    // The number grows with each attempt, even a failed one, so a name is not used twice in this
    // window; NewOnly below refuses a file that already exists.
    const QString path = clips_->filePath(QStringLiteral("clip-%1.wav").arg(++clip_number_));
    QFile file(path);
    const auto size = static_cast<qint64>(bytes.size());
    // write() may only fill a buffer, so a full disk can show first in flush(); a short count is a
    // failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(bytes.data(), size) != size || !file.flush()) {
        // The error text is read before close() and remove(), which can reset it. The partial file
        // is then deleted, and clip_file_ stays empty.
        header_->setText(подробно(НЕ_СОХРАНЁН, file.errorString()));
        file.close();
        file.remove();
        return;
    }
    file.close();
    clip_file_ = path;
    player_->play(path);
}

// Both accept() and reject() end here, so the clips go whichever way the window is closed. The
// player itself stays until the destructor.
void SpeakersWindow::done(int result) {
    // The player lets go of the file before the folder goes.
    остановить();
    clip_file_.clear();
    clips_.reset();
    Окно::done(result);
}

}  // namespace nostrel::ui::кто_говорил
