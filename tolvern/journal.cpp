/*
 * Filters, formats and delivers log records. A record goes through write(), which drops it when
 * its level is too low, and otherwise builds the text once for the file, standard error and the
 * sinks. The settings and the open file sit in one State behind one mutex, held for the whole of
 * write(), so records from different threads do not interleave. The file's descriptor is mirrored
 * in an atomic for readers that take no lock.
 */
#include "tolvern/journal.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <typeinfo>
#include <vector>

#if defined(__GLIBC__) || defined(__APPLE__)
#include <cxxabi.h>
#include <execinfo.h>
#define ORVANTA_HAVE_BACKTRACE 1
#endif

namespace tolvern::journal {
namespace {

struct State {
    std::mutex mutex;
    std::FILE* file = nullptr;
    bool to_stderr = true;
    Level min_level = Level::Info;
    std::map<std::string, Level, std::less<>> component_levels{{std::string(HTTP), Level::Warning}};
    std::vector<std::pair<int, Sink>> sinks;
    int next_sink = 1;
};

State& state() {
    static State* s = new State();  // never destroyed: worker threads may log during exit
    return *s;
}

// The journal file's descriptor, for writers that may take no lock.
std::atomic<int> file_fd{-1};

int descriptor_of(std::FILE* f) {
#ifdef _WIN32
    return f ? _fileno(f) : -1;
#else
    return f ? fileno(f) : -1;
#endif
}

const char* level_name(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
    }
    return "INFO";
}

std::string demangle(const char* name) {
#ifdef ORVANTA_HAVE_BACKTRACE
    int status = 0;
    // With a null buffer the result is allocated with malloc, so it must be released with free. A
    // name that cannot be demangled, such as a plain C symbol, is returned unchanged below.
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && out) {
        std::string s(out);
        std::free(out);
        return s;
    }
#endif
    return name;
}

}  // namespace

std::string format_line(Level level, std::string_view component, std::string_view message) {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char msbuf[8];
    std::snprintf(msbuf, sizeof msbuf, ",%03d", static_cast<int>(ms));
    std::string line;
    // The fixed parts take up to 34 characters: 19 for date and time, 4 for ",123", 7 for
    // "WARNING" and 4 for the separators.
    line.reserve(48 + component.size() + message.size());
    line += stamp;
    line += msbuf;
    line += ' ';
    line += level_name(level);
    line += ' ';
    line += component;
    line += ": ";
    line += message;
    return line;
}

void write(Level level, std::string_view component, std::string_view message,
           std::string_view traceback) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Level min = s.min_level;
    if (auto it = s.component_levels.find(component); it != s.component_levels.end()) {
        // A component's level can raise the minimum but not lower it: with a general minimum of
        // INFO (20), "http" at WARNING (30) gives 30; with ERROR (40) it stays 40.
        if (it->second > min) {
            min = it->second;
        }
    }
    if (level < min) {
        return;
    }
    std::string text = format_line(level, component, message);
    text += '\n';
    if (!traceback.empty()) {
        text += traceback;
        if (text.back() != '\n') {
            text += '\n';
        }
    }
    if (s.file) {
        std::fwrite(text.data(), 1, text.size(), s.file);
        std::fflush(s.file);
    }
    if (s.to_stderr) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
    for (auto& [id, sink] : s.sinks) {
        // Sinks run with the mutex held, so a sink must not write to the journal or add or remove
        // sinks: that would lock the mutex twice on one thread.
        sink(text);
    }
}

std::string stack_trace(int skip) {
    std::string out;
#ifdef ORVANTA_HAVE_BACKTRACE
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    for (int i = skip; i < n; ++i) {
        std::string line = symbols ? symbols[i] : "?";
        // "binary(mangled+0x12) [0x...]": demangle the part in parentheses.
        auto open = line.find('(');
        auto plus = line.find('+', open == std::string::npos ? 0 : open);
        // In "app(_Z3foov+0x12)" the name becomes "foo()". A line without parentheses, or with
        // nothing before the plus as in "app(+0x12)", stays as it is.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            line = line.substr(0, open + 1) + demangle(mangled.c_str()) + line.substr(plus);
        }
        out += "  #" + std::to_string(i - skip) + " " + line + "\n";
    }
    // The array and its strings are one block, so a single free releases them all.
    std::free(symbols);
#else
    (void)skip;
    out = "  (стек недоступен)\n";
#endif
    return out;
}

std::string describe(std::exception_ptr error) {
    if (!error) {
        return "неизвестная ошибка";
    }
    try {
        // Rethrowing gives access to the object behind the pointer; typeid on the caught reference
        // then names its dynamic type, not just std::exception.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
#ifdef ORVANTA_HAVE_BACKTRACE
        if (auto* type = abi::__cxa_current_exception_type()) {
            return demangle(type->name());
        }
#endif
        return "неизвестное исключение";
    }
}

void exception(std::string_view component, std::string_view message, std::exception_ptr error) {
    // Skipping 2 frames leaves out stack_trace() and this function. The stack shows where the
    // exception is reported, not where it was thrown.
    std::string trace = "Стек вызовов:\n" + stack_trace(2) + describe(error) + "\n";
    write(Level::Error, component, message, trace);
}

void open_file(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* f = _wfopen(path.c_str(), L"ab");
#else
    std::FILE* f = std::fopen(path.c_str(), "ab");
#endif
    // Checked before the lock and the swap, so a failed open leaves the current journal in use.
    if (!f) {
        throw std::system_error(errno, std::generic_category(), "не удалось открыть журнал");
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Withdrawn before fclose, so a lock-free reader asking from here on does not get the number
    // of a file being closed.
    file_fd = -1;
    if (s.file) {
        std::fclose(s.file);
    }
    s.file = f;
    file_fd = descriptor_of(f);
}

int file_descriptor() noexcept {
    return file_fd.load();
}

void close_file() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    file_fd = -1;
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

void set_stderr(bool on) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.to_stderr = on;
}

void set_min_level(Level level) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.min_level = level;
}

void set_component_level(std::string_view component, Level level) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.component_levels[std::string(component)] = level;
}

int add_sink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    int id = s.next_sink++;
    s.sinks.emplace_back(id, std::move(sink));
    return id;
}

void remove_sink(int id) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Since write() calls sinks under the same mutex, a removed sink is neither running nor called
    // again once this returns. An unknown id removes nothing.
    std::erase_if(s.sinks, [id](const auto& p) { return p.first == id; });
}

}  // namespace tolvern::journal
