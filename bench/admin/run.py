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
import json, os, subprocess, sys, tempfile, time, urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
employees = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
meetings = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
reloads = int(sys.argv[4]) if len(sys.argv) > 4 else 20
devserver = os.path.join(build, "bin", "orvanta-devserver")
bench = os.path.join(build, "bin", "bench_admin_funnel")
for need in (devserver, bench):
    if not os.path.exists(need):
        raise SystemExit(f"missing: {need} (build the preset first)")


def control(server, method, path, body=None):
    data = json.dumps(body or {}).encode()
    req = urllib.request.Request(server + path, data=data if method != "GET" else None,
                                 method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=300) as r:
        text = r.read()
        return json.loads(text) if text else None


def main():
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-admin-") as tmp:
        data = os.path.join(tmp, "data")
        server_proc = subprocess.Popen(
            [devserver, "--data", data, "--test", "--port", "0", "--idp-port", "0"],
            stdout=subprocess.PIPE, stderr=open(os.path.join(tmp, "devserver.log"), "w"),
            text=True)
        try:
            info = {}
            for line in server_proc.stdout:
                if line.strip() == "ready":
                    break
                key, _, value = line.strip().partition(" ")
                info[key] = value
            server, issuer = info["server"], info["issuer"]
            start = time.perf_counter()
            made = control(server, "POST", "/_test/agency",
                           {"count": employees, "meetings": meetings})
            print(f"seeded {made['employees']} employees and {made['meetings']} meetings "
                  f"in {time.perf_counter() - start:.1f} s", flush=True)
            employee = next(e for e in control(server, "GET", "/_test/employees")
                            if e["login"] == "ivanova")
            tokens = control(server, "POST", "/_test/tokens", {"login": "ivanova"})
            tokens_file = os.path.join(tmp, "tokens.json")
            with open(tokens_file, "w") as f:
                json.dump(tokens, f)
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            p = subprocess.run([bench, server, issuer, "ivanova", employee["sub"], tokens_file,
                                str(reloads), str(made["meetings"])], env=env)
            if p.returncode != 0:
                raise SystemExit(f"bench_admin_funnel failed ({p.returncode})")
        finally:
            server_proc.terminate()
            server_proc.wait(30)


main()
