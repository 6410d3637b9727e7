#!/usr/bin/env bash
# Measures the Wayland host under a private headless sway (pixman renderer) and under KWin
# (`kwin_wayland --virtual`, QPainter renderer): CPU time of Quorvane and of the compositor,
# damage-driven against --full-repaint side by side, and the X11 host's figures on Xvfb for the
# sway cases in the same run (bench/x11-cpu.sh), with their ratio.
#
#   bench/wayland-cpu.sh              builds build/default if needed, then measures
#   QUORVANE=path/to/quorvane bench/wayland-cpu.sh
#   CPU_SECONDS=20 SIZE=3840x2160 CASES="slide-right:7 slide-right:20"  (the defaults, for sway)
#   KWIN_SIZES="1920x1080 3840x2160" KWIN_CASES="slide-right:7"  (the defaults; KWIN_SIZES=
#   leaves KWin out, as does a machine without kwin_wayland)
#   KWIN_SCALE=1.25                   KWin's outputs at that scale (1, the default), its sizes
#   then in surface units: a fractional one has the saver draw through a viewport
#   OLD=path/to/quorvane              also measures another binary (an earlier build, say): each
#   case runs both, one after the other, and the other's rows end in "[other binary]"
#   FULL_REPAINT=0 leaves out the rows of --full-repaint under sway and on X11 (KWin keeps them)
#   X11=0 leaves the X11 figures out
#   WESTON_SIZES="3840x2160" WESTON_CASES=...  weston's headless pixman backend too (none by
#   default; its cases default to CASES)
#   FLOORS="shm:1 shm:2 row:2"        the floor clients measured beside Quorvane in every
#   damage-driven case (the default; FLOORS= leaves them out): build/default's
#   quorvane-floor-client (bench/FloorClient.c) replaying Quorvane's own damage rectangles as
#   solid fills through full-size shm buffers (1 or 2), or through one row stretched by
#   wp_viewporter; the rectangles are recorded from Quorvane's protocol log (WAYLAND_DEBUG) for
#   TRACE_SECONDS (10) under the same compositor and size first
#   ROUNDS=3                          each case's contenders (Quorvane, OLD, full repaint, the
#   floor clients) measured in turn that many times (1, the default), each row their median:
#   one pass measures them minutes apart, under whatever load the machine had then
#
# sway and KWin run as the unprivileged user quorvane-test under root (made when missing, as
# the tests make it), with a private 0700 XDG_RUNTIME_DIR; KWin as a plain copy of its binary
# named kwin_wayland (the installed one carries a file capability) under dbus-run-session, as
# the tests start it. Quorvane runs as the caller and reaches the socket all the same. CPU is
# utime + stime from /proc/PID/stat over CPU_SECONDS after a warm-up, as a share of one core.
set -euo pipefail

. "$(dirname "$0")/setup.sh"
quorvane=$(built_binary QUORVANE quorvane)
floor_client=$(built_binary FLOOR_CLIENT quorvane-floor-client)
need sway swaymsg python3
ensure_test_user

PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" exec python3 - "$quorvane" "$root" "$floor_client" <<'PY'
import os, pwd, re, shutil, signal, statistics, subprocess, sys, tempfile, time

from compositors import Compositor, children

quorvane, root, floor_client = sys.argv[1], sys.argv[2], sys.argv[3]
cpu_seconds = float(os.environ.get("CPU_SECONDS", "20"))
size = os.environ.get("SIZE", "3840x2160")
cases = [tuple(c.split(":")) for c in os.environ.get("CASES", "slide-right:7 slide-right:20").split()]
kwin_sizes = os.environ.get("KWIN_SIZES", "1920x1080 3840x2160").split()
kwin_cases = [tuple(c.split(":")) for c in os.environ.get("KWIN_CASES", "slide-right:7").split()]
kwin_scale = os.environ.get("KWIN_SCALE", "1")
weston_sizes = os.environ.get("WESTON_SIZES", "").split()
weston_cases = [tuple(c.split(":")) for c in os.environ.get("WESTON_CASES", "").split()] or cases
floors = [tuple(f.split(":")) for f in os.environ.get("FLOORS", "shm:1 shm:2 row:2").split()]
trace_seconds = float(os.environ.get("TRACE_SECONDS", "10"))
rounds = int(os.environ.get("ROUNDS", "1"))
trace_dir = tempfile.mkdtemp(prefix="quorvane-floor-")
old = os.environ.get("OLD", "")
binaries = [("", quorvane)] + ([("  [other binary]", old)] if old else [])
with_full = os.environ.get("FULL_REPAINT", "1") != "0"
with_x11 = os.environ.get("X11", "1") != "0"
warmup = 2.0
tick = os.sysconf("SC_CLK_TCK")


def cpu_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime


def quorvane_args(case, full, binary=quorvane):
    return [binary, "--wayland", "--no-input-exit", "--animation-type", case[0], "--bar-count",
            case[1], "--seed", "1", "--quiet"] + (["--full-repaint"] if full else [])


def record_trace(compositor, case, size):
    """Quorvane's damage rectangles frame by frame from its protocol log, as a trace file for the
    floor client; its first second (the first whole frames) is left out. The damage of a band's
    buffer (spans of the one row stretched over the surface) is given as the rectangles of the
    picture it changes."""
    proc = subprocess.Popen(quorvane_args(case, False), env=dict(compositor.env(), WAYLAND_DEBUG="1"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    height = int(size.split("x")[1])
    frames, rects, start = [], [], None
    rows, attached = {}, None  # each buffer's height, and the one attached last
    damage = re.compile(r"\[\s*([\d.]+)\]\s+-> wl_surface@\d+\.damage(?:_buffer)?\((-?\d+), (-?\d+), "
                        r"(\d+), (\d+)\)")
    commit = re.compile(r"\[\s*([\d.]+)\]\s+-> wl_surface@\d+\.commit\(\)")
    made = re.compile(r"create_buffer\(new id wl_buffer@(\d+), \d+, \d+, (\d+),")
    attach = re.compile(r"-> wl_surface@\d+\.attach\(wl_buffer@(\d+),")
    for line in proc.stderr:
        if m := made.search(line):
            rows[m[1]] = int(m[2])
        elif m := attach.search(line):
            attached = m[1]
        elif m := damage.match(line):
            x, y, w, h = (int(n) for n in m.group(2, 3, 4, 5))
            if rows.get(attached) == 1:  # a span of the band's row: those columns, every row
                y, h = 0, height
            rects.append(f"{x},{y},{w},{h}")
        elif (m := commit.match(line)) and rects:
            at = float(m[1]) / 1000
            start = at if start is None else start
            if at - start >= trace_seconds + 1:
                break
            if at - start >= 1:
                frames.append(" ".join(rects))
            rects = []
    proc.terminate()
    proc.communicate()
    if not frames:
        raise SystemExit(f"error: no damage recorded for {case[0]} {case[1]}")
    path = os.path.join(trace_dir, f"{compositor.kind}-{case[0]}-{case[1]}.trace")
    with open(path, "w") as f:
        f.write("\n".join(frames) + "\n")
    return path


def measure(compositor, case, full, binary=quorvane, args=None):
    args = args or quorvane_args(case, full, binary)
    proc = subprocess.Popen(args, env=compositor.env(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(warmup)
    q0, s0, t0 = cpu_time(proc.pid), cpu_time(compositor.pid), time.monotonic()
    time.sleep(cpu_seconds)
    q1, s1, t1 = cpu_time(proc.pid), cpu_time(compositor.pid), time.monotonic()
    alive = proc.poll() is None
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    if not alive:
        raise SystemExit(f"error: {case[0]} {case[1]} ended early")
    span = t1 - t0
    return 100 * (q1 - q0) / span, 100 * (s1 - s0) / span


def run_cases(kind, size, cases, modes):
    """Prints a table of the cases under one compositor; {(case, full, label): total %}."""
    title = {"sway": "sway (headless, pixman)", "weston": "weston (headless, pixman)",
             "kwin": f"KWin (--virtual, QPainter, scale {kwin_scale})"}[kind]
    print(f"\nWayland host under {title}, {size}: CPU, % of one core over "
          f"{cpu_seconds:g} s (after {warmup:g} s warm-up), median of {rounds} round(s)")
    print(f"{'case':<17} {'mode':<14} {'quorvane':>9} {kind:>7} {'total':>7}")
    totals = {}
    compositor = Compositor(kind, size, kwin_scale=kwin_scale)
    try:
        for case in cases:
            # Every contender of the case runs once a round, in turn, so that a change of the
            # machine's load during the case weighs on each alike; a row is the median of rounds.
            trace = record_trace(compositor, case, size) if floors else None
            contenders = [((full, label), quorvane_args(case, full, binary))
                          for full in modes for label, binary in binaries]
            contenders += [((f"{mode}:{count}", ""), [floor_client, mode, count, trace])
                           for mode, count in floors]
            samples = {key: [] for key, _ in contenders}
            for _ in range(rounds):
                for key, args in contenders:
                    samples[key].append(measure(compositor, case, False, args=args))
            for (mode, label), runs in samples.items():
                q = statistics.median(r[0] for r in runs)
                s = statistics.median(r[1] for r in runs)
                totals[(case, mode, label)] = q + s
                name = ({True: "full repaint", False: "damage-driven"}[mode]
                        if isinstance(mode, bool) else "{} floor x{}".format(*mode.split(":")))
                print(f"{case[0] + ' ' + case[1]:<17} {name:<14} "
                      f"{q:8.2f}% {s:6.2f}% {q + s:6.2f}%{label}", flush=True)
            if len(modes) < 2:
                continue
            for label, _ in binaries:
                ratio = totals[(case, True, label)] / max(totals[(case, False, label)], 1e-9)
                print(f"{case[0] + ' ' + case[1]:<17} {'ratio':<14} {'':>9} {'':>7} "
                      f"{ratio:6.1f}x{label}", flush=True)
    finally:
        compositor.close()
    return totals


print(f"quorvane: {quorvane}")
if old:
    print(f"other binary: {old}")
print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.2f} at start")
wayland = run_cases("sway", size, cases, (False, True) if with_full else (False,))
floor_rows = [("sway", size, cases, wayland)]
if weston_sizes and shutil.which("weston"):
    for weston_size in weston_sizes:
        totals = run_cases("weston", weston_size, weston_cases, (False, True) if with_full else (False,))
        floor_rows.append(("weston", weston_size, weston_cases, totals))
if kwin_sizes and shutil.which("kwin_wayland") and shutil.which("dbus-run-session"):
    for kwin_size in kwin_sizes:
        totals = run_cases("kwin", kwin_size, kwin_cases, (False, True))
        floor_rows.append(("kwin", kwin_size, kwin_cases, totals))
if floors:
    print("\nQuorvane against the floor clients, total CPU (client + compositor), damage-driven:")
    for kind, at, its_cases, totals in floor_rows:
        for case in its_cases:
            q = totals[(case, False, "")]
            cells = "   ".join(f"{m}:{n} {totals[(case, f'{m}:{n}', '')]:6.2f}% "
                               f"(x{q / max(totals[(case, f'{m}:{n}', '')], 1e-9):.2f})"
                               for m, n in floors)
            print(f"  {kind:<6} {at:<9} {case[0] + ' ' + case[1]:<17} quorvane {q:6.2f}%   {cells}")
shutil.rmtree(trace_dir, ignore_errors=True)
print(f"machine: load {os.getloadavg()[0]:.2f} at the end of the Wayland runs", flush=True)

if not with_x11:
    sys.exit(0)
print(f"\nX11 host under Xvfb, same cases (bench/x11-cpu.sh):", flush=True)
env = dict(os.environ, QUORVANE=quorvane, SIZES=size, CPU_SECONDS=f"{cpu_seconds:g}",
           CASES=" ".join(":".join(c) for c in cases), PACING_SECONDS="0", STARTUP_RUNS="0",
           POPSQUARES="", OLD=old, FULL_REPAINT="1" if with_full else "0")
out = subprocess.run(["bash", os.path.join(root, "bench", "x11-cpu.sh")], env=env,
                     capture_output=True, text=True, check=True).stdout
print(out, end="")
x11 = {}
for line in out.splitlines():
    m = re.match(r"\S+\s+(\S+) (\d+)\s+(damage-driven|full repaint)\s+\S+%\s+\S+%\s+(\S+)%"
                 r".*?(  \[other binary\])?$", line)
    if m:
        x11[((m[1], m[2]), m[3] == "full repaint", m[5] or "")] = float(m[4])
print(f"\nWayland (sway) against X11 at {size}, total CPU (quorvane + its server), damage-driven:")
for case in cases:
    for label, _ in binaries:
        w, x = wayland[(case, False, label)], x11.get((case, False, label))
        if x:
            print(f"  {case[0] + ' ' + case[1]:<17} Wayland {w:6.2f}%   X11 {x:6.2f}%   "
                  f"Wayland / X11 {w / x:5.2f}{label}")
PY
