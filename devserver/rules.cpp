#include "devserver/rules.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <set>
#include <stdexcept>

#include "tolvern/build_config.h"

namespace devserver::rules {

std::string trim(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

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
    std::vector<std::string> domains;
    for (const std::string& d : split(tolvern::build::MAIL_DOMAINS, ';')) {
        if (!trim(d).empty()) {
            domains.push_back(trim(d));
        }
    }
    QString text = QString::fromStdString(address).trimmed().toLower();
    if (text.isEmpty()) {
        throw std::invalid_argument("Введите адрес почты.");
    }
    auto bad = [&] {
        throw std::invalid_argument(std::string("Это не похоже на адрес. Пример: ") +
                                    tolvern::build::MAIL_EXAMPLE + ".");
    };
    qsizetype at = text.indexOf('@');
    if (at <= 0 || at == text.size() - 1 || text.indexOf('@', at + 1) >= 0) {
        bad();
    }
    for (QChar c : text) {
        if (c.isSpace() || c == ',' || c == ';') {
            bad();
        }
    }
    std::string domain = text.mid(at + 1).toStdString();
    if (std::find(domains.begin(), domains.end(), domain) == domains.end()) {
        std::string list;
        for (std::size_t i = 0; i < domains.size(); ++i) {
            if (i > 0) {
                list += i + 1 == domains.size() ? " и " : ", ";
            }
            list += domains[i];
        }
        throw std::invalid_argument("Адрес @" + domain + " не подходит. Подходят только " + list +
                                    ".");
    }
    return text.toStdString();
}

std::string fold(const std::string& text) {
    return QString::fromStdString(text)
        .toLower()
        .replace(QChar(0x0451), QChar(0x0435))
        .trimmed()
        .toStdString();
}

namespace {

const std::set<std::string>& given_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        const char* const list =
            "александр алексей анатолий андрей антон арсений артем артур борис вадим валентин "
            "валерий василий виктор виталий владимир владислав вячеслав геннадий георгий "
            "григорий даниил денис дмитрий евгений егор иван игорь илья кирилл константин лев "
            "леонид максим марк матвей михаил никита николай олег павел петр роман руслан "
            "сергей станислав степан тимофей тимур федор филипп эдуард юрий ярослав алена алина "
            "алла анастасия ангелина анна антонина валентина валерия вера вероника виктория "
            "галина дарья диана евгения екатерина елена елизавета жанна зоя инна ирина карина "
            "кристина ксения лариса лидия любовь людмила маргарита марина мария надежда "
            "наталья нина оксана олеся ольга полина раиса регина светлана софья тамара "
            "татьяна ульяна юлия яна";
        for (const std::string& w : split(list, ' ')) {
            out.insert(w);
        }
        return out;
    }();
    return names;
}

bool patronymic(const std::string& word) {
    for (const char* end : {"ович", "евич", "ьич", "овна", "евна", "ична", "инична"}) {
        std::string e = end;
        if (word.size() >= e.size() && word.compare(word.size() - e.size(), e.size(), e) == 0) {
            return true;
        }
    }
    return false;
}

std::set<std::string> significant(const std::string& name) {
    std::string text = fold(name);
    std::replace(text.begin(), text.end(), '.', ' ');
    std::replace(text.begin(), text.end(), ',', ' ');
    std::set<std::string> out;
    for (const QString& w : QString::fromStdString(text).split(QChar(' '), Qt::SkipEmptyParts)) {
        if (w.size() > 1 && !patronymic(w.toStdString())) {
            out.insert(w.toStdString());
        }
    }
    return out;
}

}  // namespace

bool same_person(const PersonRef& a, const PersonRef& b) {
    std::string ea = fold(a.email), eb = fold(b.email);
    if (!ea.empty() && ea == eb) {
        return true;
    }
    auto wa = significant(a.name), wb = significant(b.name);
    int common = 0;
    bool rare = false;
    for (const std::string& w : wa) {
        if (wb.count(w)) {
            ++common;
            rare = rare || !given_names().count(w);
        }
    }
    return common >= 2 && rare;
}

std::string signature_html(const std::string& line_colour) {
    return "<div style='margin-top:24px;padding-top:12px;border-top:1px solid " + line_colour +
           "'><p style='margin:0'>С уважением,<br>Мирвена Orvanta-Rec</p></div>";
}

}  // namespace devserver::rules
