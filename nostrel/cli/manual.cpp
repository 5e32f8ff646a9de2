/*
 * Renders the command table as text for people and for bash: one-line summaries, a completion
 * script and a roff manual page. Command words and flags come from SPECS and COMMON_OPTIONS, while
 * the descriptions sit in two maps here, tied to the table only by spelling. A command or flag
 * without a description is still listed, with an empty text. manual_page escapes what it takes
 * from the table through roff before adding its own markup.
 */
#include "nostrel/cli/manual.h"

#include <map>

namespace nostrel::cli {

namespace {

// The result is both the key into command_summaries and the text the completion script compares
// with what was typed, so the separator must stay a single space.
std::string joined(const Words& words) {
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

// Each key has to equal the joined words of a SPECS entry. Renaming a command there without
// renaming it here makes its description vanish without an error.
const std::map<std::string, std::string>& command_summaries() {
    static const std::map<std::string, std::string> texts{
        {"status", "состояние виджета: запись, очередь отправки, вход"},
        {"app launch", "запустить виджет; работающему — показать панель"},
        {"record start", "начать запись"},
        {"record stop", "остановить запись и подготовить её к отправке"},
        {"record finalize", "подготовить к отправке сохранённую запись"},
        {"record import", "отправить готовый звуковой файл как встречу"},
        {"outbox list", "записи, которые ждут отправки"},
        {"outbox retry", "попробовать отправить сейчас"},
        {"meetings list", "встречи на сервере"},
        {"meetings get", "карточка встречи"},
        {"meetings transcript", "расшифровка встречи"},
        {"speakers list", "голоса встречи"},
        {"speakers set", "назвать говоривших (имена — в --input)"},
        {"letter get", "письмо с саммари"},
        {"letter update", "заменить текст письма"},
        {"letter send", "отправить письмо себе или участникам"},
        {"letter send-preview", "кому уйдёт письмо"},
        {"updates check", "проверить, есть ли новая версия"},
        {"updates install", "скачать и установить новую версию"},
        {"updates status", "состояние обновления"},
    };
    return texts;
}

// Keyed by the flag alone, so one text serves all commands that share it: "--output" belongs to
// both "meetings transcript" and "letter get".
const std::map<std::string, std::string>& option_summaries() {
    static const std::map<std::string, std::string> texts{
        {"--background", "не ждать, пока виджет ответит"},
        {"--recording", "запись по её recording_id"},
        {"--save-only", "только сохранить, не готовить к отправке"},
        {"--query", "искать по названию и участникам"},
        {"--status", "только встречи в этом состоянии"},
        {"--ownership", "чьи встречи показать"},
        {"--limit", "сколько встреч показать"},
        {"--offset", "сколько встреч пропустить"},
        {"--output", "записать в файл, а не на экран"},
        {"--overwrite", "заменить файл, если он уже есть"},
        {"--content", "новый текст письма"},
        {"--if-match", "версия письма, которую вы правите"},
        {"--to", "кому: self — себе, all — всем участникам"},
        {"--allow-unresolved", "отправить, даже если в письме остались пометки"},
        {"--input", "аргументы из JSON-файла (\"-\" — стандартный ввод)"},
        {"--request-id", "имя запроса: повтор с ним не выполнит действие дважды"},
        {"--json", "ответ и ошибки — JSON-объектом на стандартный вывод"},
    };
    return texts;
}

// The flags of one command, its own first, then the common ones.
std::vector<std::string> flags_of(const Spec& spec) {
    std::vector<std::string> flags;
    for (const Option& o : spec.options) {
        flags.push_back(o.flag);
    }
    for (const Option& o : COMMON_OPTIONS()) {
        flags.push_back(o.flag);
    }
    // Not in the tables, because the parser handles it itself, so it is added by hand.
    flags.push_back("--help");
    return flags;
}

// Roff treats a leading dot or quote as a request and "-" as a hyphen.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '-') {
            // "--to" becomes "\-\-to".
            out += "\\-";
        } else if (c == '\\') {
            // A bare backslash would start a roff escape; "\e" prints one.
            out += "\\e";
        } else {
            out += c;
        }
    }
    // "\&" has no width but keeps the dot or quote from being first on the line. Only the start of
    // the text is checked, so the text should be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

// Bytes outside ASCII a to z stay as they are, so UTF-8 text is not damaged.
std::string upper(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return name;
}

}  // namespace

std::string command_summary(const Words& words) {
    auto it = command_summaries().find(joined(words));
    return it == command_summaries().end() ? std::string() : it->second;
}

std::string option_summary(const std::string& flag) {
    // Answered before the lookup, since the map has no entry for it.
    if (flag == "--help") {
        return "эта справка";
    }
    auto it = option_summaries().find(flag);
    return it == option_summaries().end() ? std::string() : it->second;
}

// The script joins the finished words after the program name into "typed" and chooses its offer by
// them: nothing typed gives the first words, a group gives its second words, a whole command gives
// its flags.
std::string bash_completion() {
    // First words, and the second words of each group, in table order.
    std::vector<std::string> first;
    std::map<std::string, std::vector<std::string>> second;
    for (const auto& [words, spec] : SPECS()) {
        // The table is sorted by words, so equal first words are neighbours and a look at the last
        // one is enough: "letter" is added once for its four commands.
        if (first.empty() || first.back() != words[0]) {
            first.push_back(words[0]);
        }
        // A one-word command such as "status" forms no group.
        if (words.size() > 1) {
            second[words[0]].push_back(words[1]);
        }
    }
    // With "orvanta-rec letter send 42 " the cursor is on word 4, so the slice takes three words
    // from index 1: "letter send 42". After "--input" or "--output" the script offers file names
    // and returns before it looks at "typed". The "version" words are written here by hand, as the
    // table does not hold them.
    std::string out =
        "# bash completion of orvanta-rec, made from its command table.\n"
        "_orvanta_rec() {\n"
        "    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
        "    local prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "    local typed=\"${COMP_WORDS[*]:1:COMP_CWORD-1}\"\n"
        "    local offer=\"\"\n"
        "    case \"$prev\" in\n"
        "        --input|--output)\n"
        "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "            return ;;\n"
        "    esac\n"
        "    case \"$typed\" in\n"
        "        \"\") offer=\"" +
        joined(first) + " version --version --help\" ;;\n";
    for (const auto& [group, words] : second) {
        out += "        \"" + group + "\") offer=\"" + joined(words) + "\" ;;\n";
    }
    // The space before the star matters: without it the arm of "letter send", which comes first,
    // would also catch "letter send-preview" and offer the wrong flags.
    for (const auto& [words, spec] : SPECS()) {
        const std::string key = joined(words);
        out += "        \"" + key + "\"|\"" + key + " \"*) offer=\"" + joined(flags_of(spec)) +
               "\" ;;\n";
    }
    out +=
        "    esac\n"
        "    COMPREPLY=($(compgen -W \"$offer\" -- \"$cur\"))\n"
        "}\n"
        "complete -F _orvanta_rec orvanta-rec\n";
    return out;
}

// The literal pieces are already escaped by hand; only inserted text goes through roff. After each
// ".TP" the next line is the item's heading and what follows is its body, so the line breaks are
// part of the markup.
std::string manual_page(const std::string& version) {
    std::string out;
    out += ".TH ORVANTA\\-REC 1 \"\" \"Orvanta Rec " + roff(version) + "\" \"Orvanta Rec\"\n";
    // Name, escaped hyphen and short description on one line is the form that manual page indexes
    // read.
    out += ".SH ИМЯ\norvanta\\-rec \\- управление работающим виджетом Orvanta Rec\n";
    out += ".SH СИНТАКСИС\n.B orvanta\\-rec\n.I команда\n[\n.I параметры\n]\n";
    out += ".br\n.B orvanta\\-rec \\-\\-version\n";
    out +=
        ".SH ОПИСАНИЕ\n"
        "Посылает одну команду виджету Orvanta Rec, запущенному тем же пользователем, через "
        "локальный канал управления и печатает ответ. Виджет записывает встречу, готовит её к "
        "отправке и отправляет на сервер агентства.\n";
    out += ".SH КОМАНДЫ\n";
    for (const auto& [words, spec] : SPECS()) {
        out += ".TP\n.B " + roff(joined(words));
        for (const Positional& p : spec.positionals) {
            out += " \\fI" + roff(p.name) + "\\fR";
        }
        out += "\n" + roff(command_summary(words)) + "\n";
        // Only the command's own options appear here; the common ones get a single section below.
        for (const Option& o : spec.options) {
            out += ".br\n\\fB" + roff(o.flag) + "\\fR";
            if (o.kind != Kind::Flag) {
                out += " \\fI" + roff(upper(o.name)) + "\\fR";
            }
            out += " \\(em " + roff(option_summary(o.flag)) + "\n";
        }
    }
    out += ".SH ОБЩИЕ ПАРАМЕТРЫ\n";
    for (const Option& o : COMMON_OPTIONS()) {
        out += ".TP\n.B " + roff(o.flag);
        if (o.kind != Kind::Flag) {
            out += " \\fI" + roff(upper(o.name)) + "\\fR";
        }
        out += "\n" + roff(option_summary(o.flag)) + "\n";
    }
    out += ".TP\n.B \\-\\-help\nсправка по команде: по строке на параметр\n";
    // Exit codes and environment names are plain text, not drawn from the table, so a change to
    // them must be repeated here by hand.
    out +=
        ".SH КОДЫ ВОЗВРАТА\n"
        ".TP\n.B 0\nвыполнено\n"
        ".TP\n.B 1\nвиджет отказал\n"
        ".TP\n.B 2\nневерная команда; ничего не отправлено\n"
        ".TP\n.B 3\nвиджет не запущен, принадлежит другому пользователю или не ответил\n"
        ".TP\n.B 4\nповтор запроса, первый запуск которого ещё не дал ответа\n";
    out +=
        ".SH ОКРУЖЕНИЕ\n"
        ".TP\n.B ORVANTA_REC_CONTROL_NAME\nимя канала управления вместо обычного\n"
        ".TP\n.B ORVANTA_REC_LOCK_NAME\nимя канала запусков виджета вместо обычного\n";
    return out;
}

}  // namespace nostrel::cli
