// The usage funnel of the administrator's window without widgets: the texts
// made from the server's summary, the people's rows, the freshest version and
// the short date shared by the admin sections. Everything here may run on a
// worker thread: the panel prepares a whole reload there and the window thread
// only puts it in place.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "tolvern/json_format.h"

namespace nostrel::сводка {

// Reload interval of the funnel, milliseconds.
inline constexpr int ОБНОВЛЯТЬ_МС = 20000;
// Minutes of waiting from which a wait is shown in the alarm colour.
inline constexpr int ДОЛГО_МИНУТ = 15;

// Columns of the people table.
inline constexpr const char* СТОЛБЦЫ[] = {"Сотрудник",  "Ступень",        "Встреч", "Минут",
                                          "С телефона", "Последний вход", "Версия"};
enum Столбец { КТО, СТУПЕНЬ, ВСТРЕЧ, МИНУТ, С_ТЕЛЕФОНА, ВХОД, ВЕРСИЯ };

// Columns of the waits journal.
inline constexpr const char* СТОЛБЦЫ_ЖУРНАЛА[] = {"Когда загрузили", "Кто", "Ждал, мин",
                                                  "Запись, мин", "Чем кончилось"};

inline constexpr const char* НЕ_ЗАХОДИЛ = "не заходил";

// The colours the texts are drawn in, "#rrggbb" (the window's palette).
struct Цвета {
    std::string тревога;
    std::string текст;
};

// The colour of a stage word; empty for a stage without a colour of its own.
std::string цвет_ступени(std::string_view ступень, const Цвета& цвета);

// Queue status words; any other status as it came.
std::string состояние_очереди(std::string_view статус);
// Outcome words of the waits journal; any other status as it came.
std::string состояние_итога(std::string_view статус);

// The short date of an ISO date-time: "17.09, 12:00"; "—" for a text shorter
// than 16 characters.
std::string когда(std::string_view iso);

// A number as the server sent it: whole numbers without a fraction, others
// as short as they can be written ("12.5").
std::string число(const tolvern::Json& значение);

struct Плитка {
    std::string подпись;
    std::string число;
};
// The four funnel tiles: "Заведено", "Зашли", "Попробовали", "Пользуются".
std::vector<Плитка> плитки_воронки(const tolvern::Json& сводка);

// Plain text: the losses between the steps.
std::string про_потери(const tolvern::Json& сводка);
// Rich text: the places waiting in the queue (names escaped).
std::string про_очередь(const tolvern::Json& сводка, const Цвета& цвета);
// ", запись N мин" for a place with a length, else empty.
std::string place_length(const tolvern::Json& место);
// Rich text: how long the queue keeps meetings waiting.
std::string про_ожидание(const tolvern::Json& сводка);
// Rich text, three lines: the meetings.
std::string про_встречи(const tolvern::Json& сводка);
// Rich text, one line: how many people reached each feature.
std::string про_возможности(const tolvern::Json& сводка);
// Plain text: the versions in the server's order.
std::string про_версии(const tolvern::Json& сводка);

// The freshest of the reported versions by the order of versions (numbers,
// not texts); a version that is not numeric counts only when no numeric one
// is reported. Empty when none is.
std::string свежая_версия(const tolvern::Json& сводка);
// People who signed in and whose version differs from the freshest one.
long long отстали(const tolvern::Json& сводка, const std::string& свежая);

// The text of the question before calling everyone to update.
std::string вопрос_позвать(const std::string& свежая, long long отстали);

// One row of the people table, ready for the model.
struct Человек {
    QString логин;
    QString кто;
    QString ступень;
    QString цвет;  // of the stage; empty: the default colour
    long long встреч = 0;
    long long минут = 0;
    long long с_телефона = 0;
    QString вход;      // short date
    QString вход_iso;  // what it sorts by
    QString версия;

    bool operator==(const Человек&) const = default;
};
std::vector<Человек> люди(const tolvern::Json& сводка, const Цвета& цвета);

// A whole reload, prepared off the window thread.
struct Подготовлено {
    std::vector<Плитка> плитки;
    QString потери, очередь, ожидание, встречи, возможности, версии;
    std::string свежая;
    long long отстали = 0;
    // "people" as it came, compact; the rows are left empty when it equals
    // the one given as the previous load's.
    std::string снимок_людей;
    bool люди_те_же = false;
    std::vector<Человек> люди;
};
Подготовлено подготовить(const tolvern::Json& сводка, const Цвета& цвета,
                         const std::string& прежний_снимок);

// One row of the waits journal.
struct Ожидание {
    QString когда, когда_iso, кто, итог;
    double ждал = 0;
    long long запись = 0;
    bool долго = false;
};
std::vector<Ожидание> ожидания(const tolvern::Json& список);

}  // namespace nostrel::сводка
