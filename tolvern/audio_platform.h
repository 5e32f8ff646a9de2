// The few system calls of the audio module that differ between platforms
// (audio_posix.cpp, audio_win.cpp). Internal to tolvern.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tolvern::audio::platform {

#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = ';';
#else
inline constexpr char PATH_SEPARATOR = ':';
#endif

// The running program's executable file; empty when unknown.
std::filesystem::path program_file();

// The process environment, UTF-8.
std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::string& value);

// Whether a program can be started from this file.
bool is_program(const std::filesystem::path& file);

// Whether two elements of PATH name the same folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Ties a started child process to this one, so that it ends when this process
// ends, however that happens (Windows: a job object that kills what it holds
// when its last handle closes). False when the system refused; nothing to do
// elsewhere.
bool end_with_this_process(long long pid);

}  // namespace tolvern::audio::platform
