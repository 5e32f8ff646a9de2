#include "nostrel/ui/signin/signin_window.h"

#include <QVBoxLayout>

#include "nostrel/ui/look/stil.h"
#include "nostrel/ui/signin/signin_panel.h"

namespace nostrel::ui {

SigninWindow::SigninWindow(const Settings& settings, bool повторный, const QString& причина,
                           int в_очереди, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Orvanta Rec"));
    стиль::оформить(this);
    // The card has a fixed width: the window is never narrower than the card
    // and its margins, or the card's right border would be cut off.
    constexpr int ПОЛЯ = 40;
    constexpr int ШИРИНА = SigninPanel::ШИРИНА + 2 * ПОЛЯ;
    setMinimumSize(ШИРИНА, 680);
    resize(ШИРИНА + 10, 700);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(ПОЛЯ, ПОЛЯ, ПОЛЯ, ПОЛЯ);
    panel_ = new SigninPanel(settings, повторный, причина, в_очереди, this);
    box->addWidget(panel_);
    connect(panel_, &SigninPanel::signedIn, this, [this] {
        emit signedIn();
        accept();
    });
    connect(panel_, &SigninPanel::later, this, &QDialog::reject);
}

void SigninWindow::done(int result) {
    // Escape, the frame, "Не сейчас" and a sign-in all end here; the
    // loopback listener must not outlive the window.
    panel_->остановить();
    QDialog::done(result);
}

}  // namespace nostrel::ui
