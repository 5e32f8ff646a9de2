/*
 * Builds the administrator's dialog: a column of navigation buttons, one per entry of РАЗДЕЛЫ,
 * beside a stack of section panels. A click leads to показать_раздел, which checks the key, has
 * сделать build the panel if there is none yet, raises it and restyles the buttons. The section
 * key ties this together: it indexes кнопки_ and панели_ and is kept in показан_. Panels stay
 * alive once made, so both done and the destructor stop them.
 */
#include "nostrel/ui/admin/okno_administratora.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "nostrel/system/potok.h"
#include "nostrel/ui/admin/razdely.h"
#include "nostrel/ui/admin/svodka_panel.h"
#include "nostrel/ui/admin/zhurnaly.h"
#include "nostrel/ui/look/stil.h"

namespace nostrel::ui {

namespace {

// The window's own rules. Each is qualified by widget type and by this window,
// because the same object names mean other looks elsewhere ("раздел" is a
// heading in the settings window, whose sheet reaches this window as its
// child).
QString своё_оформление() {
    // %1 is the border colour, %2 the muted one, %3 the text and %4 the accent. The order of the
    // arguments to arg() must follow these numbers; %2 is used twice.
    const auto& п = стиль::ПАЛИТРА;
    return QStringLiteral(
               "QDialog#администрирование QFrame#навигация { background: transparent; border: "
               "none; border-right: 1px solid %1; }\n"
               "QDialog#администрирование QPushButton#раздел { text-align: left; background: "
               "transparent; border: none; color: %2; padding: 9px 12px; border-radius: 8px; }\n"
               "QDialog#администрирование QPushButton#раздел:hover:enabled { background: #2e2e2e; "
               "color: %3; }\n"
               "QDialog#администрирование QPushButton#раздел[sel=\"true\"], "
               "QDialog#администрирование QPushButton#раздел[sel=\"true\"]:hover { background: "
               "%4; color: #ffffff; }\n"
               "QDialog#администрирование QLabel#человек { color: %2; font-size: 12px; padding: "
               "10px 12px; }\n")
        .arg(QString::fromUtf8(п.граница), QString::fromUtf8(п.приглушённый),
             QString::fromUtf8(п.текст), QString::fromUtf8(п.акцент));
}

bool есть_раздел(const QString& ключ) {
    for (const Раздел& р : РАЗДЕЛЫ) {
        if (ключ == QString::fromUtf8(р.ключ)) {
            return true;
        }
    }
    return false;
}

}  // namespace

ОкноАдминистратора::ОкноАдминистратора(client::Client клиент, QWidget* родитель,
                                       std::optional<client::Я> я, const QString& раздел)
    : окна::Окно(родитель, QStringLiteral("Администрирование")), клиент_(std::move(клиент)) {
    setObjectName(QStringLiteral("администрирование"));
    resize(1000, 640);
    setMinimumSize(760, 480);
    setStyleSheet(styleSheet() + QLatin1Char('\n') + своё_оформление());

    auto* навигация = new QFrame(this);
    навигация->setObjectName(QStringLiteral("навигация"));
    навигация->setFixedWidth(220);
    auto* колонка = new QVBoxLayout(навигация);
    колонка->setContentsMargins(10, 14, 10, 10);
    колонка->setSpacing(2);
    for (const Раздел& р : РАЗДЕЛЫ) {
        const QString ключ = QString::fromUtf8(р.ключ);
        auto* кнопка = new QPushButton(QString::fromUtf8(р.надпись), навигация);
        кнопка->setObjectName(QStringLiteral("раздел"));
        кнопка->setCursor(Qt::PointingHandCursor);
        кнопка->setProperty("sel", false);
        connect(кнопка, &QPushButton::clicked, this, [this, ключ] { показать_раздел(ключ); });
        колонка->addWidget(кнопка);
        кнопки_[ключ] = кнопка;
    }
    колонка->addStretch(1);
    человек_ = new QLabel(навигация);
    человек_->setObjectName(QStringLiteral("человек"));
    человек_->setWordWrap(true);
    // The name comes from the server; as plain text, a "<" in it is shown and not read as markup.
    человек_->setTextFormat(Qt::PlainText);
    человек_->hide();
    колонка->addWidget(человек_);

    стопка_ = new QStackedWidget(this);
    auto* ряд = new QHBoxLayout(this);
    ряд->setContentsMargins(0, 0, 0, 0);
    ряд->setSpacing(0);
    ряд->addWidget(навигация);
    ряд->addWidget(стопка_, 1);

    if (я) {
        поставить_человека(*я);
    } else {
        // Asked in the background: an unreachable server must not hold the
        // window; any failure leaves the line hidden.
        auto c = клиент_;
        поток::в_потоке(
            this, [c] { return c.me(); }, [this](client::Я кто) { поставить_человека(кто); },
            [](std::exception_ptr) {});
    }

    // Comes last because it needs the stack and the filled кнопки_. An unknown key opens the first
    // section here, since nothing is shown yet.
    показать_раздел(раздел);
}

// Covers a window destroyed without done. The panels are children of the stack and are deleted
// later, by the base class destructor, so the pointers in панели_ still hold here.
ОкноАдминистратора::~ОкноАдминистратора() {
    остановить_панели();
}

// Prefers the name and falls back to the login, both trimmed: a name of two blanks with the login
// "user1" shows "user1". With both blank the line is hidden.
void ОкноАдминистратора::поставить_человека(const client::Я& я) {
    QString имя = QString::fromStdString(я.name).trimmed();
    if (имя.isEmpty()) {
        имя = QString::fromStdString(я.login).trimmed();
    }
    if (имя.isEmpty()) {
        человек_->hide();
        return;
    }
    человек_->setText(имя + QStringLiteral("\nадминистратор"));
    человек_->show();
}

QWidget* ОкноАдминистратора::панель(const QString& ключ) const {
    auto it = панели_.find(ключ);
    return it == панели_.end() ? nullptr : it->second;
}

QPushButton* ОкноАдминистратора::кнопка(const QString& ключ) const {
    auto it = кнопки_.find(ключ);
    return it == кнопки_.end() ? nullptr : it->second;
}

// The keys must match those in РАЗДЕЛЫ: one without a branch here gets the dictionary panel, as
// "словарь" itself does. The stack is the parent and so owns the panel.
ПанельРаздела* ОкноАдминистратора::сделать(const QString& ключ) {
    if (ключ == QStringLiteral("сводка")) {
        return new СводкаПанель(клиент_, стопка_);
    }
    if (ключ == QStringLiteral("сотрудники")) {
        return new СотрудникиПанель(клиент_, стопка_);
    }
    if (ключ == QStringLiteral("журнал")) {
        return new ЖурналПанель(клиент_, стопка_);
    }
    if (ключ == QStringLiteral("журналы_виджета")) {
        return new ЖурналыВиджетаПанель(клиент_, стопка_);
    }
    return new СловарьПанель(клиент_, стопка_);
}

void ОкноАдминистратора::показать_раздел(const QString& ключ_) {
    QString ключ = ключ_;
    if (!есть_раздел(ключ)) {
        if (!показан_.isEmpty()) {
            return;
        }
        ключ = QString::fromUtf8(РАЗДЕЛЫ[0].ключ);
    }
    // A reference to the map's slot, so the assignment below stores the new panel; operator[]
    // creates the slot as null on first use.
    ПанельРаздела*& панель = панели_[ключ];
    if (!панель) {
        панель = сделать(ключ);
        стопка_->addWidget(панель);
    }
    стопка_->setCurrentWidget(панель);
    показан_ = ключ;
    for (auto& [k, кнопка] : кнопки_) {
        кнопка->setProperty("sel", k == ключ);
        // Qt matches property selectors such as [sel="true"] when a widget is polished; without
        // this pair the buttons would keep their old colours.
        кнопка->style()->unpolish(кнопка);
        кнопка->style()->polish(кнопка);
        кнопка->update();
    }
}

void ОкноАдминистратора::остановить_панели() {
    for (auto& [k, панель] : панели_) {
        // A slot can be null if making its panel threw after the slot was created.
        if (панель) {
            панель->остановить();
        }
    }
}

// A dialog can be closed without being destroyed, so waiting for the destructor could leave the
// panels' timers running.
void ОкноАдминистратора::done(int result) {
    остановить_панели();
    окна::Окно::done(result);
}

}  // namespace nostrel::ui
