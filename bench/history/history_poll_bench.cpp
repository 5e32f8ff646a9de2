// Polls of the history window against the stand-in server: the list scrolled
// to the middle with a meeting selected, each poll with one meeting changed
// on the server. Prints per poll the longest stall of the window thread (the
// worst lateness of a 1 ms timer from the request to the painted answer) and
// the list handler's own time; then the same for a full rebuild of the list
// from the same cards (what each poll cost before). Checks after every poll
// that the scroll position and the selection did not move.
//
//   bench_history_poll SERVER ISSUER LOGIN SUBJECT TOKENS_JSON MEETING_IDS [POLLS] [LOCAL]
//
// TOKENS_JSON: the identity provider's token answer (the stand-in's test
// control gives one). MEETING_IDS: a file with the meeting numbers made for
// the run, one a line. LOCAL: how many local recordings to write (100).
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_session.h"
#include "nostrel/records/recordings_store.h"
#include "nostrel/server/client.h"
#include "nostrel/signin/auth.h"
#include "nostrel/signin/vault_backend.h"
#include "nostrel/system/potok.h"
#include "nostrel/ui/history/history_window.h"
#include "tolvern/files.h"
#include "tolvern/http.h"
#include "tolvern/json_format.h"
#include "tolvern/oidc.h"

namespace {

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void local_recordings(const std::filesystem::path& root, int count) {
    for (int i = 0; i < count; ++i) {
        const auto folder = root / tolvern::u8path("запись " + std::to_string(1000 + i));
        std::filesystem::create_directories(folder);
        nostrel::recordings_store::Manifest m;
        m.version = 1;
        m.recording_id = "bench-" + std::to_string(i);
        m.state = i % 3 == 0 ? "queued" : "draft";
        m.folder = folder;
        m.title = "Локальная запись номер " + std::to_string(i);
        m.started_at = "2026-05-04T14:00:00+03:00";
        m.owner = "ivanova";
        nostrel::recordings_store::write(folder, m);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s SERVER ISSUER LOGIN SUBJECT TOKENS_JSON MEETING_IDS [POLLS] "
                     "[LOCAL]\n",
                     argv[0]);
        return 2;
    }
    const int polls = argc > 7 ? std::atoi(argv[7]) : 20;
    const int local = argc > 8 ? std::atoi(argv[8]) : 100;
    try {
        const nostrel::Settings settings =
            bench::sign_in(argv[1], argv[2], argv[3], argv[4], argv[5]);
        nostrel::client::Client client(settings);
        client.me();  // the token, once
        std::vector<long long> ids;
        {
            std::ifstream in(argv[6]);
            for (long long id = 0; in >> id;) {
                ids.push_back(id);
            }
        }

        QTemporaryDir records;
        const auto root = tolvern::u8path(records.path().toStdString());
        local_recordings(root, local);

        nostrel::ui::HistoryWindow window(client, nullptr, root);
        window.resize(880, 560);
        window.show();
        bool answered = false;
        double paint_ms = 0;
        window.после_списка = [&] {
            // The layout and paint this answer causes, done now instead of on
            // the next turn of the loop.
            QElapsedTimer p;
            p.start();
            QCoreApplication::sendPostedEvents(nullptr, 0);
            paint_ms = static_cast<double>(p.nsecsElapsed()) / 1e6;
            answered = true;
        };
        auto wait_answer = [&] {
            while (!answered) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            }
            answered = false;
        };
        wait_answer();
        QListWidget* list = window.список();
        std::printf(
            "first load: %d meetings, %d local recordings; handler %.1f ms + paint %.1f ms\n",
            list->count(), window.локальные()->count(), window.последний_список_мс(), paint_ms);

        // The middle of the list, a meeting selected there and its letter shown.
        const int middle = list->count() / 2;
        list->setCurrentRow(middle);
        QScrollBar* bar = list->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        for (QElapsedTimer t; !t.isValid() || t.elapsed() < 1500;) {
            if (!t.isValid()) {
                t.start();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        const int scroll = bar->value();
        const auto selected = window.выбранная();

        // The window thread's stalls: how late a 1 ms timer fires.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        double stall_ms = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            stall_ms = std::max(stall_ms, static_cast<double>(now - last) / 1e6 - 1.0);
            last = now;
        });
        ticker.start(1);
        auto quiet = [&](int ms) {
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < ms) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        };

        std::vector<double> poll_stall, poll_handler, poll_paint;
        bool kept = true;
        for (int i = 0; i < polls; ++i) {
            // One meeting, not the selected one, moves on.
            const long long changed = ids.at(static_cast<std::size_t>(i * 37 + 11) % ids.size());
            tolvern::http::Request r;
            r.method = "POST";
            r.url = settings.server + "/_test/meetings/" + std::to_string(changed);
            r.content_type = "application/json";
            r.body = tolvern::json_compact(
                {{"progress", 0.01 * (i + 1)}, {"note", "шаг " + std::to_string(i)}});
            tolvern::http::perform(r);
            quiet(20);
            last = clock.nsecsElapsed();
            stall_ms = 0;
            window.reload();
            wait_answer();
            quiet(30);
            poll_stall.push_back(stall_ms);
            poll_handler.push_back(window.последний_список_мс());
            poll_paint.push_back(paint_ms);
            const bool same = bar->value() == scroll && window.выбранная() == selected;
            kept = kept && same;
            std::printf("poll %2d: longest stall %.1f ms, handler %.2f ms + paint %.1f ms (%s)%s\n",
                        i + 1, poll_stall.back(), poll_handler.back(), paint_ms,
                        window.последний_список_заново() ? "rebuilt" : "changed rows only",
                        same ? "" : "  SCROLL OR SELECTION MOVED");
            std::fflush(stdout);
        }

        // The same cards, the whole list made again.
        std::vector<double> full_stall, full_handler;
        for (int i = 0; i < 5; ++i) {
            quiet(20);
            last = clock.nsecsElapsed();
            stall_ms = 0;
            window.перестроить_список();
            answered = false;
            quiet(30);
            full_stall.push_back(stall_ms);
            full_handler.push_back(window.последний_список_мс());
        }
        ticker.stop();
        window.close();
        while (nostrel::поток::идут() > 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }

        std::printf("\npolls: %d against %zu meetings\n", polls, ids.size());
        std::printf("poll: longest stall median %.1f ms, worst %.1f ms (goal at most 30) %s\n",
                    median(poll_stall), worst(poll_stall),
                    worst(poll_stall) <= 30 ? "OK" : "MISSED");
        std::printf("poll: handler median %.2f ms, worst %.2f ms; paint median %.1f ms\n",
                    median(poll_handler), worst(poll_handler), median(poll_paint));
        std::printf(
            "full rebuild: longest stall median %.1f ms, worst %.1f ms; handler median "
            "%.1f ms\n",
            median(full_stall), worst(full_stall), median(full_handler));
        std::printf("scroll value and selection unchanged after every poll: %s\n",
                    kept ? "yes" : "NO");
        return kept ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_history_poll: %s\n", e.what());
        return 1;
    }
}
