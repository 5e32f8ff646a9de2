/*
 * Takes meetings through a simulated analysis on one background thread. loop runs delayed jobs
 * handed to later and, when a timer interval is set, calls step_all, which moves each unfinished
 * meeting one stage through step. The length of a recording is really measured, while the voices,
 * transcript and letter are composed from fixed phrases, participants, templates and the glossary.
 * mutex_ guards the job list and the stop and wake flags; the database queries made here hold
 * app_.lock() instead. stop must finish before the application object goes away.
 */
#include "devserver/processing.h"
#include "devserver/http.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "devserver/crypto.h"
#include "devserver/media.h"
#include "devserver/rules.h"
#include "tolvern/journal.h"

namespace fs = std::filesystem;

namespace devserver {

namespace {

// Taken from the steady clock, so setting the system clock neither hastens nor delays jobs. loop
// turns the value back into a steady_clock time point, so both places must use the same clock.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The word the "model" is unsure of, and what it could not make out at all.
constexpr const char* DOUBTFUL = "Кварцлайн";
constexpr const char* ILLEGIBLE = "сроки по смете";

// Spoken in order from the first. transcribe uses at least four lines, and the second and third
// hold the doubtful name and the illegible words, so even the shortest transcript contains both;
// keep them among the first four.
const char* const PHRASES[] = {
    "Давайте начнём: сегодня нужно договориться о пилоте и сроках.",
    "Мы созвонились с Кварцлайном на прошлой неделе, они готовы начать.",
    "По бюджету вопросов нет, но нужно ещё раз проверить сроки по смете.",
    "Предлагаю первый этап закончить до конца месяца.",
    "Согласен, только макеты нужно показать заказчику заранее.",
    "Кто возьмёт на себя презентацию для Кварцлайн?",
    "Я подготовлю презентацию к четвергу.",
    "Тогда договорились: пилот стартует в понедельник.",
    "Остаётся вопрос с доступами к их системе.",
    "Доступы запрошу сегодня же и напишу всем.",
    "Отлично, по-моему, всё обсудили.",
    "Спасибо всем, до встречи на следующей неделе.",
};
// Upper limit for the number of lines in transcribe, which keeps its index inside the array.
constexpr int PHRASE_COUNT = sizeof PHRASES / sizeof PHRASES[0];

// Drops the fraction instead of rounding: 3725.9 becomes 01:02:05.
std::string clock_text(double seconds) {
    int s = static_cast<int>(seconds);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return buffer;
}

// Cuts fixed positions out of YYYY-MM-DDThh:mm and gives DD.MM.YYYY hh:mm, with no time zone
// conversion. Text too short to hold the minutes is returned as it is, which also covers an empty
// value.
std::string date_text(const std::string& iso) {
    if (iso.size() < 16)
        return iso;
    return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + " " +
           iso.substr(11, 5);
}

}  // namespace

Processor::Processor(App& app) : app_(app) {}

// Covers an exit without an explicit stop, such as an exception in main; a second stop finds
// nothing to join.
Processor::~Processor() {
    stop();
}

// Call it once: assigning over a thread that is still joinable terminates the program.
void Processor::start() {
    thread_ = std::thread([this] { loop(); });
}

// Sets the flag under the mutex, so that loop cannot miss it between testing the condition and
// falling asleep. The lock is released before the join, because loop needs it to leave. Jobs not
// yet started by then may be dropped, and a running one is waited for. It must not be called from
// a job, which would be joining its own thread.
void Processor::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Makes loop read the settings and work out its next deadline again, for instance after process_ms
// has changed. It does not force a step: that still depends on the elapsed interval.
void Processor::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

// The job runs on the processor's thread, no earlier than the delay, and without mutex_ held, so
// it may itself call later. It delays the timed steps for as long as it runs.
void Processor::later(int delay_ms, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(now_ms() + delay_ms, std::move(job));
        woken_ = true;  // the loop works out its next wake-up anew
    }
    cv_.notify_all();
}

// Each round sleeps until the nearest deadline, takes out the jobs that are due, and runs them and
// perhaps a step with the mutex released. The mutex is held again whenever the loop condition is
// tested.
void Processor::loop() {
    std::int64_t last_step = now_ms();
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Read anew each round, so a changed interval applies after the next wake-up. Zero or less
        // switches timed steps off while delayed jobs go on working.
        int interval = app_.settings().process_ms;
        // With neither timer nor jobs the thread still wakes once an hour; such a round finds
        // nothing to do and sleeps again.
        std::int64_t due = now_ms() + 3600 * 1000;
        if (interval > 0) {
            due = std::min(due, last_step + interval);
        }
        for (const auto& job : jobs_) {
            due = std::min(due, job.first);
        }
        cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)),
                       [this] { return stop_ || woken_; });
        // Cleared before the jobs run, so a wake or later call made meanwhile sets it again and
        // the next wait returns at once.
        woken_ = false;
        if (stop_) {
            break;
        }
        std::vector<std::function<void()>> ready;
        std::int64_t now = now_ms();
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->first <= now) {
                // Due jobs are moved to a local list because jobs_ may grow through later once the
                // lock is released, which would spoil an iterator into it.
                ready.push_back(std::move(it->second));
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
        interval = app_.settings().process_ms;
        // A wake-up for a job must not bring the step forward: with an interval of 3000, a last
        // step at 10000 and a job at 12000, 2000 have passed and the step waits until 13000.
        bool step_now = interval > 0 && now - last_step >= interval;
        lock.unlock();
        for (auto& job : ready) {
            try {
                job();
            } catch (const std::exception&) {
                // An exception leaving the thread function would terminate the program; caught
                // here, it does not keep the remaining jobs from running.
                tolvern::journal::exception("devserver", "Отложенная работа не удалась");
            }
        }
        if (step_now) {
            try {
                step_all();
            } catch (const std::exception&) {
                tolvern::journal::exception("devserver", "Разбор встреч не удался");
            }
            // Counted from the end of the pass, so a slow one is followed by a full pause and not
            // by another pass straight away.
            last_step = now_ms();
        }
        lock.lock();
    }
}

// Returns how many meetings changed. Each gets one step per call, so a normal recording needs five
// calls from queued to ready: to transcribing, to half progress, to recognised, to summarizing and
// to ready.
int Processor::step_all() {
    std::vector<std::int64_t> ids;
    {
        // The lock covers just the reading of ids. step may run ffprobe for a while, and it loads
        // each meeting afresh, so one that has vanished meanwhile is skipped.
        auto lock = app_.lock();
        auto q = app_.db().query(
            "SELECT id FROM meetings WHERE status IN ('queued', 'transcribing', 'recognised', "
            "'summarizing') ORDER BY id");
        while (q.next()) {
            ids.push_back(q.integer(0));
        }
    }
    int moved = 0;
    for (std::int64_t id : ids) {
        moved += step(id) ? 1 : 0;
    }
    return moved;
}

// Loads a copy of the meeting, advances it by one stage and saves it. True means something was
// saved, including a failure; false means an unknown id, a queued meeting held back by no_worker,
// or a status with nothing to do.
bool Processor::step(std::int64_t id) {
    auto found = load_meeting(app_, id);
    if (!found) {
        return false;
    }
    Meeting m = *found;
    fs::path folder = app_.meetings_folder() / std::to_string(m.id);
    if (m.status == "queued") {
        if (m.no_worker) {
            return false;
        }
        std::vector<fs::path> files;
        if (!m.audio.empty()) {
            files.push_back(folder / m.audio);
        }
        for (const auto& t : m.tracks) {
            files.push_back(folder / t.value("file", ""));
        }
        // The longest file sets the length of the meeting, as separate tracks may end at different
        // times.
        double longest = 0;
        for (const fs::path& f : files) {
            std::string why;
            auto d = media::duration(f, why);
            // One unreadable file fails the whole meeting. Failed is not among the statuses
            // step_all selects, so it is not tried again on the next pass.
            if (!d) {
                m.status = "failed";
                m.error = "Не удалось прочитать запись: " + why;
                m.finished = now_iso();
                save_meeting(app_, m);
                return true;
            }
            longest = std::max(longest, *d);
        }
        m.duration = std::round(longest * 100) / 100;
        m.work_started = now_iso();
        // Compares the unrounded length: 0.996 s is stored as 1.0 and still counts as no content.
        // A meeting without files has length 0 and ends here too.
        if (longest < 1.0) {
            m.status = "no_content";
            m.note.clear();
            m.finished = now_iso();
        } else {
            m.status = "transcribing";
            m.progress = 0;
        }
        save_meeting(app_, m);
        return true;
    }
    if (m.status == "transcribing") {
        // This stage takes two calls so that a half-done state can be seen; the transcript is made
        // in the second.
        if (m.progress < 0.5) {
            m.progress = 0.5;
        } else {
            transcribe(m);
            m.progress = 1;
            m.status = "recognised";
        }
        save_meeting(app_, m);
        return true;
    }
    if (m.status == "recognised") {
        m.status = "summarizing";
        save_meeting(app_, m);
        return true;
    }
    if (m.status == "summarizing") {
        bool unnamed = std::any_of(m.speakers.begin(), m.speakers.end(),
                                   [](const auto& v) { return v.value("name", "").empty(); });
        // A voice without a name stops the meeting until something outside this function changes
        // its status, as needs_speakers is not selected by step_all. Once named is set, the letter
        // is written even if some voices are still nameless.
        if (unnamed && !m.named) {
            m.status = "needs_speakers";
            m.note.clear();
        } else {
            // letter also fills m.summary through its last argument, so both are stored by the
            // same save.
            m.letter = letter(m, m.profile, m.summary);
            m.status = "ready";
            m.note.clear();
            m.finished = now_iso();
        }
        save_meeting(app_, m);
        return true;
    }
    return false;
}

// Makes up the voices and the transcript for m.duration and leaves them in m; saving is up to the
// caller. With separate tracks there is one voice per track, otherwise the owner and one to three
// others.
void Processor::transcribe(Meeting& m) {
    double duration = m.duration.value_or(0);
    auto owner = app_.employee_by_id(m.owner_id);
    std::vector<Participant> people = parse_participants(m.participants);
    // The author is not a voice "of the others".
    if (owner) {
        people.erase(
            std::remove_if(
                people.begin(), people.end(),
                [&](const Participant& p) {
                    return rules::same_person({p.name, p.email}, {owner->name, owner->email});
                }),
            people.end());
    }
    tolvern::Json voices = tolvern::Json::array();
    auto voice = [](const std::string& label, const std::string& name, tolvern::Json by_voice) {
        tolvern::Json v;
        v["label"] = label;
        v["name"] = name;
        v["by_voice"] = by_voice;
        return v;
    };
    std::vector<std::string> used;
    if (!m.tracks.empty()) {
        int i = 1;
        for (const auto& t : m.tracks) {
            // Labels count from 1 and clip turns them back into an index, so the two must agree.
            voices.push_back(voice("track_" + std::to_string(i++), t.value("name", ""), nullptr));
        }
    } else {
        voices.push_back(voice("owner", owner ? owner->name : "", 0.97));
        // At least one other voice speaks even when no participants are listed, and at most three:
        // 0 gives 1, 2 gives 2, 5 gives 3.
        int others = std::clamp(static_cast<int>(people.size()), 1, 3);
        for (int i = 1; i <= others; ++i) {
            std::string name;
            // Only the first of the other voices gets a name right away. The rest stay empty,
            // which is what later leads step to ask for names.
            if (i == 1 && !people.empty()) {
                name = people[0].name;  // said aloud in the talk
                used.push_back(name);
            }
            voices.push_back(voice("speaker_" + std::to_string(i), name, nullptr));
        }
        // One nameless voice and one participant left: that is who it is.
        std::vector<tolvern::Json*> nameless;
        // These pointers refer into voices, so nothing may be added to it while they are in use.
        for (auto& v : voices) {
            if (v["name"].get<std::string>().empty())
                nameless.push_back(&v);
        }
        std::vector<std::string> left;
        for (const auto& p : people) {
            if (std::find(used.begin(), used.end(), p.name) == used.end())
                left.push_back(p.name);
        }
        // With two participants the first is already named, leaving one voice and one name, which
        // are paired. With three there are two of each, and both voices stay nameless.
        if (nameless.size() == 1 && left.size() == 1) {
            (*nameless[0])["name"] = left[0];
        }
    }
    // The talk: lines spread over the recording, the voices taking turns.
    int lines = std::clamp(static_cast<int>(duration / 10), 4, PHRASE_COUNT);
    double step = duration / lines;
    std::string transcript;
    std::vector<int> replies(voices.size(), 0);
    std::vector<tolvern::Json> samples(voices.size(), tolvern::Json::array());
    for (int i = 0; i < lines; ++i) {
        // voices cannot be empty here, as the branches above add either the tracks or the owner
        // and one other, so the remainder is defined.
        std::size_t v = static_cast<std::size_t>(i) % voices.size();
        std::string who = voices[v]["name"].get<std::string>();
        if (who.empty()) {
            who = "Голос " + std::to_string(v + 1);
        }
        double start = i * step;
        // A line fills nine tenths of its slot, leaving a pause: 40 s with 4 lines gives slots of
        // 10 s, the first line running from 0 to 9.
        double end = std::min(duration, start + step * 0.9);
        transcript += "[" + clock_text(start) + "] " + who + ": " + PHRASES[i] + "\n";
        ++replies[v];
        if (samples[v].size() < 2) {
            samples[v].push_back({{"text", PHRASES[i]},
                                  {"start", std::round(start * 100) / 100},
                                  {"end", std::round(end * 100) / 100}});
        }
    }
    for (std::size_t v = 0; v < voices.size(); ++v) {
        // Uses the same nine tenths, so the shares add up to about 0.9 and not 1: two voices with
        // two replies each in 40 s get 18 s and a share of 0.45.
        double seconds = replies[v] * step * 0.9;
        voices[v]["seconds"] = std::round(seconds * 10) / 10;
        voices[v]["share"] = duration > 0 ? std::round(seconds / duration * 1000) / 1000 : 0.0;
        voices[v]["replies"] = replies[v];
        voices[v]["samples"] = samples[v];
        voices[v]["known"] = known_person(m.owner_id, voices[v]["name"].get<std::string>());
    }
    // Keep the order of the members as the widget reads them.
    tolvern::Json ordered = tolvern::Json::array();
    for (const auto& v : voices) {
        tolvern::Json o;
        // Copies just the listed keys, all of which were set above. A member added to a voice must
        // be named here too, or it is lost.
        for (const char* k :
             {"label", "name", "seconds", "share", "samples", "replies", "known", "by_voice"}) {
            o[k] = v[k];
        }
        ordered.push_back(o);
    }
    m.speakers = ordered;
    m.transcript = transcript;
}

// Finds contact details for a voice by name, first among people and then among employees; the
// first match wins. A blank name or no match gives null.
tolvern::Json Processor::known_person(std::int64_t owner_id, const std::string& name) {
    if (rules::trim(name).empty()) {
        return nullptr;
    }
    auto lock = app_.lock();
    // The comparison in ORDER BY is 1 for personal entries, so descending order puts them ahead of
    // shared ones when both match.
    auto q = app_.db().query(
        "SELECT name, company, email FROM people WHERE owner_id = ? OR scope = 'shared' "
        "ORDER BY scope = 'personal' DESC, id",
        {owner_id});
    while (q.next()) {
        if (rules::fold(q.text(0)) == rules::fold(name) ||
            rules::same_person({q.text(0), q.text(2)}, {name, ""})) {
            return {{"name", q.text(0)}, {"company", q.text(1)}, {"email", q.text(2)}};
        }
    }
    auto e = app_.db().query("SELECT name, email FROM employees");
    while (e.next()) {
        if (rules::fold(e.text(0)) == rules::fold(name) ||
            rules::same_person({e.text(0), e.text(1)}, {name, ""})) {
            return {{"name", e.text(0)}, {"company", "Orvanta"}, {"email", e.text(1)}};
        }
    }
    return nullptr;
}

// Returns WAV bytes for part of a recording, picking the voice by file when there are separate
// tracks and by stereo channel when there is one recording. An empty speaker means the first track
// or both channels mixed.
std::string Processor::clip(const Meeting& m, double start, double seconds,
                            const std::string& speaker) {
    fs::path folder = app_.meetings_folder() / std::to_string(m.id);
    fs::path file;
    int channel = -1;
    if (!m.tracks.empty()) {
        std::size_t index = 0;
        if (speaker.rfind("track_", 0) == 0) {
            // "track_2" gives index 1. The lower bound keeps "track_0" from becoming -1 and then a
            // huge unsigned index.
            index = static_cast<std::size_t>(std::max(0, std::atoi(speaker.c_str() + 6) - 1));
        } else if (!speaker.empty()) {
            for (std::size_t i = 0; i < m.tracks.size(); ++i) {
                if (m.tracks[i].value("name", "") == speaker)
                    index = i;
            }
        }
        if (index >= m.tracks.size()) {
            throw HttpError(400, "Нет такого голоса: " + speaker);
        }
        file = folder / m.tracks[index].value("file", "");
    } else {
        file = folder / m.audio;
        // The owner is taken from the left channel and any other known voice from the right, so
        // several other speakers share one channel.
        if (speaker == "owner") {
            channel = 0;
        } else if (!speaker.empty()) {
            bool known = std::any_of(m.speakers.begin(), m.speakers.end(), [&](const auto& v) {
                return v.value("label", "") == speaker;
            });
            if (!known) {
                throw HttpError(400, "Нет такого голоса: " + speaker);
            }
            channel = 1;
        }
    }
    // A start exactly at the end is refused as well, since nothing is left to cut. Without a
    // stored length the check is skipped.
    if (m.duration && start >= *m.duration) {
        throw HttpError(400, "Отрывок начинается после конца записи");
    }
    // The random part keeps clips requested at the same time from overwriting each other's
    // temporary file.
    fs::path work = app_.tmp_folder() / ("clip-" + crypto::random_token(9) + ".wav");
    try {
        return media::clip(file, start, seconds, channel, work);
    } catch (const std::exception&) {
        // A failure with both channels mixed has no simpler form to try and goes to the caller.
        // After a failure with one channel the same work path can be used again, and a second
        // failure is passed on.
        if (channel < 0) {
            throw;
        }
        // A one-channel upload has no right channel: the whole sound then.
        return media::clip(file, start, seconds, -1, work);
    }
}

// Composes the letter from the template's sections and returns plain text for a messenger or HTML
// otherwise. The short summary goes out through the last argument whichever sections were chosen.
std::string Processor::letter(const Meeting& m, const std::string& template_key,
                              std::string& summary) {
    // These sections stay in force when the template key is not found.
    tolvern::Json sections = tolvern::Json::array({"summary", "decisions", "assignments"});
    tolvern::Json custom = tolvern::Json::array();
    std::string medium, detail;
    std::string doubtful = std::string(DOUBTFUL) + " (?)";
    {
        auto lock = app_.lock();
        auto q = app_.db().query(
            "SELECT sections, custom, medium, detail FROM templates WHERE key = ?", {template_key});
        if (q.next()) {
            sections = tolvern::json_parse(q.text(0));
            custom = tolvern::json_parse(q.text(1));
            medium = q.text(2);
            detail = q.text(3);
        }
        // The glossary teaches the model how a heard name is written.
        auto g = app_.db().query("SELECT correct, variants FROM glossary");
        while (g.next()) {
            bool match = rules::fold(g.text(0)) == rules::fold(DOUBTFUL);
            for (const auto& v : tolvern::json_parse(g.text(1))) {
                match = match || (v.is_string() &&
                                  rules::fold(v.get<std::string>()) == rules::fold(DOUBTFUL));
            }
            // A match on the correct spelling or on a variant replaces the marked name, so the
            // question mark disappears once the glossary knows the word.
            if (match) {
                doubtful = g.text(0);
            }
        }
    }
    std::vector<std::string> names;
    for (const auto& v : m.speakers) {
        std::string n = v.value("name", "");
        names.push_back(n.empty() ? v.value("label", "") : n);
    }
    // Guarantees names[0], which the rows of next steps rely on.
    if (names.empty()) {
        names.push_back("Автор");
    }
    std::string illegible = std::string("[неразборчиво: «") + ILLEGIBLE + "»]";
    bool plain = medium == "мессенджер";
    // A table line holds three cells joined by "|". Output reads cells 0 to 2 without checking, so
    // a row needs both separators.
    struct Block {
        std::string title;
        std::vector<std::string> lines;
        bool table = false;
    };
    std::vector<Block> blocks;
    auto add = [&](const std::string& key) {
        if (key == "summary") {
            blocks.push_back({"Итог",
                              {"Договорились с " + doubtful +
                               " о запуске пилота: первый этап закончить до конца месяца."}});
        } else if (key == "topics") {
            blocks.push_back(
                {"Обсудили", {"Пилот и его сроки.", "Презентацию для заказчика.", "Доступы."}});
        } else if (key == "decisions") {
            blocks.push_back(
                {"Решения",
                 {"Пилот стартует в понедельник.", "Макеты показываем заказчику заранее."}});
        } else if (key == "assignments") {
            blocks.push_back({"Следующие шаги",
                              {names[std::min<std::size_t>(1, names.size() - 1)] +
                                   "|Подготовить презентацию|четверг",
                               names[0] + "|Запросить доступы к системе заказчика|сегодня"},
                              true});
        } else if (key == "questions") {
            blocks.push_back({"Открытые вопросы", {"Доступы к системе заказчика."}});
        } else if (key == "ideas") {
            blocks.push_back({"Идеи без решения", {"Показать заказчику прототип раньше срока."}});
        } else if (key == "contacts") {
            std::vector<std::string> lines;
            for (const Participant& p : parse_participants(m.participants)) {
                lines.push_back(p.name + (p.company.empty() ? "" : ", " + p.company) +
                                (p.email.empty() ? "" : " — " + p.email));
            }
            if (lines.empty())
                lines.push_back("Участники не указаны.");
            blocks.push_back({"Контакты и роли", lines});
        } else if (key == "details") {
            blocks.push_back({"Подробности", {"Обсуждали бюджет: вопросов по нему нет."}});
        } else {
            // An unknown section key still produces a block, with the key itself as its heading.
            blocks.push_back({key, {"По встрече: без замечаний."}});
        }
    };
    for (const auto& s : sections) {
        if (s.is_string())
            add(s.get<std::string>());
    }
    for (const auto& c : custom) {
        blocks.push_back({c.value("title", "Раздел"), {"По встрече: без замечаний."}});
    }
    // front and back below need at least one block; a template with no sections and no custom
    // parts gets the summary.
    if (blocks.empty()) {
        add("summary");
    }
    // Both kinds of marks: the doubtful name goes first, the illegible place last.
    if (blocks.front().title != "Итог") {
        blocks.front().lines.insert(blocks.front().lines.begin(), "Встреча с " + doubtful + ".");
    }
    Block& last = blocks.back();
    std::string unsure = "Уточнить " + illegible + " до начала работ.";
    // A table needs the same request as a three-cell row, given to the first voice; other blocks
    // take the plain sentence.
    if (last.table) {
        last.lines.push_back(names[0] + "|Уточнить " + illegible + "|до старта");
    } else {
        last.lines.push_back(unsure);
    }
    if (detail.find("корот") != std::string::npos) {
        for (Block& b : blocks) {
            if (b.lines.size() > 2)
                b.lines.resize(2);
        }
    }
    summary = "Договорились с " + doubtful + " о запуске пилота. " + unsure;

    std::string speaking;
    for (std::size_t i = 0; i < m.speakers.size(); ++i) {
        // A nameless voice is numbered by its position, as in transcribe, so letter and transcript
        // call it the same.
        std::string n = m.speakers[i].value("name", "");
        speaking += (i ? ", " : "") + (n.empty() ? "Голос " + std::to_string(i + 1) : n);
    }
    std::string when = date_text(m.started.empty() ? m.created : m.started);
    // Rounds to whole minutes but shows at least one: 20 s gives 1 and 95 s gives 2. An unknown
    // length is left out of the heading.
    std::string length =
        m.duration
            ? std::to_string(std::max(1, static_cast<int>(std::lround(*m.duration / 60)))) + " мин"
            : "";
    // Plain text is put together without escaping, whereas the HTML branch below escapes each
    // inserted value.
    if (plain) {
        std::string out = m.title + "\n" + when + (length.empty() ? "" : ", " + length) +
                          "\nГоворили: " + speaking + "\n";
        for (const Block& b : blocks) {
            out += "\n" + b.title + "\n";
            for (const std::string& line : b.lines) {
                if (b.table) {
                    auto cells = rules::split(line, '|');
                    out += "— " + cells[0] + ": " + cells[1] + " (" + cells[2] + ")\n";
                } else {
                    out += "— " + line + "\n";
                }
            }
        }
        return out + "\n" + rules::signature_text();
    }
    std::string out = "<h2>" + markup_escape(m.title.empty() ? "Встреча" : m.title) + "</h2>";
    out += "<p style='color:#888'>" + markup_escape(when) +
           (length.empty() ? "" : " · " + markup_escape(length)) + "</p>";
    out += "<p>Говорили: " + markup_escape(speaking) + "</p>";
    for (const Block& b : blocks) {
        out += "<h3>" + markup_escape(b.title) + "</h3>";
        if (b.table) {
            out +=
                "<table border='1' cellspacing='0' cellpadding='4'><tr><th>Кто</th><th>Что</th>"
                "<th>Срок</th></tr>";
            for (const std::string& line : b.lines) {
                // Split before escaping, so each cell is escaped on its own and the markup between
                // cells stays intact.
                auto cells = rules::split(line, '|');
                out += "<tr><td>" + markup_escape(cells[0]) + "</td><td>" +
                       markup_escape(cells[1]) + "</td><td>" + markup_escape(cells[2]) +
                       "</td></tr>";
            }
            out += "</table>";
        } else if (b.lines.size() == 1) {
            out += "<p>" + markup_escape(b.lines[0]) + "</p>";
        } else {
            out += "<ul>";
            for (const std::string& line : b.lines) {
                out += "<li>" + markup_escape(line) + "</li>";
            }
            out += "</ul>";
        }
    }
    return out + rules::signature_html("#cccccc");
}

}  // namespace devserver
