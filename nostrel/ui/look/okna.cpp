/*
 * Asks the user short modal questions and hands the answers back as plain values. Each public
 * asking function packs its arguments into a Вопрос and passes it to задать, which gives it to the
 * current answerer or, when that is empty, to показать. There the matching window is built on the
 * stack, run with exec() and read into an Ответ before it is destroyed. The functions that return
 * a row or a key check the Ответ once more against the variants they were given, because a
 * replaced answerer can return anything. The answerer is the one piece of state shared between
 * calls, and it has no lock.
 */
#include "nostrel/ui/look/okna.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "nostrel/ui/look/stil.h"

namespace nostrel::ui::окна {

namespace {

// Makes a button the window's main button. A button box may already have
// polished its buttons, so the new name is applied to the look at once.
void сделать_главной(QPushButton* кнопка) {
    кнопка->setObjectName(QStringLiteral("главная"));
    кнопка->style()->unpolish(кнопка);
    кнопка->style()->polish(кнопка);
}

// The sign of a small window, drawn again for its screen's pixel ratio
// whenever it is shown or moves to another screen.
class ЗнакОкна : public QLabel {
public:
    ЗнакОкна(const QString& глиф, QWidget* родитель) : QLabel(родитель), глиф_(глиф) {
        // The sign is 44 wide and left-aligned, so the fixed width of 52 keeps 8 pixels free on
        // its right, in addition to the row's spacing of 10.
        setFixedWidth(СТОРОНА_ЗНАКА + 8);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Drawn already here so that the label has its size when the window is first laid out; the
        // ratio known now may still differ from that of the final screen, which the Show event
        // corrects.
        обновить();
    }

protected:
    bool event(QEvent* e) override {
        // The native window that следить_за_экраном needs may not exist while the label is being
        // built, but it does by the time the label is shown.
        if (e->type() == QEvent::Show) {
            следить_за_экраном();
            обновить();
        }
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        if (e->type() == QEvent::DevicePixelRatioChange) {
            обновить();
        }
#endif
        return QLabel::event(e);
    }

private:
    void обновить() {
        const double ratio = devicePixelRatioF();
        // The stored ratio starts at 0, which no screen has, so the first call draws. Show, a
        // screen change and a ratio change may all arrive for one move; only the first that sees a
        // new ratio draws again.
        if (ratio != нарисовано_для_) {
            нарисовано_для_ = ratio;
            setPixmap(знак(глиф_, ratio));
        }
    }

    void следить_за_экраном() {
        QWindow* окно = window()->windowHandle();
        // Show comes each time the window is opened, so without this comparison every showing
        // would add one more connection. The stored pointer is only compared, and the connection
        // ends with the label because the label is its context.
        if (окно && окно != слежу_за_) {
            слежу_за_ = окно;
            QObject::connect(окно, &QWindow::screenChanged, this, [this] { обновить(); });
        }
    }

    QString глиф_;
    double нарисовано_для_ = 0;
    QWindow* слежу_за_ = nullptr;
};

// A label for text from outside: never markup, wrapped.
QLabel* простой_текст(const QString& текст, QWidget* родитель) {
    auto* надпись = new QLabel(родитель);
    // Left at its default, QLabel guesses whether a text is markup; with PlainText a text such as
    // "<b>" appears as typed.
    надпись->setTextFormat(Qt::PlainText);
    надпись->setText(текст);
    надпись->setWordWrap(true);
    return надпись;
}

// The row of the sign and the text.
QHBoxLayout* строка_со_знаком(const QString& глиф, QLabel* текст, QWidget* окно) {
    auto* строка = new QHBoxLayout;
    строка->setSpacing(10);
    строка->addWidget(new ЗнакОкна(глиф, окно), 0, Qt::AlignTop);
    строка->addWidget(текст, 1);
    return строка;
}

// Holds the single answerer, created empty on first use, which means the real windows. It is
// returned by reference so that заменить_ответчика can write to it.
Ответчик& ответчик() {
    static Ответчик текущий;
    return текущий;
}

}  // namespace

QPixmap знак(const QString& глиф, double ratio) {
    // Written as a negation so that NaN, which fails every comparison, also falls back to 1.0,
    // together with zero, negatives and 64 or more. This also bounds the size of the pixmap.
    if (!(ratio > 0 && ratio < 64)) {
        ratio = 1.0;
    }
    // Physical pixels, rounded up so that the square is not cut: a ratio of 1.5 gives 66, and 1.1
    // gives 48.4, so 49.
    const int сторона = static_cast<int>(std::ceil(СТОРОНА_ЗНАКА * ratio));
    QPixmap картинка(сторона, сторона);
    // A new pixmap has undefined contents, and the corners outside the rounded square are not
    // painted over.
    картинка.fill(Qt::transparent);
    // Set before the painter starts, so everything below is drawn in logical units, 44 to a side
    // at any ratio.
    картинка.setDevicePixelRatio(ratio);
    QPainter художник(&картинка);
    художник.setRenderHint(QPainter::Antialiasing);
    художник.setRenderHint(QPainter::TextAntialiasing);
    художник.setPen(Qt::NoPen);
    художник.setBrush(QColor(стиль::ПАЛИТРА.акцент));
    const QRectF квадрат(0, 0, СТОРОНА_ЗНАКА, СТОРОНА_ЗНАКА);
    художник.drawRoundedRect(квадрат, 8, 8);
    QFont шрифт = стиль::шрифт();
    шрифт.setPointSize(СТОРОНА_ЗНАКА / 2);
    шрифт.setWeight(QFont::DemiBold);
    художник.setFont(шрифт);
    // Text is drawn with the pen, which was switched off above to leave the square without an
    // outline.
    художник.setPen(Qt::white);
    художник.drawText(квадрат, Qt::AlignCenter, глиф);
    return картинка;
}

Окно::Окно(QWidget* родитель, const QString& заголовок) : QDialog(родитель) {
    if (!заголовок.isEmpty()) {
        setWindowTitle(заголовок);
    }
    стиль::оформить(this);
}

Подтверждение::Подтверждение(QWidget* родитель, const QString& заголовок, const QString& вопрос,
                             const QString& да)
    : Окно(родитель, заголовок) {
    setMinimumWidth(430);
    auto* столбец = new QVBoxLayout(this);
    столбец->addLayout(строка_со_знаком(QStringLiteral("?"), простой_текст(вопрос, this), this));
    auto* кнопки = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    да_ = кнопки->button(QDialogButtonBox::Ok);
    // The default argument covers only an omitted caption; this covers one passed empty, as in a
    // Вопрос whose да was not filled in.
    да_->setText(да.isEmpty() ? QStringLiteral("Да") : да);
    сделать_главной(да_);
    отмена_ = кнопки->button(QDialogButtonBox::Cancel);
    отмена_->setText(QStringLiteral("Отмена"));
    connect(кнопки, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(кнопки, &QDialogButtonBox::rejected, this, &QDialog::reject);
    столбец->addWidget(кнопки);
}

Выбор::Выбор(QWidget* родитель, const QString& заголовок, const QString& подпись,
             const QStringList& варианты)
    : Окно(родитель, заголовок) {
    setMinimumWidth(480);
    auto* столбец = new QVBoxLayout(this);
    столбец->addWidget(простой_текст(подпись, this));
    список_ = new QListWidget(this);
    стиль::без_рамки(список_);
    // Item texts are never markup.
    список_->addItems(варианты);
    if (!варианты.isEmpty()) {
        список_->setCurrentRow(0);
    }
    столбец->addWidget(список_);
    auto* кнопки = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    выбрать_ = кнопки->button(QDialogButtonBox::Ok);
    выбрать_->setText(QStringLiteral("Выбрать"));
    сделать_главной(выбрать_);
    // The first row was made current before currentRowChanged is connected below, so the starting
    // state is set by hand. With no variants the button stays disabled.
    выбрать_->setEnabled(!варианты.isEmpty());
    отмена_ = кнопки->button(QDialogButtonBox::Cancel);
    отмена_->setText(QStringLiteral("Отмена"));
    // Accepts only with a current row, so an accepted window has a valid номер().
    connect(кнопки, &QDialogButtonBox::accepted, this, [this] {
        if (номер() >= 0) {
            accept();
        }
    });
    connect(кнопки, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(список_, &QListWidget::currentRowChanged, выбрать_,
            [this](int row) { выбрать_->setEnabled(row >= 0); });
    connect(список_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The caller reads номер() after the window closes, so the clicked item has to be current
        // before accept().
        список_->setCurrentItem(item);
        accept();
    });
    столбец->addWidget(кнопки);
}

int Выбор::номер() const {
    return список_->currentRow();
}

Развилка::Развилка(QWidget* родитель, const QString& заголовок, const QString& вопрос,
                   const QList<Вариант>& варианты)
    : Окно(родитель, заголовок) {
    setMinimumWidth(460);
    auto* столбец = new QVBoxLayout(this);
    столбец->addLayout(строка_со_знаком(QStringLiteral("?"), простой_текст(вопрос, this), this));
    auto* низ = new QHBoxLayout;
    auto* отмена = new QPushButton(QStringLiteral("Отмена"), this);
    // Buttons in a dialog are auto-default, and a focused one would take Enter for itself. With
    // this off, here and on the variants, Enter goes to the last variant.
    отмена->setAutoDefault(false);
    connect(отмена, &QPushButton::clicked, this, &QDialog::reject);
    низ->addWidget(отмена);
    низ->addStretch(1);
    кнопки_.append(отмена);
    for (qsizetype i = 0; i < варианты.size(); ++i) {
        const Вариант& в = варианты[i];
        auto* кнопка = new QPushButton(в.надпись, this);
        кнопка->setAutoDefault(false);
        if (i == варианты.size() - 1) {
            сделать_главной(кнопка);
            кнопка->setDefault(true);
        }
        // The key is captured by value, and выбор is written only here, so it stays empty when the
        // window is cancelled or closed.
        connect(кнопка, &QPushButton::clicked, this, [this, ключ = в.ключ] {
            выбор = ключ;
            accept();
        });
        низ->addWidget(кнопка);
        кнопки_.append(кнопка);
    }
    столбец->addLayout(низ);
}

Сообщение::Сообщение(QWidget* родитель, const QString& заголовок, const QString& текст,
                     const QString& глиф)
    : Окно(родитель, заголовок) {
    setMinimumWidth(430);
    auto* столбец = new QVBoxLayout(this);
    QLabel* надпись = простой_текст(текст, this);
    надпись->setTextInteractionFlags(Qt::TextSelectableByMouse);
    столбец->addLayout(
        строка_со_знаком(глиф.isEmpty() ? QStringLiteral("i") : глиф, надпись, this));
    auto* кнопки = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    кнопка_ = кнопки->button(QDialogButtonBox::Ok);
    кнопка_->setText(QStringLiteral("Понятно"));
    сделать_главной(кнопка_);
    connect(кнопки, &QDialogButtonBox::accepted, this, &QDialog::accept);
    столбец->addWidget(кнопки);
}

Ответчик заменить_ответчика(Ответчик новый) {
    // A moved-from std::function has an unspecified value, so the assignment on the next line must
    // follow. Passing the returned answerer back in later restores the former state.
    Ответчик прежний = std::move(ответчик());
    ответчик() = std::move(новый);
    return прежний;
}

Ответ показать(const Вопрос& вопрос) {
    Ответ ответ;
    switch (вопрос.вид) {
        case Вид::сказать:
        case Вид::предупредить: {
            if (вопрос.своё_окно) {
                // The factory receives only the parent. When it returns null, the plain message
                // below is shown with the question's title and text instead.
                if (std::unique_ptr<QDialog> своё = вопрос.своё_окно(вопрос.родитель)) {
                    ответ.принят = своё->exec() == QDialog::Accepted;
                    break;
                }
            }
            Сообщение окно(вопрос.родитель, вопрос.заголовок, вопрос.текст,
                           вопрос.вид == Вид::сказать ? QStringLiteral("i") : QStringLiteral("!"));
            ответ.принят = окно.exec() == QDialog::Accepted;
            break;
        }
        case Вид::спросить: {
            Подтверждение окно(вопрос.родитель, вопрос.заголовок, вопрос.текст, вопрос.да);
            ответ.принят = окно.exec() == QDialog::Accepted;
            break;
        }
        case Вид::выбрать: {
            Выбор окно(вопрос.родитель, вопрос.заголовок, вопрос.текст, вопрос.варианты);
            ответ.принят = окно.exec() == QDialog::Accepted;
            // Read after a cancel too, when it still names the highlighted row, so номер means a
            // choice only together with принят.
            ответ.номер = окно.номер();
            break;
        }
        case Вид::развилка: {
            Развилка окно(вопрос.родитель, вопрос.заголовок, вопрос.текст, вопрос.развилка_из);
            ответ.принят = окно.exec() == QDialog::Accepted;
            ответ.ключ = окно.выбор;
            break;
        }
    }
    return ответ;
}

namespace {

// An answerer may itself call показать to bring up the real window: показать does not come back
// through here, so this cannot loop.
Ответ задать(Вопрос вопрос) {
    // A copy: the answerer may put another one in place while it answers.
    Ответчик кто = ответчик();
    return кто ? кто(вопрос) : показать(вопрос);
}

}  // namespace

void сказать(QWidget* родитель, const QString& заголовок, const QString& текст) {
    // The answer is dropped: closing a message with its button or with Escape makes no difference
    // to the caller.
    задать({.вид = Вид::сказать, .родитель = родитель, .заголовок = заголовок, .текст = текст});
}

void сказать(QWidget* родитель, const QString& заголовок, const QString& текст,
             const СвоёОкно& окно) {
    задать({.вид = Вид::сказать,
            .родитель = родитель,
            .заголовок = заголовок,
            .текст = текст,
            .своё_окно = окно});
}

void предупредить(QWidget* родитель, const QString& заголовок, const QString& текст) {
    задать(
        {.вид = Вид::предупредить, .родитель = родитель, .заголовок = заголовок, .текст = текст});
}

bool спросить(QWidget* родитель, const QString& заголовок, const QString& вопрос,
              const QString& да) {
    return задать({.вид = Вид::спросить,
                   .родитель = родитель,
                   .заголовок = заголовок,
                   .текст = вопрос,
                   .да = да})
        .принят;
}

std::optional<int> выбрать(QWidget* родитель, const QString& заголовок, const QString& подпись,
                           const QStringList& варианты) {
    Ответ ответ = задать({.вид = Вид::выбрать,
                          .родитель = родитель,
                          .заголовок = заголовок,
                          .текст = подпись,
                          .варианты = варианты});
    // With three variants, rows 0 to 2 pass, while 3 or -1 gives nothing. An answerer that sets
    // only принят leaves номер at -1 and so also counts as no choice.
    if (!ответ.принят || ответ.номер < 0 || ответ.номер >= варианты.size()) {
        return std::nullopt;
    }
    return ответ.номер;
}

std::optional<QString> развилка(QWidget* родитель, const QString& заголовок, const QString& вопрос,
                                const QList<Вариант>& варианты) {
    Ответ ответ = задать({.вид = Вид::развилка,
                          .родитель = родитель,
                          .заголовок = заголовок,
                          .текст = вопрос,
                          .развилка_из = варианты});
    if (!ответ.принят) {
        return std::nullopt;
    }
    // Only a key from the given variants is returned. Keys should differ within one fork: two
    // variants with the same key give the caller the same answer.
    for (const Вариант& в : варианты) {
        if (в.ключ == ответ.ключ) {
            return ответ.ключ;
        }
    }
    return std::nullopt;
}

}  // namespace nostrel::ui::окна
