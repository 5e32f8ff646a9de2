#include "nostrel/ui/letter/otpravka.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace nostrel::ui::отправка {

namespace {

QString вместе(const std::vector<std::string>& кто) {
    QStringList out;
    for (const std::string& k : кто) {
        out << QString::fromStdString(k);
    }
    return out.join(QStringLiteral(", "));
}

}  // namespace

QString по_строкам(const QString& текст, int ширина) {
    QStringList строки;
    QString строка;
    for (const QString& слово : текст.split(u' ', Qt::SkipEmptyParts)) {
        if (строка.isEmpty()) {
            строка = слово;
        } else if (строка.size() + 1 + слово.size() <= ширина) {
            строка += u' ' + слово;
        } else {
            строки << строка;
            строка = слово;
        }
    }
    if (!строка.isEmpty()) {
        строки << строка;
    }
    return строки.join(u'\n');
}

QString отчёт(const client::Delivery& доставка) {
    QStringList строки;
    строки << QStringLiteral("Отправлено: ") +
                  (доставка.sent.empty() ? QStringLiteral("никому") : вместе(доставка.sent));
    if (!доставка.without_address.empty()) {
        строки << QStringLiteral("Без адреса, не ушло: ") + вместе(доставка.without_address);
    }
    if (!доставка.failed.empty()) {
        строки << QStringLiteral("Не доставлено: ") + вместе(доставка.failed);
    }
    return строки.join(u'\n');
}

КомуОтправить::КомуОтправить(QWidget* родитель, const QString& название)
    : Окно(родитель, QStringLiteral("Отправка")) {
    setMinimumWidth(460);
    auto* столбец = new QVBoxLayout(this);
    столбец->setSpacing(12);
    auto* заголовок = new QLabel(QStringLiteral("Кому отправить?"), this);
    заголовок->setObjectName(QStringLiteral("заголовок"));
    столбец->addWidget(заголовок);
    if (!название.trimmed().isEmpty()) {
        auto* встреча = new QLabel(this);
        встреча->setObjectName(QStringLiteral("когда"));
        встреча->setTextFormat(Qt::PlainText);
        встреча->setWordWrap(true);
        встреча->setText(QStringLiteral("«") + название + QStringLiteral("»"));
        столбец->addWidget(встреча);
    }
    for (const Кому& вариант : ВАРИАНТЫ) {
        const QString ключ = QString::fromUtf8(вариант.ключ);
        auto* кнопка = new QPushButton(QString::fromUtf8(вариант.надпись) + u'\n' +
                                           по_строкам(QString::fromUtf8(вариант.пояснение)),
                                       this);
        кнопка->setObjectName(QStringLiteral("вариант"));
        кнопка->setAutoDefault(false);
        if (ключ == QLatin1String(ВСЕМ)) {
            // The irreversible one is set off by a frame.
            кнопка->setProperty("primary", true);
        }
        connect(кнопка, &QPushButton::clicked, this, [this, ключ] {
            выбор = ключ;
            accept();
        });
        столбец->addWidget(кнопка);
        кнопки_ << кнопка;
    }
    auto* низ = new QHBoxLayout;
    низ->addStretch(1);
    отмена_ = new QPushButton(QStringLiteral("Отмена"), this);
    отмена_->setObjectName(QStringLiteral("ссылка"));
    отмена_->setAutoDefault(false);
    connect(отмена_, &QPushButton::clicked, this, &QDialog::reject);
    низ->addWidget(отмена_);
    столбец->addLayout(низ);
}

std::optional<QString> спросить_кому(QWidget* родитель, const QString& название) {
    КомуОтправить окно(родитель, название);
    if (окно.exec() != QDialog::Accepted || окно.выбор.isEmpty()) {
        return std::nullopt;
    }
    return окно.выбор;
}

void доложить(QWidget* родитель, const client::Delivery& доставка) {
    окна::сказать(родитель, QStringLiteral("Отправка"), отчёт(доставка));
}

}  // namespace nostrel::ui::отправка
