#!/usr/bin/env bash
# Measures the idle watcher while it waits (`idle_probe --idle 300`, the watcher with a stand-in
# saver display) under each idle source, side by side: CPU time (utime + stime from
# /proc/PID/stat) as a share of one core, wake-ups (voluntary context switches from
# /proc/PID/status) and resident memory, over WAIT_SECONDS after a warm-up.
#
#   bench/idle-cpu.sh                 builds build/default's idle_probe if needed, then measures
#   WAIT_SECONDS=60 SOURCES="x11 sway mutter kwin"   (the defaults; a source whose server is not
#   installed is left out). sway refuses root: under root it runs as the tests' user quorvane-test.
#   IDLE_PROBE=build/default/bin/quorvane PROBE_ARGS=--verbose bench/idle-cpu.sh   measures the
#   program itself, connected to the display for the saver's surfaces.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
probe=${IDLE_PROBE:-$root/build/default/tests/hosts/idle/idle_probe}
if [[ -z ${IDLE_PROBE:-} && ! -x $probe ]]; then
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target idle_probe)
fi

exec python3 - "$probe" <<'PY'
import os, pwd, shutil, signal, subprocess, sys, tempfile, time

probe = sys.argv[1]
wait = float(os.environ.get("WAIT_SECONDS", "60"))
sources = os.environ.get("SOURCES", "x11 sway mutter kwin").split()
base = {k: v for k, v in os.environ.items()
        if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
tick = os.sysconf("SC_CLK_TCK")
procs = []

def private_dir(owner=None):
    d = tempfile.mkdtemp(prefix="quorvane-idle-bench-")
    os.chmod(d, 0o700)
    if owner is not None:
        os.chown(d, owner.pw_uid, owner.pw_gid)
    return d

def start(argv, env, **kw):
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    procs.append(p)
    return p

def wait_for(check, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if check():
            return True
        time.sleep(0.2)
    return False

def bus():
    p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(p)
    return p.stdout.readline().strip()

def setup(name):
    """Starts the server; the probe's environment, or None when it cannot run here."""
    env = dict(base, XDG_RUNTIME_DIR=private_dir(), DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    if name == "x11":
        if not shutil.which("Xvfb"):
            return None
        r, w = os.pipe()
        start(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp"], base, pass_fds=(w,))
        os.close(w)
        env["DISPLAY"] = ":" + os.read(r, 16).decode().strip()
        env["DBUS_SESSION_BUS_ADDRESS"] = bus()
        return env
    if name == "sway":
        if not shutil.which("sway"):
            return None
        user = pwd.getpwnam("quorvane-test") if os.getuid() == 0 else pwd.getpwuid(os.getuid())
        run = private_dir(user)
        conf = os.path.join(run, "sway.conf")
        open(conf, "w").write("xwayland disable\noutput HEADLESS-1 mode 640x360\n")
        os.chown(conf, user.pw_uid, user.pw_gid)
        senv = {"PATH": "/usr/bin:/bin", "HOME": run, "XDG_RUNTIME_DIR": run,
                "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"}
        def demote():
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
        start(["sway", "-c", conf], senv, preexec_fn=demote if os.getuid() == 0 else None)
        sock = os.path.join(run, "wayland-1")
        if not wait_for(lambda: os.path.exists(sock)):
            return None
        env["WAYLAND_DISPLAY"] = sock
        return env
    if name == "mutter":
        if not shutil.which("mutter"):
            return None
        env["DBUS_SESSION_BUS_ADDRESS"] = bus()
        run = private_dir()
        start(["mutter", "--wayland", "--headless", "--no-x11", "--virtual-monitor", "640x360"],
              dict(base, DBUS_SESSION_BUS_ADDRESS=env["DBUS_SESSION_BUS_ADDRESS"],
                   XDG_RUNTIME_DIR=run))
        ok = wait_for(lambda: subprocess.run(
            ["gdbus", "call", "--address", env["DBUS_SESSION_BUS_ADDRESS"], "--dest",
             "org.gnome.Mutter.IdleMonitor", "--object-path", "/org/gnome/Mutter/IdleMonitor/Core",
             "--method", "org.gnome.Mutter.IdleMonitor.GetIdletime"],
            capture_output=True).returncode == 0)
        # For the program's own surfaces (the probe draws none and ignores it).
        env["WAYLAND_DISPLAY"] = os.path.join(run, "wayland-0")
        return env if ok else None
    if name == "kwin":
        if not os.path.exists("/usr/bin/kwin_wayland"):
            return None
        run = private_dir()
        shutil.copy("/usr/bin/kwin_wayland", run)  # drops the file capability exec refuses
        kenv = dict(base, XDG_RUNTIME_DIR=run, HOME=run, KWIN_COMPOSE="Q",
                    KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", QT_QPA_PLATFORM="offscreen",
                    DBUS_SESSION_BUS_ADDRESS=bus())
        start([os.path.join(run, "kwin_wayland"), "--virtual", "--width", "640", "--height", "360",
               "--socket", "bench", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"], kenv)
        sock = os.path.join(run, "bench")
        if not wait_for(lambda: os.path.exists(sock)):
            return None
        env["WAYLAND_DISPLAY"] = sock
        return env
    raise SystemExit("unknown source " + name)

def sample(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / tick
    # Every thread's switches: GLib's D-Bus worker thread wakes on its own.
    vol = inv = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        status = dict(l.split(":", 1) for l in open(f"/proc/{pid}/task/{task}/status"))
        vol += int(status["voluntary_ctxt_switches"])
        inv += int(status["nonvoluntary_ctxt_switches"])
    rss = dict(l.split(":", 1) for l in open(f"/proc/{pid}/status"))["VmRSS"].split()[0]
    return cpu, vol, inv, int(rss)

runs = []
try:
    for name in sources:
        env = setup(name)
        if env is None:
            print(f"{name}: not measured (its server cannot run here)")
            continue
        extra = os.environ.get("PROBE_ARGS", "").split()
        p = subprocess.Popen([probe, "--idle", "300"] + extra, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        procs.append(p)
        line = p.stdout.readline().strip()
        while line and "watching" not in line and not line.startswith("quorvane:"):
            line = p.stdout.readline().strip()
        runs.append((name, p, line))
    time.sleep(3)  # warm-up: connections made, first round trips done
    before = {name: sample(p.pid) for name, p, _ in runs if p.poll() is None}
    time.sleep(wait)
    print(f"waiting {wait:.0f} s, quorvane --idle 300 (idle_probe), one row per idle source:")
    print(f"{'source':8} {'CPU % of a core':>16} {'wake-ups':>9} {'involuntary':>12} {'RSS KiB':>8}  chosen")
    for name, p, line in runs:
        if p.poll() is not None or name not in before:
            print(f"{name:8} ended early (status {p.returncode}): {line} {p.stdout.read().strip()}")
            continue
        cpu0, vol0, inv0, _ = before[name]
        cpu1, vol1, inv1, rss = sample(p.pid)
        print(f"{name:8} {100 * (cpu1 - cpu0) / wait:16.3f} {vol1 - vol0:9d} {inv1 - inv0:12d} {rss:8d}  {line}")
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
PY
