// Where a Qt local socket name lives.
//
// On Windows a name is a named pipe and stays as it is. On Linux and macOS a
// relative name would land in the shared temporary folder, where another user
// could take it first; it is placed in the user's own runtime folder instead
// ($XDG_RUNTIME_DIR, or a private folder of the user's that is created with
// mode 0700). A name holding "/" is used as it is.
#pragma once

#include <QString>

#include "nostrel/wire/local_endpoint_path.h"

namespace nostrel {

// Both are the Qt forms of nostrel/wire/local_endpoint_path.h.

// The full name to hand to QLocalServer::listen and QLocalSocket::connectToServer.
// Throws std::runtime_error when no private folder can be had.
QString local_endpoint(const QString& name);

// The private per-user folder used for relative names (not on Windows).
QString private_runtime_dir();

}  // namespace nostrel
