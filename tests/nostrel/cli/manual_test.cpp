// The completion and the manual page follow the command table: bash itself
// completes every command word and every option from the generated script.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "nostrel/cli/manual.h"
#include "tests/support/support.h"

using namespace nostrel::cli;

namespace {

// The words bash offers for the command line `typed` (the last word being
// completed) with the generated script loaded.
std::set<std::string> offered(const std::filesystem::path& script, const Words& typed) {
    // The program's own name fills COMP_WORDS[0], so typed.size() is the index of the last typed
    // word: {"letter", "send"} makes three elements and COMP_CWORD=2.
    std::string words = "orvanta-rec";
    for (const std::string& w : typed) {
        words += " \"" + w + "\"";  // inside the single-quoted script
    }
    // The single quotes keep the outer shell from expanding "$0" and COMPREPLY, which bash has to
    // do itself. The script path follows the quoted text and so becomes "$0". A typed word must
    // not contain a single quote, or it would end the quoting early.
    const std::string command = "bash -c 'source \"$0\"; COMP_WORDS=(" + words +
                                "); COMP_CWORD=" + std::to_string(typed.size()) +
                                "; _orvanta_rec; printf \"%s\\n\" \"${COMPREPLY[@]}\"' \"" +
                                script.string() + "\"";
    std::set<std::string> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) {
        return out;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string word(line);
        // fgets keeps the newline, so it is cut off here. With an empty COMPREPLY printf still
        // prints one bare newline, and the set then holds one empty string.
        while (!word.empty() && word.back() == '\n') {
            word.pop_back();
        }
        out.insert(word);
    }
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(Completion, OffersEveryCommandAndItsOptions) {
    testing_support::TempDir dir;
    const auto script = dir / "orvanta-rec";
    testing_support::write_text(script, bash_completion());

    const std::set<std::string> first = offered(script, {""});
    EXPECT_TRUE(first.count("--version") && first.count("version")) << first.size();
    for (const auto& [words, spec] : SPECS()) {
        SCOPED_TRACE(spec.action);
        EXPECT_TRUE(first.count(words[0]));
        if (words.size() > 1) {
            EXPECT_TRUE(offered(script, {words[0], ""}).count(words[1]));
        }
        // Options are asked for behind the complete command, which is one or two words long, with
        // an empty word as the one being completed.
        Words after = words;
        after.push_back("");
        const std::set<std::string> options = offered(script, after);
        for (const Option& o : spec.options) {
            EXPECT_TRUE(options.count(o.flag)) << o.flag;
        }
        for (const Option& o : COMMON_OPTIONS()) {
            EXPECT_TRUE(options.count(o.flag)) << o.flag;
        }
    }
    // The internal command is never offered; a prefix narrows the choice.
    EXPECT_FALSE(offered(script, {"app", ""}).count("quit"));
    // Whole sets are compared here, so an extra offer fails the test as well as a missing one.
    EXPECT_EQ(offered(script, {"letter", "send"}), (std::set<std::string>{"send", "send-preview"}));
    EXPECT_EQ(offered(script, {"letter", "send", "--al"}),
              (std::set<std::string>{"--allow-unresolved"}));
}

TEST(ManualPage, DescribesEveryCommandAndOption) {
    const std::string page = manual_page("1.2.3");
    // A search backwards from position 0 can match only at the very start, so the result 0 means
    // that the page begins with this heading.
    EXPECT_EQ(page.rfind(".TH ORVANTA\\-REC 1 ", 0), 0u);
    EXPECT_NE(page.find("Orvanta Rec 1.2.3"), std::string::npos);
    // The page writes a hyphen as "\-", so "--json" has to be looked up as "\-\-json".
    auto roff = [](std::string text) {
        std::string out;
        for (char c : text) {
            out += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        return out;
    };
    for (const auto& [words, spec] : SPECS()) {
        std::string name = words[0] + (words.size() > 1 ? " " + words[1] : "");
        EXPECT_NE(page.find(".B " + roff(name)), std::string::npos) << name;
        EXPECT_FALSE(command_summary(words).empty()) << name;
        for (const Option& o : spec.options) {
            EXPECT_NE(page.find(roff(o.flag)), std::string::npos) << o.flag;
            EXPECT_FALSE(option_summary(o.flag).empty()) << o.flag;
        }
    }
    // The name has no hyphen, so the plain text is also what the page would hold.
    EXPECT_EQ(page.find("app quit"), std::string::npos);
}
