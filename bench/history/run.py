#!/usr/bin/env python3
"""Polls of the history window against thousands of meetings.

Starts the stand-in server (orvanta-devserver --test) on free ports, makes
MEETINGS meetings (default 3000) for one employee in every status, with
titles, sources and start times, and runs `bench_history_poll`, which opens
the history window on the offscreen platform with LOCAL local recordings
(default 100), scrolls the list to the middle, selects a meeting there and
polls POLLS times (default 20), each time with one meeting changed.

Goal: the window thread's longest stall per poll (a 1 ms timer's worst
lateness) at most 30 ms, the scroll position and the selection unchanged
after every poll; a full rebuild of the list is measured beside it.

Usage: bench/history/run.py [BUILD_DIR] [MEETINGS] [POLLS] [LOCAL]   (default build/demo)
"""
import os, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from standin import control, sign_in, start  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
meetings = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
polls = int(sys.argv[3]) if len(sys.argv) > 3 else 20
local = int(sys.argv[4]) if len(sys.argv) > 4 else 100
devserver = os.path.join(build, "bin", "orvanta-devserver")
bench = os.path.join(build, "bin", "bench_history_poll")
for need in (devserver, bench):
    if not os.path.exists(need):
        raise SystemExit(f"missing: {need} (build the preset first)")

STATUSES = ["ready", "ready", "ready", "needs_speakers", "transcribing", "queued", "failed",
            "no_content", "summarizing"]


def main():
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-history-") as tmp:
        server_proc, info = start(devserver, tmp)
        try:
            server, issuer = info["server"], info["issuer"]
            made = []
            for i in range(meetings):
                status = STATUSES[i % len(STATUSES)]
                day = 1 + i % 28
                made.append({
                    "title": f"Встреча с клиентом номер {i} о ходе проекта",
                    "status": status,
                    "source": "recorded" if i % 2 else "uploaded",
                    "started": f"2026-{1 + i % 12:02d}-{day:02d}T{8 + i % 10:02d}:00:00+03:00",
                    "duration": 600.0 + i % 50 * 60,
                    "progress": 0.3 if status == "transcribing" else 0.0,
                    "summary": "итог" if status == "ready" else "",
                    "letter": f"<p>Письмо встречи {i}</p>" if status == "ready" else "",
                })
            t0 = time.perf_counter()
            ids = control(server, "POST", "/_test/meetings",
                          {"login": "ivanova", "meetings": made})["ids"]
            print(f"made {len(ids)} meetings in {time.perf_counter() - t0:.1f} s", flush=True)
            ids_file = os.path.join(tmp, "ids.txt")
            with open(ids_file, "w") as f:
                f.write("\n".join(str(i) for i in ids))
            subject, tokens_file = sign_in(server, tmp)
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            p = subprocess.run([bench, server, issuer, "ivanova", subject, tokens_file,
                                ids_file, str(polls), str(local)], env=env)
            if p.returncode != 0:
                raise SystemExit(f"bench_history_poll failed ({p.returncode})")
        finally:
            server_proc.terminate()
            server_proc.wait(30)


main()
