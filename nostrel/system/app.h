// The widget program's shell: journal, crash hook, paths of the profile.
#pragma once

#include <exception>
#include <filesystem>

namespace nostrel {

inline constexpr const char* ИМЯ = "Orvanta Rec";
inline constexpr const char* ORGANISATION = "Orvanta";
inline constexpr const char* APP_USER_MODEL_ID = "Orvanta.Rec";
inline constexpr const char* DESKTOP_FILE_NAME = "orvanta-rec";
// Component name of the shell in the journal.
inline constexpr const char* SHELL = "nostrel";

// The widget's version (a build setting).
const char* ВЕРСИЯ();

std::filesystem::path records_folder();  // profile folder / "Записи"
std::filesystem::path log_path();        // profile folder / "журнал.txt"

// The folder of the running program's executable.
std::filesystem::path executable_folder();

// Where an installation keeps the data files, under its prefix.
inline constexpr const char* INSTALLED_DATA = "share/orvanta-rec";

// The folder of the program's data files (icons, logo, sign-in page):
// "assets" beside the executable (a build folder), else the installation's
// INSTALLED_DATA beside the executable's folder, else (builds that keep it)
// the source folder.
std::filesystem::path assets_folder();

// Opens the journal file and standard error at INFO (the HTTP transport at
// WARNING) and installs the crash hook. Creates the profile folder.
void setup_logging();

// The crash hook: anything unhandled ends up here and is written at ERROR as
// "Виджет упал" with a stack trace. The handlers of std::terminate and of
// fatal signals call it too.
void report_crash(std::exception_ptr error = std::current_exception());
void install_crash_hook();

}  // namespace nostrel
