/*
 * Adapts the shared tolvern core to the devserver's plain std::string interface, with small string
 * helpers beside it. Mail, name and signature rules are decided in the core; the functions here
 * convert arguments, results and one exception type.
 */
#include "devserver/rules.h"

#include <QString>
#include <stdexcept>

#include "tolvern/imena.h"
#include "tolvern/pochta_sammari.h"
#include "tolvern/podpis.h"

namespace devserver::rules {

std::string trim(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// Keeps empty pieces: "a;;b" gives "a", "", "b", and empty text gives one empty piece, so the
// result has at least one element.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(sep, start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string normalize_mail(const std::string& address) {
    try {
        return tolvern::почта_саммари::нормализовать(address);
    } catch (const tolvern::почта_саммари::ПочтаНеПодходит& e) {
        // Callers catch a standard exception without knowing the core's type; the message passes
        // through unchanged.
        throw std::invalid_argument(e.what());
    }
}

std::string fold(const std::string& text) {
    return tolvern::имена::свернуть(text);
}

bool same_person(const PersonRef& a, const PersonRef& b) {
    tolvern::имена::Участник x, y;
    x.name = a.name;
    x.email = a.email;
    y.name = b.name;
    y.email = b.email;
    return tolvern::имена::тот_же(x, y);
}

std::string signature_html(const std::string& line_colour) {
    return tolvern::подпись::разметкой(line_colour);
}

std::string signature_text() {
    return tolvern::подпись::текстом();
}

}  // namespace devserver::rules
