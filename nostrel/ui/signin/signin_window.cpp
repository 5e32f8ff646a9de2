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
    setMinimumSize(520, 680);
    resize(540, 700);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(40, 40, 40, 40);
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
