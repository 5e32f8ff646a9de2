/*
 * Checks SharedLibrary against the real zlib: candidate names are tried until one loads, and a
 * failed load or function lookup throws LibraryMissing with a text that tells what was sought.
 */
#include "tolvern/shared_library.h"

#include <gtest/gtest.h>

#include <string>

using tolvern::LibraryMissing;
using tolvern::SharedLibrary;

TEST(SharedLibrary, TakesTheFirstNameFoundAndCallsItsFunctions) {
    const SharedLibrary lib({"liborvanta-none.so.9", "libz.so.1"});
    EXPECT_EQ(lib.name(), "libz.so.1");
    using Version = const char* (*)();
    const std::string version = lib.function<Version>("zlibVersion")();
    EXPECT_FALSE(version.empty());
}

TEST(SharedLibrary, NamesWhatIsMissing) {
    try {
        [[maybe_unused]] const SharedLibrary lib({"liborvanta-none.so.9", "liborvanta-none.so.8"});
        FAIL() << "no such library";
    } catch (const LibraryMissing& e) {
        const std::string text = e.what();
        // The text must list the tried names in the order given, joined by a comma and a space.
        EXPECT_NE(text.find("liborvanta-none.so.9, liborvanta-none.so.8"), std::string::npos)
            << text;
    }
    const SharedLibrary lib({"libz.so.1"});
    try {
        // The lookup itself has to throw; its result is not called here.
        lib.function<void (*)()>("orvanta_no_such_function");
        FAIL() << "no such function";
    } catch (const LibraryMissing& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("libz.so.1"), std::string::npos) << text;
        EXPECT_NE(text.find("orvanta_no_such_function"), std::string::npos) << text;
    }
}
