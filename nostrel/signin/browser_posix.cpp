#include <QProcess>
#include <QString>
#include <QStringList>

#include "nostrel/signin/browser.h"

namespace nostrel::browser {

bool open(const std::string& url) {
#ifdef __APPLE__
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    // The address is one argument of the opener; no shell reads it.
    return QProcess::startDetached(opener, QStringList{QString::fromStdString(url)});
}

}  // namespace nostrel::browser
