/*
 * Shows the state of the two recording permissions and asks for them at the press of a button. The
 * state is microphone_, system_ and asking_: разрешить changes it, and показать then derives the
 * words, colours and buttons from it. The question blocks, so it runs in a worker, and its answer
 * or error comes back to a handler that ends the asking and refreshes the panel. The hint's text
 * is written by разрешить; показать just decides whether it is seen.
 */
#include "nostrel/ui/signin/permissions_panel.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "nostrel/recording/capture.h"
#include "nostrel/recording/mac_capture.h"
#include "nostrel/system/potok.h"

namespace nostrel::ui {

namespace {

// Plain text keeps any markup in an error message literal. With a null object name the label stays
// unnamed, and no rule of the sheet that goes by name applies to it.
QLabel* надпись(const QString& text, const char* object, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (object != nullptr) {
        label->setObjectName(QString::fromUtf8(object));
    }
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// "undetermined" and "unknown" are not refusals: for them the panel offers to ask, without sending
// the user to the system settings.
bool отказано(const std::string& state) {
    return state == "denied" || state == "restricted";
}

// Tolerates an odd answer: something that is not an object, a missing key or a value that is not a
// string gives "unknown". So {"microphone": true} does not count as granted, and the user can ask
// again.
std::string прочитать(const tolvern::Json& answer, const char* key) {
    if (answer.is_object()) {
        auto it = answer.find(key);
        if (it != answer.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return "unknown";
}

// Hands the state label back through the reference, so the caller's member points at it and
// показать can update it later. The label starts empty, with the waiting look.
QFrame* строка(const QString& name, const QString& line, QLabel*& state, QWidget* parent) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("строка_разрешения"));
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(16, 12, 16, 12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(надпись(name, "подзаголовок_шага", row));
    texts->addWidget(надпись(line, "пояснение_шага", row));
    box->addLayout(texts, 1);
    state = надпись({}, "статус_ждём", row);
    // Without wrapping, the state keeps to one line at the right and the texts take the rest of
    // the width.
    state->setWordWrap(false);
    box->addWidget(state, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace

QString слово_разрешения(const std::string& состояние) {
    if (состояние == "granted") {
        return QStringLiteral("Разрешено");
    }
    if (отказано(состояние)) {
        return QStringLiteral("Запрещено");
    }
    return QStringLiteral("Нужно разрешить");
}

PermissionsPanel::PermissionsPanel(Спросить спросить, Открыть открыть, QWidget* parent)
    : QWidget(parent), ask_(std::move(спросить)), open_(std::move(открыть)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    title_ = надпись({}, "заголовок_шага", this);
    box->addWidget(title_);
    box->addWidget(надпись(QStringLiteral("Приложение слушает звук на вашем компьютере. Боты на "
                                          "встречу не заходят. Без этих двух разрешений запись "
                                          "не начнётся."),
                           "пояснение_шага", this));
    box->addWidget(строка(QStringLiteral("Ваш голос"), QStringLiteral("Записывает микрофон."),
                          microphone_state_, this));
    box->addWidget(строка(QStringLiteral("Голоса собеседников"),
                          QStringLiteral("Записывает звук системы: Zoom, Meet, Телемост."),
                          system_state_, this));
    hint_ = надпись({}, "ошибка", this);
    hint_->setStyleSheet(QStringLiteral("color: #FF8A8A;"));
    box->addWidget(hint_);

    auto* actions = new QHBoxLayout;
    allow_ = new QPushButton(this);
    allow_->setObjectName(QStringLiteral("главная"));
    allow_->setAutoDefault(false);
    connect(allow_, &QPushButton::clicked, this, &PermissionsPanel::разрешить);
    actions->addWidget(allow_);
    settings_ = new QPushButton(QStringLiteral("Открыть системные настройки"), this);
    settings_->setAutoDefault(false);
    // The microphone's page comes first when both are refused; once it is granted and checked
    // again, the same button opens the page for system sound. The button is shown only after a
    // refusal, so the second address means that the sound was refused.
    connect(settings_, &QPushButton::clicked, this,
            [this] { open_(отказано(microphone_) ? АДРЕС_МИКРОФОНА : АДРЕС_ЗВУКА_СИСТЕМЫ); });
    actions->addWidget(settings_);
    actions->addStretch(1);
    box->addLayout(actions);

    note_ = new QFrame(this);
    note_->setObjectName(QStringLiteral("итог_разрешений"));
    auto* note = new QVBoxLayout(note_);
    note->setContentsMargins(16, 12, 16, 12);
    note->addWidget(надпись(QStringLiteral("Всё готово. Когда начнётся встреча, нажмите "
                                           "«Записать» на панели виджета."),
                            nullptr, note_));
    box->addWidget(note_);
    box->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    later_ = new QPushButton(QStringLiteral("Позже"), this);
    later_->setObjectName(QStringLiteral("ссылка"));
    later_->setAutoDefault(false);
    connect(later_, &QPushButton::clicked, this, [this] { emit later(); });
    bottom->addWidget(later_);
    ready_ = new QPushButton(QStringLiteral("Готово"), this);
    ready_->setObjectName(QStringLiteral("главная"));
    ready_->setAutoDefault(false);
    connect(ready_, &QPushButton::clicked, this, [this] { emit ready(); });
    bottom->addWidget(ready_);
    box->addLayout(bottom);
    // Has to come last: показать uses labels and buttons that have no value until the lines above
    // create them.
    показать();
}

// Serves both the first question and "Проверить снова". The early return matters because the
// method is public and can be called past the disabled button; a second worker would ask at the
// same time.
void PermissionsPanel::разрешить() {
    if (asking_) {
        return;
    }
    asking_ = true;
    hint_->clear();
    // Disables the button and changes its words before the worker starts.
    показать();
    // The worker holds a copy of the function and uses nothing of the panel itself.
    поток::в_потоке(
        this, [ask = ask_] { return ask(); },
        [this](tolvern::Json answer) {
            asking_ = false;
            microphone_ = прочитать(answer, "microphone");
            system_ = прочитать(answer, "system");
            // One sentence for each refusal, then the advice to check again. With the microphone
            // denied and the sound granted, the hint is the microphone's sentence plus the advice.
            // An "unknown" state adds nothing, so the hint may stay empty and hidden.
            QStringList parts;
            if (отказано(microphone_)) {
                parts << QStringLiteral("Микрофон не разрешён. Включите: ") +
                             QString::fromStdString(
                                 mac_capture::ГДЕ_ВКЛЮЧИТЬ.at(capture::MICROPHONE)) +
                             QLatin1Char('.');
            }
            if (отказано(system_)) {
                parts << QStringLiteral("Запись звука системы не разрешена. Включите: ") +
                             QString::fromStdString(mac_capture::ГДЕ_ВКЛЮЧИТЬ.at(capture::SYSTEM)) +
                             QLatin1Char('.');
            }
            if (!parts.isEmpty()) {
                parts << QStringLiteral("Потом нажмите «Проверить снова».");
            }
            hint_->setText(parts.join(QLatin1Char(' ')));
            показать();
        },
        [this](std::exception_ptr error) {
            // After an error both permissions keep their earlier states. asking_ must be cleared
            // here too, or the button would stay disabled for good.
            asking_ = false;
            hint_->setText(QString::fromStdString(поток::текст_ошибки(error)));
            показать();
        });
}

// Can be called at any time after construction, as it sets everything from the current state and
// remembers nothing. Call it after changing the state or the hint's text, otherwise the panel
// shows old values.
void PermissionsPanel::показать() {
    const bool both = microphone_ == "granted" && system_ == "granted";
    const bool refused = отказано(microphone_) || отказано(system_);
    title_->setText(both ? QStringLiteral("Разрешения выданы")
                         : QStringLiteral("Разрешите записывать звук"));
    for (auto [label, state] :
         {std::pair{microphone_state_, microphone_}, std::pair{system_state_, system_}}) {
        label->setText(слово_разрешения(state));
        // The colour comes from the sheet's rule for the object name, so the name itself changes
        // with the state. Qt does not apply the sheet anew on a rename; the unpolish and polish
        // below make it do so.
        label->setObjectName(state == "granted" ? QStringLiteral("статус_да")
                             : отказано(state)  ? QStringLiteral("статус_нет")
                                                : QStringLiteral("статус_ждём"));
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    hint_->setVisible(!hint_->text().isEmpty());
    // "Готово" stays visible but disabled until both are granted, and at that moment "Позже"
    // disappears: one of the two is usable at a time.
    ready_->setEnabled(both);
    note_->setVisible(both);
    later_->setVisible(!both);
    allow_->setVisible(!both);
    settings_->setVisible(refused && !both);
    // Asking wins over a refusal, so during a repeated check the button speaks of the macOS
    // prompts and returns to "Проверить снова" if something is still refused.
    allow_->setText(asking_   ? QStringLiteral("Подтвердите запросы macOS…")
                    : refused ? QStringLiteral("Проверить снова")
                              : QStringLiteral("Разрешить доступ"));
    allow_->setEnabled(!asking_);
}

}  // namespace nostrel::ui
