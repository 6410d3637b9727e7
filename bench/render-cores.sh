#!/usr/bin/env bash
# Measures `quorvane render` on one thread against all the cores it may use, side by side in
# one run: wall time of FRAMES frames at SIZE as a PNG sequence, a GIF and an animated WebP,
# the ratio, the peak resident size, and whether the files are the same bytes.
#
#   bench/render-cores.sh            builds build/default if needed, then measures
#   QUORVANE=path/to/quorvane        the binary to measure
#   OLD=path/to/quorvane             also times another binary (today's, say) on one core
#   SIZE=3840x2160 FRAMES=300 FORMATS="png gif webp" JOBS=$(nproc) RUNS=1
#
# The runs of a format alternate between the thread counts, so that a load that comes and goes
# weighs on both; with RUNS above 1 the median is printed.
set -euo pipefail

. "$(dirname "$0")/setup.sh"
quorvane=$(built_binary QUORVANE quorvane)
need python3

exec python3 - "$quorvane" <<'PY'
import filecmp, os, resource, shutil, statistics, subprocess, sys, tempfile, time

quorvane = sys.argv[1]
old = os.environ.get("OLD", "")
size = os.environ.get("SIZE", "3840x2160")
frames = os.environ.get("FRAMES", "300")
formats = os.environ.get("FORMATS", "png gif webp").split()
jobs = int(os.environ.get("JOBS", str(len(os.sched_getaffinity(0)))))
runs = int(os.environ.get("RUNS", "1"))
work = tempfile.mkdtemp(prefix="quorvane-render-bench-")
outputs = {"png": "f%04d.png", "gif": "a.gif", "webp": "a.webp"}


def render(binary, fmt, threads, where):
    os.makedirs(where, exist_ok=True)
    args = [binary, "render", "--size", size, "--frames", frames, "--seed", "7", "--quiet",
            "--animation-type", "slide-right", "--output", os.path.join(where, outputs[fmt])]
    if threads:
        args += ["--jobs", str(threads)]
    started = time.monotonic()
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - started
    if status != 0:
        sys.exit(f"error: {' '.join(args)} failed ({status})")
    return seconds, usage.ru_maxrss / 1024  # MiB


def same(a, b):
    left, right = sorted(os.listdir(a)), sorted(os.listdir(b))
    return left == right and all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False)
                                 for n in left)


with open("/proc/loadavg") as f:
    load = f.read().split()[:3]
print(f"quorvane render, {frames} frames of {size}, slide-right 7 bars; {jobs} cores usable; "
      f"load average {' '.join(load)}")
print(f"{'format':<6} {'case':<14} {'seconds':>8} {'frames/s':>9} {'peak MiB':>9} {'x one':>7}")
try:
    for fmt in formats:
        cases = [("--jobs 1", quorvane, 1), (f"--jobs {jobs}", quorvane, jobs)]
        if old:
            cases.append(("other binary", old, 0))
        times = {name: [] for name, _, _ in cases}
        peaks = {name: 0.0 for name, _, _ in cases}
        for run in range(runs):
            for name, binary, threads in cases:
                where = os.path.join(work, fmt, name.replace(" ", ""))
                shutil.rmtree(where, ignore_errors=True)
                seconds, peak = render(binary, fmt, threads, where)
                times[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
        one = statistics.median(times["--jobs 1"])
        for name, _, _ in cases:
            t = statistics.median(times[name])
            print(f"{fmt:<6} {name:<14} {t:>8.2f} {float(frames) / t:>9.1f} {peaks[name]:>9.0f} "
                  f"{one / t:>6.2f}x")
        base = os.path.join(work, fmt, "--jobs1")
        verdict = "the same bytes" if same(base, os.path.join(work, fmt, f"--jobs{jobs}")) \
            else "DIFFERENT BYTES"
        if old:
            verdict += ("; the other binary's the same" if same(base, os.path.join(work, fmt, "otherbinary"))
                        else "; the other binary's DIFFER")
        print(f"{fmt:<6} files: {verdict}")
        shutil.rmtree(os.path.join(work, fmt), ignore_errors=True)
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
