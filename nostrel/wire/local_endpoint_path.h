// The Qt-free core of nostrel/system/local_endpoint.h, for code that runs without Qt
// (the command-line client), so that it finds the same socket as the widget.
// Names and folders are bytes in the file system's encoding (UTF-8 on our systems).
#pragma once

#include <string>

namespace nostrel {

// A relative name placed in the private runtime folder; "/" names unchanged;
// on Windows every name unchanged. Throws std::runtime_error.
std::string local_endpoint_path(const std::string& name);

// $XDG_RUNTIME_DIR when it is ours and closed to others, else a 0700 folder
// of ours in the temporary folder (empty on Windows). Throws std::runtime_error.
std::string private_runtime_path();

}  // namespace nostrel
