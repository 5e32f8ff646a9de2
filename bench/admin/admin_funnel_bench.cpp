// Reloads the usage funnel of the administrator's window against the stand-in
// server, alternately with changed and unchanged people, and prints per
// reload the window thread's time (the answer handler, plus the layout and
// paint it causes), the reload's wall time, and the event loop's worst stall
// (the worst lateness of a 5 ms timer) over the run; then the wall time of
// the summary request made on the calling thread, which is what a reload on
// the window thread would block it for.
//
//   bench_admin_funnel SERVER ISSUER LOGIN SUBJECT TOKENS_JSON [RELOADS] [MEETING_IDS]
//
// TOKENS_JSON: the identity provider's token answer (the stand-in's test
// control gives one). MEETING_IDS: how many meetings exist (ids 1..n); a
// changed reload first changes one meeting's duration, so one person's
// minutes change.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "bench/support/bench_session.h"
#include "nostrel/server/client.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/admin/okno_administratora.h"
#include "nostrel/ui/admin/svodka_panel.h"
#include "tolvern/http.h"
#include "tolvern/json_format.h"

namespace {

// CPU time of the calling thread, ms: what the window thread did, whatever
// else the machine was busy with.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: %s SERVER ISSUER LOGIN SUBJECT TOKENS_JSON [RELOADS] [MEETING_IDS]\n",
                     argv[0]);
        return 2;
    }
    const int reloads = argc > 6 ? std::atoi(argv[6]) : 20;
    const long meetings = argc > 7 ? std::atol(argv[7]) : 0;
    try {
        const nostrel::Settings settings =
            bench::sign_in(argv[1], argv[2], argv[3], argv[4], argv[5]);
        nostrel::client::Client client(settings);
        client.me();  // the token, once

        nostrel::client::Я я;
        я.login = argv[3];
        nostrel::ui::ОкноАдминистратора window(client, nullptr, я);
        window.resize(1000, 640);
        window.show();
        auto* panel = static_cast<nostrel::ui::СводкаПанель*>(window.панель("сводка"));

        // The event loop's stalls: how late a 5 ms timer fires.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double worst_ms = 0;
        double worst_this_reload_ms = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const double late = static_cast<double>(now - last) / 1e6 - 5.0;
            worst_ms = std::max(worst_ms, late);
            worst_this_reload_ms = std::max(worst_this_reload_ms, late);
            last = now;
        });

        bool answered = false;
        double paint_ms = 0;
        double cpu_at_answer = 0, answer_cpu_ms = 0;
        panel->перед_ответом = [&] { cpu_at_answer = thread_cpu_ms(); };
        panel->после_ответа = [&] {
            // The layout and paint this answer causes, done now instead of
            // on the next turn of the loop.
            QElapsedTimer p;
            p.start();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            paint_ms = static_cast<double>(p.nsecsElapsed()) / 1e6;
            answer_cpu_ms = thread_cpu_ms() - cpu_at_answer;
            answered = true;
        };
        auto wait_answer = [&] {
            while (!answered) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
            answered = false;
        };
        wait_answer();  // the first load, made when the panel was built
        std::printf("first load: %d people, handler %.1f ms + layout and paint %.1f ms\n",
                    panel->модель()->rowCount(), panel->последний_ответ_мс(), paint_ms);

        ticker.start(5);
        last = clock.nsecsElapsed();
        std::vector<double> ui_changed, ui_same, wall, cpu;
        for (int i = 0; i < reloads; ++i) {
            const bool change = i % 2 == 0;
            worst_this_reload_ms = 0;
            if (change && meetings > 0) {
                tolvern::http::Request r;
                r.method = "POST";
                r.url = settings.server + "/_test/meetings/" + std::to_string(1 + i % meetings);
                r.content_type = "application/json";
                r.body = tolvern::json_compact({{"duration", 60.0 * (7 + i)}});
                // The server's data changes on its own: the request goes from
                // another thread, so that it never counts as a stall of this one.
                auto changed = std::async(std::launch::async, [r] { tolvern::http::perform(r); });
                while (changed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                }
                changed.get();
            }
            const int fills = panel->заполнений();
            QElapsedTimer reload;
            reload.start();
            panel->загрузить();
            wait_answer();
            wall.push_back(static_cast<double>(reload.nsecsElapsed()) / 1e6);
            cpu.push_back(answer_cpu_ms);
            const double ui = panel->последний_ответ_мс() + paint_ms;
            // The administrator's own last contact moves with every request, so
            // "unchanged" data still brings that one row anew.
            const bool filled = panel->заполнений() != fills;
            (change ? ui_changed : ui_same).push_back(ui);
            std::printf(
                "reload %2d (%s): window thread %.1f ms (handler %.1f + layout/paint %.1f), "
                "wall %.0f ms, worst stall %.1f ms\n",
                i + 1,
                change ? (filled ? "changed data" : "changed data, no fill")
                       : (filled ? "unchanged data, own row moved" : "unchanged data, no fill"),
                ui, panel->последний_ответ_мс(), paint_ms, wall.back(), worst_this_reload_ms);
            std::fflush(stdout);
            // Let a few timer ticks through between reloads; the 5 ms timer
            // wakes the loop, so it never spins.
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < 100) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            }
        }
        ticker.stop();

        // What a reload on the window thread would block it for.
        std::vector<double> direct;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer d;
            d.start();
            (void)client.сводка();
            direct.push_back(static_cast<double>(d.nsecsElapsed()) / 1e6);
        }
        window.close();
        while (nostrel::поток::идут() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }

        std::vector<double> all = ui_changed;
        all.insert(all.end(), ui_same.begin(), ui_same.end());
        const double worst_ui = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
        std::printf("\nreloads: %d (%zu with changed people, %zu unchanged)\n", reloads,
                    ui_changed.size(), ui_same.size());
        std::printf(
            "window thread per reload: median %.1f ms changed, %.1f ms unchanged; worst "
            "%.1f ms (goal at most 30) %s\n",
            median(ui_changed), median(ui_same), worst_ui, worst_ui <= 30 ? "OK" : "MISSED");
        std::printf(
            "window thread CPU time of the same work (its cost on an idle machine): median "
            "%.1f ms, worst %.1f ms\n",
            median(cpu), cpu.empty() ? 0 : *std::max_element(cpu.begin(), cpu.end()));
        std::printf("event loop worst stall: %.1f ms (goal under 30) %s\n", worst_ms,
                    worst_ms < 30 ? "OK" : "MISSED");
        std::printf(
            "reload wall time: median %.0f ms; the summary request on the calling thread: "
            "median %.0f ms (what a window-thread reload would block)\n",
            median(wall), median(direct));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_admin_funnel: %s\n", e.what());
        return 1;
    }
}
