// Rules the stand-in shares with the widget, taken from the shared core: the
// summary mail policy, person names and the letter signature.
#pragma once

#include <string>
#include <vector>

namespace devserver::rules {

// The summary mail policy: the address trimmed and in lower case, or a
// std::invalid_argument whose text is fit to show.
std::string normalize_mail(const std::string& address);

// Lower case, "ё" as "е", trimmed.
std::string fold(const std::string& text);

// The same person by address or by at least two name words of which one is
// not a common given name.
struct PersonRef {
    std::string name;
    std::string email;
};
bool same_person(const PersonRef& a, const PersonRef& b);

// The signature under a letter, as HTML and as plain text.
std::string signature_html(const std::string& line_colour);
std::string signature_text();

std::string trim(const std::string& text);
std::vector<std::string> split(const std::string& text, char sep);

}  // namespace devserver::rules
