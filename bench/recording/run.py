#!/usr/bin/env python3
"""Recording and packing against the bare tools, side by side in one run.

(a) CPU time of recording both tracks for SECONDS through our back end
    (recording_bench record: the recorder with the PulseAudio back end,
    the WAV writer with its once-a-second header update and flush) against
    two parecord processes recording the same two sources in the same
    formats. Both run on a private PulseAudio daemon with a tone playing into
    the microphone's feed and another into the speakers. parecord is measured
    twice: with its default latency, and asking for chunks of about 1024
    frames as our back end does (so that the levels follow the sound).
    Goal: ours at most 1.0 times parecord with its default latency.
(c) When wine64 and the MinGW-built WASAPI probe (<build>/wine-programs,
    built with the benchmarks) are there: the same two sources recorded for
    SECONDS through our WASAPI back end under Wine against (a)'s recording
    through PulseAudio natively; CPU time of the probe's process plus what
    Wine's own processes (wineserver, services) spent meanwhile. Reported
    without a goal: Wine's overhead is not ours. Wine 8 has no loopback
    capture client, so the system sound is recorded from the speakers'
    monitor, which Wine lists as a capture endpoint.
(d) Starting a recording: the time from the request to the first frame of
    each track and to the answer, and the gap between the two tracks'
    onsets of one beep played into both devices at once (a combined sink),
    over START_RUNS starts: the first as on a fresh widget, the next ones
    after the sound was made ready ahead as the widget does once its panel
    shows. Goal on a quiet machine: first frames within 100 ms of the
    request and onsets within 10 ms of each other; the load is printed
    beside them. The tones of (a) are stopped first.
(b) Packing a synthetic pair of PACK_HOURS hours (microphone 44.1 kHz mono,
    system sound 48 kHz stereo): recording_bench pack (our pack, which starts
    ffmpeg) against the bare ffmpeg command with the same arguments; wall
    time, CPU time and peak memory of both.

Usage: bench/recording/run.py [BUILD_DIR] [SECONDS] [PACK_HOURS] [START_RUNS]
       (defaults: build/demo, 60, 1, 6)
"""
import os, resource, shutil, signal, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
hours = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
start_runs = int(sys.argv[4]) if len(sys.argv) > 4 else 6
tool = os.path.abspath(os.path.join(build, "bin", "recording_bench"))
probe = os.path.abspath(os.path.join(build, "wine-programs", "wasapi_probe.exe"))
wine64 = shutil.which("wine64") or ("/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else None)
if not os.path.exists(tool):
    sys.exit(f"{tool} is missing: build the preset first (cmake --build --preset demo)")

work = tempfile.mkdtemp(prefix="orvanta-bench-recording-")
children = []
tones = []


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    children.append(p)
    return p


# Figures come from GNU time: a child's peak memory counts from the memory of
# whoever forked it, so the programs are started by that small program, not
# by this interpreter. Its figures include the children the program waited for.
TIME = ["/usr/bin/time", "-f", "@@ %e %U %S %M"]


class Figures:
    def __init__(self, wall, cpu, rss):
        self.wall, self.cpu, self.rss = wall, cpu, rss


def measured(args, **kw):
    """Starts `args` under GNU time; returns the time process."""
    return start(TIME + args, stderr=subprocess.PIPE, text=True, **kw)


def program_pid(timer):
    """The measured program's process id (the child of GNU time)."""
    for _ in range(100):
        out = subprocess.run(["pgrep", "-P", str(timer.pid)], capture_output=True, text=True).stdout.split()
        if out:
            return int(out[0])
        time.sleep(0.05)
    sys.exit("the measured program did not start")


def figures(timer):
    err = timer.stderr.read()
    timer.wait()
    for line in err.splitlines():
        if line.startswith("@@ "):
            wall, user, system, rss = line.split()[1:]
            return Figures(float(wall), float(user) + float(system), int(rss))
    sys.exit("no figures: " + err)


def daemon():
    run = os.path.join(work, "run")
    home = os.path.join(work, "home")
    os.makedirs(run, mode=0o700)
    os.makedirs(home)
    socket = os.path.join(run, "native")
    script = os.path.join(work, "daemon.pa")
    with open(script, "w") as f:
        f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n"
                "load-module module-null-sink sink_name=speakers rate=48000 channels=2 "
                "sink_properties=device.description=Динамики\n"
                "load-module module-null-sink sink_name=micfeed rate=44100 channels=1 "
                "sink_properties=device.description=Подача\n"
                "load-module module-remap-source source_name=mic master=micfeed.monitor channels=1 "
                "source_properties=device.description=Микрофон\n"
                "set-default-sink speakers\nset-default-source mic\n")
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               PULSE_RUNTIME_PATH=os.path.join(run, "pulse"), PULSE_STATE_PATH=os.path.join(home, "state"))
    env.pop("PULSE_SERVER", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes",
           "--system=no", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
           "--no-cpu-limit=yes", "--disable-shm=yes", "--log-target=stderr", "-F", script],
          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["PULSE_SERVER"] = "unix:" + socket
    for _ in range(200):
        if os.path.exists(socket) and subprocess.run(["pactl", "info"], capture_output=True).returncode == 0:
            break
        time.sleep(0.1)
    else:
        sys.exit("pulseaudio did not come up")
    # Null sinks sleep as long as their listeners allow; keep them awake as a
    # real device is, and play a tone into each.
    for monitor in ("speakers.monitor", "micfeed.monitor"):
        start(["parecord", "--raw", "--latency-msec=5", "--device=" + monitor, "/dev/null"])
    for hz, rate, ch, sink in ((440, 44100, 1, "micfeed"), (1000, 48000, 2, "speakers")):
        wav = os.path.join(work, f"tone{hz}.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        f"sine=frequency={hz}:sample_rate={rate}:duration={seconds * 3 + 30}",
                        "-ac", str(ch), wav], check=True)
        tones.append(start(["paplay", "--device=" + sink, wav]))
    time.sleep(1)


def bench_recording():
    out = os.path.join(work, "ours")
    ours = figures(measured([tool, "record", out, str(seconds)], stdout=subprocess.DEVNULL))
    bench_recording.ours = ours

    def parecords(latency):
        extra = [f"--latency-msec={latency}"] if latency else []
        timers = [measured(["parecord", "--device=mic", "--rate=44100", "--channels=1", "--format=s16le",
                            "--file-format=wav", *extra, os.path.join(work, f"pa-mic-{latency}.wav")]),
                  measured(["parecord", "--device=speakers.monitor", "--rate=48000", "--channels=2",
                            "--format=s16le", "--file-format=wav", *extra,
                            os.path.join(work, f"pa-sys-{latency}.wav")])]
        pids = [program_pid(t) for t in timers]
        time.sleep(seconds)
        for pid in pids:
            os.kill(pid, signal.SIGINT)
        f = [figures(t) for t in timers]
        return Figures(max(x.wall for x in f), sum(x.cpu for x in f), sum(x.rss for x in f))

    plain = parecords(0)
    chunked = parecords(21)
    print(f"(a) recording both tracks for {seconds:g} s")
    print(f"    {'':36} {'CPU s':>8} {'peak RSS KiB':>13} {'wall s':>8}")
    for name, f in (("ours (one process, two streams)", ours),
                    ("parecord x2, default latency", plain),
                    ("parecord x2, --latency-msec=21", chunked)):
        print(f"    {name:36} {f.cpu:8.3f} {f.rss:13d} {f.wall:8.2f}")
    print("    (parecord: CPU and memory of the two processes added up)")
    print(f"    CPU ratio ours / parecord default: {ours.cpu / plain.cpu:.2f}; "
          f"ours / parecord 21 ms: {ours.cpu / chunked.cpu:.2f}   (goal: at most 1.0)")


def prefix_cpu(prefix, but=()):
    """CPU seconds so far of every process running in a Wine prefix."""
    total = 0.0
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) in but:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            continue
    return total


def bench_wine():
    if not wine64 or not os.path.exists(probe):
        print("(c) skipped: wine64 or " + probe + " is missing")
        return
    prefix = os.path.join(work, "wine")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    server = [shutil.which("wineserver") or "/usr/lib/wine/wineserver", "-w"]
    subprocess.run([wine64, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(server, env=env)
    folder = os.path.join(work, "wine-tracks")
    os.makedirs(folder)
    windows = "Z:" + folder.replace("/", "\\")
    try:
        timer = measured([wine64, probe, "record", windows, "микрофон:Микрофон",
                          "микрофон:Monitor of Динамики"], env=env, stdout=subprocess.DEVNULL)
        program = program_pid(timer)
        while not os.path.exists(os.path.join(folder, "started")):
            if timer.poll() is not None:
                sys.exit("the WASAPI probe failed: " + timer.stderr.read())
            time.sleep(0.01)
        before = prefix_cpu(prefix, but=(program,))
        time.sleep(seconds)
        after = prefix_cpu(prefix, but=(program,))
        open(os.path.join(folder, "stop"), "w").close()
        wine = figures(timer)
    finally:
        subprocess.run([server[0], "-k"], env=env)
        subprocess.run(server, env=env)
    others = after - before
    ours = bench_recording.ours
    print(f"(c) recording both tracks for {seconds:g} s through WASAPI under Wine")
    print(f"    {'':36} {'CPU s':>8} {'peak RSS KiB':>13}")
    print(f"    {'the probe process under Wine':36} {wine.cpu:8.3f} {wine.rss:13d}")
    print(f"    {'Wine own processes meanwhile':36} {others:8.3f}")
    print(f"    {'ours through PulseAudio (a)':36} {ours.cpu:8.3f} {ours.rss:13d}")
    print(f"    CPU ratio Wine / native: {wine.cpu / ours.cpu:.2f} (process), "
          f"{(wine.cpu + others) / ours.cpu:.2f} (with Wine's own processes)   (reported, no goal)")


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench_start():
    for p in tones:
        p.terminate()
        p.wait()
    subprocess.run(["pactl", "load-module", "module-combine-sink", "sink_name=both",
                    "slaves=micfeed,speakers"], check=True, stdout=subprocess.DEVNULL)
    beep = os.path.join(work, "beep.wav")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=48000:duration=0.3", "-af", "volume=4",
                    "-ac", "2", beep], check=True)
    subprocess.run(["pactl", "upload-sample", beep, "beep"], check=True)
    time.sleep(1)
    before = load()
    out = subprocess.run([tool, "start", os.path.join(work, "starts"), str(start_runs), "both"],
                         capture_output=True, text=True, check=True).stdout
    rows = [line.split("\t") for line in out.splitlines()[1:]]
    print(f"(d) starting a recording, {len(rows)} starts (load average before: {before}, after: {load()})")
    print(f"    {'run':>4} {'prepared':>9} {'mic first ms':>13} {'sys first ms':>13} {'answer ms':>10} "
          f"{'first gap ms':>13} {'onset gap ms':>13}")
    for r in rows:
        print(f"    {r[0]:>4} {r[1]:>9} {float(r[2]):13.1f} {float(r[3]):13.1f} {float(r[4]):10.1f} "
              f"{float(r[5]):13.1f} {float(r[6]):13.1f}")
    warm = [r for r in rows if r[1] == "yes"]
    if warm:
        worst_first = max(max(float(r[2]), float(r[3])) for r in warm)
        worst_gap = max(abs(float(r[6])) for r in warm)
        print(f"    prepared starts: latest first frame {worst_first:.1f} ms (goal: at most 100), "
              f"largest onset gap {worst_gap:.1f} ms (goal: at most 10)")


def bench_pack(runs=2):
    mic = os.path.join(work, "микрофон.wav")
    sys_ = os.path.join(work, "система.wav")
    length = int(hours * 3600)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    f"sine=frequency=440:sample_rate=44100:duration={length}", "-ac", "1", mic], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    f"sine=frequency=1000:sample_rate=48000:duration={length - 0.5}", "-ac", "2", sys_],
                   check=True)
    ours_target = os.path.join(work, "ours.opus")
    bare_target = os.path.join(work, "bare.opus")
    args = subprocess.run([tool, "arguments", mic, sys_, bare_target], capture_output=True, text=True,
                          check=True).stdout.splitlines()
    ours, bare, own = [], [], []
    for _ in range(runs):  # taking turns, so that both see the same machine
        timer = measured([tool, "pack", mic, sys_, ours_target], stdout=subprocess.PIPE)
        report = timer.stdout.read()
        ours.append(figures(timer))
        fig = dict(line.split() for line in report.splitlines())
        own.append((float(fig["own_cpu"]), int(fig["own_maxrss_kb"])))
        bare.append(figures(measured(args)))
    best = lambda fs: Figures(min(f.wall for f in fs), min(f.cpu for f in fs), max(f.rss for f in fs))
    o, b = best(ours), best(bare)
    same = os.path.getsize(ours_target) == os.path.getsize(bare_target)
    print(f"(b) packing a {hours:g}-hour pair (44.1 kHz mono + 48 kHz stereo) into Opus, best of {runs}")
    print(f"    {'':36} {'wall s':>8} {'CPU s':>8} {'peak RSS KiB':>13}")
    print(f"    {'ours: pack, with the ffmpeg it runs':36} {o.wall:8.2f} {o.cpu:8.2f} {o.rss:13d}")
    print(f"    {'  our process alone':36} {'':8} {min(c for c, _ in own):8.2f} {max(m for _, m in own):13d}")
    print(f"    {'bare ffmpeg, same arguments':36} {b.wall:8.2f} {b.cpu:8.2f} {b.rss:13d}")
    print(f"    ratio ours / bare: wall {o.wall / b.wall:.3f}, CPU {o.cpu / b.cpu:.3f}, "
          f"peak memory {o.rss / b.rss:.3f}   (goal: under 1.05); same output size: {same}")


try:
    daemon()
    bench_recording()
    bench_wine()
    bench_start()
    bench_pack()
finally:
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    shutil.rmtree(work, ignore_errors=True)
