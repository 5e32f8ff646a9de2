// A style that puts the stock icons on dialog buttons, as the desktop themes
// of Linux do (the offscreen platform does not): installed for a scope, the
// previous style back afterwards.
#pragma once

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>

namespace testing_support {

class StockIconsOnButtons {
public:
    StockIconsOnButtons() : previous_(QApplication::style()->name()) {
        QApplication::setStyle(new Style(QStyleFactory::create(previous_)));
    }
    ~StockIconsOnButtons() { QApplication::setStyle(QStyleFactory::create(previous_)); }
    StockIconsOnButtons(const StockIconsOnButtons&) = delete;
    StockIconsOnButtons& operator=(const StockIconsOnButtons&) = delete;

private:
    class Style : public QProxyStyle {
    public:
        using QProxyStyle::QProxyStyle;
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override {
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
                return 1;
            }
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };

    QString previous_;
};

}  // namespace testing_support
