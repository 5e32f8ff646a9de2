#!/usr/bin/env python3
"""Reloads of the usage funnel against a large agency.

Starts the stand-in server (orvanta-devserver --test) on free ports, seeds an
agency of EMPLOYEES people (default 2000) over the four stages of the funnel
with MEETINGS meetings (default 8000), and runs `bench_admin_funnel`, which
opens the administrator's window on the offscreen platform and reloads the
funnel RELOADS times (default 20), alternately with changed and unchanged
people.

Goals: at most 30 ms of window-thread time per reload (the answer handler
plus the layout and paint it causes) and a worst event-loop stall (a 5 ms
timer's lateness) under 30 ms; the summary request's wall time is printed
beside them: that is what a reload on the window thread would block it for.

Usage: bench/admin/run.py [BUILD_DIR] [EMPLOYEES] [MEETINGS] [RELOADS]   (default build/demo)
"""
import os, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from standin import control, sign_in, start  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
employees = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
meetings = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
reloads = int(sys.argv[4]) if len(sys.argv) > 4 else 20
devserver = os.path.join(build, "bin", "orvanta-devserver")
bench = os.path.join(build, "bin", "bench_admin_funnel")
for need in (devserver, bench):
    if not os.path.exists(need):
        raise SystemExit(f"missing: {need} (build the preset first)")


def main():
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-admin-") as tmp:
        server_proc, info = start(devserver, tmp)
        try:
            server, issuer = info["server"], info["issuer"]
            t0 = time.perf_counter()
            made = control(server, "POST", "/_test/agency",
                           {"count": employees, "meetings": meetings})
            print(f"seeded {made['employees']} employees and {made['meetings']} meetings "
                  f"in {time.perf_counter() - t0:.1f} s", flush=True)
            subject, tokens_file = sign_in(server, tmp)
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            p = subprocess.run([bench, server, issuer, "ivanova", subject, tokens_file,
                                str(reloads), str(made["meetings"])], env=env)
            if p.returncode != 0:
                raise SystemExit(f"bench_admin_funnel failed ({p.returncode})")
        finally:
            server_proc.terminate()
            server_proc.wait(30)


main()
