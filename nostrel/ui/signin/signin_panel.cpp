/*
 * Draws the sign-in card and runs browser sign-ins behind it. A press of the main button switches
 * the card to waiting and starts a thread that works on copies of the settings. The thread posts
 * its outcome back to the panel's own thread, where завершён joins it, drops it if the run was
 * cancelled, and otherwise saves the settings and emits signedIn. The run list, the flags and the
 * widgets are touched only on the panel's thread, so they need no lock. Before the panel goes
 * away, дождаться must have joined every thread.
 */
#include "nostrel/ui/signin/signin_panel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>
#include <stop_token>
#include <thread>
#include <utility>

#include "nostrel/signin/auth.h"
#include "nostrel/signin/browser.h"
#include "nostrel/signin/login.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/look/znachki.h"
#include "tolvern/crypto.h"
#include "tolvern/files.h"

namespace nostrel::ui {

namespace {

// The selectors match object names set in the constructor. Renaming a widget there without
// changing the sheet drops its style without any error.
const QString ОФОРМЛЕНИЕ_ПАНЕЛИ = QStringLiteral(
    "QFrame#карточка { background: #262626; border: 8px solid; border-top-color: #274BDB; "
    "border-right-color: #5B7BF0; border-bottom-color: #3358E8; border-left-color: #1B3399; "
    "border-radius: 22px; padding: 0px; }\n"
    "QFrame#карточка QLabel { border: none; background: transparent; }\n"
    "QLabel#заголовок { font-size: 30px; font-weight: 800; }\n"
    "QLabel#пояснение { color: #9AA0A6; font-size: 14px; }\n"
    "QLabel#ошибка { color: #FF8A8A; font-size: 13px; }\n"
    "QFrame#факты { border: 1px solid #3F3F3F; border-radius: 12px; background: transparent; }\n"
    "QFrame#факты QLabel { border: none; }\n"
    "QLabel#значение_факта { color: #9AA0A6; }\n"
    "QPushButton#войти { background: #274BDB; border: 1px solid #274BDB; color: #ffffff; "
    "font-size: 16px; padding: 13px 16px; border-radius: 12px; }\n"
    "QPushButton#войти:hover:enabled { background: #3358E8; border-color: #3358E8; }\n"
    "QPushButton#войти:disabled { background: #2A3E94; border-color: #2A3E94; color: #D5DBF5; "
    "}\n");

// Shared by the constructor and готов, which puts this caption back after ждать has replaced it.
const QString ВОЙТИ = QStringLiteral("Войти через Orvanta");

// The object name ties the label to its rule in the style sheet. Centring and wrapping suit the
// card's texts; the fact rows override both after the call.
QLabel* надпись(const QString& text, const char* object, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(object));
    // Account names, reasons and error texts come from outside: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The last digit picks the noun unless the last two digits fall in 11 to 14. So 21 gives "запись",
// while 111 ends in 1 but has 11 as its last two digits and keeps "записей"; 22 gives "записи" and
// 12 does not. The sign is dropped only for choosing the noun: -3 becomes "-3 записи".
QString записей(long long число) {
    const long long n = число < 0 ? -число : число;
    const long long last = n % 10;
    const long long last_two = n % 100;
    const char* noun = "записей";
    if (last == 1 && last_two != 11) {
        noun = "запись";
    } else if (last >= 2 && last <= 4 && (last_two < 12 || last_two > 14)) {
        noun = "записи";
    }
    return QString::number(число) + QLatin1Char(' ') + QString::fromUtf8(noun);
}

// One press of the button: the thread that signs in and the source that
// cancels it.
struct SigninPanel::Run {
    // Lets a queued result find its run by value. Numbers start at 1 and are not reused within a
    // panel, so a late result cannot be taken for a newer run's.
    std::uint64_t number = 0;
    std::stop_source cancel;
    std::thread thread;
};

// What a sign-in thread brings back.
struct SigninPanel::Outcome {
    // Empty when the sign-in failed, and then error holds the text to show. When filled, it holds
    // the settings with the account in them and the tokens.
    std::optional<std::pair<Settings, tolvern::Json>> value;
    std::string error;
};

// Builds every widget once. Later states only change texts, visibility and the enabled flag, so
// the state methods may use any of these pointers without a check, except facts_, which can stay
// null.
SigninPanel::SigninPanel(const Settings& settings, bool повторный, const QString& причина,
                         int в_очереди, QWidget* parent)
    : QWidget(parent), settings_(settings), repeated_(повторный), reason_(причина) {
    setStyleSheet(ОФОРМЛЕНИЕ_ПАНЕЛИ);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("карточка"));
    card_->setFixedWidth(ШИРИНА);
    card_->setMinimumHeight(повторный ? ВЫСОТА_ПОВТОРНОГО : ВЫСОТА);
    outer->addStretch(1);
    outer->addWidget(card_, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    auto* box = new QVBoxLayout(card_);
    box->setContentsMargins(28, 40, 28, 28);
    box->setSpacing(10);

    icon_ = new QLabel(card_);
    icon_->setAlignment(Qt::AlignCenter);
    box->addWidget(icon_, 0, Qt::AlignHCenter);
    box->addSpacing(8);
    title_ = надпись({}, "заголовок", card_);
    box->addWidget(title_);
    explanation_ = надпись({}, "пояснение", card_);
    box->addWidget(explanation_);
    error_ = надпись({}, "ошибка", card_);
    error_->hide();
    box->addWidget(error_);

    if (повторный) {
        QString account =
            QString::fromStdString(settings.author.empty() ? settings.owner : settings.author);
        std::vector<std::pair<QString, QString>> rows;
        if (!account.isEmpty()) {
            rows.emplace_back(QStringLiteral("Учётная запись"), account);
        }
        if (в_очереди > 0) {
            rows.emplace_back(QStringLiteral("Ждут отправки"), записей(в_очереди));
        }
        // With neither an account nor a queue there is no frame at all and facts_ stays null.
        if (!rows.empty()) {
            box->addSpacing(6);
            facts_ = new QFrame(card_);
            facts_->setObjectName(QStringLiteral("факты"));
            auto* facts = new QVBoxLayout(facts_);
            facts->setContentsMargins(14, 12, 14, 12);
            facts->setSpacing(10);
            for (const auto& [name, value] : rows) {
                auto* row = new QHBoxLayout;
                QLabel* left = надпись(name, "название_факта", facts_);
                // Undoes the centring and wrapping from надпись, so that names line up on the left
                // and values on the right, where the stretch lets long values wrap.
                left->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                left->setWordWrap(false);
                QLabel* right = надпись(value, "значение_факта", facts_);
                right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                row->addWidget(left);
                row->addWidget(right, 1);
                facts->addLayout(row);
            }
            box->addWidget(facts_);
        }
    }

    box->addSpacing(14);
    sign_in_ = new QPushButton(ВОЙТИ, card_);
    sign_in_->setObjectName(QStringLiteral("войти"));
    sign_in_->setCursor(Qt::PointingHandCursor);
    // In a dialog, Enter presses this button. The two link buttons below switch autoDefault off,
    // so they do not take over that role when they get the focus.
    sign_in_->setDefault(true);
    sign_in_->setAutoDefault(true);
    connect(sign_in_, &QPushButton::clicked, this, &SigninPanel::войти);
    box->addWidget(sign_in_);

    small_print_ = надпись({}, "когда", card_);
    box->addWidget(small_print_);

    auto* links = new QHBoxLayout;
    links->addStretch(1);
    later_ = new QPushButton(QStringLiteral("Не сейчас"), card_);
    later_->setObjectName(QStringLiteral("ссылка"));
    later_->setCursor(Qt::PointingHandCursor);
    later_->setAutoDefault(false);
    connect(later_, &QPushButton::clicked, this, [this] { emit later(); });
    links->addWidget(later_);
    cancel_ = new QPushButton(QStringLiteral("Отменить"), card_);
    cancel_->setObjectName(QStringLiteral("ссылка"));
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &SigninPanel::отменить);
    links->addWidget(cancel_);
    links->addStretch(1);
    box->addLayout(links);
    box->addStretch(1);

    // A sign-in still waiting when the program ends would keep its thread
    // (and the loopback port) past the event loop.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &SigninPanel::дождаться);

    нарисовать_значок();
    // The labels were created empty and get their first texts here. This has to come last, because
    // готов touches widgets made throughout the constructor.
    готов();
}

// Destroying a std::thread that is still joinable terminates the program, and the threads hold a
// pointer to this panel. The join happens while the child widgets still exist, because дождаться
// may call готов, which writes to them.
SigninPanel::~SigninPanel() {
    дождаться();
}

void SigninPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The screen (and its pixel ratio) is known only now, and may change.
    нарисовать_значок();
}

void SigninPanel::нарисовать_значок() {
    icon_->setPixmap(значки::для_экрана(значки::картинка_программы(), ЗНАЧОК, devicePixelRatioF()));
}

// The idle state, used at the start and after a cancel, a stop or a failure. An empty error hides
// the error line, so a plain call also clears the message of an earlier attempt.
void SigninPanel::готов(const QString& ошибка) {
    waiting_ = false;
    if (repeated_) {
        title_->setText(QStringLiteral("Войдите снова"));
        explanation_->setText(QStringLiteral(
            "Сессия закончилась. Запись продолжается, файлы отправятся после входа."));
        small_print_->setText(reason_);
        small_print_->setVisible(!reason_.isEmpty());
    } else {
        title_->setText(QStringLiteral("Записывайте встречи без ботов"));
        explanation_->setText(
            QStringLiteral("Orvanta Rec слушает звук на вашем компьютере и готовит саммари."));
        small_print_->setText(
            QStringLiteral("Откроется браузер для входа в корпоративную учётную запись."));
        small_print_->show();
    }
    error_->setText(ошибка);
    error_->setVisible(!ошибка.isEmpty());
    sign_in_->setText(ВОЙТИ);
    sign_in_->setEnabled(true);
    later_->setVisible(repeated_);
    cancel_->hide();
}

// While waiting, "Отменить" is the only button that can be pressed: the main one is disabled and
// "Не сейчас" is hidden.
void SigninPanel::ждать() {
    waiting_ = true;
    title_->setText(QStringLiteral("Ждём вход в браузере"));
    explanation_->setText(
        QStringLiteral("Завершите вход в открывшемся окне. Здесь всё обновится само."));
    error_->clear();
    error_->hide();
    small_print_->hide();
    sign_in_->setText(QStringLiteral("Ждём…"));
    sign_in_->setEnabled(false);
    later_->hide();
    cancel_->show();
}

void SigninPanel::вход_выполнен() {
    // Whoever holds the panel still has work before it moves on (onboarding
    // asks for the templates): the button must not offer a second sign-in.
    waiting_ = false;
    // Nothing sets this back to false, so войти returns at once for the rest of the panel's life.
    signed_in_ = true;
    title_->setText(QStringLiteral("Вход выполнен"));
    explanation_->setText(QStringLiteral("Ещё несколько секунд — готовим следующий шаг."));
    error_->clear();
    error_->hide();
    small_print_->hide();
    sign_in_->setText(QStringLiteral("Вы вошли"));
    sign_in_->setEnabled(false);
    later_->hide();
    cancel_->hide();
}

void SigninPanel::войти() {
    // Allows one live sign-in at a time. Cancelled runs may still be winding down in runs_, and
    // they do not block a new press.
    if (waiting_ || signed_in_) {
        return;
    }
    auto run = std::make_unique<Run>();
    // Stays valid after the move below and when the vector grows, since the vector holds owning
    // pointers and the Run itself does not move.
    Run* raw = run.get();
    raw->number = ++runs_started_;
    const std::uint64_t number = raw->number;
    ждать();
    // The thread gets its own copies of the settings, the number and the stop token, so it never
    // reads panel fields that may change meanwhile.
    const Settings current = settings_;
    const std::stop_token cancel = run->cancel.get_token();
    runs_.push_back(std::move(run));
    // The thread never outlives the panel: дождаться joins it first.
    raw->thread = std::thread([this, number, current, cancel] {
        Outcome outcome;
        try {
            login::Options options;
            // The browser step gets the same token as the login, so one stop request reaches both.
            options.open_browser = [cancel](const std::string& url) {
                return browser::open(url, cancel);
            };
            outcome.value = login::login(current, cancel, options);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        } catch (...) {
            outcome.error = "Не удалось завершить вход";
        }
        // Runs on the sign-in thread itself, after success and failure alike, because the handlers
        // above let no exception past.
        tolvern::crypto::release_thread_state();
        // Widgets may be touched only on the panel's thread, so the result is queued there.
        // Queuing also lets this thread finish while дождаться blocks the panel's thread in a
        // join; a blocking call would deadlock.
        QMetaObject::invokeMethod(
            this,
            [this, number, outcome = std::move(outcome)]() mutable {
                завершён(number, std::move(outcome));
            },
            Qt::QueuedConnection);
    });
}

void SigninPanel::завершён(std::uint64_t number, Outcome outcome) {
    // Stays true when no run has this number, which is the case after дождаться has emptied the
    // list and the result was already queued.
    bool cancelled = true;
    for (auto it = runs_.begin(); it != runs_.end(); ++it) {
        if ((*it)->number == number) {
            cancelled = (*it)->cancel.stop_requested();
            // The thread has already posted its result, so this wait is short. It must come before
            // the erase, which destroys the thread object.
            if ((*it)->thread.joinable()) {
                (*it)->thread.join();
            }
            runs_.erase(it);
            break;
        }
    }
    // A cancelled run (or one already waited for) changes nothing.
    if (cancelled) {
        // The card must stay as it is here. If the user presses, cancels and presses again, the
        // first run's late result arrives while the second is waiting, and resetting the card
        // would break that state.
        return;
    }
    if (!outcome.value) {
        готов(QString::fromStdString(outcome.error));
        return;
    }
    const auto& [signed_in, tokens] = *outcome.value;
    try {
        // The file may have changed during the minutes in the browser: only
        // who signed in, and where, is taken from the sign-in.
        Settings fresh = load(file_);
        // Only these four fields are overwritten; everything else keeps the value just loaded from
        // the file.
        fresh.server = signed_in.server;
        fresh.owner = signed_in.owner;
        fresh.subject = signed_in.subject;
        fresh.author = signed_in.author;
        auth::remember(fresh, tokens);
        try {
            // A failed save gets its own message and leaves before settings_ is replaced, so
            // настройки still returns the earlier values and signedIn is not emitted.
            save(fresh, file_);
        } catch (const std::exception& e) {
            готов(QStringLiteral("Не удалось сохранить настройки: ") + QString::fromUtf8(e.what()));
            return;
        }
        settings_ = fresh;
    } catch (const std::exception& e) {
        готов(QString::fromUtf8(e.what()));
        return;
    }
    // The state changes before the signal, so slots already see вошёл as true and ждёт as false.
    // The sign-in window then calls остановить while closing, which leaves this text alone because
    // nothing is waiting.
    вход_выполнен();
    emit signedIn();
}

// Only asks the runs to stop and does not join them, so the card is usable again at once. Each run
// stays in runs_, and in the count from идущих, until its result arrives.
void SigninPanel::отменить() {
    for (const auto& run : runs_) {
        run->cancel.request_stop();
    }
    готов();
}

void SigninPanel::остановить() {
    for (const auto& run : runs_) {
        run->cancel.request_stop();
    }
    // Unlike отменить, this may be called in any state. Without the check it would replace the
    // "Вход выполнен" card with the idle one.
    if (waiting_) {
        готов();
    }
}

// Blocks the calling thread until every run has ended. Stop is requested before each join, or the
// join could last as long as the user takes in the browser. A second call, as when the destructor
// follows aboutToQuit, finds an empty list and does nothing.
void SigninPanel::дождаться() {
    for (const auto& run : runs_) {
        run->cancel.request_stop();
        if (run->thread.joinable()) {
            run->thread.join();
        }
    }
    runs_.clear();
    if (waiting_) {
        готов();
    }
}

}  // namespace nostrel::ui
