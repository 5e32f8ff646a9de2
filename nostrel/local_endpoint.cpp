#include "nostrel/local_endpoint.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nostrel {

#ifndef _WIN32
namespace {

// A folder owned by us and closed to everybody else.
bool is_private_dir(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace
#endif

QString private_runtime_dir() {
#ifdef _WIN32
    return {};
#else
    QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && xdg.startsWith('/') && is_private_dir(xdg)) {
        return QString::fromLocal8Bit(xdg);
    }
    QByteArray fallback = QDir::tempPath().toLocal8Bit() + "/orvanta-rec-" +
                          QByteArray::number(static_cast<qulonglong>(::getuid()));
    if (::mkdir(fallback.constData(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("не удалось создать личную папку для локальных соединений");
    }
    if (!is_private_dir(fallback)) {
        throw std::runtime_error("личная папка для локальных соединений занята другим");
    }
    return QString::fromLocal8Bit(fallback);
#endif
}

QString local_endpoint(const QString& name) {
#ifdef _WIN32
    return name;
#else
    if (name.contains(QLatin1Char('/'))) {
        return name;
    }
    return private_runtime_dir() + QLatin1Char('/') + name;
#endif
}

}  // namespace nostrel
