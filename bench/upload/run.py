#!/usr/bin/env python3
"""Uploading a large recording through the server client against curl.

Starts the stand-in server (orvanta-devserver --test) on free ports, makes a
file of SIZE MiB (default 1024), and uploads it to POST /meetings the way the
upload queue does, alternately:
- with `bench_upload` (the widget's `Client::send`, streamed from disk), which
  reports its time and how far its peak resident memory grew during the
  upload;
- with `curl -F recording=@FILE;type=audio/ogg` and the same bearer token, the
  same form fields and the same endpoint, timed here, its peak memory taken
  from the kernel.

Goals: peak memory growth of the client under 32 MiB; its throughput at least
0.8 of curl's (median over RUNS runs of each, default 3).

With WINDOWS_BUILD (the `windows` preset's folder), the Windows client
(`bench_upload.exe`: WinHTTP) is run under Wine in place of curl, against the
Linux client on the same file; goal: at least 0.8 of the Linux client's
throughput.

Usage: bench/upload/run.py [BUILD_DIR] [SIZE_MIB] [RUNS] [WINDOWS_BUILD]   (default build/demo)
"""
import json, os, resource, shutil, statistics, subprocess, sys, tempfile, time, urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 1024
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
windows = sys.argv[4] if len(sys.argv) > 4 else None
devserver = os.path.join(build, "bin", "orvanta-devserver")
bench = os.path.join(build, "bin", "bench_upload")
curl = shutil.which("curl")
for need in (devserver, bench, curl):
    if not need or not os.path.exists(need):
        raise SystemExit(f"missing: {need} (build the demo preset; curl must be installed)")


def run_windows(server, issuer, subject, tokens_file, path, prefix):
    """One upload by the Windows client under Wine: (seconds, its JSON line)."""
    exe = os.path.abspath(os.path.join(windows, "bin", "bench_upload.exe"))
    win = lambda p: "Z:" + os.path.abspath(p).replace("/", "\\")
    # Wine reads the command line in the locale's encoding: UTF-8 for the file's Cyrillic name.
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               LANG="C.UTF-8", LC_ALL="C.UTF-8")
    # Its journal goes to a file: a Windows program whose standard error is a
    # pipe read here may stall under Wine.
    journal = os.path.join(os.path.dirname(tokens_file), "windows-journal.txt")
    with open(journal, "a") as errors:
        p = subprocess.run([shutil.which("wine64") or "/usr/lib/wine/wine64", win(exe), server,
                            issuer, "ivanova", subject, win(tokens_file), win(path)],
                           stdout=subprocess.PIPE, stderr=errors, stdin=subprocess.DEVNULL,
                           text=True, env=env, timeout=1800)
    if p.returncode != 0:
        raise SystemExit(f"bench_upload.exe failed (exit {p.returncode}): {open(journal).read()}")
    line = json.loads(p.stdout.strip().splitlines()[-1])
    return line["seconds"], line


def control(server, method, path, body=None):
    data = json.dumps(body or {}).encode()
    req = urllib.request.Request(server + path, data=data if method != "GET" else None,
                                 method=method, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=60) as r:
        text = r.read()
        return json.loads(text) if text else None


def make_file(path, mib):
    block = bytearray(os.urandom(1 << 20))
    with open(path, "wb") as f:
        for i in range(mib):
            block[0:8] = i.to_bytes(8, "little")
            f.write(block)


def run_curl(server, token, path):
    args = [curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "3600",
            "-H", f"Authorization: Bearer {token}", "-H", "Expect:",
            "-F", "title=Замер", "-F", "profile=letter", "-F", "participants=",
            "-F", "started=", "-F", "source=uploaded", "-F", "auto_self=false",
            "-F", f"recording=@{path};type=audio/ogg", server + "/meetings"]
    start = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _, _, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    out = p.stdout.read()
    if not out.startswith("2"):
        raise SystemExit(f"curl: status {out} {p.stderr.read()}")
    return seconds, usage.ru_maxrss  # KiB on Linux


def main():
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-upload-") as tmp:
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
            employee = next(e for e in control(server, "GET", "/_test/employees")
                            if e["login"] == "ivanova")
            tokens = control(server, "POST", "/_test/tokens", {"login": "ivanova"})
            tokens_file = os.path.join(tmp, "tokens.json")
            with open(tokens_file, "w") as f:
                json.dump(tokens, f)
            # curl gets its own sign-in, so that the client's refreshes never clash with it.
            curl_token = control(server, "POST", "/_test/tokens", {"login": "ivanova"})["access_token"]

            path = os.path.join(tmp, "запись.opus")
            print(f"making a file of {size_mib} MiB ...", flush=True)
            make_file(path, size_mib)

            ours, theirs = [], []
            prefix = os.path.join(tmp, "wine")
            if windows:
                # Wine's own start is not the client's: a booted prefix and a
                # wineserver that stays.
                wenv = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8", LC_ALL="C.UTF-8")
                wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
                subprocess.run([shutil.which("wine64") or "/usr/lib/wine/wine64", "wineboot", "-i"],
                               env=wenv, capture_output=True, check=True)
                subprocess.run([wineserver, "-w"], env=wenv)
                subprocess.run([wineserver, "-p"], env=wenv, check=True)
            for i in range(runs):
                p = subprocess.run([bench, server, issuer, "ivanova", employee["sub"],
                                    tokens_file, path], capture_output=True, text=True)
                if p.returncode != 0:
                    raise SystemExit(f"bench_upload: {p.stderr}")
                ours.append(json.loads(p.stdout.strip().splitlines()[-1]))
                if windows:
                    theirs.append(run_windows(server, issuer, employee["sub"], tokens_file, path,
                                              prefix))
                    print(f"run {i + 1}: Linux client {ours[-1]['seconds']:.2f} s; "
                          f"Windows client under Wine {theirs[-1][0]:.2f} s", flush=True)
                    continue
                theirs.append(run_curl(server, curl_token, path))
                print(f"run {i + 1}: client {ours[-1]['seconds']:.2f} s, "
                      f"growth {ours[-1]['growth_kib'] / 1024:.1f} MiB; "
                      f"curl {theirs[-1][0]:.2f} s, peak {theirs[-1][1] / 1024:.1f} MiB",
                      flush=True)
        finally:
            server_proc.terminate()
            server_proc.wait(30)
            if windows:
                subprocess.run([shutil.which("wineserver") or "/usr/lib/wine/wineserver", "-k"],
                               env=dict(os.environ, WINEPREFIX=prefix))

    if windows:
        linux_s = statistics.median(r["seconds"] for r in ours)
        win_s = statistics.median(t[0] for t in theirs)
        ratio = linux_s / win_s
        print()
        print(f"file: {size_mib} MiB, runs: {runs}, load {os.getloadavg()[0]:.2f}")
        print(f"Linux client:   median {linux_s:.2f} s = {size_mib / linux_s:.0f} MiB/s")
        print(f"Windows client: median {win_s:.2f} s = {size_mib / win_s:.0f} MiB/s (WinHTTP under Wine)")
        print(f"throughput ratio Windows/Linux: {ratio:.2f} (goal at least 0.8)"
              f" {'OK' if ratio >= 0.8 else 'MISSED'}")
        return

    mib = size_mib
    client_s = statistics.median(r["seconds"] for r in ours)
    curl_s = statistics.median(t[0] for t in theirs)
    growth = max(r["growth_kib"] for r in ours) / 1024
    ratio = (mib / client_s) / (mib / curl_s)
    print()
    print(f"file: {mib} MiB, runs: {runs}")
    print(f"client: median {client_s:.2f} s = {mib / client_s:.0f} MiB/s; "
          f"peak memory growth (worst run) {growth:.1f} MiB "
          f"(resident before {ours[0]['rss_before_kib'] / 1024:.1f} MiB)")
    print(f"curl:   median {curl_s:.2f} s = {mib / curl_s:.0f} MiB/s; "
          f"peak resident {max(t[1] for t in theirs) / 1024:.1f} MiB")
    print(f"throughput ratio client/curl: {ratio:.2f} (goal over 0.8)"
          f" {'OK' if ratio > 0.8 else 'MISSED'}")
    print(f"memory growth: {growth:.1f} MiB (goal under 32) {'OK' if growth < 32 else 'MISSED'}")


main()
