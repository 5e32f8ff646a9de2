// Which addresses may receive the summary letter: only the agency's own,
// exact domains from the build's list, no subdomains. The same check runs in
// the widget (the person sees the error at once) and on the server.
#pragma once

#include <concepts>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvern::почта_саммари {

// The allowed mail domains in their order (the build setting MAIL_DOMAINS).
extern const std::vector<std::string> ДОМЕНЫ;

// The address does not suit; the text can be shown as it stands.
class ПочтаНеПодходит : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The address trimmed and in lower case, or ПочтаНеПодходит.
std::string нормализовать(std::string_view адрес);
// A missing address counts as empty.
template <class T>
requires std::same_as<T, std::optional<std::string>> std::string нормализовать(const T& адрес) {
    return нормализовать(адрес ? std::string_view(*адрес) : std::string_view());
}

// Whether нормализовать accepts the address.
bool подходит(std::string_view адрес);

// The domains for a sentence: "a, b, c и d".
std::string список_доменов(const std::vector<std::string>& домены = ДОМЕНЫ);

}  // namespace tolvern::почта_саммари
