/*
 * Runs the first-start dialog: pages in a stack under a numbered header, with steps_ deciding what
 * follows what. Page changes go through показать, which builds late pages, sets current_ and has
 * the header redrawn. A successful sign-in starts a template fetch in a worker; the answer, a
 * failure and a timer race, and the counter fetch_ lets the first of them move the window on and
 * makes the others do nothing. The end of the dialog passes through done, which stops the sign-in.
 */
#include "nostrel/ui/signin/onboarding_window.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "nostrel/recording/platforma.h"
#include "nostrel/server/template_records.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/signin/setup_diagrams.h"
#include "nostrel/ui/signin/signin_panel.h"
#include "nostrel/ui/signin/template_choice.h"

namespace nostrel::ui {

namespace {

// These keys are the values of current_ and the keys of page_of_. ГОТОВО is kept out of steps_ and
// ПОРЯДОК: the final page has no number in the header, and a search for it in either list gives
// -1.
const QString ВХОД = QStringLiteral("вход");
const QString ШАБЛОН = QStringLiteral("шаблон");
const QString РАЗРЕШЕНИЯ = QStringLiteral("разрешения");
const QString ГОТОВО = QStringLiteral("готово");
// The full order stays fixed while steps_ shrinks, so _дальше can still find its place after the
// current step was removed. It has to stand below the strings it copies: objects at namespace
// scope in one file are initialised from top to bottom.
const QStringList ПОРЯДОК{ВХОД, ШАБЛОН, РАЗРЕШЕНИЯ};

// Any key not named here gets the permissions caption, so a new step needs a branch of its own.
QString подпись_шага(const QString& step) {
    if (step == ВХОД) {
        return QStringLiteral("Вход");
    }
    if (step == ШАБЛОН) {
        return QStringLiteral("Саммари");
    }
    return QStringLiteral("Разрешения");
}

// The rules match object names and the "state" property, which are plain strings set here, in the
// permissions panel and in the tray strip. Renaming one side alone gives no error, the widget just
// loses its look.
const QString ОФОРМЛЕНИЕ_ОНБОРДИНГА = QStringLiteral(
    "QLabel#шаг_номер { border: 1.5px solid #666666; border-radius: 11px; font-size: 12px; "
    "color: #9AA0A6; }\n"
    "QLabel#шаг_номер[state=\"cur\"] { background: #274BDB; border-color: #274BDB; "
    "color: #ffffff; }\n"
    "QLabel#шаг_номер[state=\"done\"] { background: #1E3A2A; border-color: #3FB96B; "
    "color: #3FB96B; }\n"
    "QLabel#шаг_подпись { color: #9AA0A6; }\n"
    "QLabel#шаг_подпись[state=\"cur\"], QLabel#шаг_подпись[state=\"done\"] { color: #EDEDED; }\n"
    "QLabel#заголовок_шага { font-size: 28px; font-weight: 800; }\n"
    "QLabel#подзаголовок_шага { font-size: 17px; font-weight: 700; }\n"
    "QLabel#пояснение_шага { color: #BDC2C9; font-size: 13px; }\n"
    "QLabel#статус_да { color: #67D391; }\n"
    "QLabel#статус_нет { color: #FF8A8A; }\n"
    "QLabel#статус_ждём { color: #9AA0A6; }\n"
    "QFrame#строка_разрешения { border: 1px solid #3F3F3F; border-radius: 12px; }\n"
    "QFrame#итог_разрешений { border: 1px solid #3F8A5D; "
    "background: rgba(63, 185, 107, 0.10); border-radius: 12px; }\n"
    "QFrame#строка_разрешения QLabel, QFrame#итог_разрешений QLabel { border: none; "
    "background: transparent; }\n"
    "QScrollArea#прокрутка { background: transparent; border: none; }\n"
    "QScrollArea#прокрутка > QWidget > QWidget { background: transparent; }\n");

}  // namespace

// The title and the button sit outside the scroll area, so they stay in sight when the window is
// too low for the diagram.
DonePanel::DonePanel(const std::string& система, QWidget* parent) : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    // Tight enough that the diagram and the tray row fit whole at the
    // window's first size; the scrolling is for smaller windows.
    box->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Настройка завершена"), this);
    title->setObjectName(QStringLiteral("заголовок_шага"));
    title->setTextFormat(Qt::PlainText);
    box->addWidget(title);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("прокрутка"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the viewport's width, and the diagram places its captions from the
    // width it is given. Sideways scrolling is off, so content wider than the viewport would be
    // cut.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll_);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    diagram_ = new PanelDiagram(система, inner);
    column->addWidget(diagram_);
    strip_ = new TrayStrip(система, inner);
    column->addWidget(strip_);
    column->addStretch(1);
    scroll_->setWidget(inner);
    box->addWidget(scroll_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    start_ = new QPushButton(QStringLiteral("Начать работу"), this);
    start_->setObjectName(QStringLiteral("главная"));
    // A push button inside a QDialog is auto-default unless told otherwise, and Enter pressed
    // elsewhere in the dialog could then click it.
    start_->setAutoDefault(false);
    connect(start_, &QPushButton::clicked, this, [this] { emit start(); });
    bottom->addWidget(start_);
    box->addLayout(bottom);
}

// The fields not set here keep the defaults of the struct: no settings file and a wait of 15000
// ms. The question is called from a worker, so it must not touch widgets, and its two JSON keys
// have to match those PermissionsPanel reads.
ОкружениеОнбординга ОкружениеОнбординга::обычное() {
    ОкружениеОнбординга env;
    env.система = платформа::система();
    env.спросить_разрешения = [] {
        const платформа::Разрешения r = платформа::запросить_разрешения();
        return tolvern::Json{{"microphone", r.microphone}, {"system", r.system}};
    };
    env.открыть_адрес = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
    return env;
}

OnboardingWindow::OnboardingWindow(const Settings& settings, std::function<client::Client()> клиент,
                                   ОкружениеОнбординга окружение, QWidget* parent)
    : QDialog(parent), client_(std::move(клиент)), env_(std::move(окружение)) {
    // A caller may fill in just some of the functions; each empty one is replaced on its own,
    // since calling an empty std::function throws. The system's name is taken as given.
    if (!env_.спросить_разрешения || !env_.открыть_адрес) {
        const ОкружениеОнбординга usual = ОкружениеОнбординга::обычное();
        if (!env_.спросить_разрешения) {
            env_.спросить_разрешения = usual.спросить_разрешения;
        }
        if (!env_.открыть_адрес) {
            env_.открыть_адрес = usual.открыть_адрес;
        }
    }
    setWindowTitle(QStringLiteral("Orvanta Rec"));
    стиль::оформить(this);
    // setStyleSheet replaces the whole sheet, so the onboarding rules are appended to what the
    // common look has already set.
    setStyleSheet(styleSheet() + ОФОРМЛЕНИЕ_ОНБОРДИНГА);
    setMinimumSize(720, 640);
    resize(780, 700);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(48, 32, 48, 28);
    box->setSpacing(32);
    header_ = new QHBoxLayout;
    header_->setSpacing(8);
    box->addLayout(header_);
    pages_ = new QStackedWidget(this);
    box->addWidget(pages_, 1);

    // Positions in this list become the header's numbers. Without the permissions step
    // permissions_ stays null, and the window goes from the template straight to the final page.
    steps_ = {ВХОД, ШАБЛОН};
    if (платформа::нужны_разрешения(env_.система)) {
        steps_ << РАЗРЕШЕНИЯ;
    }

    signin_ = new SigninPanel(settings, false, {}, 0, this);
    signin_->файл_настроек(env_.файл_настроек);
    connect(signin_, &SigninPanel::signedIn, this, &OnboardingWindow::вошли);
    page_of_[ВХОД] = signin_;
    pages_->addWidget(signin_);

    if (steps_.contains(РАЗРЕШЕНИЯ)) {
        permissions_ = new PermissionsPanel(env_.спросить_разрешения, env_.открыть_адрес, this);
        connect(permissions_, &PermissionsPanel::ready, this, &OnboardingWindow::_дальше);
        // "Позже" ends onboarding at once and skips the final page, while "Готово" goes on to it.
        connect(permissions_, &PermissionsPanel::later, this, &OnboardingWindow::закончить);
        page_of_[РАЗРЕШЕНИЯ] = в_рамке(permissions_);
    }

    // The template and final pages are built when they are reached: the
    // window opens at the widget's first start, and the template step is
    // dropped where the agency already has a default.
    показать(ВХОД);
}

OnboardingWindow::~OnboardingWindow() = default;

// Puts a page in the middle of a frame and adds the frame to the stack. The frame is what comes
// back, because page_of_ must hold the widget the stack knows. At the first size of 780 the
// margins leave 684, the page stops at 640 and 22 remain on each side; on a narrower window the
// stretch of 100 against 1 and 1 gives the page nearly everything.
QWidget* OnboardingWindow::в_рамке(QWidget* page) {
    // Long lines on a wide window lose touch with their buttons.
    auto* frame = new QWidget(this);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    page->setMaximumWidth(МАКС_ШИРИНА);
    row->addStretch(1);
    row->addWidget(page, 100);
    row->addStretch(1);
    pages_->addWidget(frame);
    return frame;
}

// Can be called repeatedly: вошли needs the page early in order to fill it, and показать calls
// this again. A second build would leave two pages and lose the filled one.
void OnboardingWindow::построить_выбор() {
    if (choice_) {
        return;
    }
    choice_ = new TemplateChoice(this);
    connect(choice_, &TemplateChoice::chosen, this, [this](QVariantMap choice) {
        // An empty choice is not announced, yet it moves the window on like a real one.
        if (!choice.isEmpty()) {
            emit templateChosen(choice);
        }
        _дальше();
    });
    page_of_[ШАБЛОН] = в_рамке(choice_);
}

// The step must have a page by the time of the lookup, as at() throws on a missing key. The
// sign-in and permissions pages come from the constructor, the other two are built here. current_
// is set before the header is drawn, because the header reads it.
void OnboardingWindow::показать(const QString& step) {
    if (step == ШАБЛОН) {
        построить_выбор();
    }
    if (step == ГОТОВО && !done_) {
        done_ = new DonePanel(env_.система, this);
        connect(done_, &DonePanel::start, this, &OnboardingWindow::закончить);
        page_of_[ГОТОВО] = в_рамке(done_);
    }
    current_ = step;
    pages_->setCurrentWidget(page_of_.at(step));
    заголовок();
}

// Rebuilds the header from nothing, since a dropped step changes both the count and the numbers:
// without the template, "Разрешения" is 2 instead of 3. takeAt hands over the layout item but
// deleting that item leaves its widget alive, hence the two separate deletions.
void OnboardingWindow::заголовок() {
    while (QLayoutItem* item = header_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the layout it would linger in the corner until deleted.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // On the final page this is -1, and the check for ГОТОВО below marks all steps as done. With
    // three steps and the second one current, the first is "done", the second "cur", and the third
    // gets no state and keeps the grey base rule.
    const int current = static_cast<int>(steps_.indexOf(current_));
    for (int i = 0; i < steps_.size(); ++i) {
        if (i > 0) {
            auto* line = new QFrame(this);
            line->setFixedSize(36, 1);
            line->setStyleSheet(QStringLiteral("background: #3F3F3F; border: none;"));
            header_->addWidget(line, 0, Qt::AlignVCenter);
        }
        QString state;
        if (current_ == ГОТОВО || (current >= 0 && i < current)) {
            state = QStringLiteral("done");
        } else if (i == current) {
            state = QStringLiteral("cur");
        }
        auto* number = new QLabel(QString::number(i + 1), this);
        number->setObjectName(QStringLiteral("шаг_номер"));
        number->setAlignment(Qt::AlignCenter);
        // A circle: the sheet's radius is half of this side.
        number->setFixedSize(22, 22);
        auto* caption = new QLabel(подпись_шага(steps_[i]), this);
        caption->setObjectName(QStringLiteral("шаг_подпись"));
        caption->setTextFormat(Qt::PlainText);
        // The property is set before the label is first polished, so the sheet's [state=…] rules
        // apply without a repolish.
        for (QLabel* label : {number, caption}) {
            if (!state.isEmpty()) {
                label->setProperty("state", state);
            }
        }
        header_->addWidget(number, 0, Qt::AlignVCenter);
        header_->addWidget(caption, 0, Qt::AlignVCenter);
    }
    header_->addStretch(1);
}

// Reads the layout and not the window's children, so old labels still waiting for deletion are not
// counted. The closing stretch has no widget, and qobject_cast passes that null through.
QList<QLabel*> OnboardingWindow::номера() const {
    QList<QLabel*> out;
    for (int i = 0; i < header_->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(header_->itemAt(i)->widget());
            label && label->objectName() == QStringLiteral("шаг_номер")) {
            out << label;
        }
    }
    return out;
}

QList<QLabel*> OnboardingWindow::подписи() const {
    QList<QLabel*> out;
    for (int i = 0; i < header_->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(header_->itemAt(i)->widget());
            label && label->objectName() == QStringLiteral("шаг_подпись")) {
            out << label;
        }
    }
    return out;
}

// Changes just the list; the header shows it at the next показать. The current step may be removed
// too, _дальше copes with that.
void OnboardingWindow::убрать(const QString& step) {
    steps_.removeAll(step);
}

void OnboardingWindow::вошли() {
    emit signedIn();
    // The client is made after signedIn has been emitted, so that directly connected listeners can
    // put the new settings in force first.
    const client::Client клиент = client_();
    // The number of this request. Raising fetch_ again makes the request stale: the first fetch is
    // 1, a list that opens the template step raises fetch_ to 2, and the timer that fires later
    // compares 1 with 2 and leaves.
    const int fetch = ++fetch_;
    // Neither a slow nor a failed nor a strange answer keeps the window on
    // the sign-in step: the template step is dropped and the window goes on.
    auto drop = [this, fetch] {
        if (fetch != fetch_ || current_ != ВХОД) {
            return;
        }
        ++fetch_;
        убрать(ШАБЛОН);
        _дальше();
    };
    // With this window as the context, the timer does not fire after the window is gone.
    QTimer::singleShot(env_.ожидание_шаблонов_мс, this, drop);
    // The worker gets its own copy of the client and touches no member of the window. The two
    // handlers change pages, so they belong on the window's thread.
    поток::в_потоке(
        this, [клиент] { return шаблоны::прочитать_список(клиент.шаблоны()); },
        [this, fetch, drop](шаблоны::Список список) {
            if (fetch != fetch_ || current_ != ВХОД) {
                return;
            }
            const bool personal = std::any_of(список.шаблоны.begin(), список.шаблоны.end(),
                                              [](const шаблоны::Шаблон& t) { return t.личный; });
            // The step is worth showing when there is something to choose and nothing chosen yet.
            // Two shared templates with no default open it; a default, one personal template or an
            // empty list drops it.
            if (!список.основной.empty() || personal || список.шаблоны.empty()) {
                drop();
                return;
            }
            // Settles the race before the page changes. The page is built before it is filled, as
            // choice_ is null until then.
            ++fetch_;
            построить_выбор();
            choice_->заполнить(список.шаблоны);
            _дальше();
        },
        [drop](std::exception_ptr) { drop(); });
}

// Moves to the step after the current one, or to the final page when none is left; called on the
// final page, it finishes. With "шаблон" dropped during sign-in, "вход" is followed by
// "разрешения" where that step exists and by "готово" elsewhere.
void OnboardingWindow::_дальше() {
    if (current_ == ГОТОВО) {
        закончить();
        return;
    }
    QString next;
    const qsizetype at = steps_.indexOf(current_);
    if (at < 0) {
        // The current step was dropped: the first later step of the full
        // order that is still in the list.
        for (qsizetype i = ПОРЯДОК.indexOf(current_) + 1; i < ПОРЯДОК.size(); ++i) {
            if (steps_.contains(ПОРЯДОК[i])) {
                next = ПОРЯДОК[i];
                break;
            }
        }
    } else if (at + 1 < steps_.size()) {
        next = steps_[at + 1];
    }
    показать(next.isEmpty() ? ГОТОВО : next);
}

// completed goes out at most once, and before accept, so directly connected listeners run while
// the dialog is still open. Closing the window by other means does not emit it.
void OnboardingWindow::закончить() {
    if (finished_) {
        return;
    }
    finished_ = true;
    emit completed();
    accept();
}

// QDialog brings accept, reject and the closing of a visible dialog here, so one override covers
// them all.
void OnboardingWindow::done(int result) {
    // However the window ends, its sign-in ends with it.
    signin_->остановить();
    QDialog::done(result);
}

}  // namespace nostrel::ui
