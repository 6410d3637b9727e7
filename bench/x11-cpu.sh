#!/usr/bin/env bash
# Measures the X11 host on a private Xvfb: CPU time of Quorvane and of the X server, damage-driven
# against --full-repaint side by side, resident memory, frame pacing and start-up time.
#
#   bench/x11-cpu.sh                  builds build/default if needed, then measures
#   QUORVANE=path/to/quorvane bench/x11-cpu.sh
#   OLD=path/to/quorvane              also measures another binary (an earlier build, say): each
#   case runs both, one after the other, and the other's rows end in "[other binary]"
#   CPU_SECONDS=20 PACING_SECONDS=60 STARTUP_RUNS=7 SIZES="3840x2160 1920x1080"  (the defaults;
#   PACING_SECONDS=0 or STARTUP_RUNS=0 leaves that part out)
#   CASES="slide-right:7 slide-right:20 slide-right:50 slide-up:7 grow:7"  (animation:bars, the
#   default; the other sizes measure the first case only)
#   POPSQUARES=/usr/libexec/xscreensaver/popsquares  (measured with -root on the same Xvfb for
#   comparison when it exists; POPSQUARES= leaves it out); FULL_REPAINT=0 leaves out the rows
#   of --full-repaint
#
# CPU is utime + stime from /proc/PID/stat over CPU_SECONDS after a warm-up, as a share of one
# core. Pacing and start-up read the frame log the host writes when QUORVANE_FRAME_LOG is set.
set -euo pipefail

. "$(dirname "$0")/setup.sh"
quorvane=$(built_binary QUORVANE quorvane)
need Xvfb python3

exec python3 - "$quorvane" <<'PY'
import os, signal, statistics, subprocess, sys, tempfile, time

quorvane = sys.argv[1]
old = os.environ.get("OLD", "")
binaries = [("", quorvane)] + ([("  [other binary]", old)] if old else [])
cpu_seconds = float(os.environ.get("CPU_SECONDS", "20"))
pacing_seconds = float(os.environ.get("PACING_SECONDS", "60"))
startup_runs = int(os.environ.get("STARTUP_RUNS", "7"))
sizes = os.environ.get("SIZES", "3840x2160 1920x1080").split()
cases = [tuple(c.split(":")) for c in
         os.environ.get("CASES", "slide-right:7 slide-right:20 slide-right:50 slide-up:7 grow:7")
         .split()]
popsquares = os.environ.get("POPSQUARES", "/usr/libexec/xscreensaver/popsquares")
with_full = os.environ.get("FULL_REPAINT", "1") != "0"
warmup = 2.0
tick = os.sysconf("SC_CLK_TCK")
work = tempfile.mkdtemp(prefix="quorvane-bench-")


def cpu_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime


def memory(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "RssAnon", "RssShmem"):
                out[key] = int(value.split()[0]) / 1024
    return out


class Xvfb:
    def __init__(self, size):
        read, write = os.pipe()
        self.log = open(os.path.join(work, "xvfb.log"), "w")
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=[write], stdout=self.log, stderr=self.log)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise SystemExit("error: Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.log.close()


def start(xvfb, size, full, log=None, case=("slide-right", "7"), binary=quorvane):
    env = dict(os.environ, DISPLAY=xvfb.display)
    if log:
        env["QUORVANE_FRAME_LOG"] = log
    if case[0] == "popsquares":
        args = [popsquares, "-root"]
    else:
        args = [binary, "--window", "--geometry", size, "--animation-type", case[0],
                "--bar-count", case[1], "--seed", "1", "--quiet"] + (
                    ["--full-repaint"] if full else [])
    return subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def measure_cpu(size, full, case, binary=quorvane):
    xvfb = Xvfb(size)
    try:
        proc = start(xvfb, size, full, case=case, binary=binary)
        time.sleep(warmup)
        q0, x0, t0 = cpu_time(proc.pid), cpu_time(xvfb.proc.pid), time.monotonic()
        time.sleep(cpu_seconds)
        q1, x1, t1 = cpu_time(proc.pid), cpu_time(xvfb.proc.pid), time.monotonic()
        mem = memory(proc.pid)
        alive = proc.poll() is None
        stop(proc)
    finally:
        xvfb.close()
    if not alive:
        raise SystemExit(f"error: {case[0]} ended early at {size}")
    span = t1 - t0
    return 100 * (q1 - q0) / span, 100 * (x1 - x0) / span, mem


def read_log(path):
    shown, frames = None, []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "shown":
                shown = int(parts[1])
            elif parts[0] == "frame" and len(parts) == 4:
                frames.append(tuple(int(p) for p in parts[1:]))
    return shown, frames


def measure_pacing(size, binary=quorvane):
    xvfb = Xvfb(size)
    log = os.path.join(work, "frames.log")
    try:
        proc = start(xvfb, size, False, log, binary=binary)
        time.sleep(pacing_seconds + 1)
        stop(proc)
    finally:
        xvfb.close()
    _, frames = read_log(log)
    frames = frames[30:]  # the first second settles in
    starts = [f[1] for f in frames]
    fps = (len(starts) - 1) / ((starts[-1] - starts[0]) / 1e9)
    late = sorted((f[1] - f[0]) / 1e6 for f in frames)
    p99 = late[min(len(late) - 1, int(0.99 * len(late)))]
    work_ms = statistics.mean((f[2] - f[1]) / 1e6 for f in frames)
    return fps, p99, late[-1], work_ms, len(frames)


def measure_startup(size, binary=quorvane):
    xvfb = Xvfb(size)
    times = []
    try:
        for run in range(startup_runs):
            log = os.path.join(work, f"startup{run}.log")
            if os.path.exists(log):
                os.remove(log)
            t0 = time.monotonic_ns()
            proc = start(xvfb, size, False, log, binary=binary)
            shown = None
            deadline = time.monotonic() + 10
            while shown is None and time.monotonic() < deadline:
                time.sleep(0.005)
                if os.path.exists(log):
                    shown, _ = read_log(log)
            stop(proc)
            # The server clears and frees what the last run left (a 4K window, its shared
            # memory) before it takes the next client; that is not this run's start-up.
            time.sleep(0.5)
            if shown is not None:
                times.append((shown - t0) / 1e6)
    finally:
        xvfb.close()
    return statistics.median(times) if times else float("nan"), times


print(f"quorvane: {quorvane}")
if old:
    print(f"other binary: {old}")
print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f} at start")
print(f"\nCPU, % of one core over {cpu_seconds:g} s (after {warmup:g} s warm-up)")
print(f"{'size':<11} {'case':<17} {'mode':<14} {'quorvane':>9} {'Xvfb':>7} {'total':>7}   "
      f"{'RSS':>7} {'anon':>7} {'shmem':>7}  (MB)")
for size in sizes:
    w, h = (int(v) for v in size.split("x"))
    for case in cases if size == sizes[0] else cases[:1]:
        rows = {}
        for full in (False, True) if with_full else (False,):
            for label, binary in binaries:
                q, x, mem = measure_cpu(size, full, case, binary)
                rows.setdefault(label, []).append(q + x)
                print(f"{size:<11} {case[0] + ' ' + case[1]:<17} "
                      f"{'full repaint' if full else 'damage-driven':<14} {q:8.2f}% {x:6.2f}% "
                      f"{q + x:6.2f}%   {mem.get('VmRSS', 0):7.1f} {mem.get('RssAnon', 0):7.1f} "
                      f"{mem.get('RssShmem', 0):7.1f}{label}", flush=True)
        if not with_full:
            continue
        for label, _ in binaries:
            damage, full = rows[label]
            ratio = full / damage if damage > 0 else float("inf")
            print(f"{size:<11} {case[0] + ' ' + case[1]:<17} {'ratio':<14} {'':>9} {'':>7} "
                  f"{ratio:6.1f}x   (one 32-bit surface: {w * h * 4 / 2**20:.1f} MB){label}",
                  flush=True)
    if popsquares and os.access(popsquares, os.X_OK):
        q, x, mem = measure_cpu(size, False, ("popsquares", ""))
        print(f"{size:<11} {'popsquares -root':<17} {'':<14} {q:8.2f}% {x:6.2f}% {q + x:6.2f}%   "
              f"{mem.get('VmRSS', 0):7.1f} {mem.get('RssAnon', 0):7.1f} "
              f"{mem.get('RssShmem', 0):7.1f}", flush=True)
print(f"machine: load {os.getloadavg()[0]:.2f} at the end of the CPU runs")

size = sizes[0]
if pacing_seconds > 0:
    for label, binary in binaries:
        fps, p99, worst, work_ms, n = measure_pacing(size, binary)
        print(f"\nPacing at {size}, damage-driven, {pacing_seconds:g} s ({n} frames after the "
              f"first second){label}:")
        print(f"  mean {fps:.3f} frames/s; lateness of frame starts: p99 {p99:.3f} ms, "
              f"max {worst:.3f} ms; mean work per frame {work_ms:.3f} ms", flush=True)

if startup_runs > 0:
    print(f"\nStart-up, exec to first frame on screen (median of {startup_runs}):")
    for size in sizes:
        for label, binary in binaries:
            median, times = measure_startup(size, binary)
            print(f"  {size:<11} {median:7.1f} ms   (" + ", ".join(f"{t:.0f}" for t in times)
                  + f"){label}")
PY
