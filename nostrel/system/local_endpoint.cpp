/*
 * Wraps the plain path functions for Qt, converting names and paths through the local 8-bit
 * encoding.
 */
#include "nostrel/system/local_endpoint.h"

namespace nostrel {

QString private_runtime_dir() {
    return QString::fromLocal8Bit(private_runtime_path());
}

QString local_endpoint(const QString& name) {
#ifdef _WIN32
    return name;
#else
    return QString::fromLocal8Bit(local_endpoint_path(name.toLocal8Bit().toStdString()));
#endif
}

}  // namespace nostrel
