// Recognising one person under any way of writing the name: the directory
// writes surname, given name and patronymic; people introduce themselves
// with given name and surname; mail signatures carry an initial and the
// surname. Shared by the widget and the server's assembly of participants.
//
// The record operations take any record with the text fields `name`,
// `email`, `company`, `position` (std::string or std::optional<std::string>;
// missing counts as empty) and optionally `label` (the voice label).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvern::имена {

// Words of this length or shorter (initials) carry no weight.
inline constexpr size_t КОРОТКОЕ = 1;
// The voice label of the recording's owner.
inline constexpr std::string_view OWNER = "owner";
// Common Russian given names, folded (lower case, "е" for "ё").
extern const std::set<std::string, std::less<>> ИМЕНА;
// Patronymic endings.
inline constexpr std::array<std::string_view, 7> ОТЧЕСТВА = {"ович", "евич", "ьич",   "овна",
                                                             "евна", "ична", "инична"};

// The core's participant record.
struct Участник {
    std::string name;
    std::string email;
    std::string company;
    std::string position;
    std::string label;
    bool operator==(const Участник&) const = default;
};

// Lower case, "ё" as "е", trimmed. All comparisons are made on folded text.
std::string свернуть(std::string_view text);
// A missing text folds to the empty text.
template <class T>
requires std::same_as<T, std::optional<std::string>> std::string свернуть(const T& text) {
    return text ? свернуть(std::string_view(*text)) : std::string();
}

// The folded words of a name longer than КОРОТКОЕ, split at any white space,
// "." and ",".
std::set<std::string> слова(std::string_view name);

// Whether a word ends like a patronymic.
bool отчество(std::string_view word);

// слова without patronymics.
std::set<std::string> значимые(std::string_view name);

// The significant words for a directory query, rarest first: words that are
// not given names (longest first), then given names (longest first).
std::vector<std::string> для_поиска(std::string_view name);

// Two capital letters: given name, then surname, whatever the written order.
std::string инициалы(std::string_view name);

// The surname and the given name's initial ("Иванова А."), for a narrow
// button.
std::string коротко(std::string_view name);

// Text-level forms of the record operations below.
bool тот_же_по(std::string_view email_a, std::string_view name_a, std::string_view email_b,
               std::string_view name_b);
bool сокращение_по(std::string_view name_a, std::string_view name_b);
// Unicode-aware trim.
std::string обрезать(std::string_view text);
size_t число_слов(std::string_view name);

namespace detail {
inline std::string_view поле(const std::string& s) {
    return s;
}
inline std::string_view поле(const std::optional<std::string>& s) {
    return s ? std::string_view(*s) : std::string_view();
}
inline void задать(std::string& field, std::string value) {
    field = std::move(value);
}
inline void задать(std::optional<std::string>& field, std::string value) {
    field = std::move(value);
}
template <class R>
std::string_view метка(const R& r) {
    if constexpr (requires { detail::поле(r.label); }) {
        return detail::поле(r.label);
    } else {
        return {};
    }
}
}  // namespace detail

template <class R>
concept Лицо = requires(const R& r) {
    detail::поле(r.name);
    detail::поле(r.email);
    detail::поле(r.company);
    detail::поле(r.position);
};

// The same person: equal non-empty addresses, or at least two significant
// words in common of which one is not a given name.
template <Лицо A, Лицо B>
bool тот_же(const A& a, const B& b) {
    using detail::поле;
    return тот_же_по(поле(a.email), поле(a.name), поле(b.email), поле(b.name));
}

// The main record completed by an addition about the same person: blank
// fields are taken from the addition (trimmed), and the addition's name
// replaces the main one when it has more words. The voice label stays.
template <Лицо R, Лицо S>
R слить(R main, const S& add) {
    using detail::поле;
    auto fill = [](auto& field, std::string_view extra) {
        if (обрезать(поле(field)).empty()) {
            std::string value = обрезать(extra);
            if (!value.empty()) {
                detail::задать(field, std::move(value));
            }
        }
    };
    fill(main.email, поле(add.email));
    fill(main.company, поле(add.company));
    fill(main.position, поле(add.position));
    fill(main.name, поле(add.name));
    std::string name = обрезать(поле(add.name));
    if (!name.empty() && число_слов(name) > число_слов(поле(main.name))) {
        detail::задать(main.name, std::move(name));
    }
    return main;
}

// Whether the first record's significant words are a proper part of the
// second's (a surname alone against the full directory name).
template <Лицо A, Лицо B>
bool сокращение(const A& a, const B& b) {
    return сокращение_по(detail::поле(a.name), detail::поле(b.name));
}

// The record about which more is known: an address first, then the number of
// filled fields among company and position; on a tie the first.
template <Лицо R>
const R& полнее(const R& a, const R& b) {
    using detail::поле;
    auto weight = [](const R& r) {
        return std::pair<int, int>(
            !обрезать(поле(r.email)).empty(),
            int(!обрезать(поле(r.company)).empty()) + int(!обрезать(поле(r.position)).empty()));
    };
    return weight(b) > weight(a) ? b : a;
}

// Within one meeting a lone abbreviation can be tested directly: a record
// that abbreviates exactly one other record is merged into it (the earlier
// one is the main record, unless the later one is the owner's).
template <Лицо R>
void _слить_сокращения(std::vector<R>& list) {
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < list.size() && !merged; ++i) {
            std::vector<size_t> fuller;
            for (size_t j = 0; j < list.size(); ++j) {
                if (j != i && сокращение(list[i], list[j])) {
                    fuller.push_back(j);
                }
            }
            if (fuller.size() != 1) {
                continue;
            }
            size_t lo = std::min(i, fuller[0]);
            size_t hi = std::max(i, fuller[0]);
            bool owner_later = detail::метка(list[hi]) == OWNER;
            size_t main = owner_later ? hi : lo;
            size_t other = owner_later ? lo : hi;
            list[main] = слить(list[main], list[other]);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(other));
            merged = true;
        }
    }
}

// One person, one record, with the most that is known about them.
template <Лицо R>
std::vector<R> свести(const std::vector<R>& records) {
    std::vector<R> out;
    for (const R& r : records) {
        bool found = false;
        for (R& kept : out) {
            if (тот_же(kept, r)) {
                kept = слить(kept, r);
                found = true;
                break;
            }
        }
        if (!found) {
            out.push_back(r);
        }
    }
    _слить_сокращения(out);
    return out;
}

}  // namespace tolvern::имена
