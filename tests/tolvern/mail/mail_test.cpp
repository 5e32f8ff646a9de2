/*
 * Pins down which mail addresses are accepted, the exact refusal texts, and the letter signature
 * in its plain and HTML forms. The address tests turn the thrown refusal into a string, so one
 * table can hold accepted and refused input side by side. The signature tests swap the logo file,
 * a setting that outlives a single test, and the fixture puts the default path back after each of
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "tolvern/build_config.h"
#include "tolvern/pochta_sammari.h"
#include "tolvern/podpis.h"

using namespace tolvern;
using ::testing::StartsWith;
using testing_support::TempDir;

namespace {

// Gives the refusal's text, or "(accepted)" when nothing is thrown. An exception of another type
// is not caught here and fails the test.
std::string refusal(const std::string& address) {
    try {
        почта_саммари::нормализовать(address);
    } catch (const почта_саммари::ПочтаНеПодходит& e) {
        return e.what();
    }
    return "(accepted)";
}

std::string upper_ascii(std::string s) {
    for (char& c : s) {
        // Shifts only the bytes 'a' to 'z', so digits, dots and hyphens in a domain stay as they
        // are.
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return s;
}

}  // namespace

TEST(MailPolicy, DomainsComeFromTheBuildInTheirOrder) {
    std::string joined;
    for (const auto& d : почта_саммари::ДОМЕНЫ) {
        // The separator goes before each item except the first, so the result has no trailing ";"
        // and can be compared with the build setting as a whole.
        joined += (joined.empty() ? "" : ";") + d;
    }
    EXPECT_EQ(joined, build::MAIL_DOMAINS);
    EXPECT_EQ(почта_саммари::список_доменов({"a.test", "b.test", "c.test", "d.test"}),
              "a.test, b.test, c.test и d.test");
    EXPECT_EQ(почта_саммари::список_доменов({"a.test", "b.test"}), "a.test и b.test");
    EXPECT_EQ(почта_саммари::список_доменов({"a.test"}), "a.test");
}

TEST(MailPolicy, AcceptsTheAgencysAddressesTrimmedAndInLowerCase) {
    for (const std::string& domain : почта_саммари::ДОМЕНЫ) {
        EXPECT_EQ(почта_саммари::нормализовать("  Anna.Ivanova@" + upper_ascii(domain) + "\t\r\n"),
                  "anna.ivanova@" + domain);
        EXPECT_TRUE(почта_саммари::подходит("a@" + domain));
    }
}

TEST(MailPolicy, RefusalTexts) {
    // front() needs at least one configured domain; the rows below are built from it.
    const std::string d = почта_саммари::ДОМЕНЫ.front();
    const std::string not_address =
        std::string("Это не похоже на адрес. Пример: ") + build::MAIL_EXAMPLE + ".";
    auto wrong_domain = [](const std::string& domain) {
        return "Адрес @" + domain + " не подходит. Подходят только " +
               почта_саммари::список_доменов() + ".";
    };
    // Blanks, a no-break space included, are trimmed at the ends but refused inside: a trailing
    // "\r" is accepted, while a line break in the middle is not, even if the text after it ends in
    // the right domain. The domain must match whole, so neither a subdomain nor a longer name that
    // merely starts with it passes, and the message quotes it in lower case.
    const std::pair<std::string, std::string> cases[] = {
        {"", "Введите адрес почты."},
        {"  \t\u00a0 ", "Введите адрес почты."},
        {"ivanova@sub." + d, wrong_domain("sub." + d)},
        {"ivanova@GMAIL.com", wrong_domain("gmail.com")},
        {"ivanova@" + d + ".evil.test", wrong_domain(d + ".evil.test")},
        {"iva nova@" + d, not_address},
        {"iva,nova@" + d, not_address},
        {"iva;nova@" + d, not_address},
        {"ivanova@@" + d, not_address},
        {"a@b@" + d, not_address},
        {"@" + d, not_address},
        {"ivanova@", not_address},
        {"ivanova", not_address},
        {"ivanova\u00a0x@" + d, not_address},
        {"ivanova@" + d + "\r\nBcc: all@" + d, not_address},
        {"iva\nnova@" + d, not_address},
        {"ivanova@" + d + "\r", "(accepted)"},
    };
    for (const auto& [address, text] : cases) {
        EXPECT_EQ(refusal(address), text) << address;
        // The yes/no check must agree with the throwing one on every row.
        EXPECT_EQ(почта_саммари::подходит(address), text == "(accepted)") << address;
    }
    try {
        почта_саммари::нормализовать(std::optional<std::string>());
        ADD_FAILURE() << "a missing address was accepted";
    } catch (const почта_саммари::ПочтаНеПодходит& e) {
        EXPECT_STREQ(e.what(), "Введите адрес почты.");
    }
}

class Signature : public ::testing::Test {
protected:
    // GoogleTest runs this after a failed assertion too, so a temporary logo path does not leak
    // into the next test.
    void TearDown() override { подпись::заменить_файл(подпись::ФАЙЛ()); }
};

TEST_F(Signature, TextForm) {
    EXPECT_EQ(подпись::текстом(), "С уважением,\nМирвена Orvanta-Rec");
}

TEST_F(Signature, MarkupWithTheLogo) {
    подпись::заменить_файл(подпись::ФАЙЛ());
    const std::string& logo = подпись::логотип();
    // ASSERT rather than EXPECT, since without a logo the markup below would have no image
    // paragraph and could not match. The \x89 escape ends at "P", which is no hex digit.
    ASSERT_THAT(logo, StartsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(подпись::разметкой("#D0D4DA"),
              "<div style='margin-top:24px;padding-top:12px;border-top:1px solid #D0D4DA'>"
              "<p style='margin:0'>С уважением,<br>Мирвена Orvanta-Rec</p>"
              "<p style='margin:10px 0 0'><img src='cid:logo-orvanta' width='44' height='44' "
              "alt='Orvanta' style='display:block;border:0'></p></div>");
}

TEST_F(Signature, WithoutTheLogoFileThereIsNoImage) {
    TempDir tmp;
    // The path names a file that is not created. The logo is then an empty string, and the markup
    // loses its whole image paragraph instead of pointing at a missing picture.
    подпись::заменить_файл(tmp / "нет.png");
    EXPECT_EQ(подпись::логотип(), "");
    EXPECT_EQ(подпись::разметкой("rgb(1, 2, 3)"),
              "<div style='margin-top:24px;padding-top:12px;border-top:1px solid rgb(1, 2, 3)'>"
              "<p style='margin:0'>С уважением,<br>Мирвена Orvanta-Rec</p></div>");
    EXPECT_EQ(подпись::текстом(), "С уважением,\nМирвена Orvanta-Rec");
}

TEST_F(Signature, TheLogoIsReadOnce) {
    TempDir tmp;
    testing_support::write_text(tmp / "лого.png", "first");
    подпись::заменить_файл(tmp / "лого.png");
    EXPECT_EQ(подпись::логотип(), "first");
    // Same path, new content: the bytes read first must still be served.
    testing_support::write_text(tmp / "лого.png", "second");
    EXPECT_EQ(подпись::логотип(), "first");
    // Equal addresses show that a reference to one kept string is returned, not a fresh copy.
    EXPECT_EQ(&подпись::логотип(), &подпись::логотип());
}
