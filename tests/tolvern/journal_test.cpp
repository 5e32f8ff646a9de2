/*
 * Checks the journal at three points: the text of one formatted line, the level filters as they
 * show in a file on disk, and the record written for a caught exception. The file test sets its
 * thresholds before it writes, closes the journal and then reads the file back.
 */
#include "tolvern/journal.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "tests/support/support.h"

using namespace tolvern::journal;
using testing_support::JournalCapture;
using testing_support::TempDir;

TEST(Journal, LineFormat) {
    std::string line = format_line(Level::Warning, "nostrel", "Привет");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WARNING nostrel: Привет)")))
        << line;
}

TEST(Journal, LevelsAndHttpThreshold) {
    TempDir dir;
    auto file = dir / "журнал.txt";
    testing_support::write_text(file, "старая строка\n");
    set_min_level(Level::Info);
    // The component's own threshold outranks the general Info one: an Info record passes for
    // "nostrel" and is dropped for HTTP, while an HTTP warning still gets through.
    set_component_level(HTTP, Level::Warning);
    open_file(file);
    debug("nostrel", "отладка");
    info("nostrel", "сведения");
    info(HTTP, "http сведения");
    warning(HTTP, "http предупреждение");
    error("capture", "ошибка");
    close_file();
    std::string text = testing_support::read_text(file);
    EXPECT_EQ(text.rfind("старая строка\n", 0), 0u) << "the journal is appended, not truncated";
    EXPECT_EQ(text.find("отладка"), std::string::npos);
    EXPECT_EQ(text.find("http сведения"), std::string::npos);
    EXPECT_NE(text.find(" INFO nostrel: сведения\n"), std::string::npos);
    EXPECT_NE(text.find(" WARNING http: http предупреждение\n"), std::string::npos);
    EXPECT_NE(text.find(" ERROR capture: ошибка\n"), std::string::npos);
}

TEST(Journal, ExceptionRecordCarriesTypeTextAndStack) {
    JournalCapture capture;
    try {
        throw std::runtime_error("всё сломалось");
    } catch (...) {
        // No exception is passed in, so the type and text checked below can only come from the one
        // being handled; the call has to stay inside the catch block.
        exception("nostrel", "Виджет упал");
    }
    std::string text = capture.text();
    EXPECT_NE(text.find(" ERROR nostrel: Виджет упал\n"), std::string::npos) << text;
    EXPECT_NE(text.find("std::runtime_error: всё сломалось"), std::string::npos) << text;
    EXPECT_NE(text.find("  #0 "), std::string::npos) << text;
}
