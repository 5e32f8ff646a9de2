// Starting the widget from the client ("orvanta-rec app launch").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nostrel::cli {

// The widget program's file name on this system.
#ifdef _WIN32
inline constexpr const char* WIDGET_PROGRAM = "orvanta-rec-widget.exe";
#else
inline constexpr const char* WIDGET_PROGRAM = "orvanta-rec-widget";
#endif

// The running client's own executable. Throws std::runtime_error.
std::filesystem::path own_program();

// Starts a program detached from this one (own session, no console, standard
// streams on the null device) and does not wait for it. Throws std::runtime_error.
void start_detached(const std::filesystem::path& program);

// The command line's words as UTF-8, without the program name.
std::vector<std::string> command_line_words(int argc, char** argv);

}  // namespace nostrel::cli
