// The rules of naming the voices of a meeting, without a screen: where a
// voice's name came from, the header, the stretch of sound fetched for a
// sample, the meeting's participants and the guess of the one voice left.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "nostrel/server/client_records.h"
#include "tolvern/json_format.h"

namespace nostrel::ui::кто_говорил {

// The shortest clip, seconds.
inline constexpr double СЕКУНД = 8.0;
// Seconds added before a sample's start and to its length.
inline constexpr double ЗАПАС = 0.4;

// Captions under a name field.
inline constexpr const char* ВЫБРАЛИ_ВЫ = "выбрали вы";
inline constexpr const char* НЕ_ЗНАЮ = "не знаю — оставьте пустым";
inline constexpr const char* ОСТАЛСЯ_ОДИН = "остался один — похоже, это он";
// The header when the system has nothing to play a clip on.
inline constexpr const char* НЕТ_ВЫВОДА = "Не слышно: в системе нет устройства вывода звука";
// The header when a clip came but cannot be heard; the player's or the
// system's own words follow in brackets.
inline constexpr const char* ПУСТОЙ_ОТРЫВОК = "Не слышно: сервер прислал пустой отрывок";
inline constexpr const char* НЕ_ЗВУК =
    "Не слышно: звук отрывка повреждён, проигрыватель его не читает";
inline constexpr const char* НЕ_ПРОИГРАН = "Не удалось проиграть отрывок";
inline constexpr const char* НЕ_СОХРАНЁН = "Не удалось сохранить отрывок для прослушивания";

// Where a voice's name came from, and whether the letter can reach them.
std::string происхождение(const client::Voice& голос);

// The header above the cards for this many voices without a name.
std::string шапка(long long без_имени);

// The stretch of the recording fetched for a sample: a little before it, and
// never shorter than СЕКУНД.
struct Отрывок {
    double начало = 0;
    double длина = 0;
};
Отрывок отрывок(const client::Sample& реплика);

// The participants of the meeting's details: trimmed names, empty ones
// skipped, each person once (compared folded; the first written form wins).
std::vector<std::string> участники(const tolvern::Json& встреча);

// One card as the guess sees it.
struct Поле {
    std::string имя;              // as in the field
    bool стёрто_автором = false;  // the author left it empty on purpose
};
// The guess: exactly one empty card and exactly one participant not named on
// any other card means that card is that participant. A card the author
// emptied on purpose is never filled. The card's index and the name.
struct Догадка {
    std::size_t карточка = 0;
    std::string имя;
};
std::optional<Догадка> досчитать(const std::vector<Поле>& карточки,
                                 const std::vector<std::string>& участники);

}  // namespace nostrel::ui::кто_говорил
