#!/usr/bin/env bash
# Counts what a frame costs Quorvane itself, independently of the machine's load: the host runs
# under valgrind's callgrind (with its cache simulation) on a private Xvfb or a headless sway
# (pixman renderer, as bench/wayland-cpu.sh runs it), the counters are zeroed after a warm-up
# and dumped after at least a number of frames (the frame log, which the host writes in blocks
# of some 80 frames), and the totals are divided by the frames the dump counts (the calls of
# the backend's drawFrame).
#
#   bench/frame-callgrind.sh                builds build/default if needed, then measures
#   QUORVANE=path/to/quorvane OLD=path/to/quorvane   (OLD: a second binary, measured after it)
#   HOSTS="x11 sway" SIZE=3840x2160 CASES="slide-right:7 slide-right:20" FRAMES=60 WARMUP=20
#   WLR_RENDERER=pixman  (sway's renderer; gles2 needs a working EGL)
#   KEEP=dir  keeps the callgrind output files there (for callgrind_annotate)
#
# Figures per frame: Ir (instructions), Dw (data writes), D1mw / DLmw (simulated first-level
# and last-level write misses), D1mr / DLmr (read misses).
set -euo pipefail

. "$(dirname "$0")/setup.sh"
quorvane=$(built_binary QUORVANE quorvane)
need valgrind callgrind_control python3
ensure_test_user

PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" exec python3 - "$quorvane" <<'PY'
import os, pwd, re, shutil, signal, subprocess, sys, tempfile, time

from compositors import Compositor

quorvane = sys.argv[1]
old = os.environ.get("OLD", "")
binaries = [("", quorvane)] + ([("  [other binary]", old)] if old else [])
hosts = os.environ.get("HOSTS", "x11 sway").split()
size = os.environ.get("SIZE", "3840x2160")
cases = [tuple(c.split(":")) for c in os.environ.get("CASES", "slide-right:7 slide-right:20").split()]
frames = int(os.environ.get("FRAMES", "60"))
warmup = int(os.environ.get("WARMUP", "20"))
renderer = os.environ.get("WLR_RENDERER", "pixman")
keep = os.environ.get("KEEP", "")
work = tempfile.mkdtemp(prefix="quorvane-callgrind-")
os.chmod(work, 0o755)
events = ["Ir", "Dw", "D1mw", "DLmw", "D1mr", "DLmr"]


class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("error: Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()

    def env(self):
        env = dict(os.environ, DISPLAY=self.display)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def args(self):
        return ["--window", "--geometry", size]

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def frames_logged(path):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.startswith("frame "))
    except OSError:
        return 0


def wait_frames(proc, log, count):
    deadline = time.monotonic() + 600
    while frames_logged(log) < count:
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("error: quorvane ended or stalled under callgrind")
        time.sleep(0.05)


def totals(path):
    """The dump's totals by event, and how many frames (drawFrame calls) it holds."""
    names, summary, frames_counted = [], None, 0
    fn_names, cfn = {}, None
    with open(path) as f:
        for line in f:
            if line.startswith("events:"):
                names = line.split()[1:]
            elif line.startswith(("summary:", "totals:")):
                summary = [int(v) for v in line.split()[1:]]
            elif line.startswith("cfn="):
                m = re.match(r"cfn=\((\d+)\)(?: (.*))?", line.strip())
                if m and m[2]:
                    fn_names[m[1]] = m[2]
                cfn = fn_names.get(m[1], "") if m else line[4:].strip()
            elif line.startswith("calls=") and cfn and "Backend::drawFrame" in cfn:
                frames_counted += int(line.split("=")[1].split()[0])
            elif line.startswith("fn="):
                m = re.match(r"fn=\((\d+)\)(?: (.*))?", line.strip())
                if m and m[2]:
                    fn_names[m[1]] = m[2]
    return dict(zip(names, summary or [])), frames_counted


def measure(server, case, binary, tag):
    log = os.path.join(work, f"frames-{tag}.log")
    out = os.path.join(work, f"callgrind-{tag}.out")
    env = dict(server.env(), QUORVANE_FRAME_LOG=log)
    args = ["valgrind", "--tool=callgrind", "--cache-sim=yes", f"--callgrind-out-file={out}",
            binary] + server.args() + ["--no-input-exit", "--animation-type", case[0],
                                        "--bar-count", case[1], "--seed", "1", "--quiet"]
    proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_frames(proc, log, warmup)
        subprocess.run(["callgrind_control", "-z", str(proc.pid)], check=True,
                       capture_output=True)
        start = frames_logged(log)
        wait_frames(proc, log, start + frames)
        subprocess.run(["callgrind_control", "-d", tag, str(proc.pid)], check=True,
                       capture_output=True)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()
    # callgrind_control -d writes OUT.1 with the measured frames; OUT itself holds the rest.
    numbered = sorted((p for p in os.listdir(work) if re.fullmatch(
        rf"callgrind-{re.escape(tag)}\.out\.\d+", p)), key=lambda p: int(p.rsplit(".", 1)[1]))
    if not numbered:
        raise SystemExit("error: callgrind wrote no dump")
    numbered = [os.path.join(work, p) for p in numbered]
    counts, counted = totals(numbered[0])
    if keep:
        os.makedirs(keep, exist_ok=True)
        shutil.copy(numbered[0], os.path.join(keep, f"callgrind-{tag}.out"))
    return counts, counted


print(f"quorvane: {quorvane}")
if old:
    print(f"other binary: {old}")
print(f"callgrind, {size}, at least {frames} frames after {warmup}; per frame, in thousands")
print(f"{'host':<12} {'case':<16} {'frames':>7} " + " ".join(f"{e:>9}" for e in events))
for host in hosts:
    label_host = host if host != "sway" else f"sway/{renderer}"
    for case in cases:
        for label, binary in binaries:
            server = Xvfb() if host == "x11" else Compositor("sway", size, renderer)
            try:
                tag = f"{host}-{case[0]}-{case[1]}{'-old' if label else ''}"
                counts, counted = measure(server, case, binary, tag)
            finally:
                server.close()
            per = [counts.get(e, 0) / max(counted, 1) / 1000 for e in events]
            print(f"{label_host:<12} {case[0] + ' ' + case[1]:<16} {counted:>7} " +
                  " ".join(f"{v:9.1f}" for v in per) + label, flush=True)
shutil.rmtree(work, ignore_errors=True)
PY
