/*
 * Builds the settings window and carries its actions to the settings file, the server and the
 * browser. The pages sit in a stack in the order of the navigation rows; sound and contacts begin
 * as bare headings and get their panels when first needed. base_ holds the settings that edits are
 * compared with, and changes are laid onto a freshly loaded file. Server calls work on a copy of
 * the client, and their callbacks check closed_ before they touch a widget. A finished sign-in
 * replaces base_ and the client, then asks the server again who the user is.
 */
#include "nostrel/ui/settings/setup_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <iterator>

#include "nostrel/signin/auth.h"
#include "nostrel/signin/browser.h"
#include "nostrel/signin/login.h"
#include "nostrel/system/app.h"
#include "nostrel/system/potok.h"
#include "nostrel/system/teksty.h"
#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/admin/zhurnaly.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/templates/templates_panel.h"
#include "nostrel/ui/templates/templates_window.h"
#include "nostrel/ui/updates/okno_obnovleniya.h"
#include "nostrel/updates/sparkle_bridge.h"
#include "tolvern/crypto.h"
#include "tolvern/pochta_sammari.h"
#include "tolvern/versii.h"

namespace nostrel::ui {

namespace {

namespace почта = tolvern::почта_саммари;

// Settings and the server client keep text as std::string, widgets as QString. The bytes are read
// as UTF-8, so Cyrillic names survive the crossing.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The names after # are the object names set below with setObjectName; renaming one side alone
// silently drops the style. The single arg() fills all three %1 with the palette's border colour.
QString своё_оформление() {
    const auto& п = стиль::ПАЛИТРА;
    const QString граница = QString::fromUtf8(п.граница);
    return QStringLiteral(
               "QListWidget#навигация { background: transparent; border: none; border-right: 1px "
               "solid %1; padding: 4px 8px 4px 0px; outline: none; }\n"
               "QListWidget#навигация::item { padding: 10px 12px; margin: 1px 0px; "
               "border-radius: 8px; }\n"
               "QScrollArea#прокрутка, QScrollArea#прокрутка > QWidget > QWidget { background: "
               "transparent; }\n"
               "QLabel#раздел { font-size: 22px; font-weight: 700; }\n"
               "QFrame#линия { background: %1; border: none; max-height: 1px; min-height: 1px; }\n"
               "QLabel#ошибка { color: #FF8A8A; font-size: 12px; }\n"
               "QPushButton#администрирование { text-align: left; background: transparent; "
               "border: none; border-top: 1px solid %1; border-radius: 0px; padding: 12px 12px; "
               "}\n")
        .arg(граница);
}

// Plain text is forced because names, addresses and server texts pass through these labels, and Qt
// would otherwise guess at markup. A null имя leaves the label without an object name, so no #
// rule applies to it.
QLabel* надпись(const QString& text, const char* имя, QWidget* parent, bool перенос = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (имя) {
        label->setObjectName(QString::fromUtf8(имя));
    }
    label->setWordWrap(перенос);
    return label;
}

// A section page: its heading, then what the section holds.
QVBoxLayout* начать_страницу(QWidget* page, const QString& heading) {
    // The sound and contacts pages are filled later by casting page->layout() back to QVBoxLayout,
    // so the layout made here has to stay of that type.
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(28, 20, 16, 12);
    box->addWidget(надпись(heading, "раздел", page));
    box->addSpacing(14);
    return box;
}

// A page that scrolls vertically only, so cards keep their height.
QScrollArea* прокрутка(QWidget* page, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("прокрутка"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page follows the width of the viewport. With the horizontal bar off, anything wider than
    // that could not be scrolled to, which is why long labels on these pages wrap.
    area->setWidgetResizable(true);
    // The area takes ownership of the page, so callers may create it without a parent. The page's
    // own background must be switched off after this call, not before.
    area->setWidget(page);
    // The viewport and the page (setWidget turns it on) fill themselves with
    // the palette's light window colour, which the sheet's "transparent"
    // never reaches: the page's white text would lie on light grey. The
    // window's own background shows through instead.
    area->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    return area;
}

// "Вход отменён." becomes "Вход отменён".
QString без_точки(const QString& text) {
    return q(тексты::перед_фразой(text.toStdString()));
}

}  // namespace

// One press of "Войти": the thread that waits for the browser and the source
// that stops it. The thread never outlives the window: its end joins it.
struct SetupWindow::SigninRun {
    // Ties a queued "finished" call to the run that posted it; вход_кончился ignores any other
    // number.
    std::uint64_t number = 0;
    std::stop_source cancel;
    std::thread thread;
    // Set only when the sign-in succeeded; otherwise error holds the text to show. The thread
    // writes both and the window reads them after joining it, so no lock is needed.
    std::optional<std::pair<Settings, tolvern::Json>> value;
    std::string error;
};

SetupWindow::SetupWindow(const Settings& настройки, QWidget* родитель,
                         std::optional<client::Client> клиент,
                         sparkle_mac::MacUpdates* обновления_mac, std::function<bool()> записывает,
                         ОкружениеНастроек окружение)
    : QDialog(родитель),
      base_(настройки),
      клиент_(std::move(клиент)),
      mac_(обновления_mac),
      записывает_(std::move(записывает)),
      env_(std::move(окружение)) {
    setWindowTitle(QStringLiteral("Настройки"));
    setMinimumSize(880, 580);
    стиль::оформить(this);
    // The window's rules are appended to the sheet that оформить has set; assigning them alone
    // would throw the common style away.
    setStyleSheet(styleSheet() + QLatin1Char('\n') + своё_оформление());

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    nav_ = new QListWidget(this);
    nav_->setObjectName(QStringLiteral("навигация"));
    nav_->setFixedWidth(190);
    nav_->setFocusPolicy(Qt::NoFocus);
    for (const Раздел& р : РАЗДЕЛЫ) {
        nav_->addItem(QString::fromUtf8(р.надпись));
    }
    left->addWidget(nav_, 1);
    admin_ = new QPushButton(QStringLiteral("Администрирование  ↗"), this);
    admin_->setObjectName(QStringLiteral("администрирование"));
    admin_->setFlat(true);
    admin_->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default, so Enter in a text field would press one of
    // them. It is turned off for the buttons created here for that reason.
    admin_->setAutoDefault(false);
    // Stays hidden until the server's answer in спросить_кто_я says the user is an administrator.
    admin_->hide();
    admin_->setFixedWidth(190);
    connect(admin_, &QPushButton::clicked, this, [this] { открыть_администрирование(); });
    left->addWidget(admin_);
    outer->addLayout(left);

    pages_ = new QStackedWidget(this);
    outer->addWidget(pages_, 1);

    // The pages are added in the order account, sound, contacts, summary, updates.
    // при_смене_раздела uses the navigation row as the stack index, so this order and РАЗДЕЛЫ must
    // change together.
    auto* account = new QWidget;
    строить_аккаунт(account);
    pages_->addWidget(прокрутка(account, pages_));
    sound_page_ = new QWidget(pages_);
    начать_страницу(sound_page_, QStringLiteral("Звук"));
    pages_->addWidget(sound_page_);
    contacts_page_ = new QWidget(pages_);
    начать_страницу(contacts_page_, QStringLiteral("Контакты"));
    pages_->addWidget(contacts_page_);
    auto* summary = new QWidget;
    строить_саммари(summary);
    pages_->addWidget(прокрутка(summary, pages_));
    auto* updates = new QWidget;
    строить_обновления(updates);
    pages_->addWidget(прокрутка(updates, pages_));

    // Connected only after the pages exist, because the handler reaches into them. Selecting row 0
    // right after this runs the handler once and so opens the first section in the ordinary way.
    connect(nav_, &QListWidget::currentRowChanged, this,
            [this](int row) { при_смене_раздела(row); });
    nav_->setCurrentRow(0);

    if (mac_) {
        connect(mac_.data(), &sparkle_mac::MacUpdates::message, this, [this](const QString& text) {
            update_status_->setText(text);
            update_status_->show();
        });
    }
    // A sign-in still waiting when the program ends would keep its thread.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { остановить_вход(); });

    // The first call fills the account line from local data at once; the second asks the server in
    // the background, so opening the window does not wait for the network.
    обновить_строку_входа();
    спросить_кто_я();
}

SetupWindow::~SetupWindow() {
    // The sign-in thread uses a raw pointer to its SigninRun and posts to this window, so it must
    // be finished before either goes. The stop request comes first, since the join would otherwise
    // last as long as the wait for the browser. Destroying a std::thread that is still joinable
    // would end the program.
    if (signin_) {
        signin_->cancel.request_stop();
        if (signin_->thread.joinable()) {
            signin_->thread.join();
        }
    }
}

// --- Pages ---

void SetupWindow::строить_аккаунт(QWidget* page) {
    auto* box = начать_страницу(page, QStringLiteral("Аккаунт"));
    box->addWidget(надпись(QStringLiteral("Учётная запись"), "когда", page));
    state_ = надпись({}, "когда", page, true);
    box->addWidget(state_);
    auto* buttons = new QHBoxLayout;
    sign_in_ = new QPushButton(QStringLiteral("Войти"), page);
    sign_out_ = new QPushButton(QStringLiteral("Выйти"), page);
    sign_out_->setToolTip(
        QStringLiteral("Закрыть сессию на этом компьютере. Неотправленные записи останутся"));
    for (QPushButton* b : {sign_in_, sign_out_}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    box->addLayout(buttons);
    connect(sign_in_, &QPushButton::clicked, this, [this] { войти(); });
    connect(sign_out_, &QPushButton::clicked, this, [this] { выйти(); });
    box->addSpacing(12);

    // The summary-mail block, shown once the server has said who this is.
    mail_block_ = new QWidget(page);
    auto* mail = new QVBoxLayout(mail_block_);
    mail->setContentsMargins(0, 0, 0, 0);
    mail->addWidget(надпись(QStringLiteral("Почта для саммари"), "когда", mail_block_));
    // view_ and editor_ take turns in the block: изменить_адрес opens the editor, and a stored
    // address or «Отмена» brings the view back.
    view_ = new QWidget(mail_block_);
    auto* view = new QHBoxLayout(view_);
    view->setContentsMargins(0, 0, 0, 0);
    address_ = надпись({}, nullptr, view_);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    view->addWidget(address_, 1);
    change_ = new QPushButton(QStringLiteral("Изменить"), view_);
    change_->setAutoDefault(false);
    view->addWidget(change_);
    mail->addWidget(view_);
    connect(change_, &QPushButton::clicked, this, [this] { изменить_адрес(); });

    editor_ = new QWidget(mail_block_);
    auto* editor = new QVBoxLayout(editor_);
    editor->setContentsMargins(0, 0, 0, 0);
    address_field_ = new QLineEdit(editor_);
    // front() on an empty list is undefined, so without any domain the field simply has no
    // placeholder.
    if (!почта::ДОМЕНЫ.empty()) {
        address_field_->setPlaceholderText(QStringLiteral("ivanova@") + q(почта::ДОМЕНЫ.front()));
    }
    editor->addWidget(address_field_);
    address_error_ = надпись({}, "ошибка", editor_, true);
    editor->addWidget(address_error_);
    auto* row = new QHBoxLayout;
    save_address_ = new QPushButton(QStringLiteral("Сохранить"), editor_);
    save_address_->setObjectName(QStringLiteral("главная"));
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), editor_);
    reset_address_ = new QPushButton(QStringLiteral("Вернуть почту из учётной записи"), editor_);
    reset_address_->setObjectName(QStringLiteral("ссылка"));
    reset_address_->setCursor(Qt::PointingHandCursor);
    for (QPushButton* b : {save_address_, cancel, reset_address_}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    editor->addLayout(row);
    editor->addWidget(надпись(
        QStringLiteral("Подходят адреса на ") + q(почта::список_доменов()) + QLatin1Char('.'),
        "когда", editor_, true));
    editor_->hide();
    mail->addWidget(editor_);
    mail->addWidget(надпись(QStringLiteral("Сюда придёт письмо, когда вы нажмёте «Отправить "
                                           "себе», и автоотправка после расшифровки."),
                            "когда", mail_block_, true));
    mail_block_->hide();
    box->addWidget(mail_block_);
    // textEdited fires for typing but not for setText, so the error goes away when the person
    // starts correcting the address.
    connect(address_field_, &QLineEdit::textEdited, this, [this] { address_error_->clear(); });
    connect(address_field_, &QLineEdit::returnPressed, this, [this] { сохранить_адрес(); });
    connect(save_address_, &QPushButton::clicked, this, [this] { сохранить_адрес(); });
    connect(reset_address_, &QPushButton::clicked, this, [this] { вернуть_адрес(); });
    // Nothing typed needs undoing here: изменить_адрес refills the field each time the editor is
    // opened. A request already sent is not called back.
    connect(cancel, &QPushButton::clicked, this, [this] {
        editor_->hide();
        view_->show();
    });
    box->addSpacing(12);

    box->addWidget(надпись(QStringLiteral("Ваше имя"), "когда", page));
    name_ = new QLineEdit(q(base_.author), page);
    name_->setPlaceholderText(QStringLiteral("Как вас зовут"));
    box->addWidget(name_);
    // Only the person's typing sets this flag. вход_кончился reads it to decide whether the
    // account's name may replace the one in the field, and its own setText does not raise the
    // signal.
    connect(name_, &QLineEdit::textEdited, this, [this] { name_edited_ = true; });
    // Fires on Enter and when the field loses focus, often with nothing changed; сохранить returns
    // early then, so the file is not rewritten.
    connect(name_, &QLineEdit::editingFinished, this, [this] { сохранить(); });
    // Never shown: it carries the server address into the saved settings.
    server_ = new QLineEdit(q(base_.server), page);
    server_->setPlaceholderText(q(СЕРВЕР()));
    server_->hide();
    box->addSpacing(20);

    box->addWidget(надпись(QStringLiteral("Если что-то не работает, отправьте журнал программы "
                                          "администратору — по нему видно, что случилось. Перед "
                                          "отправкой вы увидите, что именно уедет."),
                           "когда", page, true));
    auto* log_row = new QHBoxLayout;
    log_row->addStretch(1);
    auto* log = new QPushButton(QStringLiteral("Отправить журнал администратору"), page);
    log->setAutoDefault(false);
    log_row->addWidget(log);
    box->addLayout(log_row);
    connect(log, &QPushButton::clicked, this, [this] { отправить_журнал(); });
    box->addStretch(1);
}

void SetupWindow::строить_саммари(QWidget* page) {
    auto* box = начать_страницу(page, QStringLiteral("Саммари"));
    auto_self_ = new QCheckBox(QStringLiteral("Отправлять сразу после расшифровки"), page);
    // Set before the toggled signal is connected, otherwise showing the stored value would itself
    // start a save.
    auto_self_->setChecked(base_.auto_self);
    box->addWidget(auto_self_);
    auto* note = надпись(
        QStringLiteral("Встреча пойдёт в работу без разметки голосов, а готовое саммари придёт "
                       "письмом вам — и только вам. Участникам оно не уйдёт: это по-прежнему "
                       "кнопка «Отправить…». Имена в таком саммари модель расставит сама, и "
                       "кого-то может не узнать."),
        "когда", page, true);
    note->setContentsMargins(26, 0, 0, 0);
    box->addWidget(note);
    connect(auto_self_, &QCheckBox::toggled, this, [this] { сохранить(); });
    box->addSpacing(18);
    auto* line = new QFrame(page);
    line->setObjectName(QStringLiteral("линия"));
    line->setFrameShape(QFrame::HLine);
    box->addWidget(line);
    box->addSpacing(18);
    // The client may still be empty here; after a sign-in сменить_клиента hands the panel the new
    // one.
    templates_ = new TemplatesPanel(клиент_, page);
    connect(templates_, &TemplatesPanel::openAll, this, [this] { открыть_все_шаблоны(); });
    box->addWidget(templates_);
    box->addStretch(1);
}

void SetupWindow::строить_обновления(QWidget* page) {
    auto* box = начать_страницу(page, QStringLiteral("Обновления"));
    box->addWidget(
        надпись(QStringLiteral("Версия ") + QString::fromUtf8(ВЕРСИЯ()), "встреча", page));
    auto* row = new QHBoxLayout;
    // One label serves the check's progress, its result and the messages of the Mac updater. It is
    // hidden while there is nothing to say, and the stretch factor lets long texts wrap beside the
    // buttons.
    update_status_ = надпись({}, nullptr, page, true);
    update_status_->hide();
    row->addWidget(update_status_, 1);
    check_ = new QPushButton(QStringLiteral("Проверить обновления"), page);
    update_ = new QPushButton(QStringLiteral("Обновить"), page);
    update_->setObjectName(QStringLiteral("главная"));
    update_->hide();
    for (QPushButton* b : {check_, update_}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    box->addLayout(row);
    box->addStretch(1);
    connect(check_, &QPushButton::clicked, this, [this] { проверить_обновления(); });
    connect(update_, &QPushButton::clicked, this, [this] { обновить(); });
}

// --- Sections ---

QStringList SetupWindow::названия_разделов() const {
    QStringList out;
    for (const Раздел& р : РАЗДЕЛЫ) {
        out << QString::fromUtf8(р.надпись);
    }
    return out;
}

QString SetupWindow::текущий_раздел() const {
    // currentRow is -1 when nothing is selected. The empty key returned then matches none of the
    // sections compared in this file.
    const int row = nav_->currentRow();
    if (row < 0 || row >= static_cast<int>(std::size(РАЗДЕЛЫ))) {
        return {};
    }
    return QString::fromUtf8(РАЗДЕЛЫ[row].ключ);
}

void SetupWindow::показать_раздел(const QString& ключ) {
    // Selecting the row is enough, because its signal leads to при_смене_раздела, which does the
    // rest. If the section is already open, no signal comes and it is not loaded again. An unknown
    // key changes nothing.
    for (int i = 0; i < static_cast<int>(std::size(РАЗДЕЛЫ)); ++i) {
        if (ключ == QString::fromUtf8(РАЗДЕЛЫ[i].ключ)) {
            nav_->setCurrentRow(i);
            return;
        }
    }
}

void SetupWindow::при_смене_раздела(int row) {
    if (row < 0) {
        return;
    }
    // The list has already moved to the new row when the signal arrives, so the section being left
    // is known only from shown_. The range check covers the first call, when no section has been
    // shown yet.
    const QString leaving = shown_ >= 0 && shown_ < static_cast<int>(std::size(РАЗДЕЛЫ))
                                ? QString::fromUtf8(РАЗДЕЛЫ[shown_].ключ)
                                : QString();
    // The microphone is listened to only while its section is open.
    if (leaving == QStringLiteral("звук") && sound_) {
        sound_->остановить();
    }
    shown_ = row;
    pages_->setCurrentIndex(row);
    const QString key = текущий_раздел();
    if (key == QStringLiteral("звук")) {
        // The panel is made on the first visit. Until then sound_ is null, and result_settings and
        // сохранить leave the stored microphone and system devices as they are.
        if (!sound_) {
            sound_ = env_.звук ? new PanelZvuka(base_, *env_.звук, sound_page_)
                               : new PanelZvuka(base_, sound_page_);
            connect(sound_, &PanelZvuka::changed, this, [this] { сохранить(); });
            static_cast<QVBoxLayout*>(sound_page_->layout())->addWidget(sound_);
            static_cast<QVBoxLayout*>(sound_page_->layout())->addStretch(1);
        }
        // Runs on every visit, not just the first, because leaving the section has stopped the
        // panel.
        sound_->начать();
    } else if (key == QStringLiteral("контакты")) {
        разместить_контакты();
    } else if (key == QStringLiteral("саммари")) {
        // Asked for on each visit to the section, so the templates are not fetched when the window
        // is opened on another page.
        templates_->загрузить();
    }
}

// The contacts panel once there is a client; until then the note that asks
// for a sign-in.
void SetupWindow::разместить_контакты() {
    auto* box = static_cast<QVBoxLayout*>(contacts_page_->layout());
    // Three cases: a client without a panel builds the panel, no client and no note adds the note,
    // and anything else is left alone. That makes repeated calls harmless.
    if (клиент_ && !contacts_) {
        if (contacts_note_) {
            // The note and the stretch under it make way for the panel.
            const int at = box->indexOf(contacts_note_);
            // The stretch is taken first, while the note still marks its place. Deleting the note
            // removes its own layout item and shifts the following indexes by one: with the note
            // at 2 the stretch is at 3, and afterwards at 2. takeAt passes ownership, hence the
            // delete.
            delete box->takeAt(at + 1);
            delete contacts_note_;
            contacts_note_ = nullptr;
        }
        contacts_ = new ПанельКонтактов(*клиент_, contacts_page_, env_.файлы);
        box->addWidget(contacts_, 1);
    } else if (!клиент_ && !contacts_ && !contacts_note_) {
        contacts_note_ = надпись(QStringLiteral("Сначала войдите по учётной записи: база "
                                                "контактов хранится на сервере."),
                                 "когда", contacts_page_, true);
        box->addWidget(contacts_note_);
        box->addStretch(1);
    }
}

// A sign-in made in this window: every part that talks to the server takes
// the new session, as if the window had been opened after it.
void SetupWindow::сменить_клиента(const Settings& settings) {
    // Must be worked out before клиент_ is replaced, since it reads the old client's settings.
    // Both server and owner have to match; with no earlier client the result is false.
    const bool same_account = клиент_ && клиент_->settings().server == settings.server &&
                              клиент_->settings().owner == settings.owner;
    клиент_ = client::Client(settings);
    templates_->сменить_клиента(клиент_);
    if (!same_account) {
        // What the previous account saw must not stay on show.
        if (contacts_) {
            // Stopping first cancels the pending search and any answer still under way, so nothing
            // arrives between hiding the panel and its deferred deletion. With the pointer
            // cleared, разместить_контакты can build a new panel for the new account.
            contacts_->остановить();
            contacts_->hide();
            contacts_->deleteLater();
            contacts_ = nullptr;
        }
        if (admin_window_) {
            admin_window_->close();
            admin_window_->deleteLater();
            admin_window_ = nullptr;
        }
    }
    // Placed now only if the section is open or the sign-in note has to be replaced; otherwise the
    // next visit does it. A panel kept for the same account makes this call do nothing.
    if (contacts_note_ || текущий_раздел() == QStringLiteral("контакты")) {
        разместить_контакты();
    }
    // All that is known about the person is dropped and the blocks depending on it are hidden
    // before asking again, so the previous user's address or administration button is not on show
    // while the answer is awaited.
    me_known_ = false;
    я_.reset();
    personal_address_.clear();
    mail_block_->hide();
    admin_->hide();
    спросить_кто_я();
}

// --- Sign-in ---

void SetupWindow::обновить_строку_входа() {
    // Works out the account line and both buttons from base_, the vault, signin_ and signing_out_.
    // Callers must therefore clear their own flag before calling it, or the buttons stay disabled.
    const QString name = q(base_.author.empty() ? base_.owner : base_.author);
    bool signed_in = false;
    if (!base_.owner.empty()) {
        // The session is looked up under a key derived from base_. A vault that cannot be read
        // counts as "not signed in", so the window still opens and offers the sign-in.
        try {
            auth::NativeVault vault;
            signed_in = vault.read(auth::session_key(base_)).has_value();
        } catch (const std::exception&) {
            signed_in = false;
        }
    }
    if (signed_in) {
        state_->setText(QStringLiteral("Вошли как %1. Пропуск продлевается сам").arg(name));
        sign_in_->setText(QStringLiteral("Сменить учётную запись"));
        sign_in_->setToolTip(QStringLiteral("Войти под другим человеком — пароль спросят заново"));
    } else {
        // A remembered name without a session means the sign-in was lost; no name at all means
        // there was none. For example, a stored owner with nothing in the vault gives "Вход
        // потерян — войдите заново (…)".
        state_->setText(name.isEmpty()
                            ? QStringLiteral("Вход не выполнен")
                            : QStringLiteral("Вход потерян — войдите заново (%1)").arg(name));
        sign_in_->setText(QStringLiteral("Войти"));
        sign_in_->setToolTip(QStringLiteral("Открыть вход в браузере"));
    }
    // Sign-in and sign-out never run at once.
    sign_in_->setEnabled(!signin_ && !signing_out_);
    sign_out_->setEnabled(signed_in && !signin_ && !signing_out_);
}

// Only shows the reason and waits; the browser opens when the person presses the button. The
// reason loses its final full stop because one is added here: "Вход отменён." is shown as "Вход
// отменён. Нажмите «Войти», …".
void SetupWindow::предложить_вход(const QString& причина) {
    показать_раздел(QStringLiteral("аккаунт"));
    state_->setText(без_точки(причина) +
                    QStringLiteral(". Нажмите «Войти», чтобы открыть браузер."));
    sign_in_->setText(QStringLiteral("Войти"));
}

void SetupWindow::войти() {
    // One sign-in at a time, none during a sign-out and none after closing. A non-null signin_ is
    // the mark of a run in progress.
    if (signin_ || signing_out_ || closed_) {
        return;
    }
    // Taken from the fields rather than from base_, and copied, so later edits in the window do
    // not reach the running thread.
    const Settings current = result_settings();
    if (current.server.empty()) {
        окна::предупредить(this, QStringLiteral("Вход"),
                           QStringLiteral("Сначала укажите адрес сервера."));
        return;
    }
    signin_ = std::make_unique<SigninRun>();
    signin_->number = ++signin_runs_;
    // The thread gets its own copies of the number and the stop token. The raw run pointer stays
    // valid because SigninRun is freed only after its thread has been joined.
    const std::uint64_t number = signin_->number;
    const std::stop_token cancel = signin_->cancel.get_token();
    SigninRun* run = signin_.get();
    sign_in_->setEnabled(false);
    sign_out_->setEnabled(false);
    state_->setText(QStringLiteral("Ждём вход в браузере…"));
    // A thread of its own: the wait for the person takes minutes, and the
    // shared pool has one thread per core.
    run->thread = std::thread([this, run, number, current, cancel] {
        // An exception leaving a std::thread ends the program, so every failure is turned into
        // text for the window to show.
        try {
            login::Options options;
            options.open_browser = [cancel](const std::string& url) {
                return browser::open(url, cancel);
            };
            run->value = login::login(current, cancel, options);
        } catch (const std::exception& e) {
            run->error = e.what();
        } catch (...) {
            run->error = "Не удалось завершить вход";
        }
        // Called on this thread because per-thread state can only be released by the thread it
        // belongs to; it has to come after login, the last step here that may use cryptography.
        tolvern::crypto::release_thread_state();
        // Widgets may be touched only from the window's own thread, so the result is handed over
        // as a queued call. This is the thread's last step, which keeps the join in вход_кончился
        // short.
        QMetaObject::invokeMethod(
            this, [this, number] { вход_кончился(number); }, Qt::QueuedConnection);
    });
}

void SetupWindow::остановить_вход() {
    // Only asks the thread to stop and returns at once. The run still ends through вход_кончился
    // or the destructor, which do the joining.
    if (signin_) {
        signin_->cancel.request_stop();
    }
}

void SetupWindow::вход_кончился(std::uint64_t number) {
    // A call from a run that is no longer current is ignored.
    if (!signin_ || signin_->number != number) {
        return;
    }
    // Taken out of signin_ before anything else, so that обновить_строку_входа sees no run in
    // progress and enables the buttons again. It also keeps the result alive until this method
    // returns.
    std::unique_ptr<SigninRun> run = std::move(signin_);
    if (run->thread.joinable()) {
        run->thread.join();
    }
    // After closing, even a successful sign-in is dropped: nothing is remembered, saved or shown.
    if (closed_) {
        return;
    }
    if (!run->value) {
        обновить_строку_входа();
        окна::предупредить(this, QStringLiteral("Вход"), q(run->error));
        return;
    }
    const Settings& signed_in = run->value->first;
    // The browser took minutes: the file may have changed meanwhile, so only
    // who signed in, and where, is laid onto it as it is now.
    Settings fresh = base_;
    try {
        fresh = load(env_.файл_настроек);
    } catch (const std::exception& e) {
        обновить_строку_входа();
        окна::предупредить(this, QStringLiteral("Настройки"), QString::fromUtf8(e.what()));
        return;
    }
    fresh.server = signed_in.server;
    fresh.owner = signed_in.owner;
    fresh.subject = signed_in.subject;
    fresh.author = signed_in.author;
    // The session is kept before the file is written, so the file does not come to name an account
    // whose session could not be stored. On failure save is not reached, and the cleared owner
    // makes the account line skip the vault and show no sign-in.
    try {
        auth::remember(fresh, run->value->second);
    } catch (const std::exception& e) {
        base_.owner.clear();
        base_.subject.clear();
        обновить_строку_входа();
        окна::предупредить(this, QStringLiteral("Вход"), QString::fromUtf8(e.what()));
        return;
    }
    try {
        save(fresh, env_.файл_настроек);
    } catch (const std::exception& e) {
        обновить_строку_входа();
        окна::предупредить(this, QStringLiteral("Настройки"), QString::fromUtf8(e.what()));
        return;
    }
    base_ = fresh;
    // The hidden field has to follow base_: result_settings reads the server from it, and the next
    // autosave would otherwise put the old address back.
    server_->setText(q(fresh.server));
    // A name the person typed meanwhile stays; autosave writes it.
    if (!name_edited_ && !fresh.author.empty()) {
        name_->setText(q(fresh.author));
    }
    обновить_строку_входа();
    // The window switches to the new client before the signal goes out, so listeners find it
    // already on the new session.
    сменить_клиента(fresh);
    emit session_changed();
}

void SetupWindow::выйти() {
    if (signin_ || signing_out_ || closed_) {
        return;
    }
    if (!окна::спросить(this, QStringLiteral("Выйти"),
                        QStringLiteral("Закрыть сессию на этом компьютере? Неотправленные записи "
                                       "останутся и уйдут после следующего входа."),
                        QStringLiteral("Выйти"))) {
        return;
    }
    // Blocks both another sign-out and a sign-in until one of the callbacks below clears it. They
    // clear it even when the window has been closed meanwhile.
    signing_out_ = true;
    sign_in_->setEnabled(false);
    sign_out_->setEnabled(false);
    const Settings current = base_;
    поток::в_потоке(
        this, [current] { auth::session_for(current)->logout(); },
        [this] {
            signing_out_ = false;
            if (closed_) {
                return;
            }
            обновить_строку_входа();
            emit session_changed();
        },
        [this](std::exception_ptr error) {
            // A failed sign-out shows the error without emitting session_changed; the line is read
            // from the vault again, so it shows what is really stored there.
            signing_out_ = false;
            if (closed_) {
                return;
            }
            обновить_строку_входа();
            окна::предупредить(this, QStringLiteral("Выход"), q(поток::текст_ошибки(error)));
        });
}

// --- Who the user is, the summary address ---

void SetupWindow::спросить_кто_я() {
    if (!клиент_) {
        return;
    }
    // Settings are often opened exactly when the server cannot be reached:
    // the window works at once and the answer, if any, fills in what it shows.
    const client::Client c = *клиент_;
    поток::в_потоке(
        this, [c] { return c.me(); },
        [this](client::Я я) {
            if (closed_) {
                return;
            }
            // Means that the question has been settled, not that the user is known: a failed
            // request sets it too and leaves я_ empty.
            me_known_ = true;
            я_ = я;
            personal_address_ = q(я.summary_email);
            показать_адрес();
            // The block needs an account address to fall back on, so an account without one does
            // not get it.
            mail_block_->setVisible(!я.email.empty());
            admin_->setVisible(я.админ());
        },
        [this](std::exception_ptr) { me_known_ = true; });
}

void SetupWindow::показать_адрес() {
    // A personal address wins; without one the account's own is shown, and before the server has
    // answered the label is empty.
    address_->setText(personal_address_.isEmpty() && я_ ? q(я_->email) : personal_address_);
}

void SetupWindow::изменить_адрес() {
    address_field_->setText(personal_address_.isEmpty() && я_ ? q(я_->email) : personal_address_);
    address_field_->selectAll();
    address_error_->clear();
    // Going back to the account's address is offered only when a personal one has been set.
    reset_address_->setVisible(!personal_address_.isEmpty());
    view_->hide();
    editor_->show();
    address_field_->setFocus();
}

void SetupWindow::сохранить_адрес() {
    // The disabled button doubles as the "request under way" flag. Enter in the field gets here
    // without the button, so the check is what prevents a second request.
    if (!клиент_ || !save_address_->isEnabled()) {
        return;
    }
    std::string address;
    try {
        // The address is checked and normalised locally; an unsuitable one puts its reason under
        // the field and nothing is sent.
        address = почта::нормализовать(address_field_->text().toStdString());
    } catch (const почта::ПочтаНеПодходит& e) {
        address_error_->setText(QString::fromUtf8(e.what()));
        return;
    }
    отправить_адрес(address);
}

void SetupWindow::вернуть_адрес() {
    if (!клиент_ || !save_address_->isEnabled()) {
        return;
    }
    // Sends the empty address, which skips the local check, since normalising is meant for typed
    // addresses.
    отправить_адрес({});
}

// An empty address means the account's own.
void SetupWindow::отправить_адрес(const std::string& address) {
    save_address_->setEnabled(false);
    const client::Client c = *клиент_;
    поток::в_потоке(
        this, [c, address] { return c.set_summary_email(address); },
        [this](std::string stored) {
            if (closed_) {
                return;
            }
            // What the server returned is shown, not what was typed, so the label agrees with the
            // stored value.
            personal_address_ = q(stored);
            показать_адрес();
            save_address_->setEnabled(true);
            editor_->hide();
            view_->show();
        },
        [this](std::exception_ptr error) {
            if (closed_) {
                return;
            }
            // The editor stays open with the typed text, so the person can correct it or try
            // again.
            save_address_->setEnabled(true);
            address_error_->setText(q(поток::текст_ошибки(error)));
        });
}

// --- Updates ---

bool SetupWindow::обновлять_есть_чем() const {
    // Updating is possible either through the program's files, judged from the environment, or
    // through the Mac updater.
    return обновление::по_файлам(env_.обновления) || mac_;
}

bool SetupWindow::mac_без_моста() const {
    // True when the platform and the installation call for the Mac updater but the constructor was
    // given none.
    return !mac_ && sparkle_mac::доступно(env_.обновления.платформа == обновление::Платформа::macos,
                                          env_.обновления.установлено);
}

void SetupWindow::показать_обновление(const QString& версия) {
    const QString своя = QString::fromUtf8(ВЕРСИЯ());
    // Three outcomes: an empty version clears the notice, an installable one is offered with the
    // button, and one that cannot be installed here is only described. installable_ is non-empty
    // just in the second case, so it can be passed on as "there is something to install".
    if (версия.isEmpty()) {
        installable_.clear();
        update_status_->hide();
        update_->hide();
        return;
    }
    if (обновлять_есть_чем()) {
        installable_ = версия;
        // Both values go into one arg() call, which replaces the markers in a single pass; a
        // percent sign inside a version cannot be taken for a marker.
        update_status_->setText(QStringLiteral("Есть новая версия %1, у вас %2. Обновление скачает "
                                               "только изменившееся и перезапустит программу.")
                                    .arg(версия, своя));
        update_->show();
    } else {
        installable_.clear();
        update_status_->setText(QStringLiteral("На сервере версия %1, у вас %2. Программа запущена "
                                               "из исходников — обновлять нечего, код меняется "
                                               "гитом.")
                                    .arg(версия, своя));
        update_->hide();
    }
    update_status_->show();
}

// True means the press has already been dealt with and the caller must stop. False guarantees that
// клиент_ holds a client, which проверить_обновления and обновить rely on when they dereference
// it. The Mac checks come first because that path needs no sign-in.
bool SetupWindow::обновление_не_здесь() {
    if (mac_) {
        // The updater library checks, downloads and installs by itself.
        mac_->check();
        return true;
    }
    if (mac_без_моста()) {
        update_status_->setText(
            QStringLiteral("Модуль обновлений macOS недоступен. Переустановите приложение."));
        update_status_->show();
        return true;
    }
    if (!клиент_) {
        окна::предупредить(this, QStringLiteral("Обновление"),
                           QStringLiteral("Сначала войдите по учётной записи."));
        return true;
    }
    return false;
}

void SetupWindow::проверить_обновления() {
    if (обновление_не_здесь()) {
        return;
    }
    check_->setEnabled(false);
    update_status_->setText(QStringLiteral("Спрашиваю сервер…"));
    update_status_->show();
    const client::Client c = *клиент_;
    поток::в_потоке(
        this, [c] { return c.версия_сборки(); },
        [this](std::string published) {
            if (closed_) {
                return;
            }
            check_->setEnabled(true);
            const std::string своя = ВЕРСИЯ();
            // Only a strictly newer version is offered. With "1.4" on the server and "1.5" here,
            // the text says that 1.5 is the latest and listeners get an empty version.
            if (!published.empty() && tolvern::новее(published, своя)) {
                показать_обновление(q(published));
                // Must follow показать_обновление, which sets installable_. It is empty when the
                // newer version cannot be installed from here, so listeners are not told of an
                // update the person could not apply.
                emit versionLearned(installable_);
                return;
            }
            update_->hide();
            update_status_->setText(
                published.empty() ? QStringLiteral("На сервере пока ничего не выложено.")
                                  : QStringLiteral("У вас последняя версия — %1.").arg(q(своя)));
            update_status_->show();
            emit versionLearned(QString());
        },
        [this](std::exception_ptr error) {
            if (closed_) {
                return;
            }
            check_->setEnabled(true);
            update_status_->setText(QStringLiteral("Не удалось спросить сервер: ") +
                                    q(поток::текст_ошибки(error)));
            update_status_->show();
        });
}

void SetupWindow::обновить() {
    if (обновление_не_здесь()) {
        return;
    }
    // The update window gets the installation state and the way to quit from this window's
    // environment, and записывает_ so that it can ask about a recording in progress. exec keeps
    // this method waiting until that window closes.
    СредаОбновления среда;
    среда.установлено = env_.обновления.установлено;
    среда.выйти = env_.выйти;
    UpdateWindow window(*клиент_, записывает_, this, среда);
    window.exec();
}

// --- Templates, journal, administration ---

void SetupWindow::открыть_все_шаблоны() {
    if (!клиент_) {
        окна::предупредить(
            this, QStringLiteral("Шаблоны разбора"),
            QStringLiteral("Сначала укажите адрес сервера и войдите по учётной записи."));
        return;
    }
    {
        // The inner block destroys the templates window before the list is read again.
        ШаблоныРазбора window(*клиент_, this);
        window.exec();
    }
    // exec runs its own event loop, during which the settings may have been closed; the list is
    // reloaded only if they are still open, because templates may have been changed in that
    // window.
    if (!closed_) {
        templates_->загрузить(true);
    }
}

void SetupWindow::отправить_журнал() {
    if (!клиент_) {
        окна::предупредить(this, QStringLiteral("Журнал"),
                           QStringLiteral("Сначала войдите по учётной записи."));
        return;
    }
    auto* window = new ОтправкаЖурнала(*клиент_, this, env_.журнал);
    // open() returns at once, so the window cannot live on the stack; it deletes itself when
    // closed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->open();
}

void SetupWindow::открыть_администрирование() {
    if (!клиент_) {
        return;
    }
    // One window is made and then reused, so pressing the button again brings the same one to the
    // front. сменить_клиента clears the pointer when another account signs in.
    if (!admin_window_) {
        admin_window_ = new ОкноАдминистратора(*клиент_, this, я_);
    }
    admin_window_->show();
    admin_window_->raise();
    admin_window_->activateWindow();
}

// --- Saving and closing ---

Settings SetupWindow::result_settings() const {
    // Starts from base_, so fields this window does not edit keep their values. Reads the widgets
    // without changing anything, which lets войти use it without saving.
    Settings s = base_;
    s.server = server_->text().trimmed().toStdString();
    s.author = name_->text().trimmed().toStdString();
    s.auto_self = auto_self_->isChecked();
    if (sound_) {
        // A list only looked at leaves the saved device (or the system's
        // default) alone.
        const auto [microphone, system] = sound_->chosen();
        const auto [microphone_picked, system_picked] = sound_->изменены();
        if (microphone_picked) {
            s.microphone = microphone;
        }
        if (system_picked) {
            s.system = system;
        }
    }
    return s;
}

bool SetupWindow::сохранить() {
    const Settings wanted = result_settings();
    // No difference means no file write and no signal, and still counts as success. This is what
    // makes it cheap to call from every field's change signal and on closing.
    if (wanted == base_) {
        return true;
    }
    // What the tray wrote meanwhile (template, panel place) is kept: only
    // the window's own fields go onto the file as it is now.
    try {
        Settings fresh = load(env_.файл_настроек);
        fresh.server = wanted.server;
        fresh.author = wanted.author;
        fresh.auto_self = wanted.auto_self;
        if (sound_) {
            const auto [microphone_picked, system_picked] = sound_->изменены();
            if (microphone_picked) {
                fresh.microphone = wanted.microphone;
            }
            if (system_picked) {
                fresh.system = wanted.system;
            }
        }
        save(fresh, env_.файл_настроек);
        // base_ takes the merged settings, including what others wrote to the file, so the next
        // comparison starts from what was saved. If loading or saving throws, base_ stays as it
        // was and the next call tries again.
        base_ = fresh;
    } catch (const std::exception& e) {
        окна::предупредить(this, QStringLiteral("Настройки"), QString::fromUtf8(e.what()));
        return false;
    }
    // Sent only after the file has been written, so a listener that reloads it finds the new
    // values.
    emit settingsChanged();
    return true;
}

// Accepting, rejecting and closing a QDialog all come through here, and closed_ makes the clean-up
// run once. The fields are saved before the sound panel is stopped. A failed save shows its
// warning but does not keep the window open.
void SetupWindow::done(int result) {
    if (!closed_) {
        // The browser wait gives up; then the window's fields are written;
        // then nothing more may arrive into the closed window.
        остановить_вход();
        сохранить();
        closed_ = true;
        if (sound_) {
            sound_->остановить();
        }
        if (contacts_) {
            contacts_->остановить();
        }
    }
    QDialog::done(result);
}

}  // namespace nostrel::ui
