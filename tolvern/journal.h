// The program's journal: one line per record, to a file and to standard error.
//
//   2026-12-15 09:30:00,123 INFO nostrel: Виджет запущен, ...
//
// Records below the minimum level (INFO) are dropped; a component can have a
// higher minimum of its own (the HTTP transport logs under "http" at WARNING).
// Each record is written whole, from any thread.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tolvern::journal {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// Component name of the HTTP transport; its records below WARNING are dropped.
inline constexpr std::string_view HTTP = "http";

void write(Level level, std::string_view component, std::string_view message,
           std::string_view traceback = {});

inline void debug(std::string_view c, std::string_view m) {
    write(Level::Debug, c, m);
}
inline void info(std::string_view c, std::string_view m) {
    write(Level::Info, c, m);
}
inline void warning(std::string_view c, std::string_view m) {
    write(Level::Warning, c, m);
}
inline void error(std::string_view c, std::string_view m) {
    write(Level::Error, c, m);
}

// An ERROR record with the exception's type, text and a stack trace.
void exception(std::string_view component, std::string_view message,
               std::exception_ptr error = std::current_exception());

// The stack of the calling thread, one frame a line, innermost first.
std::string stack_trace(int skip = 1);

// Type and text of an exception, e.g. "std::runtime_error: boom".
std::string describe(std::exception_ptr error);

// Appends to this file from now on (UTF-8). Throws std::system_error.
void open_file(const std::filesystem::path& path);
void close_file();
// The open journal file's descriptor, or -1. Takes no lock and allocates
// nothing: a fatal-signal handler may call it.
int file_descriptor() noexcept;
void set_stderr(bool on);
void set_min_level(Level level);
void set_component_level(std::string_view component, Level level);

// The formatted line of a record, without a newline (exposed for tests).
std::string format_line(Level level, std::string_view component, std::string_view message);

// Extra receivers of every written line (with traceback lines), for tests and
// the diagnostics window. Returns an id for remove_sink.
using Sink = std::function<void(const std::string& text)>;
int add_sink(Sink sink);
void remove_sink(int id);

}  // namespace tolvern::journal
