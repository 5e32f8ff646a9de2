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
(b) Packing a synthetic pair of PACK_HOURS hours (microphone 44.1 kHz mono,
    system sound 48 kHz stereo): recording_bench pack (our pack, which starts
    ffmpeg) against the bare ffmpeg command with the same arguments; wall
    time, CPU time and peak memory of both.

Usage: bench/recording/run.py [BUILD_DIR] [SECONDS] [PACK_HOURS]
       (defaults: build/demo, 60, 1)
"""
import os, resource, shutil, signal, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
hours = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
tool = os.path.abspath(os.path.join(build, "bin", "recording_bench"))
if not os.path.exists(tool):
    sys.exit(f"{tool} is missing: build the preset first (cmake --build --preset demo)")

work = tempfile.mkdtemp(prefix="orvanta-bench-recording-")
children = []


def start(args, **kw):
    p = subprocess.Popen(args, **kw)
    children.append(p)
    return p


def cpu(ru):
    return ru.ru_utime + ru.ru_stime


def wait(p):
    """Waits for a child; returns (exit code, its rusage)."""
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, ru


def daemon():
    run = os.path.join(work, "run")
    home = os.path.join(work, "home")
    os.makedirs(run, mode=0o700)
    os.makedirs(home)
    socket = os.path.join(run, "native")
    script = os.path.join(work, "daemon.pa")
    with open(script, "w") as f:
        f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n"
                "load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
                "load-module module-null-sink sink_name=micfeed rate=44100 channels=1\n"
                "load-module module-remap-source source_name=mic master=micfeed.monitor channels=1\n"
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
        start(["paplay", "--device=" + sink, wav])
    time.sleep(1)


def bench_recording():
    out = os.path.join(work, "ours")
    p = start([tool, "record", out, str(seconds)], stdout=subprocess.DEVNULL)
    t0 = time.monotonic()
    code, ru = wait(p)
    wall = time.monotonic() - t0
    if code != 0:
        sys.exit("recording_bench record failed")
    ours = (cpu(ru), ru.ru_maxrss, wall)

    def parecords(latency):
        extra = [f"--latency-msec={latency}"] if latency else []
        ps = [start(["parecord", "--device=mic", "--rate=44100", "--channels=1", "--format=s16le",
                     "--file-format=wav", *extra, os.path.join(work, f"pa-mic-{latency}.wav")]),
              start(["parecord", "--device=speakers.monitor", "--rate=48000", "--channels=2",
                     "--format=s16le", "--file-format=wav", *extra,
                     os.path.join(work, f"pa-sys-{latency}.wav")])]
        t0 = time.monotonic()
        time.sleep(seconds)
        for p in ps:
            p.send_signal(signal.SIGINT)
        rus = [wait(p)[1] for p in ps]
        return (sum(cpu(r) for r in rus), max(r.ru_maxrss for r in rus), time.monotonic() - t0)

    plain = parecords(0)
    chunked = parecords(21)
    print(f"(a) recording both tracks for {seconds:g} s")
    print(f"    {'':34} {'CPU s':>8} {'peak RSS KiB':>13} {'wall s':>8}")
    for name, (c, m, w) in (("ours (one process, two streams)", ours),
                            ("parecord x2, default latency", plain),
                            ("parecord x2, --latency-msec=21", chunked)):
        print(f"    {name:34} {c:8.3f} {m:13d} {w:8.2f}")
    print(f"    ratio ours / parecord default: {ours[0] / plain[0]:.2f}   "
          f"ours / parecord 21 ms: {ours[0] / chunked[0]:.2f}   (goal: under 1.2)")


def bench_pack():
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

    p = start([tool, "pack", mic, sys_, ours_target], stdout=subprocess.PIPE, text=True)
    t0 = time.monotonic()
    report = p.stdout.read()
    code, own = wait(p)
    ours_wall = time.monotonic() - t0
    if code != 0:
        sys.exit("recording_bench pack failed")
    fig = dict(line.split() for line in report.splitlines())
    child_cpu = float(fig["ffmpeg_cpu"])
    child_mem = int(fig["ffmpeg_maxrss_kb"])

    p = start(args)
    t0 = time.monotonic()
    code, bare = wait(p)
    bare_wall = time.monotonic() - t0
    if code != 0:
        sys.exit("bare ffmpeg failed")
    ours_cpu = cpu(own) + child_cpu
    ours_mem = max(own.ru_maxrss, child_mem)
    same = os.path.getsize(ours_target) == os.path.getsize(bare_target)
    print(f"(b) packing a {hours:g}-hour pair (44.1 kHz mono + 48 kHz stereo) into Opus")
    print(f"    {'':34} {'wall s':>8} {'CPU s':>8} {'peak RSS KiB':>13}")
    print(f"    {'ours: pack, with its ffmpeg':34} {ours_wall:8.2f} {ours_cpu:8.2f} {ours_mem:13d}")
    print(f"    {'  our process alone':34} {'':8} {cpu(own):8.2f} {own.ru_maxrss:13d}")
    print(f"    {'  its ffmpeg':34} {'':8} {child_cpu:8.2f} {child_mem:13d}")
    print(f"    {'bare ffmpeg, same arguments':34} {bare_wall:8.2f} {cpu(bare):8.2f} {bare.ru_maxrss:13d}")
    print(f"    ratio ours / bare: wall {ours_wall / bare_wall:.3f}, CPU {ours_cpu / cpu(bare):.3f}, "
          f"peak memory {ours_mem / bare.ru_maxrss:.3f}   (goal: under 1.05)")
    print(f"    same output size: {same}")


try:
    daemon()
    bench_recording()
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
