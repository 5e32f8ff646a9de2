#!/usr/bin/env python3
"""Start-up time and idle memory of the widget against a minimal Qt program.

The programs are started the same way (offscreen platform, a private profile)
and measured side by side in one run. Besides the minimal program, the same
program showing one small window ("one window") shows what a first window
costs a program that shows nothing else; the goal is against the minimal one.
Measured:
- time from process start to a running event loop: the moment the program's
  launch listener takes a connection and closes it, which only the running
  event loop does;
- resident memory after two seconds of idling;
- for the widget, how long a second launch takes to hand over to the running
  one and end (goal: under a second). The minimal program has no hand-over:
  a second launch of it would take the name over and run on.
- for the widget, where the time goes: each start-up step as the widget itself
  reports it (ORVANTA_REC_STARTUP_STEPS), and what comes before its main
  (loading the program and its libraries) as the rest of the measured time.

The widget starts on a fresh profile by default ("new": the sign-in check
opens onboarding on the first turn of the event loop); "returning" starts it
on a profile whose settings name a server and an employee, so the check asks
for the session in the background (the server's address refuses at once and
no credential store need be present: the check ends in a journalled warning).

Usage: bench/startup/run.py [BUILD_DIR] [RUNS] [new|returning]
       (default build/demo, 10 runs, new)
"""
import json, os, socket, statistics, subprocess, sys, tempfile, time
from collections import OrderedDict

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
profile = sys.argv[3] if len(sys.argv) > 3 else "new"
if profile not in ("new", "returning"):
    raise SystemExit(f"unknown profile {profile!r}: new or returning")
minimal = os.path.join(build, "bin", "bench_minimal_qt")
programs = {
    "widget": [os.path.join(build, "bin", "orvanta-rec-widget")],
    "minimal Qt": [minimal],
    "one window": [minimal, "--window"],
}


def loop_running(path):
    """True once the peer accepted and closed our connection."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(0.5)
    try:
        s.connect(path)
        return s.recv(1) == b""
    except OSError:
        return False
    finally:
        s.close()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(name, command):
    exe = command[0]
    widget = name == "widget"
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o700)
        lock = os.path.join(tmp, "lock")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LOCALAPPDATA=tmp,
                   XDG_RUNTIME_DIR=tmp, ORVANTA_REC_LOCK_NAME=lock,
                   ORVANTA_REC_CONTROL_NAME=os.path.join(tmp, "control"))
        steps_file = os.path.join(tmp, "steps.txt")
        if widget:
            env["ORVANTA_REC_STARTUP_STEPS"] = steps_file
        if widget and profile == "returning":
            folder = os.path.join(tmp, "Мирвена")
            os.makedirs(folder, mode=0o700)
            with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
                json.dump({"server": "http://127.0.0.1:9", "owner": "bench@orvanta.test",
                           "subject": "bench", "author": "Бенч Бенчев"}, f, ensure_ascii=False)
        t0 = time.perf_counter()
        p = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        steps = OrderedDict()
        handover = float("nan")
        try:
            while not loop_running(lock):
                if p.poll() is not None:
                    raise SystemExit(f"{exe} ended with {p.returncode}")
                if time.perf_counter() - t0 > 30:
                    raise SystemExit(f"{exe} did not start")
                time.sleep(0.002)
            started = time.perf_counter() - t0
            time.sleep(2)
            rss = rss_kib(p.pid)
            if widget:
                t1 = time.perf_counter()
                second = subprocess.run([exe], env=dict(env, ORVANTA_REC_STARTUP_STEPS=""),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        timeout=30)
                if second.returncode == 0:
                    handover = (time.perf_counter() - t1) * 1000
                if os.path.exists(steps_file):
                    with open(steps_file, encoding="utf-8") as f:
                        for line in f:
                            step, _, ms = line.rstrip("\n").rpartition("\t")
                            if step:
                                steps[step] = float(ms)
        finally:
            p.terminate()
            p.wait()
    if steps:
        steps = OrderedDict([("before main (loading)", started * 1000 - sum(steps.values()))]
                            + list(steps.items()))
    return started * 1000, rss / 1024, handover, steps


results = {}
for name, command in programs.items():
    if not os.path.exists(command[0]):
        raise SystemExit(f"missing {command[0]}: build the preset first")
for i in range(runs):
    for name, command in programs.items():  # interleaved, so all see the same machine state
        results.setdefault(name, []).append(measure(name, command))

print(f"widget profile: {profile}")
print(f"{'program':<12} {'start ms (median)':>18} {'idle RSS MiB (median)':>22}")
med = {}
for name, rows in results.items():
    ms = statistics.median(r[0] for r in rows)
    mib = statistics.median(r[1] for r in rows)
    med[name] = (ms, mib)
    print(f"{name:<12} {ms:>18.1f} {mib:>22.1f}")
w, m = med["widget"], med["minimal Qt"]
handover = statistics.median(r[2] for r in results["widget"])
print(f"second launch of the widget hands over and ends in {handover:.1f} ms (median; goal under 1000)")
names = [k for k in results["widget"][0][3].keys()] if results["widget"][0][3] else []
if names:
    print("where the widget's start-up time goes (median ms per step):")
    for step in names:
        values = [r[3].get(step, 0.0) for r in results["widget"]]
        print(f"  {step:<34} {statistics.median(values):>8.1f}")
print(f"ratio start {w[0] / m[0]:.2f}  ratio memory {w[1] / m[1]:.2f}  (goal: both under 1.5)")
o = med["one window"]
print(f"against the minimal program with one window: ratio start {w[0] / o[0]:.2f}  "
      f"ratio memory {w[1] / o[1]:.2f}; that window alone costs the minimal program "
      f"{o[0] / m[0]:.2f} × its time and {o[1] / m[1]:.2f} × its memory")
