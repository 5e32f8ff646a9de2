// Start-up of the widget program.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>

namespace nostrel::ui {

// The program's entry: journal, then `run` on the records folder.
int main();

// Builds the application and runs the event loop; returns its exit code
// (0 when a running widget took the launch over).
int run(const std::filesystem::path& records);

// Names the application (names, window icon, desktop file / AppUserModelID).
void назваться();

// How start-up tells the person that it cannot go on (for example an
// unreadable settings file). Tests replace it.
using StartupErrorView = std::function<void(const QString& text)>;
void set_startup_error_view(StartupErrorView view);

}  // namespace nostrel::ui
