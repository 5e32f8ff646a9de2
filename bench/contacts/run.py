#!/usr/bin/env python3
"""A large contacts import on the stand-in server.

Starts the stand-in server (orvanta-devserver --test) on free ports and saves
a list of ROWS contacts (default 5000) in one call to /directory/bulk, the
call the contacts window makes after its review, into an empty personal
layer; in the same run, a list a tenth as long into another employee's empty
layer as the baseline. One row in ten has no address (it is matched by name).

Goals: the whole list saved well within the widget's ordinary wait for an
answer (10 s), and the save linear: the long list at most 12 times the short
one (a save that scans the layer for every row takes a hundred times).

Usage: bench/contacts/run.py [BUILD_DIR] [ROWS] [RUNS]   (default build/demo)
"""
import json, os, sys, tempfile, time, urllib.parse, urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from standin import control, start  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
devserver = os.path.join(build, "bin", "orvanta-devserver")
if not os.path.exists(devserver):
    raise SystemExit(f"missing: {devserver} (build the preset first)")

LOGINS = ["ivanova", "petrov", "smirnova", "kozlov"]


def people(count, tag):
    return [{"name": f"Сотрудник Клиента {tag} {i}", "company": f"Компания {i % 40}",
             "position": "", "email": "" if i % 10 == 9 else f"p{tag}{i}@client.test"}
            for i in range(count)]


def bulk(server, token, count, tag):
    body = urllib.parse.urlencode({"people": json.dumps(people(count, tag), ensure_ascii=False),
                                   "scope": "personal"}).encode()
    req = urllib.request.Request(server + "/directory/bulk", data=body, method="POST", headers={
        "Authorization": f"Bearer {token}",
        "Content-Type": "application/x-www-form-urlencoded"})
    t0 = time.perf_counter()
    with urllib.request.urlopen(req, timeout=600) as r:
        answer = json.loads(r.read())
    took = time.perf_counter() - t0
    if answer.get("imported") != count:
        raise SystemExit(f"imported {answer.get('imported')} of {count}")
    return took


def main():
    long_times, short_times = [], []
    for run in range(runs):
        with tempfile.TemporaryDirectory(prefix="orvanta-bench-contacts-") as tmp:
            proc, info = start(devserver, tmp)
            try:
                server = info["server"]
                tokens = [control(server, "POST", "/_test/tokens", {"login": login})
                          ["access_token"] for login in LOGINS[:2]]
                short_times.append(bulk(server, tokens[0], max(1, rows // 10), f"s{run}"))
                long_times.append(bulk(server, tokens[1], rows, f"l{run}"))
            finally:
                proc.terminate()
                proc.wait(30)
        print(f"run {run + 1}: {rows} rows {long_times[-1]:.2f} s, "
              f"{max(1, rows // 10)} rows {short_times[-1]:.3f} s", flush=True)
    best_long, best_short = min(long_times), min(short_times)
    ratio = best_long / best_short if best_short > 0 else float("inf")
    print(f"best: {rows} rows in {best_long:.2f} s (goal under 10 s), "
          f"{ratio:.1f} times the tenth (goal at most 12)")
    ok = best_long < 10 and ratio <= 12
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


sys.exit(main())
