// The sign-in window: the sign-in panel on its own, at first start without
// onboarding and, as "Войдите снова", whenever the session has ended.
#pragma once

#include <QDialog>
#include <QString>

#ifndef Q_MOC_RUN
#include "nostrel/system/settings.h"
#endif

namespace nostrel::ui {

class SigninPanel;

// ОкноВхода (signal вошли → signedIn). Accepted after a sign-in, rejected on
// "Не сейчас"; however it ends, its sign-in is stopped.
class SigninWindow : public QDialog {
    Q_OBJECT

public:
#ifndef Q_MOC_RUN
    SigninWindow(const Settings& settings, bool повторный = false, const QString& причина = {},
                 int в_очереди = 0, QWidget* parent = nullptr);
#endif

    SigninPanel* панель() const {
        return panel_;
    }

    void done(int result) override;

signals:
    void signedIn();

private:
    SigninPanel* panel_;
};

}  // namespace nostrel::ui
