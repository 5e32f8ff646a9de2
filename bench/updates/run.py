#!/usr/bin/env python3
"""The self-update's checksums and downloads against sha256sum and curl.

(a) Missing-files check: makes an installation of FILES files (default 300)
    of SIZE MiB in all (default 200), a few large ones and many small ones
    in subfolders as a real build has, publishes it on the stand-in server
    (orvanta-devserver --test --build) and takes its manifest; then, in
    turn, `bench_updates check` (`чего_не_хватает`: every file has the
    listed size, so every file is checksummed) and `sha256sum` of the same
    files. Goal: our wall time at most 1.2 times sha256sum's (medians).
(b) Download: publishes one file of SIZE MiB and, in turn, downloads it with
    `bench_updates download` (`скачать` through the server client into a
    staging folder: written to disk, checked, renamed) and with curl to a
    file beside it, with the same token from the same endpoint. Goals: peak
    memory growth of ours under 32 MiB; our throughput at least 0.8 of
    curl's (medians).

Each side runs RUNS times (default 5), the two alternately, after one run of
each that is not counted (the page cache then holds the files for both).

Usage: bench/updates/run.py [BUILD_DIR] [SIZE_MIB] [FILES] [RUNS]   (default build/demo)
"""
import json, os, random, shutil, statistics, subprocess, sys, tempfile, time, urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from standin import control, sign_in, start  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build/demo"
size_mib = int(sys.argv[2]) if len(sys.argv) > 2 else 200
file_count = int(sys.argv[3]) if len(sys.argv) > 3 else 300
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
devserver = os.path.join(build, "bin", "orvanta-devserver")
bench = os.path.join(build, "bin", "bench_updates")
curl = shutil.which("curl")
sha256sum = shutil.which("sha256sum")
for need in (devserver, bench, curl, sha256sum):
    if not need or not os.path.exists(need):
        raise SystemExit(f"missing: {need} (build the demo preset; curl and sha256sum must be installed)")


def write_random(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, 1 << 20)
            f.write(os.urandom(n))
            size -= n


def make_installation(root, total, count):
    """Sizes like a build's: a few tens of MiB (the audio tool, the Qt
    libraries), then a long tail of small files; paths in a few subfolders."""
    rng = random.Random(25)
    weights = sorted((rng.lognormvariate(0, 2.2) for _ in range(count)), reverse=True)
    scale = total / sum(weights)
    sizes = [max(1, int(w * scale)) for w in weights]
    sizes[0] += total - sum(sizes)
    folders = ["", "platforms", "imageformats", "styles", "tls", "translations", "plugins/audio"]
    paths = []
    for i, size in enumerate(sizes):
        folder = folders[i % len(folders)] if i >= 3 else ""
        rel = os.path.join(folder, f"file{i:03d}.{'dll' if i % 4 else 'dat'}")
        write_random(os.path.join(root, rel), size)
        paths.append(rel)
    return paths


def timed(args, **kw):
    """Wall seconds, CPU seconds and peak resident KiB of one process."""
    start = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    out, err = p.stdout.read(), p.stderr.read()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit(f"{args[0]} failed ({p.returncode}): {err}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out


def ours(args):
    return json.loads(timed(args)[3].strip().splitlines()[-1])


def main():
    total = size_mib << 20
    with tempfile.TemporaryDirectory(prefix="orvanta-bench-updates-") as tmp:
        root = os.path.join(tmp, "installation")
        print(f"making an installation of {file_count} files, {size_mib} MiB ...", flush=True)
        paths = make_installation(root, total, file_count)
        one = os.path.join(tmp, "one")
        one_rel = "tools/большой.bin"
        print(f"making a build file of {size_mib} MiB ...", flush=True)
        write_random(os.path.join(one, one_rel), total)

        server_proc, info = start(devserver, tmp, "--build", root, "--build-version", "9.9.9")
        try:
            server, issuer = info["server"], info["issuer"]
            subject, tokens_file = sign_in(server, tmp)
            # curl gets its own sign-in, so that the client's refreshes never clash with it.
            curl_token = control(server, "POST", "/_test/tokens", {"login": "ivanova"})["access_token"]

            # (a) the missing-files check
            manifest = control(server, "GET", "/widget/manifest", token=curl_token)
            manifest_file = os.path.join(tmp, "manifest.json")
            with open(manifest_file, "w") as f:
                json.dump(manifest, f)
            check = [bench, "check", root, manifest_file]
            baseline = [sha256sum, "--"] + paths
            ours(check), timed(baseline, cwd=root)  # warm-up: the page cache
            a_ours, a_theirs = [], []
            for i in range(runs):
                a_ours.append(ours(check))
                if a_ours[-1]["needed"] != 0:
                    raise SystemExit(f"check: {a_ours[-1]['needed']} files needed, expected none")
                a_theirs.append(timed(baseline, cwd=root))
                print(f"check run {i + 1}: ours {a_ours[-1]['seconds']:.3f} s "
                      f"(CPU {a_ours[-1]['cpu_seconds']:.3f} s); sha256sum "
                      f"{a_theirs[-1][0]:.3f} s (CPU {a_theirs[-1][1]:.3f} s)", flush=True)

            # (b) the download of one large build file
            control(server, "POST", "/_test/build", {"folder": one, "version": "9.9.10"})
            staging_parent = os.path.join(tmp, "staging")
            os.makedirs(staging_parent)
            download = [bench, "download", server, issuer, "ivanova", subject,
                        tokens_file, staging_parent]
            curl_out = os.path.join(staging_parent, "curl.bin")
            fetch = [curl, "-sS", "--fail", "-o", curl_out, "--max-time", "3600",
                     "-H", f"Authorization: Bearer {curl_token}",
                     server + "/widget/file?" + urllib.parse.urlencode({"path": one_rel})]

            def run_curl():
                r = timed(fetch)
                if os.path.getsize(curl_out) != total:
                    raise SystemExit(f"curl: {os.path.getsize(curl_out)} bytes, expected {total}")
                os.remove(curl_out)
                return r

            ours(download), run_curl()  # warm-up
            b_ours, b_theirs = [], []
            for i in range(runs):
                b_ours.append(ours(download))
                if b_ours[-1]["bytes"] != total:
                    raise SystemExit(f"download: {b_ours[-1]['bytes']} bytes, expected {total}")
                b_theirs.append(run_curl())
                print(f"download run {i + 1}: ours {b_ours[-1]['seconds']:.3f} s, "
                      f"growth {b_ours[-1]['growth_kib'] / 1024:.1f} MiB; "
                      f"curl {b_theirs[-1][0]:.3f} s, peak {b_theirs[-1][2] / 1024:.1f} MiB",
                      flush=True)
        finally:
            server_proc.terminate()
            server_proc.wait(30)

    print()
    print(f"machine load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} "
          f"{os.getloadavg()[2]:.2f} on {os.cpu_count()} processors")
    ours_s = statistics.median(r["seconds"] for r in a_ours)
    ours_cpu = statistics.median(r["cpu_seconds"] for r in a_ours)
    sum_s = statistics.median(t[0] for t in a_theirs)
    sum_cpu = statistics.median(t[1] for t in a_theirs)
    ratio = ours_s / sum_s
    print(f"check of {file_count} files, {size_mib} MiB, runs: {runs}")
    print(f"  ours:      median {ours_s:.3f} s (CPU {ours_cpu:.3f} s) = {size_mib / ours_s:.0f} MiB/s")
    print(f"  sha256sum: median {sum_s:.3f} s (CPU {sum_cpu:.3f} s) = {size_mib / sum_s:.0f} MiB/s")
    print(f"  time ratio ours/sha256sum: {ratio:.2f} (goal at most 1.2) "
          f"{'OK' if ratio <= 1.2 else 'MISSED'}")

    d_s = statistics.median(r["seconds"] for r in b_ours)
    d_cpu = statistics.median(r["cpu_seconds"] for r in b_ours)
    c_s = statistics.median(t[0] for t in b_theirs)
    c_cpu = statistics.median(t[1] for t in b_theirs)
    growth = max(r["growth_kib"] for r in b_ours) / 1024
    throughput = (size_mib / d_s) / (size_mib / c_s)
    print(f"download of one {size_mib} MiB file, runs: {runs}")
    print(f"  ours: median {d_s:.3f} s (CPU {d_cpu:.3f} s) = {size_mib / d_s:.0f} MiB/s; "
          f"peak memory growth (worst run) {growth:.1f} MiB "
          f"(resident before {b_ours[0]['rss_before_kib'] / 1024:.1f} MiB)")
    print(f"  curl: median {c_s:.3f} s (CPU {c_cpu:.3f} s) = {size_mib / c_s:.0f} MiB/s; "
          f"peak resident {max(t[2] for t in b_theirs) / 1024:.1f} MiB")
    print(f"  throughput ratio ours/curl: {throughput:.2f} (goal at least 0.8) "
          f"{'OK' if throughput >= 0.8 else 'MISSED'}")
    print(f"  memory growth: {growth:.1f} MiB (goal under 32) {'OK' if growth < 32 else 'MISSED'}")


main()
