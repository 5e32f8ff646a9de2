/*
 * Decides whether a mail address may be used, by trimming it, lowering its case and comparing its
 * domain with a list split from a build setting. The list is prepared the same way, so letter case
 * and outer blanks do not matter on either side. A refusal is an exception whose text is meant for
 * the person typing.
 */
#include "tolvern/pochta_sammari.h"

#include <QString>
#include <algorithm>

#include "tolvern/build_config.h"

namespace tolvern::почта_саммари {

namespace {

std::vector<std::string> split_domains(std::string_view text) {
    std::vector<std::string> out;
    size_t begin = 0;
    // An end without ";" is taken as text.size(), so begin then passes it and the loop stops.
    // "A.ru; b.ru;;" gives "a.ru" and "b.ru", without empty entries.
    while (begin <= text.size()) {
        size_t end = text.find(';', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string domain = QString::fromUtf8(text.data() + begin, qsizetype(end - begin))
                                 .trimmed()
                                 .toLower()
                                 .toStdString();
        if (!domain.empty()) {
            out.push_back(std::move(domain));
        }
        begin = end + 1;
    }
    return out;
}

// A local part or a domain: not empty, no white space (line breaks included),
// no ",", ";" or "@".
bool plain_part(const QString& part) {
    return !part.isEmpty() && std::none_of(part.begin(), part.end(), [](QChar c) {
        return c.isSpace() || c == u',' || c == u';' || c == u'@';
    });
}

}  // namespace

const std::vector<std::string> ДОМЕНЫ = split_domains(build::MAIL_DOMAINS);

std::string список_доменов(const std::vector<std::string>& домены) {
    std::string text;
    for (size_t i = 0; i < домены.size(); ++i) {
        if (i > 0) {
            // The last item is joined with "и": three domains give "a, b и c", two give "a и b".
            text += i + 1 == домены.size() ? " и " : ", ";
        }
        text += домены[i];
    }
    return text;
}

std::string нормализовать(std::string_view адрес) {
    QString text = QString::fromUtf8(адрес.data(), qsizetype(адрес.size())).trimmed().toLower();
    if (text.isEmpty()) {
        throw ПочтаНеПодходит("Введите адрес почты.");
    }
    qsizetype at = text.indexOf(u'@');
    // The split is at the first "@"; a second one lands in the domain part, so "a@b@c" is refused
    // there.
    if (at < 0 || !plain_part(text.left(at)) || !plain_part(text.mid(at + 1))) {
        throw ПочтаНеПодходит(std::string("Это не похоже на адрес. Пример: ") +
                              build::MAIL_EXAMPLE + ".");
    }
    std::string domain = text.mid(at + 1).toStdString();
    // The whole domain must be equal, so a subdomain of a listed one does not pass.
    if (std::find(ДОМЕНЫ.begin(), ДОМЕНЫ.end(), domain) == ДОМЕНЫ.end()) {
        throw ПочтаНеПодходит("Адрес @" + domain + " не подходит. Подходят только " +
                              список_доменов() + ".");
    }
    return text.toStdString();
}

bool подходит(std::string_view адрес) {
    try {
        нормализовать(адрес);
        return true;
    } catch (const ПочтаНеПодходит&) {
        return false;
    }
}

}  // namespace tolvern::почта_саммари
