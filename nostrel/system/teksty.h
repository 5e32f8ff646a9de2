// Interface texts and the small decisions of the interface: the status line
// of the tray and the panel, meeting states, participant lines, voice
// captions, meeting dates and lengths, letters with and without markup, the
// meeting menu, sending a summary to its author and the access-journal words.
//
// Pure functions without windows, so they can be checked without a screen.
// Every text is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nostrel::тексты {

// A meeting status as the server sends it, and its name for a person.
struct Состояние {
    std::string_view статус;
    std::string_view имя;
};

inline constexpr Состояние СОСТОЯНИЯ[] = {
    {"queued", "в очереди"},
    {"transcribing", "распознаётся"},
    {"recognised", "распознано, собираю протокол"},
    {"summarizing", "собирается саммари"},
    {"needs_speakers", "проверьте голоса"},
    {"ready", "готово"},
    {"no_content", "в записи нет разговора"},
    {"failed", "не получилось"},
};

// Statuses while the server still works on a meeting.
inline constexpr std::string_view В_РАБОТЕ[] = {"queued", "transcribing", "recognised",
                                                "summarizing"};
// Statuses that have a transcript to show.
inline constexpr std::string_view С_РАСШИФРОВКОЙ[] = {"summarizing", "needs_speakers", "ready",
                                                      "no_content"};

bool в_работе(std::string_view статус);
bool с_расшифровкой(std::string_view статус);

// Words for the codes of the server's access journal.
struct СобытиеДоступа {
    std::string_view код;
    std::string_view слова;
};

inline constexpr СобытиеДоступа СОБЫТИЯ_ДОСТУПА[] = {
    {"in", "вход"},
    {"activated", "подключил компьютер"},
    {"invited", "выписан код"},
    {"created", "заведён"},
    {"device_revoked", "компьютер отозван"},
    {"disabled", "доступ закрыт"},
    {"enabled", "доступ открыт"},
    {"role", "смена роли"},
    {"denied_key", "отказ: неизвестный ключ"},
    {"denied_device", "отказ: чужой компьютер"},
    {"denied_revoked", "отказ: компьютер отозван"},
    {"denied_disabled", "отказ: доступ закрыт"},
};

// Running time of a recording: H:MM:SS from one hour on, MM:SS below it.
// Fractions of a second are dropped; a negative time counts as 0.
std::string время_записи(double секунды);

// Tooltip and full status of the tray.
std::string state_text(bool recording, double seconds, int waiting_count);
// The panel's short status.
std::string short_state(bool recording, double seconds, int waiting_count);
// What pressing the record button will do.
std::string record_button(bool recording);
// Title proposed for a new meeting.
std::string default_title(long long номер);

// One participant as the finish window collects it.
struct Участник {
    std::string name;
    std::string company;
    std::string email;
};

// Participants in the server's format: "name; company; e-mail" a line each,
// rows without a name dropped. The line break and the ";" are the format's
// own separators, so inside a part a line break becomes a blank and ";"
// becomes ",": a name can neither add a participant nor shift the fields.
std::string participants_text(const std::vector<Участник>& rows);

// A contact suggestion: name — company — e-mail, empty parts left out.
std::string suggestion_line(std::string_view name, std::string_view company,
                            std::string_view email);
template <class Contact>
std::string suggestion_line(const Contact& contact) {
    return suggestion_line(contact.name, contact.company, contact.email);
}

// A title or a name on one line: every run of white space, line breaks
// included, becomes one blank; the ends are trimmed.
std::string одной_строкой(std::string_view text);

// The longest meeting length shown, seconds; a longer one from the server is
// shown as this (a number such as 1e300 must not print as an overflow).
inline constexpr double САМАЯ_ДОЛГАЯ_ВСТРЕЧА = 7 * 24 * 3600.0;

// The state label of a meeting in the list. The progress is a share from 0
// to 1; anything outside counts as its nearest end.
std::string meeting_state(std::string_view status, double progress = 0, bool no_worker = false,
                          std::string_view note = {});

// The message after the finish window.
std::string принято(std::string_view title);

// A text to be followed by a sentence of our own (an error's text before
// ". Повторите…"): trimmed, and without the full stops at its end, so that
// two never meet.
std::string перед_фразой(std::string_view text);

// Caption of a voice during speaker marking: "4 мин · 38 % разговора".
std::string voice_line(double seconds, double share, long long replies = 0);
// "реплика" agreed with a count.
std::string реплик(long long count);
// The line under the speaker-marking button.
std::string voices_left(long long count);

// "DD.MM.YYYY HH:MM", with " — HH:MM" of the end when the length is known
// (at most САМАЯ_ДОЛГАЯ_ВСТРЕЧА).
// The start is ISO 8601 text; a time with a zone or offset is shown on the
// local clock, a time without one as it stands. Unreadable: empty text.
std::string meeting_period(std::string_view started, std::optional<double> duration);
// "{минуты} мин", "меньше минуты", or empty without a length; a length
// beyond САМАЯ_ДОЛГАЯ_ВСТРЕЧА counts as that.
std::string meeting_length(std::optional<double> duration);

// A letter with markup (it holds "<"); letters without it are plain text.
bool размечено(std::string_view letter);
// The letter with text and background colours taken out of its style
// attributes and style sheets; the words of the letter stay as they are.
std::string без_цветов(std::string_view letter);

// One entry of the meeting's context menu; an empty entry is a separator.
struct Пункт {
    std::string ключ;
    std::string надпись;
    bool доступен = false;

    bool разделитель() const { return ключ.empty(); }
    bool operator==(const Пункт&) const = default;
};

std::vector<Пункт> меню_встречи(std::string_view status, bool transcript_shown = false,
                                bool mine = true);

// Whether a meeting card is due to be sent to its author: the self-send mark
// was set when it was sent, the summary is ready, it has not been sent yet
// and it is the person's own.
bool пора_отправить_себе(bool auto_self, std::string_view status, std::string_view sent_at,
                         bool mine);

// The identifiers, in list order, of the meeting cards due to be sent to
// their author. A card needs `id`, `status`, `auto_self`, `sent_at`, `mine`.
template <class Cards>
auto пора_отправить_себе(const Cards& cards) {
    using Id = std::decay_t<decltype(std::begin(cards)->id)>;
    std::vector<Id> ids;
    for (const auto& card : cards) {
        if (пора_отправить_себе(card.auto_self, card.status, card.sent_at, card.mine)) {
            ids.push_back(card.id);
        }
    }
    return ids;
}

// The words of an access-journal code; an unknown code unchanged.
std::string событие_доступа(std::string_view code);

}  // namespace nostrel::тексты
