#!/usr/bin/env python3
"""Start-up time and idle memory of the Windows widget under Wine, against
the minimal Qt program built with the same Qt showing one small window (its
--window mode: the least a program that shows a panel at start pays).

Both are started by bench_launch_timer.exe inside one Wine prefix whose
wineserver is kept running, so that neither pays for Wine's own start; the
clock runs from CreateProcess to the program's first visible window. Memory
is the working set after two seconds of idling. The widget starts on a fresh
profile each time (onboarding and the panel), on a virtual X display (Xvfb)
when none is set.

Usage: bench/startup/wine.py [WINDOWS_BUILD] [RUNS]   (default build/windows, 10)
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/windows"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
bin_dir = os.path.abspath(os.path.join(build, "bin"))
wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
for exe in ("orvanta-rec-widget.exe", "bench_minimal_qt.exe", "bench_launch_timer.exe"):
    if not os.path.exists(os.path.join(bin_dir, exe)):
        raise SystemExit(f"{exe} is not built in {bin_dir} (scripts/windows-build.sh)")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


work = tempfile.mkdtemp(prefix="orvanta-wine-startup-")
env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=")
env.pop("QT_QPA_PLATFORM", None)
xvfb = None
if not env.get("DISPLAY"):
    display = next(n for n in range(91, 140) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x900x24",
                             "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
    env["DISPLAY"] = f":{display}"
    time.sleep(1)

try:
    subprocess.run([wine, "wineboot", "-i"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A wineserver that stays, so that every run finds Wine warm.
    subprocess.run([wineserver, "-w"], env=env)
    subprocess.run([wineserver, "-p"], env=env, check=True)
    users = os.path.join(env["WINEPREFIX"], "drive_c", "users")

    def fresh_profile():
        for user in os.listdir(users):
            shutil.rmtree(os.path.join(users, user, "AppData", "Local", "Мирвена"),
                          ignore_errors=True)

    programs = {
        "widget": [windows_path(os.path.join(bin_dir, "orvanta-rec-widget.exe"))],
        "one window": [windows_path(os.path.join(bin_dir, "bench_minimal_qt.exe")), "--window"],
    }
    times = {name: [] for name in programs}
    memory = {name: [] for name in programs}
    timer = windows_path(os.path.join(bin_dir, "bench_launch_timer.exe"))
    for run in range(runs + 1):
        for name, command in programs.items():
            fresh_profile()
            pipe = f"orvanta-startup-{os.getpid()}-{run}-{len(times[name])}"
            try:
                # The widget's journal goes to a file: a Windows program whose
                # standard error is a pipe read here may stall under Wine.
                with open(os.path.join(work, "journal.txt"), "a") as journal:
                    out = subprocess.run([wine, timer] + command,
                                         env=dict(env, ORVANTA_REC_LOCK_NAME=pipe),
                                         stdout=subprocess.PIPE, stderr=journal,
                                         stdin=subprocess.DEVNULL, text=True, timeout=120)
            except subprocess.TimeoutExpired:
                raise SystemExit(f"{name}: no window within 120 s")
            if out.returncode != 0:
                raise SystemExit(f"{name}: the timer failed (exit {out.returncode})")
            ms, kib = out.stdout.split()
            if run > 0:  # the first round only warms the disk cache
                times[name].append(float(ms))
                memory[name].append(int(kib))

    load = os.getloadavg()[0]
    print(f"Start-up under Wine, {runs} runs each, median (load {load:.2f}):")
    for name in programs:
        print(f"  {name:<11} {statistics.median(times[name]):8.1f} ms "
              f"(fastest {min(times[name]):.1f}) {statistics.median(memory[name]) / 1024:8.1f} MiB")
    t = statistics.median(times["widget"]) / statistics.median(times["one window"])
    m = statistics.median(memory["widget"]) / statistics.median(memory["one window"])
    fastest = min(times["widget"]) / min(times["one window"])
    print(f"  widget / one window: time {t:.2f} (goal at most 1.5) "
          f"{'OK' if t <= 1.5 else 'MISSED'}, fastest runs {fastest:.2f}, memory {m:.2f}")
finally:
    subprocess.run([wineserver, "-k"], env=env)
    if xvfb:
        xvfb.terminate()
    shutil.rmtree(work, ignore_errors=True)
