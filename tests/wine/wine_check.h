// The checks of a Windows test program run under Wine (GoogleTest is not
// built for MinGW here): WINE_TEST(Name) { ... } with CHECK(condition) and
// CHECK_EQ(a, b), which record a failure and go on. run_wine_tests() runs
// every test (or those named on the command line), prints each failure and
// the closing line "N passed, N failed", and returns the exit code. The test
// on the Linux side runs the program in a Wine prefix and reads that line.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testing_wine {

struct Case {
    const char* name;
    std::function<void()> body;
};

inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

inline int& failures_of_current() {
    static int n = 0;
    return n;
}

struct Registration {
    Registration(const char* name, std::function<void()> body) {
        cases().push_back({name, std::move(body)});
    }
};

inline void fail(const char* file, int line, const std::string& what) {
    ++failures_of_current();
    std::printf("%s:%d: %s\n", file, line, what.c_str());
    std::fflush(stdout);
}

template <typename A, typename B>
void check_equal(const A& a, const B& b, const char* text, const char* file, int line) {
    if (!(a == b)) {
        std::ostringstream s;
        s << text << ": " << a << " != " << b;
        fail(file, line, s.str());
    }
}

inline int run_wine_tests(int argc, wchar_t** argv) {
    int passed = 0;
    int failed = 0;
    for (const Case& c : cases()) {
        bool wanted = argc < 2;
        for (int i = 1; i < argc; ++i) {
            std::string arg;
            for (const wchar_t* p = argv[i]; *p; ++p) {
                arg.push_back(static_cast<char>(*p));
            }
            wanted = wanted || arg == c.name;
        }
        if (!wanted) {
            continue;
        }
        failures_of_current() = 0;
        try {
            c.body();
        } catch (const std::exception& e) {
            fail(c.name, 0, std::string("exception: ") + e.what());
        } catch (...) {
            fail(c.name, 0, "unknown exception");
        }
        const bool ok = failures_of_current() == 0;
        std::printf("%s %s\n", ok ? "[ok]" : "[failed]", c.name);
        (ok ? passed : failed) += 1;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace testing_wine

#define WINE_TEST(name)                                                         \
    static void name();                                                         \
    static const ::testing_wine::Registration name##_registration(#name, name); \
    static void name()

#define CHECK(condition)                                                       \
    do {                                                                       \
        if (!(condition)) {                                                    \
            ::testing_wine::fail(__FILE__, __LINE__, "CHECK(" #condition ")"); \
        }                                                                      \
    } while (0)

#define CHECK_EQ(a, b) ::testing_wine::check_equal((a), (b), #a " == " #b, __FILE__, __LINE__)
