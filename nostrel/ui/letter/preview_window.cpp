#include "nostrel/ui/letter/preview_window.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "nostrel/ui/letter/otpravka.h"
#include "nostrel/ui/look/na_servere.h"
#include "nostrel/ui/look/okna.h"
#include "nostrel/ui/look/stil.h"

namespace nostrel::ui {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* простая_надпись(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

QString participants_line(const tolvern::Json& participants) {
    QStringList люди;
    if (participants.is_array()) {
        for (const tolvern::Json& p : participants) {
            if (!p.is_object()) {
                continue;
            }
            const QString имя = q(client::read::text(p, "name")).trimmed();
            const QString адрес = q(client::read::text(p, "email")).trimmed();
            люди << (адрес.isEmpty() ? имя + QStringLiteral(" (без адреса)")
                                     : имя + QStringLiteral(" <") + адрес + u'>');
        }
    }
    return QStringLiteral("Участники: ") +
           (люди.isEmpty() ? QStringLiteral("не определены") : люди.join(QStringLiteral(", ")));
}

PreviewWindow::PreviewWindow(client::Client клиент, long long номер, QWidget* parent)
    : QDialog(parent), client_(std::move(клиент)), id_(номер) {
    setWindowTitle(QStringLiteral("Письмо с саммари"));
    resize(760, 640);
    стиль::оформить(this);

    const tolvern::Json details = client_.meeting(id_);
    const tolvern::Json& meeting = client::read::object(details);

    view_ = new QTextEdit(this);
    // Loaded before the view takes the document: loading into a document on
    // view would carry the view's cursor along to the end of the letter, and
    // the window would open at the signature.
    auto* документ = пометки::документ_письма(view_);
    письмо::загрузить(*документ, q(client::read::text(meeting, "letter")));
    view_->setDocument(документ);
    new пометки::Подсветка(документ);
    _ловить_двойной_щелчок();

    participants_ = простая_надпись(this);
    participants_->setObjectName(QStringLiteral("когда"));
    auto it = meeting.find("participants");
    participants_->setText(participants_line(it == meeting.end() ? tolvern::Json() : *it));
    // A meeting of a hundred people must not squeeze the letter: the line
    // takes at most a few lines of height and scrolls beyond them.
    participants_area_ = new QScrollArea(this);
    participants_area_->setObjectName(QStringLiteral("участники"));
    participants_area_->setFrameShape(QFrame::NoFrame);
    participants_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    participants_area_->setWidgetResizable(true);
    participants_area_->setWidget(participants_);
    // The area fills its page and its view by default: the style's text
    // colour stands on the window's own background only.
    participants_->setAutoFillBackground(false);
    participants_area_->viewport()->setAutoFillBackground(false);

    banner_ = new QFrame(this);
    banner_->setObjectName(QStringLiteral("плашка"));
    auto* banner_row = new QVBoxLayout(banner_);
    banner_text_ = простая_надпись(banner_);
    banner_row->addWidget(banner_text_);

    save_ = new QPushButton(QStringLiteral("Сохранить и закрыть"), this);
    to_self_ = new QPushButton(QStringLiteral("Отправить себе"), this);
    to_all_ = new QPushButton(QStringLiteral("Отправить всем"), this);
    to_all_->setObjectName(QStringLiteral("главная"));
    for (QPushButton* b : {save_, to_self_, to_all_}) {
        b->setAutoDefault(false);
    }
    connect(save_, &QPushButton::clicked, this, [this] {
        if (save()) {
            accept();
        }
    });
    connect(to_self_, &QPushButton::clicked, this,
            [this] { send(QString::fromUtf8(отправка::СЕБЕ)); });
    connect(to_all_, &QPushButton::clicked, this,
            [this] { send(QString::fromUtf8(отправка::ВСЕМ)); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_);
    buttons->addStretch(1);
    buttons->addWidget(to_self_);
    buttons->addWidget(to_all_);

    auto* column = new QVBoxLayout(this);
    column->addWidget(participants_area_);
    column->addWidget(banner_);
    column->addWidget(view_, 1);
    column->addLayout(buttons);

    connect(view_, &QTextEdit::textChanged, this, [this] { обновить_плашку(); });
    обновить_плашку();
    подогнать_участников();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    подогнать_участников();
}

void PreviewWindow::подогнать_участников() {
    // As tall as the line's text, up to УЧАСТНИКИ_СТРОК lines.
    const QFontMetrics metrics(participants_->font());
    // The area's own width: its view is laid out only when it is shown.
    const int ширина = std::max(1, participants_area_->width());
    const int нужно = participants_->heightForWidth(ширина);
    const int предел = metrics.lineSpacing() * УЧАСТНИКИ_СТРОК + 2;
    participants_area_->setFixedHeight(std::clamp(нужно, metrics.lineSpacing(), предел));
}

void PreviewWindow::обновить_плашку() {
    const QString текст = пометки::текст_плашки(пометки::найти(view_->toPlainText()).size());
    banner_text_->setText(текст);
    banner_->setVisible(!текст.isEmpty());
}

bool PreviewWindow::save() {
    return окна::на_сервере(
        this, QStringLiteral("Письмо"),
        [&] {
            client_.save_letter(id_, письмо::html_для_сохранения(*view_->document()).toStdString());
            view_->document()->setModified(false);
        },
        true);
}

void PreviewWindow::send(const QString& кому) {
    if (!_подтвердить_пометки(view_->toPlainText())) {
        return;
    }
    // The letter that goes out is always the one on the screen.
    if (!save()) {
        return;
    }
    client::Delivery доставка;
    // An answer that cannot be read is told the same way, though the server
    // took the request and the letter may have gone all the same.
    if (!окна::на_сервере(
            this, QStringLiteral("Отправка"),
            [&] { доставка = client_.send_letter(id_, кому.toStdString()); }, true)) {
        return;
    }
    отправка::доложить(this, доставка);
    accept();
}

void PreviewWindow::reject() {
    if (view_->document()->isModified() && !save()) {
        // The warning said why; losing the edits is the employee's choice.
        if (!окна::спросить(this, QStringLiteral("Письмо"),
                            QStringLiteral("Правки не сохранились. Закрыть окно без них?"),
                            QStringLiteral("Закрыть"))) {
            return;
        }
    }
    QDialog::reject();
}

void PreviewWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    подогнать_участников();
    raise();
    activateWindow();
}

}  // namespace nostrel::ui
